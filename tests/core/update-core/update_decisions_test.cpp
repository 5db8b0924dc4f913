#include "update_decisions.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "marker_policy.hpp"

namespace kv {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

TEST(SafeRelativeComponents, SlashesOfEitherKindAddressTheSameFile) {
    const struct {
        const char* path;
        std::vector<std::string> components;
    } cases[] = {
        {"Kestrivon-Client.exe", {"Kestrivon-Client.exe"}},
        {"lib/sub/x.dll", {"lib", "sub", "x.dll"}},
        {"lib\\sub\\x.dll", {"lib", "sub", "x.dll"}},
        {"lib/./sub//x.dll", {"lib", "sub", "x.dll"}},
        {"dir.with..dots/file..txt", {"dir.with..dots", "file..txt"}},
        // Only a last component named as the replace names its side files is taken.
        {"x.kv-new/a.kv-old-1-2-3.txt", {"x.kv-new", "a.kv-old-1-2-3.txt"}},
        {".kv-new", {".kv-new"}},
    };
    for (const auto& c : cases) {
        const auto split = safe_relative_components(c.path);
        ASSERT_TRUE(split) << c.path;
        EXPECT_EQ(*split, c.components) << c.path;
    }
}

TEST(SafeRelativeComponents, UnsafePathsAreRefusedWithThePathAsGiven) {
    for (const std::string& path : {std::string(""), std::string("/etc/x"), std::string("\\x"), std::string("\\\\server\\share\\x"),
                                   std::string("C:x"), std::string("C:\\x"), std::string("a/b:stream"), std::string(".."),
                                   std::string("a/../b"), std::string("a\\..\\..\\b"), std::string("a/.."),
                                   std::string("a\0b", 3), std::string("Kestrivon-Client.exe.kv-new"),
                                   std::string("lib/x.dll.kv-old-1765000000-42")}) {
        const auto split = safe_relative_components(path);
        ASSERT_FALSE(split) << path;
        EXPECT_EQ(split.error(), "unsafe relative path: " + path);
    }
}

TEST(Digests, LowercasedExactOrTrimmedIgnoringCase) {
    const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    std::string upper = digest;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(digest_matches_lowercased(upper, digest));
    EXPECT_FALSE(digest_matches_lowercased(upper + " ", digest));
    EXPECT_FALSE(digest_matches_lowercased(digest.substr(1), digest));
    EXPECT_TRUE(digest_matches_trimmed(" " + upper + "\n", digest));
    EXPECT_FALSE(digest_matches_trimmed(digest + "0", digest));
}

TEST(Settling, YoungFilesWaitFutureOnesDoNot) {
    const auto now = system_clock::time_point(seconds(1765000000));
    EXPECT_TRUE(still_settling(now, now - 1s, 2s));
    EXPECT_TRUE(still_settling(now, now - 1999ms, 2s));
    EXPECT_FALSE(still_settling(now, now - 2s, 2s));
    EXPECT_FALSE(still_settling(now, now + 5s, 2s));
    EXPECT_FALSE(still_settling(now, std::nullopt, 2s));
    EXPECT_EQ(whole_seconds_age(now, now - 29900ms), 29);
    EXPECT_EQ(whole_seconds_age(now, now + 1s), std::nullopt);
}

TEST(InstallerPathBelow, OnlyALocalPathBelowTheInstallerFolderIsAccepted) {
    const std::string folder = "C:\\ProgramData\\Kestrivon\\Client\\updates\\installer";
    using Names = std::vector<std::string>;
    const struct {
        const char* path;
        std::optional<Names> below;
    } cases[] = {
        {"C:\\ProgramData\\Kestrivon\\Client\\updates\\installer\\setup.exe", Names{"setup.exe"}},
        {"c:/programdata/kestrivon/client/updates/INSTALLER/v2/setup.exe", Names{"v2", "setup.exe"}},
        {"C:\\ProgramData\\Kestrivon\\Client\\updates\\installer\\.\\a\\..\\setup.exe", Names{"setup.exe"}},
        {"C:\\ProgramData\\Kestrivon\\Client\\updates\\installer\\\\setup.exe", Names{"setup.exe"}},
        {"C:\\ProgramData\\Kestrivon\\Client\\updates\\installer\\..\\manifest.json", std::nullopt},
        {"C:\\ProgramData\\Kestrivon\\Client\\updates\\installer", std::nullopt},
        {"C:\\ProgramData\\Kestrivon\\Client\\updates\\installer-x\\setup.exe", std::nullopt},
        {"C:\\..\\..\\ProgramData\\Kestrivon\\Client\\updates\\installer\\setup.exe", std::nullopt},
        {"\\\\server\\share\\setup.exe", std::nullopt},
        {"//server/share/setup.exe", std::nullopt},
        {"\\\\?\\C:\\ProgramData\\Kestrivon\\Client\\updates\\installer\\setup.exe", std::nullopt},
        {"\\\\?\\pipe\\kestrivon-privileged", std::nullopt},
        {"\\\\.\\pipe\\kestrivon-privileged", std::nullopt},
        {"\\\\.\\PhysicalDrive0", std::nullopt},
        {"\\??\\C:\\ProgramData\\Kestrivon\\Client\\updates\\installer\\setup.exe", std::nullopt},
        {"\\ProgramData\\Kestrivon\\Client\\updates\\installer\\setup.exe", std::nullopt},
        {"setup.exe", std::nullopt},
        {"C:setup.exe", std::nullopt},
        {"C:\\ProgramData\\Kestrivon\\Client\\updates\\installer\\CON", std::nullopt},
        {"C:\\ProgramData\\Kestrivon\\Client\\updates\\installer\\nul.exe", std::nullopt},
        {"C:\\ProgramData\\Kestrivon\\Client\\updates\\installer\\com1 .txt", std::nullopt},
        {"C:\\ProgramData\\Kestrivon\\Client\\updates\\installer\\LPT\xc2\xb9", std::nullopt},
        {"C:\\ProgramData\\Kestrivon\\Client\\updates\\installer\\setup.exe:stream", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(installer_path_below(c.path, folder), c.below) << c.path;
    static constexpr char with_nul[] = "C:\\ProgramData\\Kestrivon\\Client\\updates\\installer\\a\0b";
    EXPECT_EQ(installer_path_below(std::string_view(with_nul, sizeof(with_nul) - 1), folder), std::nullopt);
    EXPECT_EQ(installer_path_below("C:\\x\\setup.exe", "\\\\server\\x"), std::nullopt);
}

TEST(PrivateInstallerRecords, OnlyARecordedFolderOfATrustedOwnerIsCleared) {
    const std::vector<std::string> recorded{"Kestrivon-installer-1-2-0", "Kestrivon-installer-9-9-1"};
    EXPECT_TRUE(may_clear_installer_folder("Kestrivon-installer-1-2-0", recorded, true));
    EXPECT_FALSE(may_clear_installer_folder("Kestrivon-installer-1-2-0", recorded, false)) << "a customer's folder";
    EXPECT_FALSE(may_clear_installer_folder("Kestrivon-installer-3-4-0", recorded, true)) << "never recorded";
    EXPECT_FALSE(may_clear_installer_folder("kestrivon-installer-1-2-0", recorded, true)) << "another spelling";
    EXPECT_FALSE(may_clear_installer_folder("Kestrivon-installer-", {"Kestrivon-installer-"}, true));
    EXPECT_FALSE(may_clear_installer_folder("Kestrivon-installer-a_b", {"Kestrivon-installer-a_b"}, true));
}

TEST(PrivateInstallerRecords, TheNewestNamesAreKeptOnceEach) {
    std::vector<std::string> recorded;
    for (int i = 0; i < 40; ++i) recorded = with_recorded_installer_folder(recorded, "Kestrivon-installer-" + std::to_string(i));
    recorded = with_recorded_installer_folder(recorded, "Kestrivon-installer-20");
    ASSERT_EQ(recorded.size(), max_recorded_installer_folders);
    EXPECT_EQ(recorded.front(), "Kestrivon-installer-8");
    EXPECT_EQ(recorded.back(), "Kestrivon-installer-20");
    EXPECT_EQ(std::count(recorded.begin(), recorded.end(), "Kestrivon-installer-20"), 1);
    recorded = without_recorded_installer_folder(recorded, "Kestrivon-installer-20");
    EXPECT_EQ(std::count(recorded.begin(), recorded.end(), "Kestrivon-installer-20"), 0);
    EXPECT_EQ(recorded.size(), max_recorded_installer_folders - 1);
}

TEST(PathLiesWithin, ComparesWholeComponents) {
    EXPECT_TRUE(path_lies_within("\\\\?\\C:\\K\\Client\\a.exe", "\\\\?\\C:\\K\\Client"));
    EXPECT_TRUE(path_lies_within("\\\\?\\C:\\K\\Client", "\\\\?\\C:\\K\\Client\\"));
    EXPECT_FALSE(path_lies_within("\\\\?\\C:\\K\\Client2\\a.exe", "\\\\?\\C:\\K\\Client"));
    EXPECT_FALSE(path_lies_within("\\\\?\\C:\\K", "\\\\?\\C:\\K\\Client"));
}

TEST(PrivateInstallerFolderName, OnlyLettersDigitsAndDashesAfterThePrefix) {
    const std::pair<const char*, bool> cases[] = {
        {"Kestrivon-installer-12-1765000000000000000-0", true}, {"Kestrivon-installer-abc-DEF", true},
        {"Kestrivon-installer-", false}, {"Kestrivon-installer-1_2", false}, {"Kestrivon-installer-1 2", false},
        {"Kestrivon-installer-1.2", false}, {"kestrivon-installer-1", false}, {"Kestrivon-installer-\xC3\xA9", false},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(is_private_installer_folder_name(name), expected) << name;
}

TEST(InstallerArguments, SilentByDefaultAndLoggedEscaped) {
    EXPECT_EQ(installer_arguments({}), (std::vector<std::string>{"/S"}));
    EXPECT_EQ(installer_arguments({"/quiet"}), (std::vector<std::string>{"/quiet"}));
    EXPECT_EQ(format_argument_list({"/S"}), "[\"/S\"]");
    EXPECT_EQ(format_argument_list({"a b", "C:\\x \"y\""}), "[\"a b\", \"C:\\\\x \\\"y\\\"\"]");
    EXPECT_EQ(format_argument_list({}), "[]");
}

TEST(DecideRelaunch, WaitsOnlyForTheInstallerItStarted) {
    using Outcome = RelaunchDecision::Outcome;
    const PendingRelaunch recorded{"4", "C:\\Windows\\Temp\\Kestrivon-installer-1-2-0\\setup.exe", 1, 777, 42};
    const PendingRelaunch legacy{"4", "", 1, 0, 42};
    const std::string folder = "C:\\ProgramData\\Kestrivon\\Client\\updates\\installer";
    const InstallerProcessView running{true, 259, recorded.installer_image, 777};
    const struct {
        const char* name;
        PendingRelaunch marker;
        InstallerProcessView process;
        Outcome outcome;
        std::string reason;
    } cases[] = {
        {"cannot open", recorded, {false, {}, {}, {}}, Outcome::relaunch, ""},
        {"exited", recorded, {true, 0, recorded.installer_image, 777}, Outcome::relaunch, ""},
        {"exit code unreadable", recorded, {true, std::nullopt, recorded.installer_image, 777}, Outcome::relaunch, ""},
        {"still the installer", recorded, running, Outcome::wait, ""},
        {"pid reused", recorded, {true, 259, recorded.installer_image, 778}, Outcome::foreign, "creation time 778 != recorded 777"},
        {"no creation time", recorded, {true, 259, recorded.installer_image, std::nullopt}, Outcome::foreign, "creation time unreadable"},
        {"no image", recorded, {true, 259, std::nullopt, 777}, Outcome::foreign, "image unreadable"},
        {"image differs in case", recorded, {true, 259, "c:\\windows\\temp\\Kestrivon-installer-1-2-0\\setup.exe", 777},
         Outcome::foreign, "image c:\\windows\\temp\\Kestrivon-installer-1-2-0\\setup.exe != recorded " + recorded.installer_image},
        {"legacy inside installer folder", legacy, {true, 259, folder + "\\setup.exe", std::nullopt}, Outcome::wait, ""},
        {"legacy elsewhere", legacy, {true, 259, "C:\\evil.exe", std::nullopt}, Outcome::foreign,
         "legacy marker, image C:\\evil.exe outside installer dir"},
        {"legacy unreadable", legacy, {true, 259, std::nullopt, std::nullopt}, Outcome::foreign, "legacy marker, image unreadable"},
        {"legacy exited", legacy, {true, 1, std::nullopt, std::nullopt}, Outcome::relaunch, ""},
    };
    for (const auto& c : cases) {
        const RelaunchDecision decision = decide_relaunch(c.marker, c.process, folder);
        EXPECT_EQ(decision.outcome, c.outcome) << c.name;
        EXPECT_EQ(decision.reason, c.reason) << c.name;
    }
    EXPECT_EQ(decide_unconfirmed_relaunch(29).outcome, Outcome::wait);
    EXPECT_EQ(decide_unconfirmed_relaunch(30).outcome, Outcome::relaunch);
    EXPECT_EQ(decide_unconfirmed_relaunch(std::nullopt).outcome, Outcome::relaunch);
}

TEST(JudgeMarker, AgesFromFileTimeClaimAndWatchTakeTheLargest) {
    using Outcome = MarkerVerdict::Outcome;
    const auto now = system_clock::time_point(seconds(1765000000));
    const std::uint64_t now_unix = 1765000000;
    const struct {
        const char* name;
        MarkerKind kind;
        MarkerObservation seen;
        Outcome outcome;
        std::string reason;
    } cases[] = {
        {"fresh", MarkerKind::update, {std::nullopt, now, now - 1s, {}, {}}, Outcome::valid, ""},
        {"parse failure", MarkerKind::update, {"parse failed: x", now, now, {}, {}}, Outcome::invalid, "parse failed: x"},
        {"299 s ahead", MarkerKind::installer, {std::nullopt, now, now + 299s, {}, {}}, Outcome::valid, ""},
        {"300 s ahead", MarkerKind::installer, {std::nullopt, now, now + 300s, {}, {}}, Outcome::valid, ""},
        {"300 s and 1 ns ahead", MarkerKind::installer, {std::nullopt, now, now + 300s + 1ns, {}, {}}, Outcome::invalid,
         "modified time is in the future"},
        {"exactly at the cap", MarkerKind::update, {std::nullopt, now, now - 900s, {}, {}}, Outcome::valid, ""},
        {"just past the cap", MarkerKind::update, {std::nullopt, now, now - 900s - 1ms, {}, {}}, Outcome::expired, ""},
        {"relaunch has a longer cap", MarkerKind::relaunch, {std::nullopt, now, now - 1000s, now_unix - 1000, {}}, Outcome::valid, ""},
        {"created long ago", MarkerKind::relaunch, {std::nullopt, now, now - 1s, now_unix - 2000, {}}, Outcome::expired, ""},
        {"created ahead", MarkerKind::relaunch, {std::nullopt, now, now, now_unix + 301, {}}, Outcome::invalid,
         "created_at is in the future"},
        {"created at the far end", MarkerKind::relaunch, {std::nullopt, now, now, UINT64_MAX, {}}, Outcome::invalid,
         "created_at is in the future"},
        {"created tolerably ahead", MarkerKind::relaunch, {std::nullopt, now, now, now_unix + 300, {}}, Outcome::valid, ""},
        {"watched too long", MarkerKind::installer, {std::nullopt, now, now - 1s, {}, 901s}, Outcome::expired, ""},
        {"watched a while", MarkerKind::installer, {std::nullopt, now, now - 1s, {}, 899s}, Outcome::valid, ""},
    };
    for (const auto& c : cases) {
        const MarkerVerdict verdict = judge_marker(c.kind, c.seen);
        EXPECT_EQ(verdict.outcome, c.outcome) << c.name;
        EXPECT_EQ(verdict.reason, c.reason) << c.name;
    }
}

TEST(MarkerLines, NameTheFileReasonAgeAndCap) {
    EXPECT_EQ(invalid_marker_line(MarkerKind::update, "not a JSON object"),
              "ignoring invalid pending-update.json marker (not a JSON object); removing it");
    EXPECT_EQ(expired_marker_line(MarkerKind::relaunch, 2000999ms),
              "ignoring expired pending-relaunch.json marker (age 2000s, cap 1800s); removing it");
}

TEST(JudgeMarkerContent, EachKindByItsOwnFormat) {
    const struct {
        MarkerKind kind;
        const char* bytes;
        std::optional<std::string> reason;
        std::optional<std::uint64_t> created_at;
    } cases[] = {
        {MarkerKind::update, "{}", std::nullopt, std::nullopt},
        {MarkerKind::update, "[]", "not a JSON object", std::nullopt},
        {MarkerKind::update, "{", "parse failed: ", std::nullopt},
        {MarkerKind::installer, R"({"version":"1","installer_path":"p","sha256":"s"})",
         "parse failed: missing field `signature`", std::nullopt},
        {MarkerKind::relaunch, R"({"version":"1","installer_pid":0,"created_at":17})", std::nullopt, 17},
    };
    for (const auto& c : cases) {
        const MarkerContentVerdict verdict = judge_marker_content(c.kind, c.bytes);
        EXPECT_EQ(verdict.invalid_reason.has_value(), c.reason.has_value()) << c.bytes;
        if (c.reason && verdict.invalid_reason) {
            EXPECT_TRUE(verdict.invalid_reason->starts_with(*c.reason)) << *verdict.invalid_reason;
        }
        EXPECT_EQ(verdict.created_at, c.created_at) << c.bytes;
    }
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

TEST(SignedRelease, OnlyANewerReleaseFollowsTheAppliedOne) {
    using R = std::optional<std::uint64_t>;
    const struct {
        R applied, signed_release;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {std::nullopt, std::nullopt, nullptr},  // nothing numbered yet: as before numbers existed
        {std::nullopt, 1, nullptr},
        {std::nullopt, UINT64_MAX, nullptr},
        {5, 6, nullptr},
        {5, UINT64_MAX, nullptr},
        {5, 5, "signed release 5 is not newer than applied release 5"},
        {5, 4, "signed release 4 is not newer than applied release 5"},
        {5, 1, "signed release 1 is not newer than applied release 5"},
        {5, std::nullopt, "the signature has no release number, and release 5 was applied"},
        {UINT64_MAX, UINT64_MAX, "signed release 18446744073709551615 is not newer than applied release 18446744073709551615"},
    };
    for (const auto& c : cases) {
        const Status decided = check_signed_release(c.applied, c.signed_release);
        if (c.error == nullptr) {
            EXPECT_TRUE(decided) << decided.error();
        } else {
            ASSERT_FALSE(decided);
            EXPECT_EQ(decided.error(), c.error);
        }
    }
}

TEST(SignedArguments, TheMarkerMustAskForWhatWasSigned) {
    using Args = std::vector<std::string>;
    const struct {
        Args marker, signed_args;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {{}, {}, nullptr},
        // No arguments means "/S" on either side.
        {{}, {"/S"}, nullptr},
        {{"/S"}, {}, nullptr},
        {{"/S", "/D=C:\\K K"}, {"/S", "/D=C:\\K K"}, nullptr},
        {{"/S", "/D=C:\\Users\\Public\\Kestrivon-evil", "/LOG=C:\\Windows\\System32\\evil.log"}, {},
         R"(marker args ["/S", "/D=C:\\Users\\Public\\Kestrivon-evil", "/LOG=C:\\Windows\\System32\\evil.log"] differ from signed args ["/S"])"},
        {{"/quiet"}, {}, R"(marker args ["/quiet"] differ from signed args ["/S"])"},
        {{}, {"/quiet"}, R"(marker args ["/S"] differ from signed args ["/quiet"])"},
        {{"/quiet", "x y"}, {"x y", "/quiet"}, R"(marker args ["/quiet", "x y"] differ from signed args ["x y", "/quiet"])"},
        {{"/quiet"}, {"/quiet", ""}, R"(marker args ["/quiet"] differ from signed args ["/quiet", ""])"},
        {{"/s"}, {"/S"}, R"(marker args ["/s"] differ from signed args ["/S"])"},
    };
    for (const auto& c : cases) {
        const Status decided = check_signed_arguments(c.marker, c.signed_args);
        if (c.error == nullptr) {
            EXPECT_TRUE(decided) << decided.error();
        } else {
            ASSERT_FALSE(decided);
            EXPECT_EQ(decided.error(), c.error);
        }
    }
}

}  // namespace
}  // namespace kv
