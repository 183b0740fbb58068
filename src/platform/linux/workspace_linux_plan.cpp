// How a listing looks at /proc: a pure decision over what the listings learnt, tested as a table.
#include <algorithm>

#include "platform/linux/workspace_linux.h"

namespace platform {

Walk planWalk(const ListingClues& clues) {
    if (!clues.watched || clues.ended || !clues.lastPid || !clues.listedPid) return Walk::all;
    if (clues.sinceWalk >= walkEvery || clues.startedSinceWalk >= walkAfterStarted)
        return Walk::all;
    if (*clues.lastPid < *clues.listedPid || *clues.lastPid - *clues.listedPid > givenLimit)
        return Walk::all;
    if (clues.tasksStarted) {
        if (*clues.tasksStarted +
                static_cast<unsigned long long>(std::max(clues.tasksBefore, 0L)) >=
            static_cast<unsigned long long>(std::max(clues.pidMax - reservedPids, 0L)))
            return Walk::all;
    } else if (std::chrono::duration<double>(clues.sinceListing).count() * pidsASecondAtMost >=
               static_cast<double>(clues.pidMax)) {
        return Walk::all;
    }
    return Walk::given;
}

}  // namespace platform
