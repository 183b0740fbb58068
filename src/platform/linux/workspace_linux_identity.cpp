// A process's application id from each source Linux gives one, asked in turn, and its desktop
// entry's name.
#include "platform/linux/workspace_linux_identity.h"

#include <unistd.h>

#include <algorithm>

#include "platform/linux/procfs.h"
#include "platform/linux/workspace_linux_desktop.h"
#include "platform/text.h"

namespace platform {
namespace {

using procfs::Read;

// The variables looked for in an environment are a launcher's and a sandbox's, short and set when
// the process starts; a desktop session's whole environment is a few KiB. Only this much of one is
// read, so that thousands of processes with megabytes each cost no more than ordinary ones: a
// variable that stands past it is not seen, and the process is known by its other traits.
constexpr std::size_t environmentLimit = 64 << 10;

bool isDesktopId(std::string_view id) {
    return !id.empty() && id.size() <= nameLimit && id.front() != '.' &&
           std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == '-';
           });
}

// Undoes the \xNN escapes of a systemd unit name.
std::string unescapeUnit(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && hexDigit(s[i + 2]) >= 0 &&
            hexDigit(s[i + 3]) >= 0) {
            out.push_back(static_cast<char>(hexDigit(s[i + 2]) * 16 + hexDigit(s[i + 3])));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// Packages that install their program at a fixed path, and the desktop ids they install; for a
// program started without a launcher's trace, such as from a terminal.
struct KnownProgram {
    std::string_view path;
    std::string_view id;
};
constexpr KnownProgram knownPrograms[] = {
    {"/opt/zoom/zoom", "Zoom"},
    {"/usr/lib/slack/slack", "slack"},
    {"/usr/share/discord/Discord", "discord"},
    {"/usr/share/skypeforlinux/skypeforlinux", "skypeforlinux"},
    {"/opt/teams-for-linux/teams-for-linux", "teams-for-linux"},
};

}  // namespace

// The unit is app-[<launcher>-]<id>-<random>.scope or app-[<launcher>-]<id>[@<random>].service.
std::optional<std::string> appIdFromUnit(std::string_view unit) {
    if (!unit.starts_with("app-")) return std::nullopt;
    std::string_view rest = unit.substr(4);
    if (rest.ends_with(".scope")) {
        rest.remove_suffix(6);
        const auto dash = rest.rfind('-');
        if (dash == std::string_view::npos) return std::nullopt;
        rest = rest.substr(0, dash);
    } else if (rest.ends_with(".service")) {
        rest.remove_suffix(8);
        rest = rest.substr(0, rest.find('@'));
    } else {
        return std::nullopt;
    }
    // An id has its own dashes escaped, so an unescaped one ends the launcher's name.
    if (const auto dash = rest.find('-'); dash != std::string_view::npos)
        rest = rest.substr(dash + 1);
    std::string id = unescapeUnit(rest);
    if (!isDesktopId(id)) return std::nullopt;
    return id;
}

// The scope is snap.<instance>.<app>-<uuid>.scope, or snap.<instance>.<app>.<uuid>.scope before
// snapd 2.60; a hook runs in snap.<instance>.hook.<hook>-<uuid>.scope and is no application.
std::optional<SnapApp> snapFromUnit(std::string_view unit) {
    constexpr std::size_t uuidSize = 36;
    if (!unit.starts_with("snap.") || !unit.ends_with(".scope")) return std::nullopt;
    std::string_view rest = unit.substr(5, unit.size() - 5 - 6);
    const auto dot = rest.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view instance = rest.substr(0, dot);
    rest = rest.substr(dot + 1);
    std::string_view app;
    if (const auto end = rest.find('.'); end != std::string_view::npos) {
        app = rest.substr(0, end);
    } else if (rest.size() > uuidSize + 1 && rest[rest.size() - uuidSize - 1] == '-') {
        app = rest.substr(0, rest.size() - uuidSize - 1);
    }
    if (app == "hook" || !isDesktopId(instance) || !isDesktopId(app)) return std::nullopt;
    return SnapApp{std::string(instance), std::string(app)};
}

std::string_view unitOfCgroup(std::string_view cgroup) {
    while (cgroup.ends_with('\n')) cgroup.remove_suffix(1);
    cgroup =
        procfs::withoutDeletedMark(cgroup.substr(cgroup.rfind('\n') + 1));  // the last hierarchy
    return cgroup.substr(std::min(cgroup.size(), cgroup.rfind('/') + 1));   // its leaf
}

std::optional<std::string> knownProgramIdOf(std::string_view exe) {
    exe = procfs::withoutDeletedMark(exe);
    for (const KnownProgram& program : knownPrograms) {
        if (exe == program.path) return std::string(program.id);
    }
    return std::nullopt;
}

