// The running applications from /proc: the current user's processes, named by their desktop entry.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string_view>

#include "platform/linux/browser_profiles_linux.h"
#include "platform/linux/dispatch_poll.h"
#include "platform/linux/workspace_linux.h"
#include "platform/text.h"
#include "platform/workspace.h"

namespace platform {
namespace {

// Bounds on what is read of any one file; a desktop entry is far smaller.
constexpr std::size_t fileLimit = 4 << 20;

// The variables looked for in an environment are a launcher's and a sandbox's, short and set when
// the process starts; a desktop session's whole environment is a few KiB. Only this much of one is
// read, so that thousands of processes with megabytes each cost no more than ordinary ones: a
// variable that stands past it is not seen, and the process is known by its other traits.
constexpr std::size_t environmentLimit = 64 << 10;

// Application ids name desktop files, and a file name has at most 255 bytes; no application's
// name comes near that either. Longer ones are taken as absent, so that a process cannot make every
// listing carry megabytes of its choosing.
constexpr std::size_t nameLimit = 255;

enum class Read { ok, gone, failed };

// Where a file comes from: any folder, or the kernel's own files of a process in /proc, which are
// never anything but regular files and give all they have left to one read that asks for more.
enum class Source { anywhere, procfs };

// The whole of a file below dir, if it is a regular file or a /proc entry of modest size; or, with
// cut, its first limit bytes. FIFOs and devices are never waited on. A first listing reads a few
// of these for each of thousands of processes, so a process's own files cost no call they need not.
Read readFileAt(int dir, const std::string& path, std::string& out, std::size_t limit = fileLimit,
                bool cut = false, Source source = Source::anywhere) {
    out.clear();
    const int fd = openat(dir, path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return errno == ENOENT || errno == ESRCH ? Read::gone : Read::failed;
    struct stat info;
    Read result = Read::ok;
    if (source != Source::procfs && (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        result = Read::failed;
    } else {
        char buffer[8192];
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0) {
                out.append(buffer, static_cast<std::size_t>(n));
                if (out.size() >= limit && cut) {
                    out.resize(limit);
                    break;
                }
                if (out.size() > limit) {
                    result = Read::failed;
                    break;
                }
                if (source == Source::procfs && static_cast<std::size_t>(n) < sizeof buffer) break;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) result = errno == ESRCH ? Read::gone : Read::failed;
            break;
        }
    }
    close(fd);
    return result;
}

bool isDesktopId(std::string_view id) {
    return !id.empty() && id.size() <= nameLimit && id.front() != '.' &&
           std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == '-';
           });
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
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
    cgroup = cgroup.substr(cgroup.rfind('\n') + 1);  // the last hierarchy
    if (cgroup.ends_with(" (deleted)")) cgroup.remove_suffix(10);
    return cgroup.substr(std::min(cgroup.size(), cgroup.rfind('/') + 1));  // its leaf
}

namespace {

// One key=value line of an INI-style file such as a desktop entry.
struct Entry {
    std::string_view key;
    std::string_view value;
};

// Visits the entries of the first [group] of the text.
template <typename Visit>
void forEachEntry(std::string_view text, std::string_view group, Visit visit) {
    bool inGroup = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            if (inGroup) return;
            inGroup = line.size() == group.size() + 2 && line.substr(1, group.size()) == group &&
                      line.back() == ']';
            continue;
        }
        if (!inGroup) continue;
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        std::string_view key = line.substr(0, equals), value = line.substr(equals + 1);
        while (key.ends_with(' ')) key.remove_suffix(1);
        while (value.starts_with(' ')) value.remove_prefix(1);
        visit(Entry{key, value});
    }
}

std::string unescapeValue(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out.push_back(s[i]);
            continue;
        }
        switch (s[++i]) {
            case 's':
                out.push_back(' ');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'r':
                out.push_back('\r');
                break;
            default:
                out.push_back(s[i]);
                break;
        }
    }
    return out;
}

