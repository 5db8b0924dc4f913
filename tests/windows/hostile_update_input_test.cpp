// What the station's customer can put into the updates folder: files that claim a terabyte,
// markers held open and kept fresh, installer markers put back again and again. None of it
// may crash the engine, hold supervision back for long, or leave installer copies behind.
#include <windows.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "apply_check.hpp"
#include "data_paths.hpp"
#include "file_io.hpp"
#include "markers.hpp"
#include "unique_resource.hpp"
#include "update_limits.hpp"
#include "win_text.hpp"
#include "windows_test_support.hpp"
#include "update_test_environment.hpp"

namespace kv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::uint64_t tebibyte = 1ull << 40;

std::uint64_t reported_size(const fs::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Held the way a customer can: reading and writing shared, deleting not.
UniqueFileHandle hold_without_delete_sharing(const fs::path& path) {
    return UniqueFileHandle(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

class HostileUpdateInput : public ::testing::Test {
protected:
    void SetUp() override {
        root = testing::scratch_dir(std::string("hostile-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        updates = root / L"updates";
        install = root / L"install";
        fs::create_directories(updates / L"installer");
        fs::create_directories(install / L"lib");
        write(install / L"Kestrivon-Client.exe", "client v1\n");
        write(install / L"lib" / L"data.txt", "data v1\n");
        station = std::make_unique<testing::RecordedUpdateEnvironment>(updates, install);
    }

    static void write(const fs::path& path, const std::string& content) { ASSERT_TRUE(write_whole_file(path, content)); }
    UpdateEnvironment& environment() { return station->environment; }

    fs::path root, updates, install;
    std::unique_ptr<testing::RecordedUpdateEnvironment> station;
};

TEST_F(HostileUpdateInput, AMarkerThatClaimsATebibyteOrIsTooBigIsRemovedWithAClearReason) {
    const struct {
        const char* name;
        MarkerKind kind;
        std::uint64_t sparse_size;  // 0: real bytes instead
        std::size_t real_size;
    } cases[] = {
        {"sparse update marker", MarkerKind::update, tebibyte, 0},
        {"sparse installer marker", MarkerKind::installer, tebibyte, 0},
        {"sparse relaunch marker", MarkerKind::relaunch, tebibyte, 0},
        {"update marker one byte too big", MarkerKind::update, 0, marker_read_limit + 1},
    };
    for (const auto& c : cases) {
        station->logged.clear();
        const fs::path file = updates / widen(marker_file_name(c.kind));
        if (c.sparse_size != 0) {
            testing::make_sparse_file(file, c.sparse_size);
            ASSERT_EQ(reported_size(file), c.sparse_size) << c.name;
        } else {
            write(file, "{" + std::string(c.real_size - 2, ' ') + "}");
        }
        EXPECT_FALSE(check_marker(environment(), c.kind)) << c.name;
        EXPECT_EQ(station->logged, (std::vector<std::string>{"ignoring invalid " + std::string(marker_file_name(c.kind)) +
                                                             " marker (unreadable: file is larger than the limit of 65536 bytes); removing it"}))
            << c.name;
        EXPECT_FALSE(path_exists(file)) << c.name;
    }
    // A marker of exactly the limit is read.
    write(updates / L"pending-update.json", "{" + std::string(marker_read_limit - 2, ' ') + "}");
    EXPECT_TRUE(check_marker(environment(), MarkerKind::update));
}

TEST_F(HostileUpdateInput, TheApplyCheckSurvivesEverySparseUpdateFileAndSaysWhichLimitItPassed) {
    const struct {
        const char* name;
        const wchar_t* sparse;  // below updates
        std::string error;
    } cases[] = {
        {"manifest", L"manifest.json", "manifest read failed: file is larger than the limit of 1048576 bytes"},
        {"signature", L"manifest.json.sig", "signature read failed: file is larger than the limit of 1048576 bytes"},
        {"staged file", L"staging\\lib\\data.txt",
         "read failed for " + narrow((updates / L"staging" / L"lib" / L"data.txt").wstring()) +
             ": file is larger than the limit of 268435456 bytes"},
    };
    for (const auto& c : cases) {
        station->recorded.clear();
        testing::copy_tree(testing::update_fixtures_dir() / L"good", updates);
        testing::make_sparse_file(updates / c.sparse, tebibyte);
        testing::set_file_age(updates / L"pending-update.json", 3s);
        testing::set_file_age(updates / L"manifest.json.sig", 3s);
        const Status result = run_apply_check(environment());
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
        ASSERT_EQ(station->recorded.size(), 1u) << c.name;
        EXPECT_TRUE(station->recorded[0].ends_with(c.error)) << station->recorded[0];
        EXPECT_EQ(testing::read_file(install / L"lib" / L"data.txt"), "data v1\n") << c.name;
        EXPECT_FALSE(path_exists(updates / L"pending-update.json")) << c.name;
        // The engine is still there for the next pass.
        EXPECT_TRUE(run_apply_check(environment())) << c.name;
    }
}

TEST_F(HostileUpdateInput, ASparseInstallerIsRefusedBeforeAnythingIsReadOrEnded) {
    testing::make_sparse_file(updates / L"installer" / L"setup.exe", tebibyte);
    const std::string marker = "{\"version\":\"3.0\",\"installer_path\":" +
                               nlohmann::json(narrow((updates / L"installer" / L"setup.exe").wstring())).dump() +
                               ",\"sha256\":\"00\",\"signature\":\"x\"}";
    write(updates / L"pending-installer.json", marker);
    testing::set_file_age(updates / L"pending-installer.json", 3s);
    const Status result = run_apply_check(environment());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "pending installer read failed: file is larger than the limit of 536870912 bytes");
    EXPECT_FALSE(path_exists(updates / L"pending-installer.json"));
    EXPECT_FALSE(station->logged_matching("requesting client and watchdog exit before installer"));
    EXPECT_FALSE(station->ended);
}

TEST_F(HostileUpdateInput, AnUnsignedMarkerHeldOpenAndKeptFreshHoldsSupervisionBackOnlyOnce) {
    write(updates / L"pending-update.json", "{}");
    const UniqueFileHandle held = hold_without_delete_sharing(updates / L"pending-update.json");
    ASSERT_TRUE(held);

    EXPECT_TRUE(run_apply_check(environment()));  // the grace for a missing signature
    EXPECT_TRUE(any_update_pending(environment()));
    station->clock.advance(29s);
    testing::set_file_age(updates / L"pending-update.json", 1s);  // touched by its holder
    EXPECT_TRUE(run_apply_check(environment()));
    EXPECT_TRUE(any_update_pending(environment()));

    station->clock.advance(1s);
    testing::set_file_age(updates / L"pending-update.json", 1s);
    const Status rejected = run_apply_check(environment());
    ASSERT_FALSE(rejected);
    EXPECT_EQ(rejected.error(), "pending update has no signature");
    ASSERT_TRUE(path_exists(updates / L"pending-update.json"));  // could not be removed

    // From now on it counts for nothing, however fresh its holder keeps it.
    for (int pass = 0; pass < 3; ++pass) {
        station->clock.advance(5s);
        testing::set_file_age(updates / L"pending-update.json", 0s);
        EXPECT_FALSE(any_update_pending(environment())) << pass;
        EXPECT_TRUE(run_apply_check(environment())) << pass;
    }
    EXPECT_EQ(station->recorded, (std::vector<std::string>{"pending update has no signature; rejecting stale update"}));
}

TEST_F(HostileUpdateInput, AnExpiredMarkerThatCannotBeRemovedStopsCountingAndIsLoggedOnce) {
    const std::string relaunch = "{\"version\":\"1\",\"installer_pid\":4242,\"created_at\":" +
                                 std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                                    std::chrono::system_clock::now().time_since_epoch()).count()) +
                                 "}";
    write(updates / L"pending-relaunch.json", relaunch);
    station->record_relaunch_marker(relaunch);  // as the service wrote it
    const UniqueFileHandle held = hold_without_delete_sharing(updates / L"pending-relaunch.json");
    ASSERT_TRUE(held);
    EXPECT_TRUE(check_marker(environment(), MarkerKind::relaunch));
    station->clock.advance(1801s);
    EXPECT_FALSE(check_marker(environment(), MarkerKind::relaunch));
    ASSERT_TRUE(path_exists(updates / L"pending-relaunch.json"));
    for (int pass = 0; pass < 3; ++pass) {
        testing::set_file_age(updates / L"pending-relaunch.json", 0s);
        EXPECT_FALSE(check_marker(environment(), MarkerKind::relaunch)) << pass;
    }
    EXPECT_EQ(station->logged, (std::vector<std::string>{"ignoring expired pending-relaunch.json marker (age 1801s, cap 1800s); removing it"}));
}

TEST_F(HostileUpdateInput, AFailedInstallerAttemptRemovesItsCopyAndTheNextComesOnlyAfterThePace) {
    const fs::path fixtures = testing::update_fixtures_dir() / L"installer";
    ASSERT_TRUE(CopyFileW((fixtures / L"setup.exe").c_str(), (updates / L"installer" / L"setup.exe").c_str(), FALSE));
    const std::string digest = testing::read_file(fixtures / L"setup.exe.sha256").value_or("").substr(0, 64);
    const std::string marker = "{\"version\":\"3.0\",\"installer_path\":" +
                               nlohmann::json(narrow((updates / L"installer" / L"setup.exe").wstring())).dump() +
                               ",\"sha256\":\"" + digest + "\",\"signature\":" +
                               nlohmann::json(testing::read_file(fixtures / L"setup.exe.minisig").value_or("")).dump() + "}";
    // A relaunch marker held open: the installer's own marker cannot be published.
    write(updates / L"pending-relaunch.json", "held");
    const UniqueFileHandle held = hold_without_delete_sharing(updates / L"pending-relaunch.json");
    ASSERT_TRUE(held);

    const fs::path temp = windows_directory() / L"Temp";
    const std::wstring ours = L"Kestrivon-installer-" + std::to_wstring(GetCurrentProcessId()) + L"-";
    const auto our_copies = [&] {
        int count = 0;
        for (const auto& entry : fs::directory_iterator(temp)) count += entry.path().filename().wstring().starts_with(ours);
        return count;
    };

    write(updates / L"pending-installer.json", marker);
    testing::set_file_age(updates / L"pending-installer.json", 3s);
    const Status failed = run_apply_check(environment());
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("pending relaunch marker publish failed: ")) << failed.error();
    EXPECT_TRUE(station->logged_matching("requesting client and watchdog exit before installer"));
    EXPECT_EQ(our_copies(), 0);
    EXPECT_FALSE(station->ended);

    // Put back at once: refused before the client and the watchdog are asked to close.
    station->logged.clear();
    station->recorded.clear();
    station->clock.advance(20s);
    write(updates / L"pending-installer.json", marker);
    testing::set_file_age(updates / L"pending-installer.json", 3s);
    const Status refused = run_apply_check(environment());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "pending installer refused: the previous attempt was 20s ago, attempts are at least 300s apart");
    EXPECT_EQ(station->recorded, (std::vector<std::string>{refused.error()}));
    EXPECT_FALSE(station->logged_matching("requesting client and watchdog exit before installer"));
    EXPECT_FALSE(path_exists(updates / L"pending-installer.json"));
    EXPECT_EQ(our_copies(), 0);

    // After the pace the next attempt goes ahead (and fails the same way, without a copy left).
    station->logged.clear();
    station->clock.advance(281s);
    write(updates / L"pending-installer.json", marker);
    testing::set_file_age(updates / L"pending-installer.json", 3s);
    EXPECT_FALSE(run_apply_check(environment()));
    EXPECT_TRUE(station->logged_matching("requesting client and watchdog exit before installer"));
    EXPECT_EQ(our_copies(), 0);
}

}  // namespace
}  // namespace kv
