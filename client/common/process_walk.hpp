#pragma once
// The running processes: one walk over the system's process list, the one "is this our
// program" check of a process, and ending a process by id.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kv {

struct ProcessEntry {
    std::uint32_t pid = 0;
    std::wstring executable_name;  // the file name the process list gives, without folder
};

// Visits every process of one snapshot until `visit` returns false. False when no snapshot
// could be taken.
bool walk_processes(const std::function<bool(const ProcessEntry&)>& visit);

// The comparison key of a file we expect or a process's image: canonical where the file
// system resolves it, then program_path_key. Nothing for a path that is not valid text.
std::optional<std::string> program_key(const std::filesystem::path& path);

// The process's full image path (limited query access), or nothing when it cannot be read.
std::optional<std::wstring> process_image(std::uint32_t pid);

// The process runs the file `expected`: both keys exist and are equal.
bool runs_program(std::uint32_t pid, const std::optional<std::string>& expected_key);

// The session the process runs in, or nothing when it cannot be read.
std::optional<std::uint32_t> process_session(std::uint32_t pid);

// Opens the process for termination and ends it with `exit_code`; false when either fails.
bool end_process(std::uint32_t pid, unsigned exit_code);

}  // namespace kv