// The Name keys a locale such as de_AT.UTF-8@euro looks for, best first; the plain Name is last.
std::vector<std::string> nameKeys() {
    std::string_view locale;
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            locale = value;
            break;
        }
    }
    std::vector<std::string> keys;
    if (!locale.empty() && locale != "C" && locale != "POSIX") {
        const auto at = locale.find('@');
        const std::string_view modifier = at == std::string_view::npos ? "" : locale.substr(at);
        const std::string_view base = locale.substr(0, std::min(locale.find('.'), at));
        const auto underscore = base.find('_');
        const std::string_view lang = base.substr(0, underscore);
        auto key = [](std::string_view tag) { return "Name[" + std::string(tag) + "]"; };
        if (underscore != std::string_view::npos) {
            if (!modifier.empty()) keys.push_back(key(std::string(base) + std::string(modifier)));
            keys.push_back(key(base));
        }
        if (!modifier.empty()) keys.push_back(key(std::string(lang) + std::string(modifier)));
        keys.push_back(key(lang));
    }
    keys.emplace_back("Name");
    return keys;
}

std::optional<std::string> desktopName(const std::string& path) {
    std::string text;
    if (readFileAt(AT_FDCWD, path, text) != Read::ok) return std::nullopt;
    const std::vector<std::string> keys = nameKeys();
    std::size_t best = keys.size();
    std::string name;
    forEachEntry(text, "Desktop Entry", [&](const Entry& entry) {
        const auto rank = std::find(keys.begin(), keys.end(), entry.key) - keys.begin();
        if (static_cast<std::size_t>(rank) < best) {
            best = static_cast<std::size_t>(rank);
            name = unescapeValue(entry.value);
        }
    });
    if (best == keys.size() || name.empty() || name.size() > nameLimit) return std::nullopt;
    return decodeUtf8(name);
}

// Where the desktop entry of an application id lives, by the XDG base directory rules.
std::optional<std::string> desktopFileOf(const std::string& id) {
    std::vector<std::string> roots;
    const char* home = std::getenv("HOME");
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome != nullptr && *dataHome == '/') {
        roots.emplace_back(dataHome);
    } else if (home != nullptr && *home == '/') {
        roots.push_back(std::string(home) + "/.local/share");
    }
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    std::string_view dirs =
        dataDirs != nullptr && *dataDirs != '\0' ? dataDirs : "/usr/local/share:/usr/share";
    while (!dirs.empty()) {
        const auto colon = dirs.find(':');
        const std::string_view dir = dirs.substr(0, colon);
        if (dir.starts_with('/')) roots.emplace_back(dir);
        dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    }
    for (const std::string& root : roots) {
        std::string path = root + "/applications/" + id + ".desktop";
        if (access(path.c_str(), R_OK) == 0) return path;
    }
    return std::nullopt;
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

std::optional<std::string> knownProgramIdOf(std::string_view exe) {
    if (exe.ends_with(" (deleted)")) exe.remove_suffix(10);
    for (const KnownProgram& program : knownPrograms) {
        if (exe == program.path) return std::string(program.id);
    }
    return std::nullopt;
}

