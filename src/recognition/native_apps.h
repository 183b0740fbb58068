// Recognises a running native meeting application by its bundle identifier, and tells whether it
// is the one that records.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/audio_records.h"
#include "platform/workspace_records.h"
#include "recognition/lineage.h"
#include "recognition/meeting_label.h"

namespace recognition {

// The label of the first running application, in the listing's order, whose bundle identifier
// begins with a prefix of the macOS table or is an id of the Linux table, and which counts: a
// recording is its own (the recording process, or one of its ancestors, is that application), or
// some recording's owner is unknown. A recording of anything else counts for no application.
// Absent when none counts. One unknown recording counts every application. Processes are looked
// up only while something records beside a meeting application and nobody unknown does.
// decidedBy, when given, is set to what decided a present label: the application as listed, and
// the recording that made it count (an unknown one where nobody could tell whose it was).
struct NativeFinding {
    platform::RunningApplication app;
    platform::Recording recording;
};
MeetingLabel detectNativeMeeting(std::shared_ptr<const platform::Listing> running,
                                 const std::vector<platform::Recording>& recordings,
                                 const ProcessLookup& lookUp, NativeFinding* decidedBy = nullptr);

// Whether the application is one of the tables': its end may end a meeting.
bool isMeetingApplication(const platform::RunningApplication& app);

}  // namespace recognition
