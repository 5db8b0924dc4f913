#include "windows_test_support.hpp"

#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <tlhelp32.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "command_line.hpp"
#include "data_paths.hpp"
#include "file_io.hpp"
#include "unicode_case.hpp"
#include "unique_resource.hpp"
#include "win_text.hpp"

namespace kv::testing {
namespace {

std::string drain(HANDLE pipe) {
    std::string text;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(pipe, buffer, sizeof(buffer), &read, nullptr) && read > 0) text.append(buffer, read);
    return text;
}

// What every Wine test needs of its prefix, checked and named before the first test runs, so a
// prefix that is not set up fails once and clearly instead of as many puzzling time-outs.
class PrefixPreconditions : public ::testing::Environment {
public:
    void SetUp() override {
        const UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
        ASSERT_TRUE(manager) << "no service manager in this Wine prefix (error " << GetLastError()
                             << "): start the prefix as scripts/wine-prefix.sh does (wineboot) before the tests";
        wchar_t driver[64] = L"";
        DWORD size = sizeof(driver);
        const LSTATUS read = RegGetValueW(HKEY_CURRENT_USER, L"Software\\Wine\\Drivers", L"Graphics", RRF_RT_REG_SZ, nullptr,
                                          driver, &size);
        ASSERT_TRUE(read == ERROR_SUCCESS && std::wstring(driver) == L"null")
            << "the prefix has no null graphics driver (HKCU\\Software\\Wine\\Drivers Graphics=null): without a display "
               "the watchdog's shutdown blocker window cannot exist; start the prefix as scripts/wine-prefix.sh does";
    }
};

const auto* const prefix_preconditions = ::testing::AddGlobalTestEnvironment(new PrefixPreconditions);

}  // namespace

std::filesystem::path build_path(const char* linux_path) {
    std::wstring path = L"Z:" + widen(linux_path);
    for (auto& c : path) {
        if (c == L'/') c = L'\\';
    }
    return path;
}

std::filesystem::path program_dir() { return build_path(KV_PROGRAM_DIR); }
std::filesystem::path doubles_dir() { return build_path(KV_DOUBLES_DIR); }
std::filesystem::path update_fixtures_dir() { return build_path(KV_UPDATE_FIXTURES_DIR); }

void set_file_age(const std::filesystem::path& path, std::chrono::milliseconds age) {
    set_file_time(path, std::chrono::system_clock::now() - age);
}

void set_file_time(const std::filesystem::path& path, std::chrono::system_clock::time_point when) {
    const UniqueFileHandle file(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    ASSERT_TRUE(file) << narrow(path.wstring());
    const FILETIME written = to_file_time(when);
    ASSERT_TRUE(SetFileTime(file.get(), nullptr, nullptr, &written));
}

void make_sparse_file(const std::filesystem::path& path, std::uint64_t size) {
    const UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file) << narrow(path.wstring());
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(file.get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr)) << GetLastError();
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    ASSERT_TRUE(SetFileInformationByHandle(file.get(), FileEndOfFileInfo, &end, sizeof(end))) << GetLastError();
}

void copy_tree(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::create_directories(to);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(from)) {
        const auto target = to / std::filesystem::relative(entry.path(), from);
        if (entry.is_directory()) {
            std::filesystem::create_directories(target);
        } else {
            ASSERT_TRUE(CopyFileW(entry.path().c_str(), target.c_str(), FALSE)) << narrow(target.wstring());
        }
    }
}

std::filesystem::path scratch_dir(const std::string& name) {
    const auto folder = build_path(KV_SCRATCH_DIR) / widen(name);
    // A program of an earlier test may still be ending and hold a file here for a moment;
    // a folder that stays held is a leftover worth a failure, not a silent mix of two runs.
    std::error_code error;
    const bool cleared = wait_until([&] {
        std::filesystem::remove_all(folder, error);
        return !error;
    });
    if (!cleared) ADD_FAILURE() << "cannot clear " << narrow(folder.wstring()) << ": " << error.message();
    std::filesystem::create_directories(folder);
    return folder;
}

