// The update engine on Wine's file system with fixtures signed by the real minisign tool.
#include <windows.h>

#include <gtest/gtest.h>

#include <regex>

#include "applied_release_registry.hpp"
#include "apply_check.hpp"
#include "canonical_path.hpp"
#include "file_io.hpp"
#include "markers.hpp"
#include "staged_update.hpp"
#include "unique_resource.hpp"
#include "update_transaction.hpp"
#include "win_text.hpp"
#include "windows_test_support.hpp"
#include "update_test_environment.hpp"

namespace kv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class UpdateEngine : public ::testing::Test {
protected:
    void SetUp() override {
        testing::ScratchStation folders;
        ASSERT_TRUE(testing::make_scratch_station("update-", folders));
        root = folders.root;
        updates = folders.updates;
        install = folders.install;
        station = std::make_unique<testing::RecordedUpdateEnvironment>(updates, install);
    }

    static void write(const fs::path& path, const std::string& content) { ASSERT_TRUE(write_whole_file(path, content)); }
    std::string installed(const wchar_t* relative) const { return testing::read_file(install / relative).value_or("<missing>"); }

    // Puts a signed fixture in place as a publisher would, settled unless told otherwise.
    void stage(const char* scenario, std::chrono::milliseconds age = 3s) {
        testing::copy_tree(testing::update_fixtures_dir() / widen(scenario), updates);
        set_age(updates / L"pending-update.json", age);
        if (path_exists(updates / L"manifest.json.sig")) set_age(updates / L"manifest.json.sig", age);
    }
    // An age by the engine's wall clock, exact once the test has frozen it.
    void set_age(const fs::path& file, std::chrono::milliseconds age) {
        testing::set_file_time(file, station->wall_time.value_or(std::chrono::system_clock::now()) - age);
    }

    bool pending_update_cleared() const {
        return !path_exists(updates / L"manifest.json") && !path_exists(updates / L"manifest.json.sig") &&
               !path_exists(updates / L"pending-update.json") && !path_exists(updates / L"staging");
    }

    bool logged_line(const std::string& line) const {
        return std::find(station->logged.begin(), station->logged.end(), line) != station->logged.end();
    }

    void expect_install_untouched() const {
        EXPECT_EQ(installed(L"Kestrivon-Client.exe"), "client v1\n");
        EXPECT_EQ(installed(L"lib\\data.txt"), "data v1\n");
    }

    fs::path root, updates, install;
    std::unique_ptr<testing::RecordedUpdateEnvironment> station;
    UpdateEnvironment& environment() { return station->environment; }
};

TEST_F(UpdateEngine, NothingStagedIsSuccessWithoutALogLine) {
    EXPECT_TRUE(run_apply_check(environment()));
    EXPECT_TRUE(station->logged.empty());
}

TEST_F(UpdateEngine, ASignedUpdateReplacesTheFilesAndClearsItself) {
    stage("good");
    const Status applied = run_apply_check(environment());
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_EQ(installed(L"Kestrivon-Client.exe"), "client v2\n");
    EXPECT_EQ(installed(L"lib\\data.txt"), "data v2\n");
    EXPECT_EQ(installed(L"lib\\readme.txt"), "readme v1\n");
    EXPECT_TRUE(logged_line("update applied (signed): 2.0.0"));
    EXPECT_TRUE(station->recorded.empty());
    EXPECT_TRUE(pending_update_cleared());
    // No side-by-side copies are left behind.
    for (const auto& entry : fs::recursive_directory_iterator(install)) {
        EXPECT_EQ(entry.path().wstring().find(L".kv-"), std::wstring::npos) << narrow(entry.path().wstring());
    }
}

TEST_F(UpdateEngine, AYoungMarkerOrSignatureIsLeftToSettle) {
    station->freeze_wall_clock();  // a second stays a second however slowly this test runs
    stage("good", 1s);
    EXPECT_TRUE(run_apply_check(environment()));
    EXPECT_TRUE(path_exists(updates / L"pending-update.json"));
    expect_install_untouched();
    set_age(updates / L"pending-update.json", 3s);
    EXPECT_TRUE(run_apply_check(environment()));
    EXPECT_TRUE(path_exists(updates / L"manifest.json.sig")) << "the signature is still settling";
    set_age(updates / L"manifest.json.sig", 3s);
    EXPECT_TRUE(run_apply_check(environment()));
    EXPECT_EQ(installed(L"Kestrivon-Client.exe"), "client v2\n");
}