namespace {

// What one source of identity says: an id, with the desktop entry it points to where it names
// one; nothing; that the process is gone; or, of the environment, that it is not in place yet.
enum class Said { id, nothing, gone, notYet };

struct Clue {
    Said said = Said::nothing;
    std::string id;
    std::optional<std::string> desktopFile;
};

Clue named(std::string id, std::optional<std::string> desktopFile = std::nullopt) {
    return Clue{Said::id, std::move(id), std::move(desktopFile)};
}

// snapd writes a snap's desktop entries under its own folder, which sessions usually add to
// XDG_DATA_DIRS; the folder itself is looked in as well.
std::optional<std::string> snapDesktopFileOf(const SnapApp& snap) {
    const std::string id = snap.instance + "_" + snap.app;
    if (auto file = desktopFileOf(id)) return file;
    std::string path = "/var/lib/snapd/desktop/applications/" + id + ".desktop";
    if (access(path.c_str(), R_OK) == 0) return path;
    return std::nullopt;
}

// The snap's name, without the key of a parallel install.
std::string snapName(const std::string& instance) {
    return instance.substr(0, instance.find('_'));
}

std::optional<std::string> environmentValue(std::string_view environ, std::string_view name) {
    while (!environ.empty()) {
        const auto end = environ.find('\0');
        const std::string_view item = environ.substr(0, end);
        if (item.size() > name.size() && item.starts_with(name) && item[name.size()] == '=') {
            return std::string(item.substr(name.size() + 1));
        }
        environ = end == std::string_view::npos ? std::string_view() : environ.substr(end + 1);
    }
    return std::nullopt;
}

// A flatpak names its application in the sandbox's own info file.
Clue fromSandbox(int proc, const std::string& pid) {
    std::string text;
    Clue clue;
    if (procfs::readFileAt(proc, pid + "/root/.flatpak-info", text) == Read::ok) {
        forEachEntry(text, "Application", [&](const IniEntry& entry) {
            if (entry.key == "name" && isDesktopId(entry.value))
                clue = named(std::string(entry.value));
        });
    }
    return clue;
}

// A desktop, or snapd, starts an application in a systemd unit named after it.
Clue fromUnit(int proc, const std::string& pid) {
    std::string text;
    const Read read = procfs::readFileAt(proc, pid + "/cgroup", text, procfs::fileLimit,
                                         procfs::PastLimit::fails, procfs::Source::procfs);
    if (read == Read::gone) return Clue{Said::gone, {}, {}};
    if (read != Read::ok) return {};
    const std::string_view unit = unitOfCgroup(text);
    if (auto id = appIdFromUnit(unit)) return named(std::move(*id));
    if (const auto snap = snapFromUnit(unit))
        return named(snapName(snap->instance), snapDesktopFileOf(*snap));
    return {};
}

// A sandbox's own variables, or the desktop file a launcher left for the process it started.
Clue fromEnvironment(int proc, const std::string& pid) {
    std::string text;
    const Read read = procfs::readFileAt(proc, pid + "/environ", text, environmentLimit,
                                         procfs::PastLimit::isCut, procfs::Source::procfs);
    if (read == Read::gone) return Clue{Said::gone, {}, {}};
    if (read == Read::ok && text.empty()) return Clue{Said::notYet, {}, {}};
    // An environment we may not read (a process that made itself undumpable) stays so.
    if (read != Read::ok) text.clear();
    // The last variable of a cut environment may be cut itself.
    if (text.size() == environmentLimit) text.resize(text.rfind('\0') + 1);
    // The sandbox's own variables come first: a launcher's may name the sandboxed program's
    // entry on the host, under another id.
    const auto flatpak = environmentValue(text, "FLATPAK_ID");
    const auto snap = environmentValue(text, "SNAP_NAME");
    const auto file = environmentValue(text, "GIO_LAUNCHED_DESKTOP_FILE");
    const auto launchedPid = environmentValue(text, "GIO_LAUNCHED_DESKTOP_FILE_PID");
    if (flatpak && isDesktopId(*flatpak)) return named(*flatpak);
    if (snap && isDesktopId(*snap)) {
        // The environment does not name the snap's app; most snaps have one of their own name.
        const auto instance = environmentValue(text, "SNAP_INSTANCE_NAME");
        return named(*snap, snapDesktopFileOf(SnapApp{
                                instance && isDesktopId(*instance) ? *instance : *snap, *snap}));
    }
    // A variable set for another pid was inherited from the process that was launched.
    if (file && (!launchedPid || *launchedPid == pid)) {
        std::string_view base = *file;
        base = base.substr(std::min(base.size(), base.rfind('/') + 1));
        if (base.ends_with(".desktop")) base.remove_suffix(8);
        if (!base.empty() && base.size() <= nameLimit && decodeUtf8(base))
            return named(std::string(base),
                         file->starts_with('/') ? std::optional(*file) : std::nullopt);
    }
    return {};
}

// A package that installs its program at a fixed path, for a process started without any trace
// of a launcher.
Clue fromProgram(int proc, const std::string& pid) {
    const std::optional<std::string> exe = procfs::exeTarget(proc, pid);
    if (!exe) return {};
    if (auto id = knownProgramIdOf(*exe)) return named(std::move(*id));
    return {};
}

}  // namespace

std::optional<Identity> identify(int proc, const std::string& pid, Sources sources) {
    for (const auto source : {fromSandbox, fromUnit, fromEnvironment, fromProgram}) {
        if (sources == Sources::sandboxOnly && source != fromSandbox)
            return Identity{std::nullopt, std::nullopt, true, true};
        Clue clue = source(proc, pid);
        if (clue.said == Said::gone) return std::nullopt;
        if (clue.said == Said::notYet) return Identity{std::nullopt, std::nullopt, false};
        if (clue.said != Said::id) continue;
        if (!clue.desktopFile && isDesktopId(clue.id)) clue.desktopFile = desktopFileOf(clue.id);
        return Identity{std::move(clue.id),
                        clue.desktopFile ? desktopName(*clue.desktopFile) : std::nullopt};
    }
    return Identity{};
}

}  // namespace platform
