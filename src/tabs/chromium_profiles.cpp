// The Chromium family's user-data folders in use: their profiles, each profile's current session
// log, kept parsed between cycles and read again only as far as it grew, and which profiles still
// have a window open.
#include "tabs/chromium_profiles.h"

#include <algorithm>
#include <array>
#include <map>

#include "platform/browser_profiles.h"
#include "platform/files.h"
#include "tabs/chromium_session.h"
#include "tabs/profile_lists.h"
#include "tabs/session_state.h"

namespace tabs {
namespace {

using platform::FileStamp;
using recognition::BrowserTab;
using recognition::BrowserTabs;

// Far more than any real session; a larger file is not read.
constexpr std::uint64_t logLimit = 64u << 20;
constexpr std::uint64_t localStateLimit = 8u << 20;

// The browser keeps its windows in Session_<n> files, and app windows (--app=, installed web apps)
// in Apps_<n> files of their own.
constexpr std::array<std::string_view, 2> logKinds = {"Session_", "Apps_"};

// One Session_<n> or Apps_<n> file as read so far.
struct LogFile {
    FileStamp stamp;
    ChromiumLog log;
    // The last bytes of the file up to log.consumed. An append leaves them where they are; the
    // browser's own rewrite in place (truncated to its header, then a whole state written anew,
    // which may be no smaller than what it replaced) puts other bytes there.
    std::string tail;
    std::vector<BrowserTab> tabs;  // what the log says, worked out once per change
};

constexpr std::size_t tailKept = 256;

// One profile: its Sessions folder as last listed, newest file of each kind first, and their
// logs.
struct Profile {
    std::string sessions;  // its path, made once
    std::optional<FileStamp> folderStamp;
    std::array<std::vector<std::string>, logKinds.size()> files;
    std::map<std::string, LogFile> logs;
    FolderWatching watching;
};

// The profiles that have a window open, as the browser last wrote them to its Local State, and
// when it wrote that.
struct OpenProfiles {
    std::vector<std::string> names;
    std::int64_t writtenNs = 0;
};

// One user-data folder: its profiles as last listed, its Local State as last read, and its
// browser.
struct UserData {
    std::string localState;  // its path, made once
    std::optional<FileStamp> stamp;
    std::vector<std::string> profiles;
    std::optional<FileStamp> localStateStamp;
    std::optional<OpenProfiles> open;
    Holder holder;
};

std::map<std::string, UserData> userData;
std::map<std::string, Profile> profiles;

std::optional<unsigned long long> sessionNumber(const std::string& name, std::string_view prefix) {
    if (!name.starts_with(prefix) || name.size() == prefix.size() ||
        name.size() > prefix.size() + 20)
        return std::nullopt;
    unsigned long long number = 0;
    for (const char c : std::string_view(name).substr(prefix.size())) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    return number;
}

// Profiles are Default and Profile <n>; a folder that has Sessions of its own is one itself.
std::vector<std::string> listProfiles(const std::string& folder) {
    std::vector<std::string> found;
    if (platform::stampOf(folder + "/Sessions")) found.push_back(folder);
    for (const std::string& name : platform::namesIn(folder)) {
        if (name == "Default" || name.starts_with("Profile ")) found.push_back(folder + "/" + name);
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Of each kind, newest first.
std::vector<std::string> listSessionFiles(const std::string& sessions, std::string_view kind) {
    std::vector<std::pair<unsigned long long, std::string>> numbered;
    for (const std::string& name : platform::namesIn(sessions)) {
        if (const auto number = sessionNumber(name, kind)) numbered.emplace_back(*number, name);
    }
    std::sort(numbered.rbegin(), numbered.rend());
    std::vector<std::string> files;
    for (auto& [number, name] : numbered) files.push_back(sessions + "/" + name);
    return files;
}

// Brings the log up to date with the file: only the added part when the file only grew, all of
// it when it was replaced, shrank or was written anew in place. A file that cannot be read, or
// has grown past the limit, gives no tab: it is the current one, and an older one says less than
// it would.
void catchUp(const std::string& path, LogFile& file) {
    const std::optional<FileStamp> now = platform::stampOf(path);
    if (!now || *now == file.stamp) return;
    const bool grew = now->device == file.stamp.device && now->inode == file.stamp.inode &&
                      now->size >= file.stamp.size && file.log.consumed > 0 && !file.log.unreadable;
    // What grew is read with the kept tail before it, which tells an append from a rewrite.
    const std::uint64_t offset = grew ? file.log.consumed - file.tail.size() : 0;
    std::optional<platform::FileContents> contents = platform::readFrom(path, offset, logLimit);
    const bool appended =
        grew && contents && std::string_view(contents->bytes).starts_with(file.tail);
    std::uint64_t from = offset;
    if (grew && contents && !appended) {
        from = 0;
        contents = platform::readFrom(path, 0, logLimit);
    }
    if (!contents) {
        file.log = ChromiumLog{};
        file.log.marked = true;
        file.tail.clear();
        file.tabs.clear();
        file.stamp = *now;
        return;
    }
    if (!appended) file.log = ChromiumLog{};
    const std::string_view bytes = contents->bytes;
    readChromiumLog(file.log, bytes.substr(appended ? file.tail.size() : 0));
    // The read reaches back as far as the old tail, so the new one lies within it.
    file.tail.clear();
    if (file.log.consumed >= from) {
        const std::uint64_t tailFrom = std::max(
            from, file.log.consumed - std::min<std::uint64_t>(file.log.consumed, tailKept));
        file.tail.assign(bytes.substr(static_cast<std::size_t>(tailFrom - from),
                                      static_cast<std::size_t>(file.log.consumed - tailFrom)));
    }
    file.stamp = contents->stamp;
    file.tabs = windowTabs(file.log);
    for (BrowserTab& tab : file.tabs) tab.info.source = path;
}

// The browser keeps profile.last_active_profiles as windows open and close, writing it a few
// seconds later. A file that cannot be read names none, and then every profile counts.
std::optional<OpenProfiles> readOpenProfiles(const std::string& folder) {
    const auto contents = platform::readFrom(folder + "/Local State", 0, localStateLimit);
    if (!contents) return std::nullopt;
    auto names = lastActiveProfiles(contents->bytes);
    if (!names) return std::nullopt;
    return OpenProfiles{std::move(*names), contents->stamp.modifiedNs};
}

// A profile whose last window closed writes no close to its session file, so its last tabs would
// stand for as long as the browser runs. It is closed when the list, written after its session
// file last changed, leaves it out; a profile opened since the list was written is not closed.
bool closedProfile(const UserData& data, const std::string& folder, const std::string& profile,
                   std::int64_t sessionWrittenNs) {
    if (!data.open || profile == folder) return false;
    const std::string name = profile.substr(folder.size() + 1);
    const auto& names = data.open->names;
    return std::find(names.begin(), names.end(), name) == names.end() &&
           sessionWrittenNs <= data.open->writtenNs;
}

// Gives the profile's tabs, as they stand in its logs, and tells when the session files they come
// from were last written.
std::int64_t appendProfile(const std::string& path, Profile& profile,
                           std::optional<std::int64_t> browserStarted,
                           std::vector<const std::vector<BrowserTab>*>& tabs) {
    if (profile.sessions.empty()) profile.sessions = path + "/Sessions";
    const std::string& sessions = profile.sessions;
    const std::optional<FileStamp> stamp = platform::stampOf(sessions);
    profile.watching.keep(sessions, stamp);
    if (stamp != profile.folderStamp) {
        profile.folderStamp = stamp;
        std::vector<std::string> all;
        for (std::size_t kind = 0; kind < logKinds.size(); ++kind) {
            profile.files[kind] =
                stamp ? listSessionFiles(sessions, logKinds[kind]) : std::vector<std::string>{};
            all.insert(all.end(), profile.files[kind].begin(), profile.files[kind].end());
        }
        keepOnly(profile.logs, all);
    }
    // The browser starts a new file now and then; until that one holds a whole state, the one
    // before it is the current one.
    std::int64_t written = 0;
    for (const std::vector<std::string>& files : profile.files) {
        for (const std::string& file : files) {
            LogFile& log = profile.logs[file];
            catchUp(file, log);
            if (!log.log.marked || log.log.unreadable) continue;
            if (!fromEarlierRun(log.stamp, browserStarted)) tabs.push_back(&log.tabs);
            written = std::max(written, log.stamp.modifiedNs);
            break;
        }
    }
    return written;
}

}  // namespace

void appendChromiumTabs(const platform::Listing& running, std::vector<BrowserTabs>& browsers,
                        const RecordingCheck& records) {
    const std::vector<platform::ChromiumFolder> folders = platform::chromiumFoldersInUse(running);
    // What belongs to a browser that is no longer running is forgotten with it.
    std::vector<std::string> paths;
    for (const platform::ChromiumFolder& folder : folders) paths.push_back(folder.path);
    keepOnly(userData, paths);
    std::vector<std::string> inUse;
    for (const platform::ChromiumFolder& folder : folders) {
        UserData& data = userData[folder.path];
        const std::optional<FileStamp> stamp =
            folder.stamp ? folder.stamp : platform::stampOf(folder.path);
        if (stamp != data.stamp) {
            data.stamp = stamp;
            data.profiles = stamp ? listProfiles(folder.path) : std::vector<std::string>{};
        }
        if (data.localState.empty()) data.localState = folder.path + "/Local State";
        const std::optional<FileStamp> localState = platform::stampOf(data.localState);
        if (localState != data.localStateStamp) {
            data.localStateStamp = localState;
            data.open = localState ? readOpenProfiles(folder.path) : std::nullopt;
        }
        const auto started = data.holder.startOf(folder.holder);
        BrowserTabs browser{folder.path, folder.holder, folder.appId};
        browser.records = records && records(browser);
        for (const std::string& profile : data.profiles) {
            std::vector<const std::vector<BrowserTab>*> found;
            const std::int64_t written = appendProfile(profile, profiles[profile], started, found);
            if (!closedProfile(data, folder.path, profile, written)) {
                for (const std::vector<BrowserTab>* tabs : found)
                    appendCounting(browser, *tabs, browser.records);
            }
            inUse.push_back(profile);
        }
        browsers.push_back(std::move(browser));
    }
    keepOnly(profiles, inUse);
}

}  // namespace tabs