TEST_F(UpdateEngine, AMissingSignatureIsAwaitedThirtySecondsThenRejected) {
    write(updates / L"pending-update.json", "{}");
    testing::set_file_age(updates / L"pending-update.json", 10s);
    EXPECT_TRUE(run_apply_check(environment()));
    EXPECT_TRUE(path_exists(updates / L"pending-update.json"));
    testing::set_file_age(updates / L"pending-update.json", 30s);
    const Status rejected = run_apply_check(environment());
    ASSERT_FALSE(rejected);
    EXPECT_EQ(rejected.error(), "pending update has no signature");
    EXPECT_EQ(station->recorded, (std::vector<std::string>{"pending update has no signature; rejecting stale update"}));
    EXPECT_TRUE(pending_update_cleared());
}

TEST_F(UpdateEngine, AMissingManifestIsRejectedTheSameWay) {
    stage("good", 31s);
    fs::remove(updates / L"manifest.json");
    const Status rejected = run_apply_check(environment());
    ASSERT_FALSE(rejected);
    EXPECT_EQ(rejected.error(), "pending update has no manifest");
    EXPECT_EQ(station->recorded, (std::vector<std::string>{"pending update has no manifest; rejecting stale update"}));
    EXPECT_TRUE(pending_update_cleared());
}

TEST_F(UpdateEngine, RefusedUpdatesChangeNothingAndAreNotRetried) {
    const std::string invalid = "update-verify: signature invalid: ";
    const struct {
        const char* scenario;
        std::string returned;
        std::string recorded;
    } cases[] = {
        {"tampered", "signature rejected: " + invalid + "The signature verification failed",
         "SIGNATURE REJECTED: " + invalid + "The signature verification failed"},
        {"comment-changed", "signature rejected: " + invalid + "The signature verification failed",
         "SIGNATURE REJECTED: " + invalid + "The signature verification failed"},
        {"misplaced-release",
         "signature rejected: update-verify: bad trusted comment: kestrivon fields must begin the comment, as "
         "`kestrivon-release:N` and in order",
         "SIGNATURE REJECTED: update-verify: bad trusted comment: kestrivon fields must begin the comment, as "
         "`kestrivon-release:N` and in order"},
        {"legacy", "signature rejected: " + invalid + "Unexpected signature algorithm",
         "SIGNATURE REJECTED: " + invalid + "Unexpected signature algorithm"},
        {"other-key", "signature rejected: " + invalid + "The signature was created with a different key than the one provided",
         "SIGNATURE REJECTED: " + invalid + "The signature was created with a different key than the one provided"},
        {"bad-checksum", "checksum mismatch: lib/data.txt", "update failed: checksum mismatch: lib/data.txt"},
        {"empty-files", "manifest has no files", "update failed: manifest has no files"},
        {"unsafe-path", "unsafe relative path: ../escape.txt", "update failed: unsafe relative path: ../escape.txt"},
        {"missing-file", "", ""},
    };
    for (const auto& c : cases) {
        station->logged.clear();
        station->recorded.clear();
        stage(c.scenario);
        const Status result = run_apply_check(environment());
        ASSERT_FALSE(result) << c.scenario;
        if (!c.returned.empty()) {
            EXPECT_EQ(result.error(), c.returned) << c.scenario;
            EXPECT_EQ(station->recorded, (std::vector<std::string>{c.recorded})) << c.scenario;
        } else {
            EXPECT_TRUE(result.error().starts_with("required file lib/absent.txt not staged and unreadable: ")) << result.error();
        }
        expect_install_untouched();
        EXPECT_TRUE(pending_update_cleared()) << c.scenario;
        EXPECT_TRUE(run_apply_check(environment())) << "nothing is left to retry after " << c.scenario;
    }
}

