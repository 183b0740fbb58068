// The monitor's entry: a fresh state, unbuffered output, the schedule, then the main loop for good.
#include <cstdio>

#include "core/cycle.h"
#include "core/scheduling.h"
#include "platform/dispatch.h"

int main() {
    core::lastDetected = false;
    core::lastApp.clear();
    std::setbuf(stdout, nullptr);
    core::start(core::Intervals{}, core::evaluate);
    platform::runMainLoop();
    return 0;
}
