// Recognises a meeting of a known online service among the active browser tabs.
#pragma once

#include <cstddef>
#include <vector>

#include "recognition/meeting_label.h"
#include "recognition/tab_info.h"

namespace recognition {

// The first tab in list order that satisfies a rule decides; within a tab, the first rule does.
// decidedBy, when given, is set to the deciding tab's position in tabs, or to tabs.size() when no
// tab shows a meeting.
MeetingLabel detectMeetingFromTabs(const std::vector<TabInfo>& tabs,
                                   std::size_t* decidedBy = nullptr);

}  // namespace recognition
