// Recognises a running native meeting application by its bundle identifier, and tells whether it
// is the one that records.
#pragma once

#include <vector>

#include "platform/audio_hal.h"
#include "platform/workspace.h"
#include "recognition/meeting_label.h"

namespace recognition {

// The label of the first running application, in the platform's order, whose bundle identifier
// begins with a prefix of the macOS table or is an id of the Linux table, and which counts: a
// recording is its own (the recording process, or one of its ancestors, is that application), or
// some recording's owner is unknown. A recording of anything else counts for no application.
// Absent when none counts. The default, one unknown recording, counts every application.
// decidedBy, when given, is set to what decided a present label: the application as listed, and
// the recording that made it count (an unknown one where nobody could tell whose it was).
struct NativeFinding {
    platform::RunningApplication app;
    platform::Recording recording;
};
MeetingLabel detectNativeMeeting(
    const std::vector<platform::Recording>& recordings = {platform::Recording{}},
    NativeFinding* decidedBy = nullptr);

// Whether the application is one of the tables': its end may end a meeting.
bool isMeetingApplication(const platform::RunningApplication& app);

}  // namespace recognition
