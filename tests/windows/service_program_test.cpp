// The service program's verbs, run as a newcomer would run them, against Wine's service manager.
#include <windows.h>

#include <gtest/gtest.h>

#include "data_paths.hpp"
#include "service_installation.hpp"
#include "unique_resource.hpp"
#include "win_text.hpp"
#include "windows_test_support.hpp"

namespace kv {
namespace {

using namespace std::chrono_literals;

std::filesystem::path updater() { return testing::program_dir() / L"Kestrivon-Client-Updater.exe"; }

bool contains(const std::optional<std::string>& text, const std::string& part) {
    return text && text->find(part) != std::string::npos;
}

TEST(ServiceProgram, AnUnknownVerbIsRefusedWithExitCodeTwo) {
    for (const std::wstring verb : {L"Install", L"--help", L"apply_once", L""}) {
        const auto run = testing::run_captured(updater(), {verb, L"install"});
        EXPECT_EQ(run.exit_code, 2u) << narrow(verb);
        EXPECT_EQ(run.err, "unknown command '" + narrow(verb) + "'. expected install, uninstall, apply-once or service\n");
        EXPECT_EQ(run.out, "");
    }
}

TEST(ServiceProgram, TheServiceVerbFromAConsoleCannotReachTheDispatcher) {
    // Wine takes seconds to give up on the dispatcher, so only the bare program is run here.
    const auto run = testing::run_captured(updater(), {});
    EXPECT_EQ(run.exit_code, 1u);
    EXPECT_EQ(run.err, "service dispatcher failed: IO error in winapi call\n");
}

TEST(ServiceProgram, ApplyOnceWithNothingStagedSucceedsSilently) {
    const auto base = testing::scratch_dir("apply-once");
    testing::ScopedEnvironment program_data(L"ProgramData", base.wstring());
    const auto run = testing::run_captured(updater(), {L"apply-once"});
    EXPECT_EQ(run.exit_code, 0u) << run.err;
    EXPECT_EQ(run.err, "");
}

TEST(ServiceProgram, ApplyOnceRefusesFilesThatClaimATebibyteAndEndsNormally) {
    const auto base = testing::scratch_dir("apply-once-sparse");
    testing::ScopedEnvironment program_data(L"ProgramData", base.wstring());
    const auto updates = base / L"Kestrivon" / L"Client" / L"updates";
    std::filesystem::create_directories(updates);
    constexpr std::uint64_t tebibyte = 1ull << 40;

    testing::make_sparse_file(updates / L"pending-update.json", tebibyte);
    const auto marker_run = testing::run_captured(updater(), {L"apply-once"});
    EXPECT_EQ(marker_run.exit_code, 0u) << marker_run.err;
    EXPECT_TRUE(contains(testing::read_file(base / L"Kestrivon" / L"Client" / L"logs" / L"updater-service.log"),
                         "] ignoring invalid pending-update.json marker (unreadable: file is larger than the limit of 65536 bytes); removing it\n"));
    EXPECT_FALSE(std::filesystem::exists(updates / L"pending-update.json"));

    testing::copy_tree(testing::update_fixtures_dir() / L"good", updates);
    testing::make_sparse_file(updates / L"manifest.json", tebibyte);
    testing::set_file_age(updates / L"pending-update.json", 3s);
    testing::set_file_age(updates / L"manifest.json.sig", 3s);
    const auto manifest_run = testing::run_captured(updater(), {L"apply-once"});
    EXPECT_EQ(manifest_run.exit_code, 1u);
    EXPECT_EQ(manifest_run.err, "manifest read failed: file is larger than the limit of 1048576 bytes\n");
    EXPECT_TRUE(contains(testing::read_file(updates / L"last-error.txt"), "] manifest read failed: file is larger than the limit"));
}

TEST(ServiceProgram, InstallStartsTheServiceAndUninstallRemovesIt) {
    const auto base = testing::scratch_dir("install");
    testing::ScopedEnvironment program_data(L"ProgramData", base.wstring());
    const auto install_log = [&] { return testing::read_file(base / L"Kestrivon\\Client\\logs\\updater-service.log"); };
    const auto service_log = [] { return testing::read_file(testing::service_log_path()); };
    // No service of an earlier test may still write the shared log, and none of this test's
    // stays registered to start with the prefix, whatever fails below.
    ASSERT_EQ(testing::remove_service(L"KestrivonClientUpdater"), "");
    const ScopeGuard leave_no_service([] { EXPECT_EQ(testing::remove_service(L"KestrivonClientUpdater"), ""); });
    std::error_code ignored;
    std::filesystem::remove(testing::service_log_path(), ignored);

    const auto installed = testing::run_captured(updater(), {L"install"});
    ASSERT_EQ(installed.exit_code, 0u) << installed.err;
    EXPECT_TRUE(contains(install_log(), "] service installed and running\n")) << install_log().value_or("");
    const auto query = query_service();
    ASSERT_TRUE(query) << query.error();
    ASSERT_TRUE(std::holds_alternative<ServiceStatus>(*query));
    EXPECT_EQ(std::get<ServiceStatus>(*query).state, service_state_running);
    EXPECT_TRUE(std::get<ServiceStatus>(*query).pid.has_value());
    EXPECT_TRUE(testing::wait_until([&] { return contains(service_log(), "] service running\n"); }));

    // Wine's own sc.exe cannot "config": a second install then fails as it must.
    const auto refused = testing::run_captured(updater(), {L"install"});
    EXPECT_EQ(refused.exit_code, 1u);
    EXPECT_EQ(refused.err, "sc create/config returned non-zero\n");

    // With an sc.exe that can, the second install reconfigures the registered service.
    testing::install_system_tool_double(L"sc-double.exe", L"sc.exe");
    const auto calls = system_directory() / L"sc.exe.calls";
    std::filesystem::remove(calls, ignored);
    const auto reinstalled = testing::run_captured(updater(), {L"install"});
    testing::prefer_tool_double(L"sc.exe", false);
    EXPECT_EQ(reinstalled.exit_code, 0u) << reinstalled.err;
    EXPECT_EQ(service_image_path(L"C:\\Program Files\\K\\u.exe"), L"\"C:\\Program Files\\K\\u.exe\" service");
    const std::string image = narrow(service_image_path(updater().wstring()));
    EXPECT_EQ(testing::read_file(calls).value_or(""),
              "create\tKestrivonClientUpdater\tbinPath=\t" + image + "\tstart=\tauto\tDisplayName=\tKestrivon Client Updater\n"
              "config\tKestrivonClientUpdater\tbinPath=\t" + image + "\tstart=\tauto\n"
              "description\tKestrivonClientUpdater\tKeeps Kestrivon Client updated and running.\n"
              "failure\tKestrivonClientUpdater\treset=\t86400\tactions=\trestart/60000/restart/60000/none/0\n"
              "start\tKestrivonClientUpdater\n");

    const auto uninstalled = testing::run_captured(updater(), {L"uninstall"});
    ASSERT_EQ(uninstalled.exit_code, 0u) << uninstalled.err;
    EXPECT_TRUE(contains(install_log(), "] service uninstalled\n") ||
                contains(install_log(), "] service stopped and marked for deletion\n"))
        << install_log().value_or("");
    // The service main finishes its last line even though the dispatcher returns first.
    EXPECT_TRUE(contains(service_log(), "] service stopped\n")) << service_log().value_or("");
    EXPECT_TRUE(wait_until_stopped(std::chrono::duration_cast<std::chrono::seconds>(testing::deadline)));
    // Wine lists a deleted service until its process has ended.
    EXPECT_TRUE(testing::wait_until([] {
        const auto gone = query_service();
        return gone && std::holds_alternative<ServiceNotInstalled>(*gone);
    }));

    const auto again = testing::run_captured(updater(), {L"uninstall"});
    EXPECT_EQ(again.exit_code, 0u) << again.err;
}

}  // namespace
}  // namespace kv