namespace {

std::optional<std::string> knownProgramId(int proc, const std::string& pid) {
    char target[4096];
    const ssize_t n = readlinkat(proc, (pid + "/exe").c_str(), target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof target) return std::nullopt;
    return knownProgramIdOf(std::string_view(target, static_cast<std::size_t>(n)));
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

struct Identity {
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> desktopName;
    // An exec sets the new command name before the new environment is in place, so an empty
    // environment may just not be there yet: such an answer is asked again next time.
    bool settled = true;
};

// Who a process is as an application: fixed when it execs, so worth keeping. Absent when the
// process vanished while it was being looked at.
std::optional<Identity> identify(int proc, const std::string& pid) {
    std::string text;
    std::optional<std::string> id;
    std::optional<std::string> desktopFile;

    if (readFileAt(proc, pid + "/root/.flatpak-info", text) == Read::ok) {
        forEachEntry(text, "Application", [&](const Entry& entry) {
            if (entry.key == "name" && isDesktopId(entry.value)) id = std::string(entry.value);
        });
    }
    if (!id) {
        const Read read = readFileAt(proc, pid + "/cgroup", text, fileLimit, false, Source::procfs);
        if (read == Read::gone) return std::nullopt;
        const std::string_view path = unitOfCgroup(text);
        if (read == Read::ok) id = appIdFromUnit(path);
        if (read == Read::ok && !id) {
            if (const auto snap = snapFromUnit(path)) {
                id = snapName(snap->instance);
                desktopFile = snapDesktopFileOf(*snap);
            }
        }
    }
    if (!id) {
        const Read read =
            readFileAt(proc, pid + "/environ", text, environmentLimit, true, Source::procfs);
        if (read == Read::gone) return std::nullopt;
        if (read == Read::ok && text.empty()) return Identity{std::nullopt, std::nullopt, false};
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
        if (flatpak && isDesktopId(*flatpak)) {
            id = flatpak;
        } else if (snap && isDesktopId(*snap)) {
            // The environment does not name the snap's app; most snaps have one of their own name.
            const auto instance = environmentValue(text, "SNAP_INSTANCE_NAME");
            id = snap;
            desktopFile = snapDesktopFileOf(
                SnapApp{instance && isDesktopId(*instance) ? *instance : *snap, *snap});
        } else if (file && (!launchedPid || *launchedPid == pid)) {
            // A variable set for another pid was inherited from the process that was launched.
            std::string_view base = *file;
            base = base.substr(std::min(base.size(), base.rfind('/') + 1));
            if (base.ends_with(".desktop")) base.remove_suffix(8);
            if (!base.empty() && base.size() <= nameLimit && decodeUtf8(base)) {
                id = std::string(base);
                if (file->starts_with('/')) desktopFile = *file;
            }
        }
    }
    if (!id) id = knownProgramId(proc, pid);
    if (id && !desktopFile && isDesktopId(*id)) desktopFile = desktopFileOf(*id);
    return Identity{id, desktopFile ? desktopName(*desktopFile) : std::nullopt, true};
}

struct Status {
    std::string_view comm;
    std::int32_t parent = 0;
    unsigned long long startTime = 0;
    bool listed = false;  // false for kernel threads and zombies
    bool kernel = false;
    bool thread = false;  // a thread other than its process's first
};

// From /proc/PID/stat: "pid (comm) state ppid pgrp session tty tpgid flags ... starttime ...
// exit_signal ...". /proc answers for any thread's id as for a process's, though it lists only
// processes; a thread started as one (CLONE_THREAD) sends its parent no signal when it ends, and
// shows an exit signal of -1, which no process has.
std::optional<Status> parseStat(std::string_view stat) {
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::nullopt;
    Status status;
    status.comm = stat.substr(open + 1, close - open - 1);
    // Fields after the command, counted from the state at 0: parent at 1, flags at 6, start time
    // at 19, exit signal at 35.
    std::string_view rest = stat.substr(close + 1);
    char state = 0;
    unsigned long flags = 0;
    for (int field = 0; field <= 35; ++field) {
        rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
        if (rest.empty()) {
            if (field <= 19) return std::nullopt;
            break;
        }
        const std::string_view value = rest.substr(0, rest.find(' '));
        rest.remove_prefix(value.size());
        if (field == 0) state = value.front();
        if (field == 1 || field == 6 || field == 19) {
            unsigned long long number = 0;
            for (char c : value) number = number * 10 + static_cast<unsigned>(c - '0');
            if (field == 1) status.parent = static_cast<std::int32_t>(number);
            if (field == 6) flags = static_cast<unsigned long>(number);
            if (field == 19) status.startTime = number;
        }
        if (field == 35) status.thread = value == "-1";
    }
    constexpr unsigned long kernelThread = 0x00200000;  // PF_KTHREAD
    status.kernel = (flags & kernelThread) != 0;
    status.listed = state != 'Z' && state != 'X' && !status.kernel;
    return status;
}

// What a listing knows of one process. A new process under a reused pid gets a new /proc inode
// and a new start time, and the command name changes when a process execs, which a listing may
// catch between its fork and its exec. So an entry is read again until it has looked the same for
// settleTime; from then on an unchanged inode number, which the directory listing itself gives,
// vouches for it.
struct Known {
    ino_t inode = 0;  // 0 until a walk of the directory has given it
    unsigned long long startTime = 0;
    std::string comm;
    bool mine = false;
    bool listed = false;
    bool settled = false;
    std::chrono::steady_clock::time_point stableSince;
    bool trusted = false;
    std::optional<RunningApplication> app;
    bool matters = false;  // its end may change an answer
    std::int32_t parent = 0;
    unsigned long walk = 0;
};

constexpr auto settleTime = std::chrono::seconds(1);

std::mutex cacheMutex;
std::map<unsigned long, Known> cache;
std::function<bool(const RunningApplication&)> endMatters;

// What the listings have learnt of the pid allocator and of the ends they watch.
struct Gate {
    std::optional<long> listedPid;
    std::chrono::steady_clock::time_point walkedAt;
    unsigned long walks = 0;
    std::set<unsigned long> unsettled;  // entries read again at every listing
    int epoll = -1;
    std::map<unsigned long, int> watches;  // pid and its pidfd
    bool watched = false;
    bool ended = false;
    bool rewatch = false;
    std::size_t started = 0;      // processes first seen since the last walk of all
    std::optional<bool> ownProc;  // whether /proc shows our own pid namespace
};
Gate gate;

std::uint64_t versions = 0;
std::shared_ptr<const Listing> current;

// The listing of the main-queue turn that listed last. Every read of one turn sees the same
// processes, as on macOS, and /proc is looked at once per turn, not once per reader.
std::uint64_t listedTurn = 0;

// A process's stat file, and whether the process is the given user's.
struct StatFile {
    char text[1024];
    Status status;
    bool mine = false;
};

bool readStat(int proc, const std::string& pid, uid_t user, StatFile& out) {
    const int fd = openat(proc, (pid + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info;
    const bool owned = fstat(fd, &info) == 0;
    const ssize_t n = owned ? read(fd, out.text, sizeof out.text) : -1;
    close(fd);
    if (n <= 0) return false;
    const auto status = parseStat(std::string_view(out.text, static_cast<std::size_t>(n)));
    if (!status) return false;
    out.status = *status;
    out.mine = info.st_uid == user;
    return true;
}

// Reads the entry's stat file and, when it names a new process or one not yet settled, who it is.
// False when the process vanished, cannot be read, or is a thread.
bool refresh(Known& known, bool fresh, int proc, unsigned long number, uid_t user) {
    const std::string pid = std::to_string(number);
    StatFile file;
    if (!readStat(proc, pid, user, file) || file.status.thread) return false;
    const Status* status = &file.status;
    const bool mine = file.mine;
    const auto now = std::chrono::steady_clock::now();
    known.parent = status->parent;
    // A kernel thread names itself after the work it does, and is no application whatever it is
    // called.
    const bool same = !fresh && known.startTime == status->startTime &&
                      (known.comm == status->comm || status->kernel) && known.mine == mine &&
                      known.listed == status->listed;
    if (!same) {
        known.startTime = status->startTime;
        known.comm = std::string(status->comm);
        known.mine = mine;
        known.listed = status->listed;
        known.stableSince = now;
        known.settled = false;
        known.app.reset();
    }
    if (!mine || !status->listed) {
        known.settled = true;
    } else if (!known.settled) {
        auto identity = identify(proc, pid);
        if (!identity) return false;
        // An environment still empty a while after the process looked the same for good is its
        // environment, not one on its way in.
        known.settled = identity->settled || now - known.stableSince >= settleTime;
        known.app = RunningApplication{
            identity->desktopName ? identity->desktopName : decodeUtf8(known.comm),
            std::move(identity->bundleIdentifier)};
    }
    known.trusted = same && known.settled && now - known.stableSince >= settleTime;
    return true;
}

RunningApplication applicationOf(const Known& known) {
    return known.app.value_or(RunningApplication{});
}

bool mattersOf(const RunningApplication& app) {
    if (endMatters && endMatters(app)) return true;
    return app.bundleIdentifier && isBrowserFlatpak(*app.bundleIdentifier);
}

// Forgets an entry; true when the listing showed it.
bool drop(std::map<unsigned long, Known>::iterator at) {
    const bool shown = at->second.app.has_value();
    gate.unsettled.erase(at->first);
    cache.erase(at);
    return shown;
}

// One pid being looked at: its entry, whether the entry starts afresh, and what reading it found:
// whether a process, and whether what the listing shows of it changed.
struct Look {
    std::map<unsigned long, Known>::iterator at;
    std::optional<ino_t> inode;
    bool fresh = false;
    bool read = false;
    bool changed = false;
};

// Whether the pid must be read. A walk of the directory gives the entry's inode; a pid given since
// the last listing is read in any case, as it may be a new process under the pid of one that
// ended unwatched.
bool mustRead(unsigned long number, std::optional<ino_t> inode, bool always, Look& look) {
    auto [at, fresh] = cache.try_emplace(number);
    Known& known = at->second;
    known.walk = gate.walks;
    const bool replaced = inode && known.inode != 0 && known.inode != *inode;
    if (!fresh && !always && !replaced && known.trusted && (!inode || known.inode == *inode))
        return false;
    look.at = at;
    look.inode = inode;
    look.fresh = fresh || replaced;
    return true;
}

void readOne(Look& look, int proc, uid_t user) {
    Known& known = look.at->second;
    const std::optional<RunningApplication> before = known.app;
    look.read = refresh(known, look.fresh, proc, look.at->first, user);
    look.changed = known.app != before;
}

// What reading the pid found; true when what the listing shows changed.
bool settle(Look& look) {
    if (!look.read) return drop(look.at);
    Known& known = look.at->second;
    if (look.inode) known.inode = *look.inode;
    if (known.trusted) {
        gate.unsettled.erase(look.at->first);
    } else {
        gate.unsettled.insert(look.at->first);
    }
    if (!look.changed) return false;
    known.matters = known.app && mattersOf(*known.app);
    return true;
}

// A first listing reads thousands of processes, some 60 µs each, while the first line waits for
// it, and the listings of the next second read them again while they settle. Each read touches
// only its own entry, so a few threads share them out and end once all are read: the first line
// comes sooner on a machine with cores to spare, for the same work.
constexpr std::size_t sharedFrom = 256;
constexpr int readersAtMost = 4;

int coresOurs() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}

// A helper runs on a stack of its own, unmapped once it has ended: the C library keeps the stacks
// of ended threads for later ones, with every page they touched, for as long as we run.
struct Helper {
    pthread_t thread;
    void* stack = nullptr;
};
// Address space only, of which the reads touch a few pages; the library's thread data lies at its
// top, and a sanitizer's makes that close to a megabyte.
constexpr std::size_t helperStack = 2 << 20;

void* runHelper(void* work) {
    (*static_cast<const std::function<void()>*>(work))();
    return nullptr;
}

std::optional<Helper> startHelper(const std::function<void()>& work) {
    Helper helper;
    helper.stack = mmap(nullptr, helperStack, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (helper.stack == MAP_FAILED) return std::nullopt;
    // The lowest page guards against an overflow, as the library's own stacks do.
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    pthread_attr_t attributes;
    bool started = mprotect(helper.stack, page, PROT_NONE) == 0 &&
                   pthread_attr_init(&attributes) == 0;
    if (started) {
        started = pthread_attr_setstack(&attributes, static_cast<char*>(helper.stack) + page,
                                        helperStack - page) == 0 &&
                  pthread_create(&helper.thread, &attributes, runHelper,
                                 const_cast<std::function<void()>*>(&work)) == 0;
        pthread_attr_destroy(&attributes);
    }
    if (!started) {
        munmap(helper.stack, helperStack);
        return std::nullopt;
    }
    return helper;
}

void readAll(std::vector<Look>& looks, int proc, uid_t user) {
    std::atomic<std::size_t> next = 0;
    const std::function<void()> share = [&] {
        for (std::size_t at; (at = next.fetch_add(1, std::memory_order_relaxed)) < looks.size();)
            readOne(looks[at], proc, user);
    };
    std::vector<Helper> helpers;
    if (looks.size() >= sharedFrom) {
        helpers.reserve(readersAtMost);
        for (int more = std::min(coresOurs(), readersAtMost) - 1; more > 0; --more) {
            auto helper = startHelper(share);
            if (!helper) break;  // fewer threads read the rest
            helpers.push_back(*helper);
        }
    }
    share();
    for (const Helper& helper : helpers) {
        pthread_join(helper.thread, nullptr);
        munmap(helper.stack, helperStack);
    }
}

// Every process in /proc, as a listing that knows nothing would see it.
bool walkAll(DIR* dir, uid_t user) {
    const int proc = dirfd(dir);
    std::vector<std::pair<unsigned long, ino_t>> entries;
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (!name.empty() &&
            std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            entries.emplace_back(std::strtoul(entry->d_name, nullptr, 10), entry->d_ino);
        }
    }
    const unsigned long walk = ++gate.walks;
    std::vector<Look> looks;
    for (const auto& [number, inode] : entries) {
        Look one;
        if (mustRead(number, inode, false, one)) looks.push_back(std::move(one));
    }
    readAll(looks, proc, user);
    bool changed = false;
    for (Look& one : looks) changed |= settle(one);
    for (auto at = cache.begin(); at != cache.end();) {
        const auto next = std::next(at);
        if (at->second.walk != walk) changed |= drop(at);
        at = next;
    }
    return changed;
}

// The pids given since the last listing, and the entries not yet settled.
bool walkGiven(int proc, long from, long to, uid_t user) {
    bool changed = false;
    std::vector<Look> looks;
    for (long pid = from + 1; pid <= to; ++pid) {
        const auto number = static_cast<unsigned long>(pid);
        // Most are threads long ended; asking costs far less than opening their files.
        if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            if (const auto at = cache.find(number); at != cache.end()) changed |= drop(at);
            continue;
        }
        Look one;
        if (mustRead(number, std::nullopt, true, one)) looks.push_back(std::move(one));
    }
    for (const unsigned long number : gate.unsettled) {
        if (number > static_cast<unsigned long>(from) && number <= static_cast<unsigned long>(to))
            continue;
        Look one;
        if (mustRead(number, std::nullopt, false, one)) looks.push_back(std::move(one));
    }
    readAll(looks, proc, user);
    for (Look& one : looks) {
        gate.started += one.fresh && one.read;
        changed |= settle(one);
    }
    return changed;
}

std::optional<long> readLastPid() {
    std::string text;
    if (readFileAt(AT_FDCWD, "/proc/loadavg", text, 128, false, Source::procfs) != Read::ok)
        return std::nullopt;
    return lastPidOf(text);
}

// The allocator that /proc/loadavg speaks of is our pid namespace's; the pids in /proc are those
// of the namespace it was mounted in, which may be another.
bool procIsOurs() {
    char target[32];
    const ssize_t n = readlink("/proc/self", target, sizeof target - 1);
    if (n <= 0) return false;
    target[n] = '\0';
    return std::strtol(target, nullptr, 10) == getpid();
}

void unwatchAll() {
    for (const auto& [pid, fd] : gate.watches) close(fd);
    gate.watches.clear();
    gate.watched = false;
}

// Whether a watched process ended since the last look; its watch is spent.
void collectEnds() {
    if (gate.watches.empty()) return;
    epoll_event events[8];
    const int n = epoll_wait(gate.epoll, events, 8, 0);
    for (int i = 0; i < n; ++i) {
        const auto pid = static_cast<unsigned long>(events[i].data.u64);
        if (const auto at = gate.watches.find(pid); at != gate.watches.end()) {
            close(at->second);
            gate.watches.erase(at);
        }
        gate.ended = true;
        gate.rewatch = true;
    }
}

// The ends that change an answer are those of the first process of each application that matters:
// a meeting application's later processes, while its first runs, decide nothing it does not.
void watchEnds() {
    gate.rewatch = false;
    if (!endMatters || !gate.ownProc.value_or(false)) return unwatchAll();
    std::vector<unsigned long> wanted;
    std::vector<const RunningApplication*> seen;
    for (const std::size_t at : current->notable) {
        const RunningApplication& app = current->apps[at];
        if (std::any_of(seen.begin(), seen.end(), [&](const auto* other) {
                return other->localizedName == app.localizedName &&
                       other->bundleIdentifier == app.bundleIdentifier;
            }))
            continue;
        if (wanted.size() == maxWatches) return unwatchAll();
        seen.push_back(&app);
        wanted.push_back(static_cast<unsigned long>(*app.pid));
    }
    for (auto at = gate.watches.begin(); at != gate.watches.end();) {
        if (std::find(wanted.begin(), wanted.end(), at->first) != wanted.end()) {
            ++at;
            continue;
        }
        close(at->second);
        at = gate.watches.erase(at);
    }
    // With nothing to watch, whether an end could be watched at all decides: without pidfds no
    // listing can trust that it would hear of one.
    if (wanted.empty()) {
        const int own = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0));
        if (own < 0) return unwatchAll();
        close(own);
    }
    if (gate.epoll < 0) gate.epoll = epoll_create1(EPOLL_CLOEXEC);
    if (gate.epoll < 0) return unwatchAll();
    for (const unsigned long pid : wanted) {
        if (gate.watches.contains(pid)) continue;
        const int fd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
        if (fd < 0 && errno == ESRCH) {
            gate.ended = true;
            continue;
        }
        if (fd < 0) return unwatchAll();
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = pid;
        if (epoll_ctl(gate.epoll, EPOLL_CTL_ADD, fd, &event) != 0) {
            close(fd);
            return unwatchAll();
        }
        gate.watches.emplace(pid, fd);
    }
    gate.watched = true;
}

