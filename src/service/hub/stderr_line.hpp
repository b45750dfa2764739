#pragma once
// The few fatal lines the service writes to its standard error.

#include <string_view>

namespace hub {

// Writes text (UTF-8) to standard error: WriteConsoleW when it is a console,
// the bytes otherwise. Failures are ignored.
void write_stderr(std::string_view text);

// Writes line + "\n" and ends the process with exit status 1, at once: other
// threads may be mid-request, so no static destructors run.
[[noreturn]] void fatal_exit(std::string_view line);

}  // namespace hub
