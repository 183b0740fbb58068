// Files that other programs write: what identifies their contents, and reading them safely.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch.h"

namespace platform {

// Equal stamps mean, in practice, unchanged contents: the same file, size and modification time.
// The change time moves with the permissions too, so a file that could not be read and now can
// has a new stamp although its contents did not change.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;

    bool operator==(const FileStamp&) const = default;
};

// Follows symbolic links; absent when there is no such file.
std::optional<FileStamp> stampOf(const std::string& path);

// The stamps of a few paths asked about again and again, most of which are absent for good. An
// absent path is looked at again only once the nearest folder above it that is there has changed:
// the path can come into being only with a new entry there, which changes that folder's stamp
// (a new permission too). A folder shared by several such paths is looked at once a call, and a
// path asked about in a call, when it is there, stands as the folder above those after it. A
// folder changed within the last second may change again within its clock's tick unseen, so the
// paths below it are looked at themselves until it has been still for that long
// (stillForASecond).
bool stillForASecond(const FileStamp& stamp);

class PathStamps {
public:
    std::vector<std::optional<FileStamp>> of(const std::vector<std::string>& paths);

private:
    struct Absent {
        std::string above;
        FileStamp aboveStamp;
    };
    std::vector<std::pair<std::string, Absent>> absent_;
    std::vector<std::pair<std::string, std::optional<FileStamp>>> looked_;
};

// The names in a folder, without "." and ".."; empty when it cannot be read.
std::vector<std::string> namesIn(const std::string& folder);

// What a symbolic link points to; absent when path is not one.
std::optional<std::string> linkTarget(const std::string& path);

struct FileContents {
    FileStamp stamp;    // of the file as opened
    std::string bytes;  // from the offset to the end
};

// A regular file's bytes from offset on; absent when it is no regular file, cannot be read, or is
// larger than limit. Never waits on a FIFO or a device that a link may point to.
std::optional<FileContents> readFrom(const std::string& path, std::uint64_t offset,
                                     std::uint64_t limit);

// Who holds a write lock (fcntl) on the file, as a running program does on a file that says it is
// in use: absent when no other process does (a process never sees its own locks this way), and
// 0 when the holder has no pid that this system can name.
std::optional<std::int32_t> lockHolder(const std::string& path);

// A watch on what one folder holds. While a handle lives, each change there (a file created,
// written to, renamed into or out of it, or removed) runs its work on the main queue: a burst of
// changes in one run, and runs at least restBetweenRuns apart however fast the changes come.
// Made, kept and dropped on the main thread only.
struct FolderWatchState;
using FolderWatch = std::shared_ptr<FolderWatchState>;

inline constexpr auto restBetweenRuns = std::chrono::milliseconds(50);

// Empty when the folder cannot be watched: there is no such folder, or the system allows no more
// watches. Nothing is said about why; the caller reads the folder on its own schedule instead.
FolderWatch watchFolder(const std::string& folder, Work onChange);

// False once the folder itself is gone (removed or moved away). Its work runs once for that, and
// never again; a folder made again in its place needs a new watch.
bool watching(const FolderWatch& watch);

}  // namespace platform
