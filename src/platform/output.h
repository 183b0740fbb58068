// The event lines on standard output, each written whole or not at all.
#pragma once

#include <string_view>

namespace platform {

// Writes line, which ends in a line feed, to standard output. A full pipe, blocking or not, is
// waited on. True once the whole line is out; false when the output cannot take it now, as on a
// full disk, and then nothing a reader would join to the next line is left behind.
bool writeLine(std::string_view line);

// Writes line, of at most 4096 bytes and ending in a line feed, to standard error when it can take
// the whole line now, and drops it otherwise: a note nobody reads must never hold up the monitor.
void writeNote(std::string_view line);

}  // namespace platform
