#include "session_launcher.hpp"

#include <windows.h>
#include <userenv.h>
#include <wtsapi32.h>

#include <string>

#include "privileges.hpp"
#include "win_error.hpp"
#include "win_text.hpp"

namespace kv {
namespace {

constexpr const char* launch_privileges[] = {"SeTcbPrivilege", "SeAssignPrimaryTokenPrivilege",
                                             "SeIncreaseQuotaPrivilege"};

}  // namespace

std::uint32_t active_console_session() { return WTSGetActiveConsoleSessionId(); }

Result<std::uint32_t> signed_in_console_session() {
    const std::uint32_t session = active_console_session();
    if (session == 0 || session == no_console_session) return fail("no active console session");
    return session;
}

Result<UniqueHandle> session_user_token(std::uint32_t session) {
    UniqueHandle token;
    if (!WTSQueryUserToken(session, token.put()) || !token) {
        return fail("WTSQueryUserToken failed for session " + std::to_string(session) + ": " + last_error_text());
    }
    return token;
}

Status enable_launch_privileges() {
    // Acting for the console user needs SeTcbPrivilege. The other two are enabled where the
    // account holds them; a host that never grants them (Wine) can still launch, and where
    // they are truly needed CreateProcessAsUserW names the missing privilege itself.
    if (Status tcb = enable_privilege(launch_privileges[0]); !tcb) return tcb;
    for (const char* privilege : {launch_privileges[1], launch_privileges[2]}) {
        if (const auto enabled = try_enable_privilege(privilege); !enabled) return fail(enabled.error());
    }
    return ok();
}

Result<ConsoleLaunch> prepare_console_launch() {
    if (Status enabled = enable_launch_privileges(); !enabled) return fail(enabled.error());
    const auto session = signed_in_console_session();
    if (!session) return fail(session.error());
    auto token = session_user_token(*session);
    if (!token) return fail(token.error());
    ConsoleLaunch launch;
    launch.session = *session;
    launch.token = std::move(token).value();
    // The user's own environment, not merged with the service's.
    if (!CreateEnvironmentBlock(launch.environment.put(), launch.token.get(), FALSE)) {
        launch.environment_error = last_error_text();
        launch.environment.reset();
    }
    return launch;
}

Result<std::uint32_t> launch_in_console_session(const std::filesystem::path& application,
                                                const std::filesystem::path& working_directory, const LogSink& log) {
    auto prepared = prepare_console_launch();
    if (!prepared) return fail(prepared.error());
    const ConsoleLaunch& launch = *prepared;
    const std::uint32_t session = launch.session;
    if (!launch.environment) {
        log("CreateEnvironmentBlock failed for session " + std::to_string(session) + ": " + launch.environment_error +
            "; launching without user env");
    }

    std::wstring desktop = interactive_desktop;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.lpDesktop = desktop.data();
    PROCESS_INFORMATION created{};
    const std::wstring application_text = application.wstring();
    const std::wstring directory_text = working_directory.wstring();
    if (!CreateProcessAsUserW(launch.token.get(), application_text.c_str(), nullptr, nullptr, nullptr, FALSE,
                              CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP, launch.environment.get(),
                              directory_text.c_str(), &startup, &created)) {
        return fail("CreateProcessAsUserW failed for " + narrow(application_text) + " in session " +
                    std::to_string(session) + ": " + last_error_text());
    }
    const UniqueHandle process(created.hProcess);
    const UniqueHandle thread(created.hThread);
    return static_cast<std::uint32_t>(created.dwProcessId);
}

}  // namespace kv
