// Reading the kernel's process files.
#include "platform/linux/procfs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace platform::procfs {

namespace {

// Appends what nextChunk(buffer, size, offset) gives, from the offset reached so far, until the
// end or the limit: a fresh descriptor's reads and a kept one's reads from the start share it.
template <class NextChunk>
Read readChunks(NextChunk nextChunk, std::string& out, std::size_t limit, PastLimit past,
                Source source) {
    char buffer[8192];
    for (;;) {
        const ssize_t n = nextChunk(buffer, sizeof buffer, static_cast<off_t>(out.size()));
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
            if (out.size() >= limit && past == PastLimit::isCut) {
                out.resize(limit);
                return Read::ok;
            }
            if (out.size() > limit) return Read::failed;
            if (source == Source::procfs && static_cast<std::size_t>(n) < sizeof buffer)
                return Read::ok;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno == ESRCH ? Read::gone : Read::failed;
        return Read::ok;
    }
}

}  // namespace

Read readFileAt(int dir, const std::string& path, std::string& out, std::size_t limit,
                PastLimit past, Source source) {
    out.clear();
    const int fd = openat(dir, path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return errno == ENOENT || errno == ESRCH ? Read::gone : Read::failed;
    struct stat info;
    const Read result =
        source != Source::procfs && (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
            ? Read::failed
            : readChunks(
                  [fd](char* buffer, std::size_t size, off_t) { return read(fd, buffer, size); },
                  out, limit, past, source);
    close(fd);
    return result;
}

// "pid (comm) state ppid pgrp session tty tpgid flags ... starttime ... exit_signal ...". The
// command may hold spaces and parentheses itself, so it ends at the last ")". A thread started as
// one (CLONE_THREAD) sends its parent no signal when it ends, and shows an exit signal of -1, which
// no process has.
std::optional<Stat> parseStat(std::string_view stat) {
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::nullopt;
    Stat status;
    status.comm = stat.substr(open + 1, close - open - 1);
    // Fields after the command, counted from the state at 0: parent at 1, flags at 6, start time
    // at 19, exit signal at 35.
    std::string_view rest = stat.substr(close + 1);
    unsigned long flags = 0;
    for (int field = 0; field <= 35; ++field) {
        rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
        if (rest.empty()) {
            if (field <= 19) return std::nullopt;
            break;
        }
        const std::string_view value = rest.substr(0, rest.find(' '));
        rest.remove_prefix(value.size());
        if (field == 0) status.state = value.front();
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
    status.listed = status.state != 'Z' && status.state != 'X' && !status.kernel;
    return status;
}

bool readStat(int proc, const std::string& pid, StatFile& out, Owner owner) {
    const int fd = openat(proc, (pid + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info;
    const bool owned = owner == Owner::skip || fstat(fd, &info) == 0;
    const ssize_t n = owned ? read(fd, out.text, sizeof out.text) : -1;
    close(fd);
    if (n <= 0) return false;
    const auto status = parseStat(std::string_view(out.text, static_cast<std::size_t>(n)));
    if (!status) return false;
    out.status = *status;
    out.owner = owner == Owner::read ? std::optional<uid_t>(info.st_uid) : std::nullopt;
    return true;
}

std::string_view withoutDeletedMark(std::string_view path) {
    if (path.ends_with(" (deleted)")) path.remove_suffix(10);
    return path;
}

std::optional<std::string> exeTarget(int proc, const std::string& pid) {
    char target[4096];
    const ssize_t n = readlinkat(proc, (pid + "/exe").c_str(), target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof target) return std::nullopt;
    return std::string(target, static_cast<std::size_t>(n));
}

namespace {

std::optional<long> numberOf(std::string_view digits) {
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != digits.npos)
        return std::nullopt;
    return std::strtol(std::string(digits).c_str(), nullptr, 10);
}

}  // namespace

std::optional<Allocator> allocatorOf(std::string_view loadavg) {
    while (!loadavg.empty() && (loadavg.back() == '\n' || loadavg.back() == ' '))
        loadavg.remove_suffix(1);
    const std::size_t space = loadavg.rfind(' ');
    if (space == loadavg.npos) return std::nullopt;
    const std::string_view before = loadavg.substr(0, space);
    const std::string_view counts = before.substr(before.rfind(' ') + 1);
    const std::size_t slash = counts.find('/');
    const auto lastPid = numberOf(loadavg.substr(space + 1));
    const auto tasks = slash == counts.npos ? std::nullopt : numberOf(counts.substr(slash + 1));
    if (!lastPid || !tasks) return std::nullopt;
    return Allocator{*lastPid, *tasks};
}

std::optional<Allocator> readAllocator() {
    // Kept open: each read from the start gives the counts as they are then, in one call.
    static const int kept = open("/proc/loadavg", O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (kept >= 0) {
        char buffer[128];
        const ssize_t n = pread(kept, buffer, sizeof buffer, 0);
        if (n > 0 && static_cast<std::size_t>(n) < sizeof buffer)
            return allocatorOf(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    std::string text;
    if (readFileAt(AT_FDCWD, "/proc/loadavg", text, 128, PastLimit::fails, Source::procfs) !=
        Read::ok)
        return std::nullopt;
    return allocatorOf(text);
}

std::optional<unsigned long long> tasksStartedOf(std::string_view stat) {
    constexpr std::string_view key = "\nprocesses ";
    const std::size_t at = stat.find(key);
    if (at == stat.npos) return std::nullopt;
    std::string_view count = stat.substr(at + key.size());
    count = count.substr(0, count.find('\n'));
    if (count.empty() || count.size() > 19 || count.find_first_not_of("0123456789") != count.npos)
        return std::nullopt;
    return std::strtoull(std::string(count).c_str(), nullptr, 10);
}

std::optional<unsigned long long> readTasksStarted() {
    // A line per processor and one number per interrupt line: tens of KiB on a large machine.
    constexpr std::size_t limit = 1 << 20;
    std::string text;
    // Kept open, as the load average is: a read from the start makes the text anew, and the reads
    // after it go on in that same text. A listing reads it at every look where pids are few, and
    // the open and close would cost as much again as the read of a small machine's text.
    static const int kept = open("/proc/stat", O_RDONLY | O_CLOEXEC | O_NOCTTY);
    const auto next = [](char* buffer, std::size_t size, off_t offset) {
        return pread(kept, buffer, size, offset);
    };
    if (kept >= 0 && readChunks(next, text, limit, PastLimit::fails, Source::procfs) == Read::ok)
        return tasksStartedOf(text);
    if (readFileAt(AT_FDCWD, "/proc/stat", text, limit, PastLimit::fails, Source::procfs) !=
        Read::ok)
        return std::nullopt;
    return tasksStartedOf(text);
}

std::optional<long> readPidMax() {
    std::string text;
    if (readFileAt(AT_FDCWD, "/proc/sys/kernel/pid_max", text, 32, PastLimit::fails,
                   Source::procfs) != Read::ok)
        return std::nullopt;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return numberOf(text);
}

bool showsOurPidNamespace() {
    char target[32];
    const ssize_t n = readlink("/proc/self", target, sizeof target - 1);
    if (n <= 0) return false;
    target[n] = '\0';
    return std::strtol(target, nullptr, 10) == getpid();
}

}  // namespace platform::procfs
