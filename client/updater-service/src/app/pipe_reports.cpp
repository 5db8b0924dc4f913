#include "pipe_reports.hpp"

namespace kv {

void wire_supervision_reports(PrivilegedCommandHandlers& handlers, SupervisionRecords& records,
                              const MonotonicClock& clock) {
    handlers.heartbeat = [&records, &clock](const CommandCaller& caller) {
        records.heartbeats.record_beat(caller.pid, clock.now());
    };
    handlers.supervise_off = [&records, &clock](const CommandCaller&) { records.authorized_exit.announce(clock.now()); };
}

}  // namespace kv
