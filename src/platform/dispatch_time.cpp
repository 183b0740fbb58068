// Time for the dispatch services: the monotonic clock of the standard library on every platform.
#include "platform/dispatch.h"

namespace platform {

Deadline now() {
    return Clock::now();
}

Interval seconds(double count) {
    return std::chrono::duration_cast<Interval>(std::chrono::duration<double>(count));
}

Interval delayUntil(Deadline deadline, Deadline current) {
    return deadline > current ? std::chrono::duration_cast<Interval>(deadline - current)
                              : Interval::zero();
}

Deadline timeAfter(double count) {
    return Clock::now() + seconds(count);
}

}  // namespace platform
