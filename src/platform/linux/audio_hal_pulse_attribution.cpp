// A recording stream's client, named only as far as the server and /proc vouch for it.
#include "platform/linux/audio_hal_pulse_attribution.h"

#include <fcntl.h>
#include <pulse/utf8.h>

#include <charconv>
#include <fstream>
#include <string_view>

#include "platform/linux/procfs.h"
#include "platform/text.h"

namespace platform {
namespace {

// The library fills application.process.binary with the base name of /proc/self/exe.
bool runsProgram(std::int32_t pid, std::string_view binary) {
    const std::optional<std::string> target =
        procfs::exeTarget(AT_FDCWD, "/proc/" + std::to_string(pid));
    if (!target) return false;
    const std::string_view path = procfs::withoutDeletedMark(*target);
    return path.substr(path.rfind('/') + 1) == binary;
}

std::optional<std::int32_t> parsePid(const char* text) {
    if (text == nullptr) return std::nullopt;
    const std::string_view digits = text;
    std::int32_t pid = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0)
        return std::nullopt;
    return pid;
}

// A browser names its stream after the page that records; the text is the client's to choose, so
// it is kept only as UTF-8 and cut to what a tab's title may be.
std::optional<std::string> streamTitle(const pa_proplist* properties) {
    const char* name = pa_proplist_gets(properties, PA_PROP_MEDIA_NAME);
    if (name == nullptr || *name == '\0' || pa_utf8_valid(name) == nullptr) return std::nullopt;
    return std::string(cutUtf8(name, recordingTitleLimit));
}

}  // namespace

const std::optional<std::string>& ourMachineId() {
    // Kept for good, as the loop thread that reads it may still run at exit.
    static const auto* id = new std::optional<std::string>([]() -> std::optional<std::string> {
        for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
            std::ifstream file(path);
            std::string line;
            if (std::getline(file, line) && !line.empty()) return line;
        }
        return std::nullopt;
    }());
    return *id;
}

// Every application.* property is the client's own word, so its pid is taken only when it names a
// live process that runs the program the client names, on this machine. A sandboxed client's pid
// counts in the sandbox's namespace and means nothing here: the app id that PipeWire's pulse
// server reads from the sandbox stands for it instead. A stream of the server's own, such as a
// loopback's, has no client, and nothing tells whom it serves.
Recording attributeRecording(const pa_proplist* properties, bool hasClient,
                             const std::optional<std::string>& machine) {
    Recording who;
    if (!hasClient || properties == nullptr) return who;
    for (const char* key : {"pipewire.access.portal.app_id", "pipewire.snap.id"}) {
        const char* id = pa_proplist_gets(properties, key);
        if (id != nullptr && *id != '\0' && std::string_view(id).size() <= 255 &&
            pa_utf8_valid(id) != nullptr) {
            who.appId = id;
            who.title = streamTitle(properties);
            return who;
        }
    }
    const auto pid = parsePid(pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_ID));
    const char* binary = pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_BINARY);
    const char* claimed = pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_MACHINE_ID);
    if (claimed != nullptr && machine && *machine != claimed) return who;
    if (pid && binary != nullptr && *binary != '\0' && runsProgram(*pid, binary)) {
        who.pid = pid;
        who.title = streamTitle(properties);
    }
    return who;
}

}  // namespace platform
