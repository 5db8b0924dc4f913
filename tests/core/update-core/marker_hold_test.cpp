// A marker the customer holds open or keeps touching cannot hold the station: the verdicts of
// one check and what the first-seen table keeps afterwards.
#include <gtest/gtest.h>

#include "marker_policy.hpp"
#include "update_decisions.hpp"

namespace kv {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

TEST(MarkerCheck, PendingOnlyWhileValidAndNotSpent) {
    const auto now = system_clock::time_point(seconds(1765000000));
    const struct {
        const char* name;
        MarkerKind kind;
        MarkerObservation seen;
        bool spent;
        bool pending;
        bool remove;
        std::string log_start;  // "" for no line
    } cases[] = {
        {"fresh marker", MarkerKind::update, {std::nullopt, now, now - 1s, {}, 1s}, false, true, false, ""},
        {"touched a second ago, watched past the cap", MarkerKind::update, {std::nullopt, now, now - 1s, {}, 901s}, false, false,
         true, "ignoring expired pending-update.json marker (age 901s, cap 900s)"},
        {"old by file time", MarkerKind::installer, {std::nullopt, now, now - 1000s, {}, 2s}, false, false, true,
         "ignoring expired pending-installer.json marker (age 1000s"},
        {"invalid", MarkerKind::update, {"not a JSON object", now, now, {}, {}}, false, false, true,
         "ignoring invalid pending-update.json marker (not a JSON object)"},
        {"spent though fresh and valid", MarkerKind::update, {std::nullopt, now, now, {}, 1s}, true, false, true, ""},
        {"spent relaunch marker", MarkerKind::relaunch, {std::nullopt, now, now, 1765000000, {}}, true, false, true, ""},
        {"spent invalid marker logs no more", MarkerKind::installer, {"parse failed: x", now, now, {}, {}}, true, false, true, ""},
    };
    for (const auto& c : cases) {
        const MarkerCheck check = decide_marker_check(c.kind, c.seen, c.spent);
        EXPECT_EQ(check.pending, c.pending) << c.name;
        EXPECT_EQ(check.remove, c.remove) << c.name;
        if (c.log_start.empty()) {
            EXPECT_FALSE(check.log_line.has_value()) << c.name;
        } else {
            ASSERT_TRUE(check.log_line.has_value()) << c.name;
            EXPECT_TRUE(check.log_line->starts_with(c.log_start)) << *check.log_line;
        }
    }
}

TEST(MarkerEntryAfter, AMarkerThatCouldNotBeRemovedIsSpentNotForgotten) {
    const struct {
        bool removing;
        bool still_present;
        MarkerEntryAfter expected;
    } cases[] = {
        {false, true, MarkerEntryAfter::keep},
        {false, false, MarkerEntryAfter::keep},
        {true, false, MarkerEntryAfter::clear},
        {true, true, MarkerEntryAfter::spend},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(marker_entry_after(c.removing, c.still_present), c.expected) << c.removing << c.still_present;
    }
}

TEST(InvalidMarkerLine, CutsAReasonThatQuotesTheCustomersFile) {
    const std::string reason = "parse failed: " + std::string(100000, 'x');
    const std::string line = invalid_marker_line(MarkerKind::update, reason);
    EXPECT_LT(line.size(), 500u);
    EXPECT_TRUE(line.starts_with("ignoring invalid pending-update.json marker (parse failed: xxx")) << line;
    EXPECT_TRUE(line.ends_with(" bytes cut)); removing it")) << line;
}

TEST(MissingPartAwaited, TheGraceRunsOncePerMarkerWhateverItsFileTime) {
    const auto now = system_clock::time_point(seconds(1765000000));
    const struct {
        const char* name;
        std::optional<system_clock::time_point> modified;
        std::optional<nanoseconds> watched_for;
        bool awaited;
    } cases[] = {
        {"new marker", now - 1s, 0s, true},
        {"10 s old", now - 10s, 10s, true},
        {"30 s old by file time", now - 30s, 1s, false},
        {"no watch yet, 29 s old", now - 29s, std::nullopt, true},
        {"touched a second ago but watched 30 s", now - 1s, 30s, false},
        {"touched a second ago and watched 29 s", now - 1s, 29s, true},
        {"time in the future", now + 5s, 1s, false},
        {"no file time", std::nullopt, 1s, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(missing_part_awaited(now, c.modified, c.watched_for, 30s), c.awaited) << c.name;
    }
}

TEST(InstallerAttemptWait, AttemptsAreAtLeastThePaceApart) {
    const MonotonicTime start{hours(1)};
    const struct {
        const char* name;
        std::optional<MonotonicTime> last;
        MonotonicTime now;
        std::optional<seconds> wait;
    } cases[] = {
        {"no attempt yet", std::nullopt, start, std::nullopt},
        {"just now", start, start, 300s},
        {"20 s ago", start, start + 20s, 280s},
        {"a fraction short", start, start + 299s + 500ms, 1s},
        {"exactly the pace", start, start + 300s, std::nullopt},
        {"long ago", start, start + 3600s, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(installer_attempt_wait(c.last, c.now), c.wait) << c.name;
    }
    EXPECT_EQ(installer_attempt_too_soon_text(20s),
              "pending installer refused: the previous attempt was 20s ago, attempts are at least 300s apart");
}

TEST(StagedPlanLimit, NamesTheLimit) {
    EXPECT_EQ(staged_plan_too_large_text(536870912), "staged update is larger than the limit of 536870912 bytes");
}

}  // namespace
}  // namespace kv
