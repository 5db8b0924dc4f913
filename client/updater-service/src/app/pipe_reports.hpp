#pragma once
// The pipe's reports feed the supervision records: "HEARTBEAT" records the caller's beat and
// "SUPERVISE off" announces its planned exit, both at the clock's `now`.
#include "monotonic_clock.hpp"
#include "privileged_command_handlers.hpp"
#include "supervision_records.hpp"

namespace kv {

// `records` and `clock` must outlive every use of the handlers.
void wire_supervision_reports(PrivilegedCommandHandlers& handlers, SupervisionRecords& records,
                              const MonotonicClock& clock);

}  // namespace kv