TEST_F(UpdateEngine, AReplayedOlderBundleIsRefusedAndANewerOneApplies) {
    const auto applied = [] { return read_applied_release(testing::RecordedUpdateEnvironment::release_key); };
    stage("numbered-2");
    Status result = run_apply_check(environment());
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(installed(L"Kestrivon-Client.exe"), "client r2\n");
    EXPECT_TRUE(logged_line("applied release recorded: 2"));
    ASSERT_TRUE(applied());
    EXPECT_EQ(*applied(), 2u);

    const struct {
        const char* scenario;
        std::string error;
    } replays[] = {
        {"numbered-1", "release refused: signed release 1 is not newer than applied release 2"},
        {"numbered-2", "release refused: signed release 2 is not newer than applied release 2"},
        {"good", "release refused: the signature has no release number, and release 2 was applied"},
    };
    for (const auto& replay : replays) {
        station->recorded.clear();
        stage(replay.scenario);
        result = run_apply_check(environment());
        ASSERT_FALSE(result) << replay.scenario;
        EXPECT_EQ(result.error(), replay.error);
        EXPECT_EQ(station->recorded, (std::vector<std::string>{replay.error}));
        EXPECT_EQ(installed(L"Kestrivon-Client.exe"), "client r2\n") << replay.scenario;
        EXPECT_EQ(installed(L"lib\\data.txt"), "data v1\n") << replay.scenario;
        EXPECT_TRUE(pending_update_cleared()) << replay.scenario;
        EXPECT_EQ(*applied(), 2u);
    }

    stage("numbered-3");
    result = run_apply_check(environment());
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(installed(L"Kestrivon-Client.exe"), "client r3\n");
    EXPECT_EQ(*applied(), 3u);
}

TEST_F(UpdateEngine, AnUnnumberedBundleAppliesUntilANumberedOneHasAndLeavesNoNumber) {
    stage("good");
    ASSERT_TRUE(run_apply_check(environment()));
    EXPECT_EQ(installed(L"Kestrivon-Client.exe"), "client v2\n");
    const auto applied = read_applied_release(testing::RecordedUpdateEnvironment::release_key);
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_FALSE(*applied);
}

TEST_F(UpdateEngine, AFailedApplyKeepsNoNumberSoTheSameReleaseMayComeAgain) {
    stage("numbered-2");
    {
        // Held open without delete sharing, the client cannot be moved aside.
        const UniqueFileHandle holder(CreateFileW((install / L"Kestrivon-Client.exe").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                  nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(holder);
        const Status failed = run_apply_check(environment());
        ASSERT_FALSE(failed);
        EXPECT_TRUE(failed.error().starts_with("replace failed for ")) << failed.error();
    }
    EXPECT_FALSE(*read_applied_release(testing::RecordedUpdateEnvironment::release_key));
    stage("numbered-2");
    const Status applied = run_apply_check(environment());
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_EQ(installed(L"Kestrivon-Client.exe"), "client r2\n");
}

TEST_F(UpdateEngine, TheAppliedReleaseLivesInTheMachineHiveAndOnlyRises) {
    const std::wstring key = testing::RecordedUpdateEnvironment::release_key;
    EXPECT_EQ(std::wstring(service_registry_key), L"SOFTWARE\\Kestrivon\\ClientUpdater");
    ASSERT_TRUE(raise_applied_release(key, 5));
    ASSERT_TRUE(raise_applied_release(key, 3));
    EXPECT_EQ(*read_applied_release(key), 5u);
    ASSERT_TRUE(raise_applied_release(key, 6));
    EXPECT_EQ(*read_applied_release(key), 6u);

    // A value of another type is not a number: every signed update is refused until it is fixed.
    const DWORD small = 9;
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), applied_release_value, REG_DWORD, &small, sizeof(small)),
              ERROR_SUCCESS);
    const auto unreadable = read_applied_release(key);
    ASSERT_FALSE(unreadable);
    EXPECT_TRUE(unreadable.error().starts_with("applied release unreadable: ")) << unreadable.error();
    stage("numbered-3");
    const Status refused = run_apply_check(environment());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "release refused: " + unreadable.error());
    expect_install_untouched();
    EXPECT_TRUE(pending_update_cleared());
}

TEST_F(UpdateEngine, UnreadableOrBrokenManifestTexts) {
    stage("not-json");
    Status result = run_apply_check(environment());
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("manifest parse failed: ")) << result.error();

    stage("good");
    write(updates / L"manifest.json.sig", "untrusted comment: x\n\xFF\xFE\n");
    testing::set_file_age(updates / L"manifest.json.sig", 3s);
    result = run_apply_check(environment());
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("signature read failed: ")) << result.error();

    stage("good");
    write(updates / L"manifest.json.sig", "one line only\n");
    testing::set_file_age(updates / L"manifest.json.sig", 3s);
    result = run_apply_check(environment());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "signature rejected: update-verify: cannot decode signature: Invalid encoding in minisign data");
    expect_install_untouched();
}

