// Files over POSIX calls, the same on Linux and macOS.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/files.h"
#include "platform/files_backend.h"

namespace platform {
namespace {

std::int64_t nanoseconds(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

FileStamp stampFrom(const struct stat& info) {
    const backend::StatTimes times = backend::timesOf(info);
    return FileStamp{static_cast<std::uint64_t>(info.st_dev),
                     static_cast<std::uint64_t>(info.st_ino),
                     static_cast<std::uint64_t>(info.st_size), nanoseconds(times.modified),
                     nanoseconds(times.changed)};
}

}  // namespace

std::optional<FileStamp> stampOf(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return std::nullopt;
    return stampFrom(info);
}

namespace {

// A stamp changed this long ago or more cannot hide a later change in its clock's tick.
constexpr std::int64_t stillForNs = 1'000'000'000;

std::string folderAbove(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

bool stillForASecond(const FileStamp& stamp) {
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    return now - stamp.changedNs >= stillForNs;
}

std::vector<std::optional<FileStamp>> PathStamps::of(const std::vector<std::string>& paths) {
    // The folders looked at in this call; their names keep their storage from call to call.
    // A path asked about, and found, counts as looked at too: a later path below it that is
    // absent needs no look of its own at it.
    std::size_t looked = 0;
    auto remember = [&](const std::string& folder,
                        const std::optional<FileStamp>& stamp) -> const std::optional<FileStamp>& {
        if (looked == looked_.size()) looked_.emplace_back();
        auto& kept = looked_[looked++];
        kept.first.assign(folder);
        kept.second = stamp;
        return kept.second;
    };
    auto folderStamp = [&](const std::string& folder) -> const std::optional<FileStamp>& {
        for (std::size_t i = 0; i < looked; ++i) {
            if (looked_[i].first == folder) return looked_[i].second;
        }
        return remember(folder, stampOf(folder));
    };
    std::vector<std::optional<FileStamp>> stamps;
    stamps.reserve(paths.size());
    for (const std::string& path : paths) {
        const auto known = std::find_if(absent_.begin(), absent_.end(),
                                        [&](const auto& item) { return item.first == path; });
        if (known != absent_.end()) {
            if (folderStamp(known->second.above) == known->second.aboveStamp) {
                stamps.emplace_back();
                continue;
            }
            absent_.erase(known);
        }
        stamps.push_back(stampOf(path));
        if (stamps.back()) {
            remember(path, stamps.back());
            continue;
        }
        if (path.empty() || path[0] != '/') continue;
        // The nearest folder above that is there, and the entry below it that is not: looked at
        // after the folder's stamp was taken, so that the stamp shows whatever comes after.
        std::string below = path;
        for (std::string above = folderAbove(path); !above.empty(); above = folderAbove(above)) {
            const std::optional<FileStamp> stamp = stampOf(above);
            if (!stamp) {
                below = above;
                continue;
            }
            if (stillForASecond(*stamp) && !stampOf(below))
                absent_.emplace_back(path, Absent{above, *stamp});
            break;
        }
    }
    return stamps;
}

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    return names;
}

std::optional<std::string> linkTarget(const std::string& path) {
    char target[4096];
    const ssize_t n = readlink(path.c_str(), target, sizeof target);
    if (n < 0 || static_cast<std::size_t>(n) == sizeof target) return std::nullopt;
    return std::string(target, static_cast<std::size_t>(n));
}

std::optional<FileContents> readFrom(const std::string& path, std::uint64_t offset,
                                     std::uint64_t limit) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    std::optional<FileContents> result;
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<std::uint64_t>(info.st_size) <= limit &&
        offset <= static_cast<std::uint64_t>(info.st_size) &&
        lseek(fd, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset)) {
        FileContents contents{stampFrom(info), {}};
        // The file may still grow while it is read; what is read stays within the limit.
        const std::uint64_t room = limit - offset;
        char buffer[65536];
        bool ok = true;
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0) {
                contents.bytes.append(buffer, static_cast<std::size_t>(n));
                if (contents.bytes.size() > room) {
                    ok = false;
                    break;
                }
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            ok = n == 0;
            break;
        }
        if (ok) result = std::move(contents);
    }
    close(fd);
    return result;
}

std::optional<std::int32_t> lockHolder(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat info;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const bool locked = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                        fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    close(fd);
    if (!locked) return std::nullopt;
    // An open file description's lock, or a holder in a pid namespace we cannot see into, has
    // no pid of ours.
    return lock.l_pid > 0 ? lock.l_pid : 0;
}

}  // namespace platform
