#include "update_health.hpp"

namespace kv {

UpdateHealthDecision judge_update_health(UpdateHealthWatch watch, const UpdateHealthView& view, const UpdateHealthRules& rules) {
    UpdateHealthDecision decision;
    if (!view.supervised) {
        // A client running without supervision is never judged: its window starts over.
        decision.watch = {};
        return decision;
    }
    if (watch.last_pass && view.now - *watch.last_pass > rules.pass_gap) watch.started.reset();
    watch.last_pass = view.now;
    if (!watch.started) {
        watch.started = view.now;
        watch.launches_at_start = view.launches;
    }
    decision.watch = watch;
    if (view.latest_beat && *view.latest_beat >= *watch.started) {
        decision.verdict = UpdateHealthVerdict::healthy;
        return decision;
    }
    const std::uint64_t relaunches = view.launches >= watch.launches_at_start ? view.launches - watch.launches_at_start : 0;
    if (relaunches > rules.max_relaunches) {
        decision.verdict = UpdateHealthVerdict::roll_back;
        decision.reason = "client relaunched " + std::to_string(relaunches) + " times without a heartbeat";
        return decision;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(view.now - *watch.started);
    if (elapsed >= rules.window) {
        decision.verdict = UpdateHealthVerdict::roll_back;
        decision.reason = "no heartbeat within " + std::to_string(rules.window.count()) + "s";
        return decision;
    }
    decision.time_left = rules.window - elapsed;
    return decision;
}

}  // namespace kv
