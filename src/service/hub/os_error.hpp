#pragma once
// The operating system's text for an error code, as the service shows it.

#include <string>

namespace hub {

// "<system message> (os error N)", or "OS Error N (FormatMessageW() returned
// error M)" when the system has no message for the code.
std::string os_error_text(unsigned long code);

}  // namespace hub
