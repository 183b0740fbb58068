// Recognises a meeting of a known online service among the active browser tabs.
#pragma once

#include <vector>

#include "recognition/meeting_label.h"
#include "recognition/tab_info.h"

namespace recognition {

// The first tab in list order that satisfies a rule decides; within a tab, the first rule does.
MeetingLabel detectMeetingFromTabs(const std::vector<TabInfo>& tabs);

}  // namespace recognition
