#include "watchdog_supervisor.hpp"

#include <windows.h>

#include "kiosk_policy_registry.hpp"
#include "kiosk_state_wire.hpp"
#include "path_text.hpp"
#include "process_walk.hpp"
#include "program_identity.hpp"
#include "security_descriptor.hpp"
#include "session_launcher.hpp"
#include "system_error.hpp"
#include "win_error.hpp"
#include "win_text.hpp"

namespace kv {
namespace {

// The pipe's one instance, for the service to hold; fails with the text the service logs.
Result<UniqueFileHandle> create_watchdog_pipe() {
    const SddlDescriptor descriptor = descriptor_from_sddl(watchdog_pipe_sddl);
    if (!descriptor) return fail("SDDL conversion failed " + error_code_text(descriptor.error));
    SECURITY_ATTRIBUTES security{sizeof(security), descriptor.get(), FALSE};
    UniqueFileHandle pipe(CreateNamedPipeW(watchdog_pipe_name, PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                           PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, &security));
    if (!pipe) return fail("CreateNamedPipe failed " + error_code_text(GetLastError()));
    return pipe;
}

struct HeartbeatBytes {
    bool beat = false;     // anything arrived this pass
    std::string received;  // the tail of what arrived
};

// Everything waiting on the heartbeat pipe, without blocking.
HeartbeatBytes drain_heartbeat(HANDLE reader) {
    HeartbeatBytes heartbeat;
    DWORD available = 0;
    while (PeekNamedPipe(reader, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
        char bytes[64];
        DWORD read = 0;
        if (!ReadFile(reader, bytes, sizeof(bytes), &read, nullptr) || read == 0) break;
        heartbeat.beat = true;
        keep_heartbeat_tail(heartbeat.received, std::string_view(bytes, read));
    }
    return heartbeat;
}

}  // namespace

void WatchdogSupervisor::retire_child() {
    if (!state_.child) return;
    TerminateProcess(state_.child->process.get(), 1);
    state_.child.reset();
    if (kiosk_keeper_) kiosk_keeper_->watchdog_gone();
}

KioskPolicyKeeper* WatchdogSupervisor::kiosk_keeper(const LogSink& log) {
    if (!kiosk_keeper_ && dependencies_.kiosk_policies != nullptr) {
        kiosk_keeper_ = std::make_unique<KioskPolicyKeeper>(*dependencies_.kiosk_policies, log);
    }
    return kiosk_keeper_.get();
}

void WatchdogSupervisor::take_kiosk_report(WatchdogChild& child, std::string_view bytes, const LogSink& log) {
    const std::optional<bool> on = last_kiosk_report(bytes);
    if (!on) return;
    KioskPolicyKeeper* keeper = kiosk_keeper(log);
    if (keeper == nullptr) return;
    if (!child.user) {
        log("watchdog pid=" + std::to_string(child.pid) + " reported kiosk mode, but its user is unknown; no policies written");
        return;
    }
    keeper->kiosk_reported(*child.user, *on);
}

std::optional<std::uint32_t> WatchdogSupervisor::child_pid() {
    std::lock_guard lock(lock_);
    if (!state_.child) return std::nullopt;
    return state_.child->pid;
}

std::uint32_t WatchdogSupervisor::end_leftover_watchdogs() {
    const auto install = dependencies_.install_dir();
    if (!install) return 0;
    const auto expected = program_key(*install / watchdog_file_name_wide);
    std::uint32_t ended = 0;
    walk_processes([&](const ProcessEntry& entry) {
        if (has_file_name(narrow(entry.executable_name), watchdog_file_name) && runs_program(entry.pid, expected) &&
            end_process(entry.pid, 1)) {
            ++ended;
        }
        return true;
    });
    return ended;
}

Result<WatchdogChild> WatchdogSupervisor::launch(const LogSink& log) {
    const auto install = dependencies_.install_dir();
    if (!install) return fail(install.error());
    const std::filesystem::path executable = *install / watchdog_file_name_wide;
    WIN32_FILE_ATTRIBUTE_DATA metadata{};
    if (!GetFileAttributesExW(executable.c_str(), GetFileExInfoStandard, &metadata)) {
        return fail("watchdog not found: " + path_text(executable));
    }
    // The same privileges, session, token and environment as the client's launcher.
    auto prepared = prepare_console_launch();
    if (!prepared) return fail(prepared.error());
    const ConsoleLaunch& launch = *prepared;
    std::optional<KioskUser> user;
    bool kiosk_resume = false;
    if (KioskPolicyKeeper* keeper = kiosk_keeper(log)) {
        if (auto identified = kiosk_user_of(launch.token.get())) {
            user = *identified;
            kiosk_resume = keeper->resume_for(*user);
        } else {
            log("kiosk policies unavailable for the next watchdog: " + identified.error());
        }
        keeper->restore_leftovers();
    }

    SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
    UniqueFileHandle heartbeat_read, heartbeat_write;
    if (!CreatePipe(heartbeat_read.put(), heartbeat_write.put(), &inheritable, 0)) {
        return fail("CreatePipe failed: " + last_error_text());
    }
    SetHandleInformation(heartbeat_read.get(), HANDLE_FLAG_INHERIT, 0);

    UniqueHandle pipe_copy;
    if (!DuplicateHandle(GetCurrentProcess(), state_.held_pipe.get(), GetCurrentProcess(), pipe_copy.put(), 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
        return fail("DuplicateHandle failed: " + last_error_text());
    }

    SIZE_T list_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    if (list_size == 0) return fail("InitializeProcThreadAttributeList size query failed");
    UniqueAttributeList attributes;
    if (!attributes.initialise(1)) return fail("InitializeProcThreadAttributeList failed: " + last_error_text());
    HANDLE inherited[2] = {pipe_copy.get(), heartbeat_write.get()};
    if (!UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof(inherited),
                                   nullptr, nullptr)) {
        return fail("UpdateProcThreadAttribute failed: " + last_error_text());
    }

    const SddlDescriptor process_descriptor = descriptor_from_sddl(watchdog_process_sddl);
    const SddlDescriptor thread_descriptor = descriptor_from_sddl(watchdog_thread_sddl);
    const bool hardened = process_descriptor && thread_descriptor;
    SECURITY_ATTRIBUTES process_security{sizeof(process_security), process_descriptor.get(), FALSE};
    SECURITY_ATTRIBUTES thread_security{sizeof(thread_security), thread_descriptor.get(), FALSE};

    std::wstring command_line = L"\"" + executable.wstring() + L"\" --service-pipe=" +
                                std::to_wstring(reinterpret_cast<std::uintptr_t>(pipe_copy.get())) + L" --service-heartbeat=" +
                                std::to_wstring(reinterpret_cast<std::uintptr_t>(heartbeat_write.get())) +
                                (kiosk_resume ? L" " + widen(kiosk_resume_argument) : std::wstring());
    std::wstring desktop = interactive_desktop;
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.lpDesktop = desktop.data();
    startup.lpAttributeList = attributes.get();
    const std::wstring directory = install->wstring();

    const auto create = [&](bool with_security, PROCESS_INFORMATION& created) {
        std::wstring line = command_line;
        return CreateProcessAsUserW(launch.token.get(), executable.c_str(), line.data(), with_security ? &process_security : nullptr,
                                    with_security ? &thread_security : nullptr, TRUE,
                                    EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT, launch.environment.get(),
                                    directory.c_str(), &startup.StartupInfo, &created) != FALSE;
    };
    PROCESS_INFORMATION created{};
    const auto attempt = [&](bool with_security) -> std::optional<std::string> {
        if (create(with_security, created)) return std::nullopt;
        return last_error_text();
    };
    if (Status started = start_watchdog_with_fallback(hardened, attempt); !started) return fail(started.error());
    const UniqueHandle thread(created.hThread);
    WatchdogChild child;
    child.process.reset(created.hProcess);
    child.heartbeat_reader = std::move(heartbeat_read);
    child.pid = created.dwProcessId;
    child.user = user;
    child.session_id = process_session(created.dwProcessId).value_or(launch.session);
    return child;
}

bool WatchdogSupervisor::hold_pipe(const LogSink& log) {
    if (state_.held_pipe) return true;
    auto created = create_watchdog_pipe();
    if (!created) {
        if (!state_.leftovers_cleaned) {
            state_.leftovers_cleaned = true;
            const std::uint32_t ended = end_leftover_watchdogs();
            log("watchdog pipe unavailable (" + created.error() + "); ended " + std::to_string(ended) + " leftover watchdog(s)");
        }
        return false;
    }
    state_.held_pipe = std::move(created).value();
    log("watchdog pipe held by the service");
    return true;
}

WatchdogSupervisor::ChildLook WatchdogSupervisor::look_at_child(WatchdogChild& child, const LogSink& log) {
    ChildLook look;
    if (WaitForSingleObject(child.process.get(), 0) == WAIT_OBJECT_0) {
        look.fate = WatchdogChildFate::exited;
        return look;
    }
    look.console_session = active_console_session();
    if (look.console_session != child.session_id) {
        look.fate = WatchdogChildFate::other_session;
        return look;
    }
    const HeartbeatBytes heartbeat = drain_heartbeat(child.heartbeat_reader.get());
    take_kiosk_report(child, heartbeat.received, log);
    if (watchdog_stopped_beating(child.watch, heartbeat.beat, dependencies_.clock->now())) {
        look.fate = WatchdogChildFate::stopped_beating;
    }
    return look;
}

WatchdogLaunchFacts WatchdogSupervisor::launch_facts() {
    WatchdogLaunchFacts facts;
    facts.watchdog_running = state_.child.has_value();
    if (facts.watchdog_running) return facts;
    facts.update_pending = dependencies_.any_update_pending();
    facts.exit_announced = dependencies_.records->authorized_exit.is_announced();
    facts.console_session = active_console_session();
    // The token is only asked for in a real console session, and closed again at once.
    facts.user_token_available = facts.console_session != 0 && facts.console_session != no_console_session &&
                                 static_cast<bool>(session_user_token(facts.console_session));
    facts.next_launch = state_.next_launch;
    facts.pipe_held = static_cast<bool>(state_.held_pipe);
    return facts;
}

void WatchdogSupervisor::start_watchdog(const LogSink& log) {
    auto launched = launch(log);
    const MonotonicTime now = dependencies_.clock->now();
    const WatchdogStartSchedule schedule = schedule_after_watchdog_start(static_cast<bool>(launched), state_.quick_exits, now);
    state_.quick_exits = schedule.quick_exits;
    state_.next_launch = schedule.next_launch;
    if (!launched) {
        log("watchdog start failed: " + launched.error());
        return;
    }
    log("service started watchdog pid=" + std::to_string(launched->pid) + " session=" + std::to_string(launched->session_id));
    launched->launched_at = now;
    launched->watch.silence_start = now;
    state_.child = std::move(launched).value();
}

void WatchdogSupervisor::pass(const LogSink& log) {
    std::lock_guard lock(lock_);
    if (!hold_pipe(log)) return;
    if (!kiosk_leftovers_checked_) {
        // A crash of the service, or of the machine, may have left a user's values set.
        kiosk_leftovers_checked_ = true;
        if (KioskPolicyKeeper* keeper = kiosk_keeper(log)) keeper->recover();
    }

    if (state_.child) {
        WatchdogChild& child = *state_.child;
        const std::string pid = std::to_string(child.pid);
        const ChildLook look = look_at_child(child, log);
        switch (look.fate) {
            case WatchdogChildFate::keep: return;
            case WatchdogChildFate::exited:
                state_.quick_exits = quick_exits_after_exit(state_.quick_exits, dependencies_.clock->now() - child.launched_at);
                log("watchdog pid=" + pid + " exited");
                break;
            case WatchdogChildFate::other_session:
                log("watchdog pid=" + pid + " is in session " + std::to_string(child.session_id) + ", the console is " +
                    std::to_string(look.console_session) + "; replacing it");
                break;
            case WatchdogChildFate::stopped_beating:
                log("watchdog pid=" + pid + " stopped beating; ending it for a restart");
                break;
        }
        retire_child();
    }

    if (watchdog_launch_block(launch_facts(), dependencies_.clock->now())) return;
    start_watchdog(log);
}

void WatchdogSupervisor::stop(const LogSink& log) {
    std::lock_guard lock(lock_);
    if (!state_.child) return;
    log("watchdog pid=" + std::to_string(state_.child->pid) + " ended: service stopping");
    retire_child();
}

Result<std::string> WatchdogSupervisor::managed() {
    std::lock_guard lock(lock_);
    if (state_.held_pipe) return std::string("OK managed");
    return fail("watchdog not managed by the service");
}

Status WatchdogSupervisor::stop_for_authorized_exit(const LogSink& log) {
    if (!dependencies_.records->authorized_exit.is_announced()) return fail("no authorized exit announced");
    std::lock_guard lock(lock_);
    if (state_.child) {
        log("watchdog pid=" + std::to_string(state_.child->pid) + " ended for an authorized exit");
        retire_child();
    }
    return ok();
}

}  // namespace kv
