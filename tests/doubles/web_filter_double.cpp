// Stand-in for Kestrivon-WebFilter.exe. "install" replaces the KestrivonWebFilter service
// with one pointing at this program and starts it; "service" runs as that service until
// stopped. With KV_WEBFILTER_INSTALL_HANG set, "install" never returns.
#include <windows.h>

#include <string>

#include "unique_resource.hpp"

namespace {

constexpr wchar_t service_name[] = L"KestrivonWebFilter";
SERVICE_STATUS_HANDLE status_handle = nullptr;
HANDLE stop_event = nullptr;

void report(DWORD state) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    SetServiceStatus(status_handle, &status);
}

DWORD WINAPI on_control(DWORD control, DWORD, LPVOID, LPVOID) {
    if (control == SERVICE_CONTROL_STOP) SetEvent(stop_event);
    return NO_ERROR;
}

void WINAPI filter_main(DWORD, LPWSTR*) {
    status_handle = RegisterServiceCtrlHandlerExW(service_name, on_control, nullptr);
    report(SERVICE_RUNNING);
    WaitForSingleObject(stop_event, INFINITE);
    report(SERVICE_STOPPED);
}

template <class Condition>
bool wait_for(Condition condition) {
    for (int attempt = 0; attempt < 1200; ++attempt) {  // a minute: a loaded machine ends processes slowly
        if (condition()) return true;
        Sleep(50);
    }
    return false;
}

// The old service must have stopped and be gone before one of the same name can be made:
// a service deleted while its process still runs is only marked for deletion.
bool remove_old_service(SC_HANDLE manager) {
    {
        const kv::UniqueServiceHandle old(OpenServiceW(manager, service_name, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
        if (!old) return GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
        SERVICE_STATUS status{};
        ControlService(old.get(), SERVICE_CONTROL_STOP, &status);
        const bool stopped = wait_for([&] { return QueryServiceStatus(old.get(), &status) && status.dwCurrentState == SERVICE_STOPPED; });
        if (!stopped || !DeleteService(old.get())) return false;
    }
    return wait_for([&] {
        const kv::UniqueServiceHandle old(OpenServiceW(manager, service_name, SERVICE_QUERY_STATUS));
        return !old && GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
    });
}

int install(const std::wstring& self) {
    const kv::UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) return 3;
    if (!remove_old_service(manager.get())) return 6;
    const std::wstring command = L"\"" + self + L"\" service";
    const kv::UniqueServiceHandle created(CreateServiceW(manager.get(), service_name, service_name, SERVICE_ALL_ACCESS,
                                                         SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                                         command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    if (!created) return 4;
    return StartServiceW(created.get(), 0, nullptr) ? 0 : 5;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring verb = argc > 1 ? argv[1] : L"";
    wchar_t own[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, own, MAX_PATH);
    const std::wstring self(own, length);
    if (verb == L"install") {
        if (GetEnvironmentVariableW(L"KV_WEBFILTER_INSTALL_HANG", nullptr, 0) > 0) Sleep(INFINITE);
        return install(self);
    }
    if (verb == L"service") {
        stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        static wchar_t name[] = L"KestrivonWebFilter";
        const SERVICE_TABLE_ENTRYW table[] = {{name, filter_main}, {nullptr, nullptr}};
        return StartServiceCtrlDispatcherW(table) ? 0 : 1;
    }
    return 2;
}
