#include "process_walk.hpp"

#include <windows.h>
#include <tlhelp32.h>

#include "canonical_path.hpp"
#include "program_identity.hpp"
#include "unique_resource.hpp"
#include "win_text.hpp"

namespace kv {

bool walk_processes(const std::function<bool(const ProcessEntry&)>& visit) {
    const UniqueFileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return false;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        if (!visit({entry.th32ProcessID, entry.szExeFile})) break;
    }
    return true;
}

std::optional<std::string> program_key(const std::filesystem::path& path) {
    // A file that cannot be resolved (gone, or not ours to read) still compares as written.
    const auto canonical = canonicalize_path(path);
    return program_path_key(to_u16string(canonical ? canonical->wstring() : path.wstring()));
}

std::optional<std::wstring> process_image(std::uint32_t pid) {
    const UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return std::nullopt;
    std::wstring buffer(32768, L'\0');
    DWORD length = static_cast<DWORD>(buffer.size());
    if (!QueryFullProcessImageNameW(process.get(), 0, buffer.data(), &length) || length == 0) return std::nullopt;
    buffer.resize(length);
    return buffer;
}

bool runs_program(std::uint32_t pid, const std::optional<std::string>& expected_key) {
    if (!expected_key) return false;
    const auto image = process_image(pid);
    if (!image) return false;
    const auto image_key = program_key(*image);
    return image_key && *image_key == *expected_key;
}

std::optional<std::uint32_t> process_session(std::uint32_t pid) {
    DWORD session = 0;
    if (!ProcessIdToSessionId(pid, &session)) return std::nullopt;
    return session;
}

bool end_process(std::uint32_t pid, unsigned exit_code) {
    const UniqueHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, pid));
    return process && TerminateProcess(process.get(), exit_code);
}

}  // namespace kv
