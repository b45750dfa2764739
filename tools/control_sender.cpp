// Sends one control code to a service through the service control manager and
// prints what the SCM answered: "ok", or "error N" with the Win32 code.
// Usage: control_sender SERVICE CODE
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <cstdlib>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: control_sender SERVICE CODE\n");
        return 2;
    }
    DWORD code = static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10));
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager) {
        std::printf("error %lu\n", GetLastError());
        return 1;
    }
    SC_HANDLE service = OpenServiceW(manager, argv[1],
                                     SERVICE_STOP | SERVICE_INTERROGATE | SERVICE_USER_DEFINED_CONTROL |
                                         SERVICE_PAUSE_CONTINUE | SERVICE_QUERY_STATUS);
    if (!service) {
        std::printf("error %lu\n", GetLastError());
        CloseServiceHandle(manager);
        return 1;
    }
    SERVICE_STATUS status{};
    int rc = 0;
    if (ControlService(service, code, &status)) {
        std::printf("ok\n");
    } else {
        std::printf("error %lu\n", GetLastError());
        rc = 1;
    }
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return rc;
}
