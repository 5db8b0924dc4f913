#include "log_policy.hpp"

#include <gtest/gtest.h>

#include "last_resort.hpp"
#include "read_limits.hpp"

namespace kv {
namespace {

using namespace std::chrono_literals;

TEST(CutText, KeepsShortTextAndCutsOnACharacterBoundary) {
    const struct {
        const char* name;
        std::string text;
        std::size_t limit;
        std::string expected;
    } cases[] = {
        {"short", "abc", 3, "abc"},
        {"empty", "", 0, ""},
        {"long", "abcdef", 4, "abcd... (2 bytes cut)"},
        {"inside a two-byte character", "ab\xC3\xA9z", 3, "ab... (3 bytes cut)"},
        {"inside a four-byte character", "a\xF0\x9F\x98\x80", 3, "a... (4 bytes cut)"},
        {"after a whole character", "ab\xC3\xA9z", 4, "ab\xC3\xA9... (1 bytes cut)"},
    };
    for (const auto& c : cases) EXPECT_EQ(cut_text(c.text, c.limit), c.expected) << c.name;
}

TEST(EscapeControlCharacters, NoTextCanStartALineOfItsOwn) {
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"plain C:\\path\\x.exe", "plain C:\\path\\x.exe"},
        {"a\nb", "a\\nb"},
        {"a\r\n[1765000000] service running", "a\\r\\n[1765000000] service running"},
        {"tab\there", "tab\\there"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"esc\x1b[31m", "esc\\x1B[31m"},
        {"del\x7f", "del\\x7F"},
        {"nel\xC2\x85", "nel\\u0085"},
        {"line sep\xE2\x80\xA8para sep\xE2\x80\xA9", "line sep\\u2028para sep\\u2029"},
        {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC"},  // ordinary non-ASCII stays
    };
    for (const auto& c : cases) EXPECT_EQ(escape_control_characters(c.text), c.expected) << c.expected;
}

TEST(LogSafeMessage, CutsThenEscapes) {
    const std::string message = "privileged pipe refused a caller: caller not authorized: " + std::string(40000, 'x') + "\nforged";
    const std::string safe = log_safe_message(message);
    EXPECT_LE(safe.size(), log_message_limit + 40);
    EXPECT_EQ(safe.find('\n'), std::string::npos);
    EXPECT_EQ(log_safe_message("two\nlines"), "two\\nlines");
}

TEST(LogRotation, RotatesBeforeALineWouldPassTheLimit) {
    const struct {
        std::uint64_t size;
        std::uint64_t line;
        bool rotate;
    } cases[] = {
        {0, 100, false},
        {0, log_rotate_size + 1, false},  // an empty log is never rotated
        {log_rotate_size - 100, 100, false},
        {log_rotate_size - 100, 101, true},
        {log_rotate_size, 1, true},
        {UINT64_MAX, 1, true},
    };
    for (const auto& c : cases) EXPECT_EQ(log_needs_rotation(c.size, c.line), c.rotate) << c.size << "+" << c.line;
    EXPECT_EQ(log_rotate_size, 10u * 1024 * 1024);
}

TEST(LogRepeatKey, LinesAgreeingInTheirFirst256BytesAreAlike) {
    EXPECT_NE(log_repeat_key("client pid=12 unresponsive"), log_repeat_key("client pid=98765 unresponsive"));
    EXPECT_EQ(log_repeat_key("service running"), log_repeat_key("service running"));
    EXPECT_EQ(log_repeat_key("x: " + std::string(300, 'a') + "1"), log_repeat_key("x: " + std::string(300, 'a') + "2"));
    EXPECT_EQ(log_repeat_key(std::string(1000, 'a')).size(), 256u);
}

TEST(LogRateLimiter, AFloodIsCutToAFewLinesAndACountPerMinute) {
    const MonotonicTime start{std::chrono::hours(1)};
    LogRateLimiter limiter;
    std::vector<std::string> written;
    const auto log = [&](std::string_view message, MonotonicTime now) {
        for (auto& line : limiter.admit(message, now)) written.push_back(line);
    };
    for (int i = 0; i < 60; ++i) log("privileged pipe refused a caller: caller image unreadable", start + std::chrono::seconds(i) / 2);
    ASSERT_EQ(written.size(), log_repeats_per_minute);
    log("service running", start + 40s);  // another kind is written, the flood's minute runs on
    ASSERT_EQ(written.size(), log_repeats_per_minute + 1);
    EXPECT_EQ(written.back(), "service running");
    log("update applied (signed): 2.4.0", start + 61s);  // the flood's minute has ended
    ASSERT_EQ(written.size(), log_repeats_per_minute + 3);
    EXPECT_EQ(written[log_repeats_per_minute + 1], "... 55 more like this in the last minute: "
                                                   "privileged pipe refused a caller: caller image unreadable");
    EXPECT_EQ(written.back(), "update applied (signed): 2.4.0");
    // A new minute writes the first lines again.
    log("privileged pipe refused a caller: caller image unreadable", start + 62s);
    EXPECT_EQ(written.back(), "privileged pipe refused a caller: caller image unreadable");
}

TEST(LogRateLimiter, LinesBelowTheLimitAreAllWrittenAndNoCountFollows) {
    const MonotonicTime start{std::chrono::hours(1)};
    LogRateLimiter limiter;
    std::size_t written = 0;
    for (std::size_t i = 0; i < log_repeats_per_minute; ++i) written += limiter.admit("client pid=" + std::to_string(i), start).size();
    EXPECT_EQ(written, log_repeats_per_minute);
    EXPECT_EQ(limiter.admit("next", start + 120s), std::vector<std::string>{"next"});
}

TEST(LogRateLimiter, ManyDifferentLinesFirstDoNotSwitchTheCountingOff) {
    const MonotonicTime start{std::chrono::hours(1)};
    LogRateLimiter limiter;
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(limiter.admit("line " + std::to_string(i), start).size(), 1u);
    std::size_t written = 0;
    for (int i = 0; i < 50; ++i) written += limiter.admit("privileged pipe refused a caller: caller image unreadable", start + 1s).size();
    EXPECT_EQ(written, log_repeats_per_minute);
}

TEST(ReadLimits, RefuseOnlyWhatIsLargerThanTheLimit) {
    EXPECT_FALSE(exceeds_read_limit(65536, 65536));
    EXPECT_TRUE(exceeds_read_limit(65537, 65536));
    EXPECT_TRUE(exceeds_read_limit(1ull << 40, 65536));
    EXPECT_EQ(over_read_limit_text(65536), "file is larger than the limit of 65536 bytes");
}

TEST(RunGuarded, LogsWhatEscapedAndGoesOn) {
    std::vector<std::string> lines;
    const LogSink log = [&](std::string_view line) { lines.emplace_back(line); };
    EXPECT_TRUE(run_guarded("apply check", log, [] {}));
    EXPECT_FALSE(run_guarded("apply check", log, [] { throw std::bad_alloc(); }));
    EXPECT_FALSE(run_guarded("privileged pipe request", log, [] { throw 7; }));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "apply check aborted by an unexpected error: std::bad_alloc");
    EXPECT_EQ(lines[1], "privileged pipe request aborted by an unexpected error: unknown exception");
    const LogSink broken = [](std::string_view) { throw std::bad_alloc(); };
    EXPECT_FALSE(run_guarded("watchdog supervisor pass", broken, [] { throw std::bad_alloc(); }));
}

}  // namespace
}  // namespace kv
