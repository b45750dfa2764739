#pragma once
// Texts of operating-system errors, as clients and the service's standard
// error show them.

#include <string>

namespace hub {

// The system's message for code (FormatMessageW, inserts ignored, trailing
// white space removed), or "OS Error N (FormatMessageW() returned error M)"
// when the system has no text for it.
std::string system_message(unsigned long code);

// system_message(code) + " (os error N)"; when FormatMessageW fails, the
// "OS Error ..." form alone.
std::string os_error_text(unsigned long code);

}  // namespace hub