void publish() {
    std::size_t count = 0;
    for (const auto& [number, known] : cache) count += known.app.has_value();
    auto next = std::make_shared<Listing>();
    next->version = ++versions;
    next->apps.reserve(count);
    for (const auto& [number, known] : cache) {
        if (!known.app) continue;
        if (known.matters || !endMatters) next->notable.push_back(next->apps.size());
        next->apps.push_back(*known.app);
        next->apps.back().pid = static_cast<std::int32_t>(number);
        auto among = [&](const auto& names) {
            return std::find(names.begin(), names.end(), known.comm) != names.end();
        };
        if ((among(chromiumCommands) || among(firefoxCommands)) &&
            std::find(next->commands.begin(), next->commands.end(), known.comm) ==
                next->commands.end())
            next->commands.push_back(known.comm);
    }
    current = std::move(next);
}

std::shared_ptr<const Listing> lookAgain() {
    const std::uint64_t turn = mainQueueTurn();
    std::lock_guard lock(cacheMutex);
    if (turn != 0 && listedTurn == turn && current) return current;
    if (!gate.ownProc) gate.ownProc = procIsOurs();
    // The last pid is taken before anything is read, so a process that starts meanwhile is looked
    // at again next time.
    const std::optional<long> lastPid = readLastPid();
    collectEnds();
    const auto now = std::chrono::steady_clock::now();
    const Walk walk = planWalk(ListingClues{lastPid, gate.listedPid, gate.ended, gate.watched,
                                            now - gate.walkedAt, gate.started});
    bool changed = false;
    if (walk == Walk::all) {
        DIR* dir = opendir("/proc");
        if (dir == nullptr) return current ? current : std::make_shared<const Listing>();
        changed = walkAll(dir, geteuid());
        closedir(dir);
        gate.walkedAt = now;
        gate.ended = false;
        gate.started = 0;
    } else if (*lastPid != *gate.listedPid || !gate.unsettled.empty()) {
        const int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (proc < 0) return current ? current : std::make_shared<const Listing>();
        changed = walkGiven(proc, *gate.listedPid, *lastPid, geteuid());
        close(proc);
    }
    gate.listedPid = lastPid;
    if (changed || !current) publish();
    if (changed || gate.rewatch || !gate.watched) watchEnds();
    if (turn != 0) listedTurn = turn;
    return current;
}

}  // namespace

