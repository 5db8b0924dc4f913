#pragma once
// Finding processes by executable path, and the watchdog's own paths.
#include <filesystem>
#include <string>

#include "product_names.hpp"
#include "result.hpp"

namespace kv {

// The running executable's full path, as valid Unicode text.
// Fails with "Cannot get current exe path: {system error}" or "Invalid path encoding".
Result<std::wstring> running_executable_path();

// Kestrivon-Client.exe beside the running executable.
Result<std::wstring> resolve_client_path();

// Another process of this Windows session runs the executable (the caller never counts).
bool find_other_instance(const std::wstring& executable);

// Any process on the machine runs the executable.
bool is_client_running(const std::wstring& executable);

}  // namespace kv
