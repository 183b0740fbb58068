// Recognises a running native meeting application by its bundle identifier.
#pragma once

#include "recognition/meeting_label.h"

namespace recognition {

// The label of the first running application, in the platform's order, whose bundle identifier
// begins with a prefix of the macOS table or is an id of the Linux table; absent when none does.
MeetingLabel detectNativeMeeting();

}  // namespace recognition