Walk planWalk(const ListingClues& clues) {
    if (!clues.watched || clues.ended || !clues.lastPid || !clues.listedPid) return Walk::all;
    if (clues.sinceWalk >= walkEvery || clues.startedSinceWalk >= walkAfterStarted)
        return Walk::all;
    if (*clues.lastPid < *clues.listedPid || *clues.lastPid - *clues.listedPid > givenLimit)
        return Walk::all;
    return Walk::given;
}

std::optional<long> lastPidOf(std::string_view loadavg) {
    while (!loadavg.empty() && (loadavg.back() == '\n' || loadavg.back() == ' '))
        loadavg.remove_suffix(1);
    const std::string_view last = loadavg.substr(loadavg.rfind(' ') + 1);
    if (last.empty() || last.size() > 9 || last.find_first_not_of("0123456789") != last.npos)
        return std::nullopt;
    return std::strtol(std::string(last).c_str(), nullptr, 10);
}

std::optional<ProcessApplication> processApplication(std::int32_t pid) {
    if (pid <= 0) return std::nullopt;
    // The process's parent is read afresh: it changes when the parent ends, which a listing need
    // not have seen.
    const int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0) return std::nullopt;
    const std::string name = std::to_string(pid);
    StatFile file;
    std::optional<ProcessApplication> found;
    if (readStat(proc, name, geteuid(), file) && !file.status.thread) {
        found.emplace();
        if (file.status.parent > 0) found->parent = file.status.parent;
        std::lock_guard lock(cacheMutex);
        // The listing's word, while it is about this same process; otherwise, as the listing
        // would see it, and only for the user's own processes.
        const auto known = cache.find(static_cast<unsigned long>(pid));
        if (known != cache.end() && known->second.settled &&
            known->second.startTime == file.status.startTime &&
            known->second.comm == file.status.comm) {
            found->app = applicationOf(known->second);
        } else if (file.mine && file.status.listed) {
            if (auto identity = identify(proc, name)) {
                found->app = RunningApplication{identity->desktopName
                                                    ? identity->desktopName
                                                    : decodeUtf8(std::string(file.status.comm)),
                                                std::move(identity->bundleIdentifier)};
            }
        }
    }
    close(proc);
    return found;
}

