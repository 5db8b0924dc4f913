#include "process_scan.hpp"

#include <windows.h>

#include <cstdint>
#include <optional>

#include "own_program.hpp"
#include "process_walk.hpp"
#include "program_identity.hpp"
#include "text.hpp"
#include "win_text.hpp"

namespace kv {

Result<std::wstring> running_executable_path() {
    const auto executable = current_executable();
    if (!executable) return fail("Cannot get current exe path: " + executable.error());
    std::wstring path = executable->wstring();
    if (!is_valid_utf16(to_u16string(path))) return fail("Invalid path encoding");
    return path;
}

Result<std::wstring> resolve_client_path() {
    auto executable = running_executable_path();
    if (!executable) return fail(executable.error());
    const std::filesystem::path path(*executable);
    if (!path.has_parent_path() || path.parent_path() == path) return fail("Cannot get parent directory");
    return (path.parent_path() / client_file_name_wide).wstring();
}

namespace {

struct ScanFilter {
    bool skip_self_and_other_sessions = false;
};

bool scan_for(const std::wstring& executable, ScanFilter filter) {
    std::wstring target_name = std::filesystem::path(executable).filename().wstring();
    if (target_name.empty() || !is_valid_utf16(to_u16string(target_name))) target_name = client_file_name_wide;
    const std::string target_name_text = narrow(target_name);
    const auto target_key = program_key(executable);

    const std::uint32_t own_pid = GetCurrentProcessId();
    const std::optional<std::uint32_t> own_session = process_session(own_pid);

    bool found = false;
    walk_processes([&](const ProcessEntry& entry) {
        if (!has_file_name(narrow(entry.executable_name), target_name_text)) return true;
        if (filter.skip_self_and_other_sessions) {
            if (entry.pid == own_pid) return true;
            if (own_session && process_session(entry.pid) != own_session) return true;
        }
        found = runs_program(entry.pid, target_key);
        return !found;
    });
    return found;
}

}  // namespace

bool find_other_instance(const std::wstring& executable) { return scan_for(executable, {true}); }

bool is_client_running(const std::wstring& executable) { return scan_for(executable, {false}); }

}  // namespace kv