TEST_F(UpdateEngine, AnInstallFolderWithoutTheClientIsNotTrusted) {
    fs::remove(install / L"Kestrivon-Client.exe");
    stage("good");
    const Status result = run_apply_check(environment());
    ASSERT_FALSE(result);
    const auto canonical = canonicalize_path(install);
    EXPECT_EQ(result.error(), "trusted install dir does not contain Kestrivon-Client.exe: " + narrow(canonical->wstring()));
}

TEST_F(UpdateEngine, AReplaceCutShortEarlierIsRepairedBeforeTheInstallFolderIsJudged) {
    // As a service killed between its two renames leaves it: the client moved aside, a copy half written.
    fs::rename(install / L"Kestrivon-Client.exe", install / L"Kestrivon-Client.exe.kv-old-1765000000-77");
    write(install / L"lib" / L"data.txt.kv-new", "data v");
    stage("good");
    const Status applied = run_apply_check(environment());
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_EQ(installed(L"Kestrivon-Client.exe"), "client v2\n");
    EXPECT_TRUE(station->logged_matching(
        R"(interrupted replace repaired: restored .*\\Kestrivon-Client\.exe from .*\\Kestrivon-Client\.exe\.kv-old-1765000000-77)"));
    EXPECT_TRUE(station->logged_matching(R"(interrupted replace repaired: removed new copy .*\\lib\\data\.txt\.kv-new)"));
    for (const auto& entry : fs::recursive_directory_iterator(install)) {
        EXPECT_EQ(entry.path().wstring().find(L".kv-"), std::wstring::npos) << narrow(entry.path().wstring());
    }
}

