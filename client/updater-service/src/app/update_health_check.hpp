#pragma once
// The health check after a staged update, run right after each client supervision pass: the
// committed update's backups go once the new client has beaten, or the previous files come
// back when it has not within the window.
#include <cstdint>
#include <functional>
#include <string>

#include "log_sink.hpp"
#include "monotonic_clock.hpp"
#include "supervision_records.hpp"
#include "update_environment.hpp"
#include "update_health.hpp"
#include "update_journal_registry.hpp"

namespace kv {

struct UpdateHealthSeams {
    std::function<UpdateEnvironment()> environment;  // the service's when empty
    std::function<void()> end_client;                // kill_image of the client when empty
    const MonotonicClock* clock = nullptr;           // the steady clock when empty
    UpdateHealthRules rules;
};

class UpdateHealthCheck {
public:
    UpdateHealthCheck(SupervisionRecords& records, UpdateHealthSeams seams = {});

    // `supervision_ran`: the main loop ran client supervision in this pass; `launches`: the
    // supervisor's launch count so far. Never fails: what goes wrong is logged and retried.
    void pass(bool supervision_ran, std::uint64_t launches);

private:
    SupervisionRecords& records_;
    UpdateHealthSeams seams_;
    UpdateHealthWatch watch_;
    std::string watched_;  // the manifest digest the watch belongs to
};

}  // namespace kv
