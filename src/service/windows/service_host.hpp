#pragma once
// The service host: what the service control manager calls.

#include <windows.h>

namespace windows {

inline constexpr const char* service_name = "qorHelperService";

// Hands the one-entry service table to the SCM; returns when the dispatcher
// does. Result: 0, or the exit status after the "Error: " line was written.
int run_dispatcher();

void WINAPI service_main(DWORD argc, LPWSTR* argv);
DWORD WINAPI control_handler(DWORD control, DWORD event_type, LPVOID event_data, LPVOID context);

}  // namespace windows
