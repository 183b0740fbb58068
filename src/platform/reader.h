// Whether anyone still reads the event lines.
#pragma once

namespace platform {

// From now on, ends the process, as SIGPIPE ends it at the next line, as soon as standard output
// is a pipe or socket whose reading end is gone. Then no line could reach anyone, and one may not
// come for hours. Nothing changes for any other output, such as a terminal or a file.
void endWhenReaderGone();

}  // namespace platform
