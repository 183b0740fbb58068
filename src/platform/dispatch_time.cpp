// Time for the dispatch services: the monotonic clock of the standard library on every platform.
#include "platform/dispatch.h"

namespace platform {

Deadline now() {
    return Clock::now();
}

Interval seconds(double count) {
    return std::chrono::duration_cast<Interval>(std::chrono::duration<double>(count));
}

Deadline timeAfter(double count) {
    return Clock::now() + seconds(count);
}

}  // namespace platform
