// One detection cycle: observe, decide, compare with what was last reported, report a change.
#pragma once

#include <string>

namespace core {

// The state last reported. lastApp is empty exactly while lastDetected is false.
extern bool lastDetected;
extern std::string lastApp;

// Whether each event line is preceded by a line on standard error saying what decided it.
extern bool explaining;

// Runs on the main thread only, so the state above needs no lock.
void evaluate();

}  // namespace core
