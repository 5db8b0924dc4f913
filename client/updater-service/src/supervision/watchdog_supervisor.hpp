#pragma once
// Keeps exactly one Kestrivon-Watchdog alive in the console user's session: holds its pipe
// name for the service, starts it with the pipe and a heartbeat pipe, and replaces it when it
// exits, stops beating or sits in another session.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kiosk_policy_keeper.hpp"
#include "log_sink.hpp"
#include "monotonic_clock.hpp"
#include "product_names.hpp"
#include "result.hpp"
#include "supervision_records.hpp"
#include "unique_resource.hpp"
#include "watchdog_supervision_rules.hpp"

namespace kv {

inline constexpr wchar_t watchdog_pipe_sddl[] = L"D:P(A;;GA;;;SY)(A;;GRGW;;;IU)";
inline constexpr wchar_t watchdog_process_sddl[] = L"O:SYD:P(A;;GA;;;SY)(A;;0x101001;;;BA)(A;;0x101000;;;IU)";
inline constexpr wchar_t watchdog_thread_sddl[] = L"O:SYD:P(A;;GA;;;SY)(A;;0x100800;;;IU)";

struct WatchdogChild {
    MonotonicTime launched_at;
    HeartbeatWatch watch;
    UniqueHandle process;
    UniqueFileHandle heartbeat_reader;
    std::uint32_t pid = 0;
    std::uint32_t session_id = 0;
    std::optional<KioskUser> user;  // empty when the token could not tell; then no kiosk policies
};

struct WatchdogSupervisorState {
    UniqueFileHandle held_pipe;
    std::optional<WatchdogChild> child;
    std::optional<MonotonicTime> next_launch;
    std::uint32_t quick_exits = 0;
    bool leftovers_cleaned = false;
};

struct WatchdogSupervisorDependencies {
    SupervisionRecords* records = nullptr;
    const MonotonicClock* clock = nullptr;
    std::function<bool()> any_update_pending;
    std::function<Result<std::filesystem::path>()> install_dir;
    // Where kiosk mode's policies are written; none leaves them to the watchdog.
    KioskPolicyBackend* kiosk_policies = nullptr;
};

class WatchdogSupervisor {
public:
    explicit WatchdogSupervisor(WatchdogSupervisorDependencies dependencies) : dependencies_(std::move(dependencies)) {}

    // One supervision step, on the service's main loop thread.
    void pass(const LogSink& log);
    // The service is stopping: the watchdog it started goes too.
    void stop(const LogSink& log);
    // "WATCHDOG managed": "OK managed" or "watchdog not managed by the service".
    Result<std::string> managed();
    // "WATCHDOG stop": only after an announced exit.
    Status stop_for_authorized_exit(const LogSink& log);

    // For tests: the pid of the running watchdog, if any.
    std::optional<std::uint32_t> child_pid();

private:
    void retire_child();
    // Holds the watchdog pipe's name; false while it cannot (leftover watchdogs ended once).
    bool hold_pipe(const LogSink& log);
    // Looks at the running watchdog: its process, its session, its heartbeat pipe.
    struct ChildLook {
        WatchdogChildFate fate = WatchdogChildFate::keep;
        std::uint32_t console_session = 0;  // as seen, once the process was found running
    };
    ChildLook look_at_child(WatchdogChild& child, const LogSink& log);
    // What the start rules need to know; nothing is asked while a watchdog runs.
    WatchdogLaunchFacts launch_facts();
    void start_watchdog(const LogSink& log);
    Result<WatchdogChild> launch(const LogSink& log);
    // Kiosk state bytes among the heartbeat bytes of this pass.
    void take_kiosk_report(WatchdogChild& child, std::string_view bytes, const LogSink& log);
    KioskPolicyKeeper* kiosk_keeper(const LogSink& log);
    std::uint32_t end_leftover_watchdogs();

    WatchdogSupervisorDependencies dependencies_;
    std::mutex lock_;
    WatchdogSupervisorState state_;
    std::unique_ptr<KioskPolicyKeeper> kiosk_keeper_;
    bool kiosk_leftovers_checked_ = false;
};

}  // namespace kv
