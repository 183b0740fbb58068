// What the files' common body in posix/ asks of each platform: the stat fields whose names differ.
#pragma once

#include <sys/stat.h>

namespace platform::backend {

// When the file's contents and its inode last changed.
struct StatTimes {
    timespec modified;
    timespec changed;
};
StatTimes timesOf(const struct stat& info);

}  // namespace platform::backend
