#pragma once
// The privileged commands this service build carries, as the pipe dispatches them.
#include "privileged_command_handlers.hpp"
#include "supervision_records.hpp"
#include "watchdog_supervisor.hpp"

namespace kv {

// The service's one watchdog supervisor, shared by the main loop and the pipe.
WatchdogSupervisor& service_watchdog_supervisor(SupervisionRecords& records);

// The commands every service build answers: the two reports (at the steady clock) and KILL.
PrivilegedCommandHandlers pipe_core_handlers(SupervisionRecords& records);

// The core handlers and every other command of this build.
PrivilegedCommandHandlers service_command_handlers(SupervisionRecords& records);

}  // namespace kv
