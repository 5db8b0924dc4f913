#pragma once
// Starts programs on the interactive desktop of the user signed in at the console, as that
// user and with that user's environment, from the LocalSystem service.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "log_sink.hpp"
#include "privileges.hpp"
#include "result.hpp"
#include "unique_resource.hpp"

namespace kv {

inline constexpr std::uint32_t no_console_session = 0xFFFFFFFF;
inline constexpr wchar_t interactive_desktop[] = L"winsta0\\default";

// 0xFFFFFFFF when no session is attached to the console.
std::uint32_t active_console_session();

// The console session id, or "no active console session" when it is 0 or 0xFFFFFFFF.
Result<std::uint32_t> signed_in_console_session();

// The primary token of the user signed in to `session`.
Result<UniqueHandle> session_user_token(std::uint32_t session);

// SeTcbPrivilege (required), then SeAssignPrimaryTokenPrivilege and SeIncreaseQuotaPrivilege.
Status enable_launch_privileges();

// What every launch into the console session needs: the launch privileges enabled, the
// signed-in console session, its user's token, and that user's own environment (empty, with
// the system's reason, when it cannot be built: the launch goes on without it).
struct ConsoleLaunch {
    std::uint32_t session = 0;
    UniqueHandle token;
    UniqueEnvironmentBlock environment;
    std::string environment_error;
};
Result<ConsoleLaunch> prepare_console_launch();

// Returns the new process id. Neither handle is kept and the program is not waited for.
// `log` receives the one fallback line when the user's environment cannot be built.
Result<std::uint32_t> launch_in_console_session(const std::filesystem::path& application,
                                                const std::filesystem::path& working_directory, const LogSink& log);

}  // namespace kv
