// One detection cycle: observe, decide, compare with what was last reported, report a change.
#pragma once

#include <string>

namespace core {

// The state last reported. lastApp is empty exactly while lastDetected is false.
extern bool lastDetected;
extern std::string lastApp;

// Runs on the main thread only, so the state above needs no lock.
void evaluate();

}  // namespace core
