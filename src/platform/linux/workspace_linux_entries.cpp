// The listing's entries: what it reads of one process, whether a pid must be read again, and how
// a read's answer is taken in.
#include <chrono>
#include <memory>

#include "platform/linux/browser_table.h"
#include "platform/linux/procfs.h"
#include "platform/linux/workspace_linux_identity.h"
#include "platform/linux/workspace_linux_readers.h"
#include "platform/linux/workspace_linux_state.h"
#include "platform/text.h"

namespace platform::lister {

namespace {

// Reads the entry's stat file and, when it names a new process or one not yet settled, who it is.
// False when the process vanished, cannot be read, or is a thread.
bool readEntry(ProcessEntry& entry, bool fresh, int proc, unsigned long number, uid_t user) {
    const std::string pid = std::to_string(number);
    procfs::StatFile file;
    if (!procfs::readStat(proc, pid, file) || file.status.thread) return false;
    const procfs::Stat& status = file.status;
    const bool mine = file.owner == user;
    const auto now = std::chrono::steady_clock::now();
    entry.parent = status.parent;
    // A kernel thread names itself after the work it does, and is no application whatever it is
    // called.
    const bool same = !fresh && entry.startTime == status.startTime &&
                      (entry.comm == status.comm || status.kernel) && entry.mine == mine &&
                      entry.listed == status.listed;
    if (!same) {
        entry.startTime = status.startTime;
        entry.comm = std::string(status.comm);
        entry.commIsText = decodeUtf8(entry.comm) == entry.comm;
        entry.mine = mine;
        entry.listed = status.listed;
        entry.stableSince = now;
        entry.settled = false;
        entry.shown = false;
        entry.named.reset();
        entry.waiting = false;
    }
    if (!mine || !status.listed) {
        entry.settled = true;
    } else if (!entry.settled || (entry.waiting && !state.namesMayWait)) {
        auto identity =
            identify(proc, pid, state.namesMayWait ? Sources::sandboxOnly : Sources::all);
        if (!identity) return false;
        entry.waiting = identity->partial;
        // An environment still empty a while after the process looked the same for good is its
        // environment, not one on its way in.
        entry.settled = identity->settled || now - entry.stableSince >= settleTime;
        entry.shown = true;
        entry.named.reset();
        if (identity->desktopName || identity->bundleIdentifier) {
            entry.named = std::make_unique<RunningApplication>(RunningApplication{
                identity->desktopName ? identity->desktopName : decodeUtf8(entry.comm),
                std::move(identity->bundleIdentifier)});
        }
    }
    entry.trusted = same && entry.settled && now - entry.stableSince >= settleTime;
    return true;
}

}  // namespace

std::optional<RunningApplication> appOf(const ProcessEntry& entry) {
    if (!entry.shown) return std::nullopt;
    if (entry.named) return *entry.named;
    return RunningApplication{entry.commIsText ? std::optional(entry.comm) : decodeUtf8(entry.comm),
                              std::nullopt};
}

RunningApplication applicationOf(const ProcessEntry& entry) {
    return appOf(entry).value_or(RunningApplication{});
}

bool mattersOf(const RunningApplication& app) {
    if (state.endMatters && state.endMatters(app)) return true;
    return app.bundleIdentifier && isBrowserFlatpak(*app.bundleIdentifier);
}

bool drop(Entries::iterator at) {
    const bool shown = at->second.shown;
    state.progress.unsettled.erase(at->first);
    state.entries.erase(at);
    return shown;
}

bool needsRead(unsigned long number, std::optional<ino_t> inode, bool always,
               PendingRead& pending) {
    auto [at, fresh] = state.entries.try_emplace(number);
    ProcessEntry& entry = at->second;
    entry.walk = state.progress.walks;
    const bool replaced = inode && entry.inode != 0 && entry.inode != *inode;
    const bool named = !entry.waiting || state.namesMayWait;
    if (!fresh && !always && !replaced && entry.trusted && named &&
        (!inode || entry.inode == *inode))
        return false;
    pending.at = at;
    pending.inode = inode;
    pending.fresh = fresh || replaced;
    return true;
}

void readAll(std::vector<PendingRead>& pending, int proc, uid_t user) {
    readShared(pending.size(), [&](std::size_t at) {
        PendingRead& one = pending[at];
        ProcessEntry& entry = one.at->second;
        const std::optional<RunningApplication> before = appOf(entry);
        one.read = readEntry(entry, one.fresh, proc, one.at->first, user);
        one.changed = appOf(entry) != before;
    });
}

bool applyRead(PendingRead& pending) {
    if (!pending.read) return drop(pending.at);
    ProcessEntry& entry = pending.at->second;
    if (pending.inode) entry.inode = *pending.inode;
    if (entry.trusted) {
        state.progress.unsettled.erase(pending.at->first);
    } else {
        state.progress.unsettled.insert(pending.at->first);
    }
    state.progress.namesWait |= entry.waiting;
    if (!pending.changed) return false;
    const std::optional<RunningApplication> app = appOf(entry);
    entry.matters = app && mattersOf(*app);
    return true;
}

}  // namespace platform::lister
