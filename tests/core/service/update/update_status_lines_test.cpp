// What the status report says about the update health check and the last rollback.
#include "update_status_lines.hpp"

#include <gtest/gtest.h>

namespace kv {
namespace {

ReplaceJournal journal_in(JournalState state) {
    ReplaceJournal journal;
    journal.state = state;
    journal.version = "2.4.0";
    return journal;
}

TEST(UpdateStatusLines, HealthCheck) {
    const std::int64_t now = 1765000000;
    const struct {
        const char* name;
        std::optional<ReplaceJournal> journal;
        std::optional<std::string_view> deadline;
        std::string line;
    } cases[] = {
        {"no journal", std::nullopt, std::nullopt, "update health check: none"},
        {"a replace under way", journal_in(JournalState::replacing), std::nullopt, "update health check: none"},
        {"open window", journal_in(JournalState::committed), "1765000042 2.4.0", "update health check: 2.4.0, 42s left"},
        {"window not open yet", journal_in(JournalState::committed), std::nullopt,
         "update health check: 2.4.0, waiting for the client's first start under supervision"},
        {"a deadline of another update", journal_in(JournalState::committed), "1765000042 2.3.0",
         "update health check: 2.4.0, waiting for the client's first start under supervision"},
        {"a passed deadline", journal_in(JournalState::committed), "1764999999 2.4.0",
         "update health check: 2.4.0, waiting for the client's first start under supervision"},
        {"garbled deadline", journal_in(JournalState::committed), "soon 2.4.0",
         "update health check: 2.4.0, waiting for the client's first start under supervision"},
        {"rollback to retry", journal_in(JournalState::rolling_back), std::nullopt,
         "update health check: 2.4.0, rolling_back not finished"},
    };
    for (const auto& c : cases) EXPECT_EQ(health_check_status_line(c.journal, c.deadline, now), c.line) << c.name;
}

TEST(UpdateStatusLines, LastRollback) {
    EXPECT_EQ(last_rollback_status_line(std::nullopt, 100), "last rollback: none");
    EXPECT_EQ(last_rollback_status_line("40 2.4.0: no heartbeat within 120s", 100),
              "last rollback: 2.4.0: no heartbeat within 120s (60s ago)");
    EXPECT_EQ(last_rollback_status_line("400 2.4.0: x", 100), "last rollback: 2.4.0: x (0s ago)");
    EXPECT_EQ(last_rollback_status_line("garbled", 100), "last rollback: garbled");
}

}  // namespace
}  // namespace kv