// The start time in /proc counts clock ticks of the boot-time clock; the wall clock's distance from
// that clock now turns it into a wall-clock time. The ticks are rounded down, and so is the
// result.
std::optional<std::int64_t> processStartedAt(std::int32_t pid) {
    if (pid <= 0) return std::nullopt;
    const int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0) return std::nullopt;
    StatFile file;
    const bool read = readStat(proc, std::to_string(pid), geteuid(), file);
    close(proc);
    if (!read) return std::nullopt;
    static const long ticks = sysconf(_SC_CLK_TCK);
    timespec wall{}, boot{};
    if (ticks <= 0 || clock_gettime(CLOCK_REALTIME, &wall) != 0 ||
        clock_gettime(CLOCK_BOOTTIME, &boot) != 0)
        return std::nullopt;
    constexpr std::int64_t second = 1'000'000'000;
    const std::int64_t wallNs = wall.tv_sec * second + wall.tv_nsec;
    const std::int64_t bootNs = boot.tv_sec * second + boot.tv_nsec;
    const auto startTicks = static_cast<std::int64_t>(file.status.startTime);
    return wallNs - bootNs + startTicks / ticks * second + startTicks % ticks * second / ticks;
}

std::shared_ptr<const Listing> listing() {
    return lookAgain();
}

std::vector<RunningApplication> runningApplications() {
    return listing()->apps;
}

void watchEndsOf(std::function<bool(const RunningApplication&)> matters) {
    std::lock_guard lock(cacheMutex);
    endMatters = std::move(matters);
    for (auto& [number, known] : cache) known.matters = known.app && mattersOf(*known.app);
    // The next listing walks all of /proc, publishes the notable applications by the new word and
    // watches their ends.
    unwatchAll();
    current.reset();
}

}  // namespace platform
