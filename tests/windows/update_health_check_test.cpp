// The health check after a staged update, on Wine's file system and registry with a signed
// fixture: the window is the test's own clock, moved pass by pass, never waited for.
#include <windows.h>

#include <gtest/gtest.h>

#include "apply_check.hpp"
#include "file_io.hpp"
#include "update_health_check.hpp"
#include "update_journal_file.hpp"
#include "update_journal_registry.hpp"
#include "update_transaction.hpp"
#include "win_text.hpp"
#include "windows_test_support.hpp"
#include "update_test_environment.hpp"

namespace kv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class UpdateHealthCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::ScratchStation folders;
        ASSERT_TRUE(testing::make_scratch_station("health-", folders));
        root = folders.root;
        updates = folders.updates;
        install = folders.install;
        station = std::make_unique<testing::RecordedUpdateEnvironment>(updates, install);
        UpdateHealthSeams seams;
        seams.environment = [this] { return station->environment; };
        seams.end_client = [this] { ++clients_ended; };
        seams.clock = &station->clock;
        check = std::make_unique<UpdateHealthCheck>(records, seams);
    }

    static void write(const fs::path& path, const std::string& content) { ASSERT_TRUE(write_whole_file(path, content)); }
    std::string installed(const wchar_t* relative) const { return testing::read_file(install / relative).value_or("<missing>"); }

    Status stage_and_apply() {
        testing::copy_tree(testing::update_fixtures_dir() / L"good", updates);
        testing::set_file_age(updates / L"pending-update.json", 3s);
        testing::set_file_age(updates / L"manifest.json.sig", 3s);
        return run_apply_check(station->environment);
    }

    std::size_t backups() const {
        const fs::path folder = update_backup_folder(station->environment);
        if (!fs::exists(folder)) return 0;
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator(folder)) count += entry.path().extension() == L".kv-old";
        return count;
    }

    bool journal_present() const { return read_update_journal(station->environment).has_value(); }

    // Passes a second apart until the journal is gone or `limit` passes were made; the number made.
    int pass_until_decided(int limit, std::uint64_t launches = 1) {
        for (int n = 1; n <= limit; ++n) {
            check->pass(true, launches);
            if (!journal_present()) return n;
            station->clock.advance(1s);
        }
        return limit + 1;
    }

    fs::path root, updates, install;
    std::unique_ptr<testing::RecordedUpdateEnvironment> station;
    SupervisionRecords records;
    std::unique_ptr<UpdateHealthCheck> check;
    int clients_ended = 0;
};

TEST_F(UpdateHealthCheckTest, ASilentClientIsRolledBackWithinTheWindowAndTheSameManifestIsRefused) {
    ASSERT_TRUE(stage_and_apply());
    EXPECT_EQ(installed(L"Kestrivon-Client.exe"), "client v2\n");
    EXPECT_EQ(backups(), 2u);  // the client and data.txt; readme.txt was current
    ASSERT_TRUE(journal_present());

    const int passes = pass_until_decided(200);
    EXPECT_EQ(passes, 121);  // the window plus the pass that sees it closed
    EXPECT_TRUE(station->logged_matching("update health check started: 2\\.0\\.0 window=120s"));
    EXPECT_EQ(installed(L"Kestrivon-Client.exe"), "client v1\n");
    EXPECT_EQ(installed(L"lib\\data.txt"), "data v1\n");
    EXPECT_EQ(installed(L"lib\\readme.txt"), "readme v1\n");
    EXPECT_EQ(clients_ended, 1);
    EXPECT_EQ(backups(), 0u);
    EXPECT_EQ(station->recorded, std::vector<std::string>{"update rolled back: 2.0.0: no heartbeat within 120s"});
    const auto last = read_last_rollback(testing::RecordedUpdateEnvironment::release_key);
    ASSERT_TRUE(last);
    EXPECT_TRUE(last->ends_with(" 2.0.0: no heartbeat within 120s")) << *last;

    station->recorded.clear();
    const Status again = stage_and_apply();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "release refused: this manifest was rolled back before (2.0.0)");
    EXPECT_EQ(installed(L"Kestrivon-Client.exe"), "client v1\n");
}

TEST_F(UpdateHealthCheckTest, AClientThatBeatsIsCommittedAndItsBackupsRemoved) {
    ASSERT_TRUE(stage_and_apply());
    check->pass(true, 1);
    station->clock.advance(5s);
    records.heartbeats.record_beat(4242, station->clock.now());
    EXPECT_EQ(pass_until_decided(3), 1);
    EXPECT_TRUE(station->logged_matching("update committed: 2\\.0\\.0"));
    EXPECT_EQ(installed(L"Kestrivon-Client.exe"), "client v2\n");
    EXPECT_EQ(backups(), 0u);
    EXPECT_EQ(clients_ended, 0);
    EXPECT_TRUE(station->recorded.empty());
}

TEST_F(UpdateHealthCheckTest, AClientRelaunchedTooOftenIsRolledBack) {
    ASSERT_TRUE(stage_and_apply());
    check->pass(true, 1);
    for (std::uint64_t launches = 2; launches <= 5 && journal_present(); ++launches) {
        station->clock.advance(2s);
        check->pass(true, launches);
    }
    EXPECT_FALSE(journal_present());
    EXPECT_EQ(station->recorded, std::vector<std::string>{"update rolled back: 2.0.0: client relaunched 4 times without a heartbeat"});
    EXPECT_EQ(installed(L"Kestrivon-Client.exe"), "client v1\n");
}

TEST_F(UpdateHealthCheckTest, AClientOutsideSupervisionIsNeverRolledBack) {
    ASSERT_TRUE(stage_and_apply());
    records.authorized_exit.announce(station->clock.now());  // "SUPERVISE off"
    for (int n = 0; n < 600; ++n) {
        check->pass(true, 1);
        station->clock.advance(1s);
    }
    EXPECT_TRUE(journal_present());
    EXPECT_EQ(installed(L"Kestrivon-Client.exe"), "client v2\n");
    EXPECT_TRUE(station->recorded.empty());
}

TEST_F(UpdateHealthCheckTest, AnInterruptedRollbackIsFinishedByTheRepair) {
    ASSERT_TRUE(stage_and_apply());
    auto journal = read_update_journal(station->environment);
    ASSERT_TRUE(journal);
    // As a power cut right after the rollback was marked would leave it.
    journal->state = JournalState::rolling_back;
    journal->rollback_reason = "no heartbeat within 120s";
    FileReplaceJournalStore store(update_backup_folder(station->environment));
    ASSERT_TRUE(store.write(*journal));
    EXPECT_EQ(repair_update_journal(station->environment), JournalRepair::finished);
    EXPECT_EQ(installed(L"Kestrivon-Client.exe"), "client v1\n");
    EXPECT_EQ(installed(L"lib\\data.txt"), "data v1\n");
    EXPECT_EQ(station->recorded, std::vector<std::string>{"update rolled back: 2.0.0: no heartbeat within 120s"});
    EXPECT_FALSE(journal_present());
}

}  // namespace
}  // namespace kv
