// A file's times as Linux's stat names them.
#include "platform/files_backend.h"

platform::backend::StatTimes platform::backend::timesOf(const struct stat& info) {
    return {info.st_mtim, info.st_ctim};
}
