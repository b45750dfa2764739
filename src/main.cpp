// qorHelperService: a Windows service that launches one verified program on
// behalf of local clients. Started by anything but the service control
// manager, it writes one "Error: " line and exits with status 1.
#include "service/windows/service_host.hpp"

int main() { return windows::run_dispatcher(); }
