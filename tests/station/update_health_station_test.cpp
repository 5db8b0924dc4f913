// The health check after a staged update on a whole station under Wine: the installed service,
// the real watchdog and the client stand-in. A new client that beats is kept and its backups
// go; one that exits at once is rolled back, the previous client runs again, and the same
// bundle staged again is refused.
#include <windows.h>

#include <gtest/gtest.h>

#include "file_io.hpp"
#include "station_fixture.hpp"
#include "win_text.hpp"
#include "windows_test_support.hpp"

namespace kv::testing {
namespace {

using namespace std::chrono_literals;

constexpr wchar_t client_exe[] = L"Kestrivon-Client.exe";
constexpr char steady_client[] = "heartbeat 5000 100000\n";
// The window (120 s) and the pass that sees it closed, with room for a slow machine: the
// stand-in exits at once, so supervision's relaunches usually decide long before.
constexpr auto rollback_limit = 180s;

class UpdateHealthStation : public StationTest {
protected:
    fs::path backups() const { return data_root.parent_path() / L"ClientUpdater"; }
    std::size_t kept_backups() const {
        std::size_t count = 0;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(backups(), error)) count += entry.path().extension() == L".kv-old";
        return count;
    }
};

TEST_F(UpdateHealthStation, AClientThatBeatsIsCommittedAndItsBackupsGo) {
    install_station(steady_client);
    ASSERT_TRUE(wait_until([&] { return running(client_exe).size() == 1; })) << client_log();
    publish_staged_update(updates(), L"station");
    ASSERT_TRUE(wait_for_service_line(R"(update applied \(signed\): 2\.0\.0)")) << service_log();
    ASSERT_TRUE(wait_for_service_line(R"(update committed: 2\.0\.0)")) << service_log();
    EXPECT_EQ(read_file(station / L"version.txt").value_or(""), "2.0.0\n");
    EXPECT_EQ(kept_backups(), 0u);
    EXPECT_TRUE(service_lines(R"(update rolled back: .*)").empty()) << service_log();
}

TEST_F(UpdateHealthStation, AClientThatExitsAtOnceIsRolledBackAndTheSameBundleRefused) {
    install_station(steady_client);
    ASSERT_TRUE(wait_until([&] { return running(client_exe).size() == 1; })) << client_log();
    const std::string old_client = file_sha256(station / client_exe);
    // Only the updated client (version.txt says 2.0.0) follows this script.
    ASSERT_TRUE(write_whole_file(station / L"client-double-2.0.0.script", "exit 3\n"));
    publish_staged_update(updates(), L"station");
    ASSERT_TRUE(wait_for_service_line(R"(update applied \(signed\): 2\.0\.0)")) << service_log();
    const auto rolled = wait_for_service_line(R"(update rolled back: 2\.0\.0: (.+))", rollback_limit);
    ASSERT_TRUE(rolled) << service_log();
    EXPECT_TRUE(rolled->groups[1] == "no heartbeat within 120s" ||
                rolled->groups[1].starts_with("client relaunched "))
        << rolled->groups[1];
    EXPECT_EQ(file_sha256(station / client_exe), old_client);
    EXPECT_FALSE(path_exists(station / L"version.txt"));
    EXPECT_EQ(kept_backups(), 0u);
    EXPECT_NE(read_file(updates() / L"last-error.txt").value_or("").find("update rolled back: 2.0.0: "), std::string::npos);
    // The previous client runs again, and beats (its heartbeat script is the default one).
    ASSERT_TRUE(wait_until([&] { return running(client_exe).size() == 1; })) << client_log();

    publish_staged_update(updates(), L"station");
    ASSERT_TRUE(wait_for_service_line(R"(release refused: this manifest was rolled back before \(2\.0\.0\))")) << service_log();
    EXPECT_EQ(file_sha256(station / client_exe), old_client);
}

}  // namespace
}  // namespace kv::testing
