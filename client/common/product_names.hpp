#pragma once
// The product's fixed names: the programs that lie together in install_dir, the service and
// the two pipes. Every program, tool and test takes them from here.
#include <string_view>

namespace kv {

inline constexpr std::string_view client_file_name = "Kestrivon-Client.exe";
inline constexpr wchar_t client_file_name_wide[] = L"Kestrivon-Client.exe";
inline constexpr std::string_view watchdog_file_name = "Kestrivon-Watchdog.exe";
inline constexpr wchar_t watchdog_file_name_wide[] = L"Kestrivon-Watchdog.exe";

// The Windows service's key name.
inline constexpr wchar_t service_name[] = L"KestrivonClientUpdater";
// The service's own key below HKEY_LOCAL_MACHINE: only SYSTEM and administrators write it.
inline constexpr wchar_t service_registry_key[] = L"SOFTWARE\\Kestrivon\\ClientUpdater";

inline constexpr wchar_t privileged_pipe_name[] = L"\\\\.\\pipe\\kestrivon-privileged";
inline constexpr wchar_t watchdog_pipe_name[] = L"\\\\.\\pipe\\kestrivon-watchdog";

}  // namespace kv