BOOL create_process(const wchar_t* application, wchar_t* command_line, BOOL inherit_handles, DWORD flags,
                    const wchar_t* folder, STARTUPINFOW* startup, PROCESS_INFORMATION* created) {
    // The command line may be changed by a call; each attempt gets the caller's own.
    const std::wstring line = command_line != nullptr ? std::wstring(command_line) : std::wstring();
    for (int attempt = 1;; ++attempt) {
        std::wstring copy = line;
        if (CreateProcessW(application, command_line != nullptr ? copy.data() : nullptr, nullptr, nullptr, inherit_handles, flags,
                           nullptr, folder, startup, created)) {
            return TRUE;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_INTERNAL_ERROR || attempt == 3) {
            SetLastError(error);
            return FALSE;
        }
        std::printf("CreateProcessW failed with %lu (attempt %d); trying again\n", error, attempt);
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

Captured run_captured(const std::filesystem::path& program, const std::vector<std::wstring>& arguments) {
    SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
    UniqueFileHandle out_read, out_write, err_read, err_write;
    if (!CreatePipe(out_read.put(), out_write.put(), &inheritable, 0) ||
        !CreatePipe(err_read.put(), err_write.put(), &inheritable, 0)) {
        ADD_FAILURE() << "CreatePipe failed";
        return {};
    }
    SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read.get(), HANDLE_FLAG_INHERIT, 0);
    std::wstring line = windows_command_line(program.wstring(), arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out_write.get();
    startup.hStdError = err_write.get();
    PROCESS_INFORMATION created{};
    if (!create_process(program.c_str(), line.data(), TRUE, 0, nullptr, &startup, &created)) {
        ADD_FAILURE() << "cannot start " << narrow(program.wstring()) << ": " << GetLastError();
        return {};
    }
    const UniqueHandle process(created.hProcess);
    const UniqueHandle thread(created.hThread);
    out_write.reset();
    err_write.reset();
    Captured captured;
    std::thread err_reader([&] { captured.err = drain(err_read.get()); });
    captured.out = drain(out_read.get());
    err_reader.join();
    WaitForSingleObject(process.get(), INFINITE);
    GetExitCodeProcess(process.get(), &captured.exit_code);
    return captured;
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

std::size_t count_occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

ScopedEnvironment::ScopedEnvironment(const wchar_t* name, const std::optional<std::wstring>& value) : name_(name) {
    wchar_t buffer[32768];
    const DWORD length = GetEnvironmentVariableW(name, buffer, 32768);
    if (length > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND) previous_ = std::wstring(buffer, length);
    SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
}

ScopedEnvironment::~ScopedEnvironment() { SetEnvironmentVariableW(name_.c_str(), previous_ ? previous_->c_str() : nullptr); }

std::filesystem::path service_log_path() {
    return std::filesystem::path(L"C:\\users\\Public") / L"Kestrivon" / L"Client" / L"logs" / L"updater-service.log";
}

void install_system_tool_double(const wchar_t* double_file, const wchar_t* tool_file) {
    const auto target = system_directory() / tool_file;
    const auto source = doubles_dir() / double_file;
    // Copied once per prefix: a copy over a stand-in that an earlier test's service may still
    // be running would fail, or change a program under a running process.
    if (read_file(target) != read_file(source)) {
        ASSERT_TRUE(CopyFileW(source.c_str(), target.c_str(), FALSE))
            << "copy to " << narrow(target.wstring()) << " failed: " << GetLastError();
    }
    prefer_tool_double(tool_file, true);
}

void prefer_tool_double(const wchar_t* tool_file, bool use_double) {
    UniqueRegistryKey overrides;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\DllOverrides", 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, overrides.put(), nullptr),
              ERROR_SUCCESS);
    const std::wstring load_order = use_double ? L"native" : L"builtin";
    ASSERT_EQ(RegSetValueExW(overrides.get(), tool_file, 0, REG_SZ, reinterpret_cast<const BYTE*>(load_order.c_str()),
                             static_cast<DWORD>((load_order.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
}

void install_tasklist_double() { install_system_tool_double(L"tasklist-double.exe", L"tasklist.exe"); }

void end_process(DWORD pid) {
    const UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
    if (!process) return;  // already gone
    TerminateProcess(process.get(), 1);
    if (WaitForSingleObject(process.get(), static_cast<DWORD>(deadline.count())) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "process " << pid << " did not end within " << deadline.count() / 1000 << " s";
    }
}

namespace {

std::vector<DWORD> processes_of_image(const std::filesystem::path& image) {
    std::vector<DWORD> pids;
    const std::string wanted = unicode_lower(narrow(image.wstring()));
    const UniqueFileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    if (!snapshot || !Process32FirstW(snapshot.get(), &entry)) return pids;
    do {
        const UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
        if (!process) continue;
        wchar_t path[MAX_PATH * 4];
        DWORD size = MAX_PATH * 4;
        if (!QueryFullProcessImageNameW(process.get(), 0, path, &size)) continue;
        std::string found = unicode_lower(narrow(std::wstring(path, size)));
        if (found.starts_with("\\\\?\\")) found.erase(0, 4);
        if (found == wanted) pids.push_back(entry.th32ProcessID);
    } while (Process32NextW(snapshot.get(), &entry));
    return pids;
}

}  // namespace

bool wait_until_image_free(const std::filesystem::path& image, std::chrono::milliseconds limit) {
    return wait_until([&] { return processes_of_image(image).empty(); }, limit);
}

std::string remove_service(const wchar_t* name, std::chrono::milliseconds limit) {
    const UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) return "OpenSCManagerW failed: " + std::to_string(GetLastError());
    const auto gone = [&] {
        const UniqueServiceHandle service(OpenServiceW(manager.get(), name, SERVICE_QUERY_STATUS));
        return !service && GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
    };
    {
        const UniqueServiceHandle service(OpenServiceW(manager.get(), name, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
        if (!service) {
            const DWORD error = GetLastError();
            return error == ERROR_SERVICE_DOES_NOT_EXIST ? "" : "OpenServiceW failed: " + std::to_string(error);
        }
        SERVICE_STATUS_PROCESS status{};
        DWORD needed = 0;
        const bool queried = QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                                  sizeof(status), &needed);
        // Taken before the stop: once stopped, the manager no longer names the process.
        const UniqueHandle process(queried && status.dwProcessId != 0 ? OpenProcess(SYNCHRONIZE, FALSE, status.dwProcessId) : nullptr);
        SERVICE_STATUS stop_status{};
        ControlService(service.get(), SERVICE_CONTROL_STOP, &stop_status);
        const bool stopped = wait_until([&] {
            return QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof(status), &needed) &&
                   status.dwCurrentState == SERVICE_STOPPED;
        }, limit);
        if (!stopped) return "service still in state " + std::to_string(status.dwCurrentState) + " after the stop";
        if (process && WaitForSingleObject(process.get(), static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
            return "the service's process did not end";
        }
        if (!DeleteService(service.get()) && GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE) {
            return "DeleteService failed: " + std::to_string(GetLastError());
        }
    }
    return wait_until(gone, limit) ? "" : "the service is still listed after its deletion";
}

std::string start_service(SC_HANDLE service) {
    DWORD error = 0;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        if (StartServiceW(service, 0, nullptr)) return "";
        error = GetLastError();
        if (error != ERROR_SERVICE_REQUEST_TIMEOUT && error != ERROR_SERVICE_DATABASE_LOCKED && error != ERROR_INTERNAL_ERROR) break;
        std::printf("StartServiceW failed with %lu (attempt %d); trying again\n", error, attempt);
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return "StartServiceW failed: " + std::to_string(error);
}

}  // namespace kv::testing
