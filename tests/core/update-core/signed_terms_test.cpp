#include "signed_terms.hpp"

#include <gtest/gtest.h>

namespace kv {
namespace {

using Args = std::vector<std::string>;

TEST(SignedTerms, CommentsInTheKestrivonFormRead) {
    const struct {
        const char* comment;
        std::uint64_t release;
        std::string version;
        Args args;
    } cases[] = {
        {"kestrivon-release:1 kestrivon-version:2.4.0", 1, "2.4.0", {}},
        {"kestrivon-release:7 kestrivon-version:3.0 kestrivon-arg:/S", 7, "3.0", {"/S"}},
        {"kestrivon-release:18446744073709551615 kestrivon-version:x", UINT64_MAX, "x", {}},
        // Spaces, quotes, percent signs and an empty argument survive; order is kept.
        {"kestrivon-release:12 kestrivon-version:2.3.1%20rollback kestrivon-arg:/D=C:\\Program%20Files\\K "
         "kestrivon-arg:%22a%22%25b kestrivon-arg: kestrivon-arg:-x",
         12, "2.3.1 rollback", {"/D=C:\\Program Files\\K", "\"a\"%b", "", "-x"}},
        // UTF-8 is carried byte for byte.
        {"kestrivon-release:3 kestrivon-version:%C3%A9t%C3%A9 kestrivon-arg:%E2%82%AC", 3, "\xC3\xA9t\xC3\xA9", {"\xE2\x82\xAC"}},
    };
    for (const auto& c : cases) {
        const auto terms = parse_signed_terms(c.comment);
        ASSERT_TRUE(terms) << c.comment << ": " << terms.error();
        EXPECT_EQ(terms->release, c.release) << c.comment;
        EXPECT_EQ(terms->version, c.version) << c.comment;
        EXPECT_EQ(terms->args, c.args) << c.comment;
        // And the tool writes exactly that comment for those terms.
        const auto written = format_signed_terms(c.release, c.version, c.args);
        ASSERT_TRUE(written) << written.error();
        EXPECT_EQ(*written, c.comment);
    }
}

TEST(SignedTerms, OtherCommentsAreUnnumberedWithoutArguments) {
    for (const char* comment : {"", "kestrivon update 2.4.0", "kestrivon test fixture", "installer",
                                "timestamp:1765000000\tfile:manifest.json\thashed", "kestrivon update 2.0-kestrivon-beta",
                                " kestrivon-release", "release:5 args:/S"}) {
        const auto terms = parse_signed_terms(comment);
        ASSERT_TRUE(terms) << comment << ": " << terms.error();
        EXPECT_EQ(*terms, SignedTerms{}) << comment;
    }
}

TEST(SignedTerms, MalformedKestrivonCommentsAreRefusedNeverReadAsUnnumbered) {
    const struct {
        const char* comment;
        const char* error;
    } cases[] = {
        // A field anywhere but at the start: someone meant to number it.
        {"timestamp:1 file:x kestrivon-release:5", "kestrivon fields must begin the comment, as `kestrivon-release:N` and in order"},
        {"kestrivon update 1.0 kestrivon-arg:/S", "kestrivon fields must begin the comment, as `kestrivon-release:N` and in order"},
        {"Kestrivon-Release:5 kestrivon-version:1", "kestrivon fields must begin the comment, as `kestrivon-release:N` and in order"},
        {" kestrivon-release:5 kestrivon-version:1", "kestrivon fields must begin the comment, as `kestrivon-release:N` and in order"},
        {"kestrivon-release:5  kestrivon-version:1", "fields must be separated by exactly one space, with none at either end"},
        {"kestrivon-release:5 kestrivon-version:1 ", "fields must be separated by exactly one space, with none at either end"},
        {"kestrivon-release:0 kestrivon-version:1", "the release is not a whole number from 1 to 18446744073709551615 without leading zeros"},
        {"kestrivon-release:05 kestrivon-version:1", "the release is not a whole number from 1 to 18446744073709551615 without leading zeros"},
        {"kestrivon-release:+5 kestrivon-version:1", "the release is not a whole number from 1 to 18446744073709551615 without leading zeros"},
        {"kestrivon-release: kestrivon-version:1", "the release is not a whole number from 1 to 18446744073709551615 without leading zeros"},
        {"kestrivon-release:18446744073709551616 kestrivon-version:1",
         "the release is not a whole number from 1 to 18446744073709551615 without leading zeros"},
        {"kestrivon-release:5x kestrivon-version:1", "the release is not a whole number from 1 to 18446744073709551615 without leading zeros"},
        {"kestrivon-release:5", "`kestrivon-version:` must follow the release"},
        {"kestrivon-release:5 kestrivon-arg:/S kestrivon-version:1", "`kestrivon-version:` must follow the release"},
        {"kestrivon-release:5 kestrivon-version:", "the version is empty"},
        {"kestrivon-release:5 kestrivon-version:a%0Ab", "the version holds a control character"},
        {"kestrivon-release:5 kestrivon-version:1 kestrivon-release:6", "unexpected field `kestrivon-release` (only `kestrivon-arg:` may follow the version)"},
        {"kestrivon-release:5 kestrivon-version:1 kestrivon-version:2", "unexpected field `kestrivon-version` (only `kestrivon-arg:` may follow the version)"},
        {"kestrivon-release:5 kestrivon-version:1 hashed", "unexpected field `hashed` (only `kestrivon-arg:` may follow the version)"},
        {"kestrivon-release:5 kestrivon-version:1\tkestrivon-arg:/S", "the version holds a character that must be percent-encoded"},
        {"kestrivon-release:5 kestrivon-version:1 kestrivon-arg:\"x\"", "argument 1 holds a character that must be percent-encoded"},
        {"kestrivon-release:5 kestrivon-version:1 kestrivon-arg:a%2", "argument 1 has a % without two hex digits"},
        {"kestrivon-release:5 kestrivon-version:1 kestrivon-arg:a%2f", "argument 1 has a % without two upper-case hex digits"},
        {"kestrivon-release:5 kestrivon-version:1 kestrivon-arg:x kestrivon-arg:%2F", "argument 2 percent-encodes a character that stands for itself"},
        {"kestrivon-release:5 kestrivon-version:1 kestrivon-arg:%00", "argument 1 holds a NUL"},
        {"kestrivon-release:5 kestrivon-version:1 kestrivon-arg:%FF", "argument 1 is not UTF-8"},
        {"kestrivon-release:5 kestrivon-version:%C3", "the version is not UTF-8"},
    };
    for (const auto& c : cases) {
        const auto terms = parse_signed_terms(c.comment);
        ASSERT_FALSE(terms) << c.comment;
        EXPECT_EQ(terms.error(), c.error) << c.comment;
    }
}

TEST(SignedTerms, TheToolRefusesTermsNoCommentCanCarry) {
    const struct {
        std::uint64_t release;
        std::string version;
        Args args;
        std::string error;
    } cases[] = {
        {0, "1", {}, "the release number must be 1 or more"},
        {1, "", {}, "the version label is empty"},
        {1, "a\tb", {}, "the version label holds a control character"},
        {1, "\xFF", {}, "the version label is not valid UTF-8"},
        {1, "1", {"ok", std::string("a\0b", 3)}, "argument 2 holds a NUL"},
        {1, "1", {"\xC3"}, "argument 1 is not valid UTF-8"},
        {1, "1", {std::string(1400, ' ')}, "the signed terms take 4254 bytes, more than the 4000 a trusted comment may hold"},
    };
    for (const auto& c : cases) {
        const auto comment = format_signed_terms(c.release, c.version, c.args);
        ASSERT_FALSE(comment) << c.error;
        EXPECT_EQ(comment.error(), c.error);
    }
}

TEST(SignedTerms, ReleaseNumbersAreDigitsOnly) {
    EXPECT_EQ(parse_release_number("1"), 1u);
    EXPECT_EQ(parse_release_number("20261213"), 20261213u);
    EXPECT_EQ(parse_release_number("18446744073709551615"), UINT64_MAX);
    for (const char* bad : {"", "0", "007", "-1", "+1", "1 ", "1e3", "18446744073709551616", "99999999999999999999"}) {
        EXPECT_FALSE(parse_release_number(bad)) << bad;
    }
}

}  // namespace
}  // namespace kv
