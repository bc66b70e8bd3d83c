// Standard output as other command-line tools treat it: a reader that went
// away (`qelhost validate | head -5`) ends qelhost at once and without a word,
// as SIGPIPE ends them, while any other failure to write (a full disk) is
// said once at the end and turns success into exit code 2.
#pragma once

namespace qelhost {

// Puts std::cout on a buffer of its own that writes through the C library's
// stdout and watches each write. Call once, before anything is printed.
void watchStandardOutput();

// Flushes standard output and answers the exit code: `status`, or 2 after
// "qelhost: cannot write to standard output (why)" when what a command
// wrote did not all arrive.
int finishStandardOutput(int status);

// How qelhost ends when the reader of its standard output has gone: by
// SIGPIPE's own default action where the system has that signal (the
// shell then sees 128 + 13 = 141 and says nothing), else with exit code 141.
[[noreturn]] void endForClosedPipe();

} // namespace qelhost
