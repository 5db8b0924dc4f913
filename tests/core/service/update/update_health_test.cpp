// The health check of a freshly updated client, pass by pass on a timeline the test moves:
// the window is the test's own, so nothing here waits for it.
#include "update_health.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kv {
namespace {

using namespace std::chrono_literals;

const MonotonicTime t0 = MonotonicTime(1000h);
const UpdateHealthRules rules{120s, 3, 10s};

// One supervision pass at `at` seconds after t0.
struct Pass {
    int at;
    bool supervised = true;
    std::optional<int> beat_at;  // the latest heartbeat, seconds after t0
    std::uint64_t launches = 1;
};

struct Outcome {
    UpdateHealthVerdict verdict;
    std::string reason;
    std::optional<std::chrono::seconds> time_left;
};

Outcome run(const std::vector<Pass>& passes) {
    UpdateHealthWatch watch;
    UpdateHealthDecision decision;
    for (const Pass& pass : passes) {
        UpdateHealthView view;
        view.supervised = pass.supervised;
        if (pass.beat_at) view.latest_beat = t0 + std::chrono::seconds(*pass.beat_at);
        view.launches = pass.launches;
        view.now = t0 + std::chrono::seconds(pass.at);
        decision = judge_update_health(watch, view, rules);
        watch = decision.watch;
        if (decision.verdict != UpdateHealthVerdict::waiting) break;
    }
    return {decision.verdict, decision.reason, decision.time_left};
}

// Passes every second from `from` to `to`, with the same view.
std::vector<Pass> every_second(int from, int to, Pass shape = {}) {
    std::vector<Pass> passes;
    for (int at = from; at <= to; ++at) {
        shape.at = at;
        passes.push_back(shape);
    }
    return passes;
}

std::vector<Pass> joined(std::vector<Pass> a, const std::vector<Pass>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(UpdateHealth, JudgedPassByPass) {
    const struct {
        const char* name;
        std::vector<Pass> passes;
        UpdateHealthVerdict verdict;
        std::string reason;
    } cases[] = {
        {"first heartbeat inside the window", joined(every_second(0, 30), {{31, true, 31}}), UpdateHealthVerdict::healthy, ""},
        {"a heartbeat from before the window does not count", every_second(0, 120, {0, true, -5}),
         UpdateHealthVerdict::roll_back, "no heartbeat within 120s"},
        {"silent for the whole window", every_second(0, 120), UpdateHealthVerdict::roll_back, "no heartbeat within 120s"},
        {"one second short of the window", every_second(0, 119), UpdateHealthVerdict::waiting, ""},
        {"three relaunches are allowed", joined(every_second(0, 10), {{11, true, {}, 4}}), UpdateHealthVerdict::waiting, ""},
        {"a fourth relaunch is one too many", joined(every_second(0, 10), {{11, true, {}, 5}}), UpdateHealthVerdict::roll_back,
         "client relaunched 4 times without a heartbeat"},
        {"a heartbeat beats the relaunch count", joined(every_second(0, 10), {{11, true, 11, 9}}), UpdateHealthVerdict::healthy, ""},
        {"never supervised: never judged", every_second(0, 1000, {0, false}), UpdateHealthVerdict::waiting, ""},
        // Supervision off (no console user) for a stretch: the window starts again after it.
        {"time without supervision does not count",
         joined(joined(every_second(0, 100), every_second(101, 400, {0, false})), every_second(401, 520)),
         UpdateHealthVerdict::waiting, ""},
        {"a fresh window after supervision came back runs out too",
         joined(joined(every_second(0, 100), every_second(101, 400, {0, false})), every_second(401, 521)),
         UpdateHealthVerdict::roll_back, "no heartbeat within 120s"},
        {"a suspended machine starts the window again", joined(every_second(0, 100), every_second(1000, 1119)),
         UpdateHealthVerdict::waiting, ""},
    };
    for (const auto& c : cases) {
        const Outcome outcome = run(c.passes);
        EXPECT_EQ(outcome.verdict, c.verdict) << c.name;
        EXPECT_EQ(outcome.reason, c.reason) << c.name;
    }
}

TEST(UpdateHealth, TellsTheTimeLeftWhileWaiting) {
    EXPECT_EQ(run(every_second(0, 0)).time_left, 120s);
    EXPECT_EQ(run(every_second(0, 45)).time_left, 75s);
    EXPECT_EQ(run(every_second(0, 10, {0, false})).time_left, std::nullopt);
}

}  // namespace
}  // namespace kv
