#include "program_identity.hpp"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(ProgramIdentity, PathNormalisation) {
    EXPECT_EQ(normalise_program_path("\\\\?\\C:\\Program Files/K\\Kestrivon-Client.exe"), "C:\\Program Files\\K\\Kestrivon-Client.exe");
    EXPECT_EQ(normalise_program_path("//?/C:/x"), "\\\\?\\C:\\x");  // only the real prefix is dropped
    EXPECT_EQ(normalise_program_path("C:\\A"), "C:\\A");
}

TEST(ProgramIdentity, FileNameExactlyIgnoringAsciiCase) {
    const struct {
        std::string_view name;
        bool same;
    } cases[] = {
        {"Kestrivon-Watchdog.exe", true},
        {"KESTRIVON-WATCHDOG.EXE", true},
        {"Kestrivon-Watchdog.exe ", false},
        {"Kestrivon-Watchdog", false},
        {"\xC4\xB0" "estrivon-Watchdog.exe", false},  // only ASCII letters fold
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(has_file_name(c.name, "Kestrivon-Watchdog.exe"), c.same) << c.name;
}

// Every "is this our program" check compares these keys: one normalisation for the client
// check, the pipe's caller check, the leftover-watchdog search and the watchdog's own scans.
TEST(ProgramIdentity, KeysMatchOnlyTheSameFile) {
    const std::u16string expected = u"C:\\Program Files\\Kestrivon\\Kestrivon-Client.exe";
    const struct {
        const char* why;
        std::u16string image;
        bool same;
    } cases[] = {
        {"identical", expected, true},
        {"extended-length prefix", u"\\\\?\\C:\\Program Files\\Kestrivon\\Kestrivon-Client.exe", true},
        {"forward slashes", u"C:/Program Files/Kestrivon/Kestrivon-Client.exe", true},
        {"ASCII case", u"c:\\PROGRAM FILES\\kestrivon\\KESTRIVON-CLIENT.EXE", true},
        {"prefix, slashes and case together", u"\\\\?\\c:/program files/kestrivon/kestrivon-client.exe", true},
        {"a prefix written with slashes is no prefix", u"//?/C:/Program Files/Kestrivon/Kestrivon-Client.exe", false},
        {"another folder", u"C:\\Users\\Public\\Kestrivon-Client.exe", false},
        {"a folder below", u"C:\\Program Files\\Kestrivon\\x\\Kestrivon-Client.exe", false},
        {"a longer name", u"C:\\Program Files\\Kestrivon\\Kestrivon-Client.exe.exe", false},
        {"a trailing space", u"C:\\Program Files\\Kestrivon\\Kestrivon-Client.exe ", false},
        {"a lone surrogate never matches", u"C:\\Program Files\\Kestrivon\\Kestrivon-Client\xD800.exe", false},
        {"empty", u"", false},
    };
    const auto expected_key = program_path_key(expected);
    ASSERT_TRUE(expected_key);
    for (const auto& c : cases) {
        const auto key = program_path_key(c.image);
        EXPECT_EQ(key && *key == *expected_key, c.same) << c.why;
    }
}

TEST(ProgramIdentity, LettersFoldByUnicodeRules) {
    const auto upper = program_path_key(u"C:\\\u00C9QUIPE\\\u0414\\Kestrivon-Client.exe");
    const auto lower = program_path_key(u"c:\\\u00E9quipe\\\u0434\\kestrivon-client.exe");
    ASSERT_TRUE(upper && lower);
    EXPECT_EQ(*upper, *lower);
    // Two different invalid names would both read as U+FFFD if converted lossily.
    EXPECT_FALSE(program_path_key(u"C:\\a\xDC00"));
    EXPECT_FALSE(program_path_key(u"C:\\a\xD800"));
}

}  // namespace
}  // namespace kv