TEST_F(UpdateEngine, AFailedReplacePutsEveryReplacedFileBack) {
    for (int n = 1; n <= 5; ++n) write(install / widen("f" + std::to_string(n) + ".txt"), "file " + std::to_string(n) + " v1\n");
    stage("five");
    // Held open without delete sharing, the third file cannot be moved aside.
    const UniqueFileHandle holder(CreateFileW((install / L"f3.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                              OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder);
    const Status result = run_apply_check(environment());
    ASSERT_FALSE(result);
    const auto canonical = canonicalize_path(install);
    EXPECT_TRUE(result.error().starts_with("replace failed for " + narrow((*canonical / L"f3.txt").wstring()) + ": "))
        << result.error();
    // All or nothing: the two files already replaced went back from their backups.
    for (int n = 1; n <= 5; ++n) EXPECT_EQ(installed(widen("f" + std::to_string(n) + ".txt").c_str()), "file " + std::to_string(n) + " v1\n");
    EXPECT_EQ(station->recorded, std::vector<std::string>{"update failed: " + result.error()});
    EXPECT_TRUE(pending_update_cleared());
    // Neither a journal nor a backup is left, and no side file beside the files.
    EXPECT_FALSE(read_update_journal(environment()));
    const fs::path backups = update_backup_folder(environment());
    EXPECT_TRUE(!fs::exists(backups) || fs::is_empty(backups));
    for (const auto& entry : fs::recursive_directory_iterator(install)) {
        EXPECT_EQ(entry.path().wstring().find(L".kv-"), std::wstring::npos) << narrow(entry.path().wstring());
    }
}

TEST_F(UpdateEngine, MarkersThatAreBrokenOrTooOldAreRemovedWithTheirReason) {
    // Ages in whole seconds are exact only while the wall clock stands still.
    const auto now = station->freeze_wall_clock();
    const struct {
        const wchar_t* file;
        MarkerKind kind;
        std::string content;
        std::chrono::milliseconds age;
        bool valid;
        std::string line;  // regex
    } cases[] = {
        {L"pending-update.json", MarkerKind::update, "{}", 0ms, true, ""},
        {L"pending-update.json", MarkerKind::update, "[]", 0ms, false,
         R"(ignoring invalid pending-update\.json marker \(not a JSON object\); removing it)"},
        {L"pending-update.json", MarkerKind::update, "{\"half\": ", 0ms, false,
         R"(ignoring invalid pending-update\.json marker \(parse failed: .*\); removing it)"},
        {L"pending-update.json", MarkerKind::update, "{}", -299s, true, ""},
        {L"pending-update.json", MarkerKind::update, "{}", -301s, false,
         R"(ignoring invalid pending-update\.json marker \(modified time is in the future\); removing it)"},
        {L"pending-update.json", MarkerKind::update, "{}", 901s, false,
         R"(ignoring expired pending-update\.json marker \(age 901s, cap 900s\); removing it)"},
        {L"pending-installer.json", MarkerKind::installer, R"({"version":"1","installer_path":"x","sha256":"y"})", 0ms,
         false, R"(ignoring invalid pending-installer\.json marker \(parse failed: missing field `signature` at line 1 column \d+\); removing it)"},
        {L"pending-relaunch.json", MarkerKind::relaunch,
         R"({"version":"1","installer_pid":0,"created_at":)" +
             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count() - 2000) + "}",
         1s, false, R"(ignoring expired pending-relaunch\.json marker \(age 2000s, cap 1800s\); removing it)"},
    };
    for (const auto& c : cases) {
        station->logged.clear();
        station->first_seen.clear(c.kind);
        write(updates / c.file, c.content);
        if (c.kind == MarkerKind::relaunch) station->record_relaunch_marker(c.content);  // the service's own
        set_age(updates / c.file, c.age);
        EXPECT_EQ(check_marker(environment(), c.kind), c.valid) << c.content;
        if (c.valid) {
            EXPECT_TRUE(station->logged.empty());
            fs::remove(updates / c.file);
        } else {
            ASSERT_EQ(station->logged.size(), 1u) << c.content;
            EXPECT_TRUE(std::regex_match(station->logged[0], std::regex(c.line))) << station->logged[0];
            EXPECT_FALSE(path_exists(updates / c.file));
        }
    }
}

TEST_F(UpdateEngine, AMarkerKeptFreshByItsWriterStillExpiresOnceWatchedTooLong) {
    write(updates / L"pending-update.json", "{}");
    EXPECT_TRUE(check_marker(environment(), MarkerKind::update));
    station->clock.advance(900s);
    write(updates / L"pending-update.json", "{}");
    EXPECT_TRUE(check_marker(environment(), MarkerKind::update));
    station->clock.advance(1s);
    EXPECT_FALSE(check_marker(environment(), MarkerKind::update));
    EXPECT_EQ(station->logged.back(), "ignoring expired pending-update.json marker (age 901s, cap 900s); removing it");
    // Once gone, a new marker starts a fresh watch.
    write(updates / L"pending-update.json", "{}");
    EXPECT_TRUE(check_marker(environment(), MarkerKind::update));
}

TEST_F(UpdateEngine, AnyUpdatePendingRemovesABrokenUpdateMarkerAndSeesTheInstaller) {
    write(updates / L"pending-update.json", "[1]");
    write(updates / L"pending-installer.json", R"({"version":"1","installer_path":"x","sha256":"y","signature":"z"})");
    EXPECT_TRUE(any_update_pending(environment()));
    EXPECT_FALSE(path_exists(updates / L"pending-update.json"));
    EXPECT_EQ(station->logged, (std::vector<std::string>{"ignoring invalid pending-update.json marker (not a JSON object); removing it"}));
    fs::remove(updates / L"pending-installer.json");
    EXPECT_FALSE(any_update_pending(environment()));
}

TEST_F(UpdateEngine, TheRelaunchMarkerIsPublishedWhole) {
    ASSERT_TRUE(write_relaunch_marker(environment(), "3.1", 77, 134000000000000000, "C:\\Windows\\Temp\\x\\setup.exe"));
    const auto text = testing::read_file(updates / L"pending-relaunch.json");
    ASSERT_TRUE(text);
    EXPECT_TRUE(std::regex_match(*text, std::regex("\\{\n  \"version\": \"3\\.1\",\n  \"installer_pid\": 77,\n  \"created_at\": \\d+,\n"
                                                   "  \"installer_start_time\": 134000000000000000,\n"
                                                   "  \"installer_image\": \"C:\\\\\\\\Windows\\\\\\\\Temp\\\\\\\\x\\\\\\\\setup\\.exe\"\n\\}")))
        << *text;
    for (const auto& entry : fs::directory_iterator(updates)) {
        EXPECT_EQ(entry.path().filename().wstring().find(L"pending-relaunch-"), std::wstring::npos);
    }
}

}  // namespace
}  // namespace kv
