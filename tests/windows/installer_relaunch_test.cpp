// The installer branch and the relaunch after it, on Wine, with a signed installer stand-in.
#include <windows.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <regex>

#include "applied_release_registry.hpp"
#include "apply_check.hpp"
#include "canonical_path.hpp"
#include "data_paths.hpp"
#include "file_io.hpp"
#include "installer_update.hpp"
#include "markers.hpp"
#include "private_installer_records.hpp"
#include "process_utilities.hpp"
#include "relaunch.hpp"
#include "unique_resource.hpp"
#include "update_records.hpp"
#include "win_text.hpp"
#include "windows_test_support.hpp"
#include "update_test_environment.hpp"

namespace kv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string json_string(const std::string& text) { return nlohmann::json(text).dump(); }

class InstallerAndRelaunch : public ::testing::Test {
protected:
    void SetUp() override {
        root = testing::scratch_dir(std::string("installer-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        updates = root / L"updates";
        install = root / L"install";
        fs::create_directories(updates / L"installer");
        fs::create_directories(install);
        ASSERT_TRUE(CopyFileW((testing::doubles_dir() / L"idle-program.exe").c_str(), (install / L"Kestrivon-Client.exe").c_str(), FALSE));
        ASSERT_TRUE(CopyFileW((testing::update_fixtures_dir() / L"installer" / L"setup.exe").c_str(),
                              (updates / L"installer" / L"setup.exe").c_str(), FALSE));
        station = std::make_unique<testing::RecordedUpdateEnvironment>(updates, install);
    }
    void TearDown() override {
        for (DWORD pid : started) testing::end_process(pid);
    }

    std::string fixture(const wchar_t* name) const {
        return testing::read_file(testing::update_fixtures_dir() / L"installer" / name).value_or("");
    }
    std::string digest() const { return fixture(L"setup.exe.sha256").substr(0, 64); }

    void write_installer_marker(const std::string& path, const std::string& sha256, const std::string& signature,
                                const std::string& args_json = "", std::chrono::milliseconds age = 3s) {
        std::string text = "{\"version\":\"3.0\",\"installer_path\":" + json_string(path) + ",\"sha256\":" +
                           json_string(sha256) + ",\"signature\":" + json_string(signature);
        if (!args_json.empty()) text += ",\"args\":" + args_json;
        text += "}";
        ASSERT_TRUE(write_whole_file(updates / L"pending-installer.json", text));
        set_age(updates / L"pending-installer.json", age);
    }
    // An age by the engine's wall clock, exact once the test has frozen it.
    void set_age(const fs::path& file, std::chrono::milliseconds age) {
        testing::set_file_time(file, station->wall_time.value_or(std::chrono::system_clock::now()) - age);
    }
    std::string installer_path_text() const { return narrow((updates / L"installer" / L"setup.exe").wstring()); }

    void write_relaunch(const PendingRelaunch& marker, std::chrono::milliseconds age) {
        const std::string text = serialize_pending_relaunch(marker);
        ASSERT_TRUE(write_whole_file(updates / L"pending-relaunch.json", text));
        station->record_relaunch_marker(text);
        set_age(updates / L"pending-relaunch.json", age);
    }

    // Starts the idle program from `folder` under `name`; returns its pid and creation time.
    std::pair<DWORD, std::uint64_t> start_idle(const fs::path& folder, const wchar_t* name) {
        fs::create_directories(folder);
        const auto program = folder / name;
        CopyFileW((testing::doubles_dir() / L"idle-program.exe").c_str(), program.c_str(), FALSE);
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION created{};
        EXPECT_TRUE(testing::create_process(program.c_str(), nullptr, FALSE, CREATE_NO_WINDOW, nullptr, &startup, &created));
        const UniqueHandle process(created.hProcess);
        const UniqueHandle thread(created.hThread);
        started.push_back(created.dwProcessId);
        return {created.dwProcessId, process_creation_time(process.get()).value_or(0)};
    }

    fs::path root, updates, install;
    std::vector<DWORD> started;
    std::unique_ptr<testing::RecordedUpdateEnvironment> station;
    UpdateEnvironment& environment() { return station->environment; }
};

TEST_F(InstallerAndRelaunch, ASignedInstallerIsCopiedPrivatelyStartedAndTheServiceEnds) {
    const auto report = root / L"installer-report.txt";
    testing::ScopedEnvironment report_variable(L"KV_INSTALLER_REPORT", report.wstring());
    std::string upper = digest();
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    write_installer_marker("  " + installer_path_text() + " ", upper + " ", fixture(L"setup.exe.r3.minisig"), R"(["/quiet","x y"])");

    const Status result = run_apply_check(environment());
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(station->ended);
    EXPECT_FALSE(path_exists(updates / L"pending-installer.json"));
    ASSERT_TRUE(testing::wait_until([&] { return testing::read_file(report).has_value(); }));
    const std::string ran = *testing::read_file(report);
    EXPECT_NE(ran.find("arg=/quiet\narg=x y\n"), std::string::npos) << ran;
    EXPECT_EQ(ran.find("arg=/S"), std::string::npos);

    const auto relaunch = parse_pending_relaunch(testing::read_file(updates / L"pending-relaunch.json").value_or(""));
    ASSERT_TRUE(relaunch) << relaunch.error();
    EXPECT_NE(ran.find("pid=" + std::to_string(relaunch->installer_pid) + "\n"), std::string::npos);
    EXPECT_NE(relaunch->installer_start_time, 0u);
    const std::string temp = narrow((windows_directory() / L"Temp").wstring());
    EXPECT_TRUE(std::regex_match(relaunch->installer_image,
                                 std::regex(std::regex_replace(temp, std::regex(R"([\\.])"), R"(\$&)") +
                                                R"(\\Kestrivon-installer-\d+-\d+-0\\setup\.exe)",
                                            std::regex::icase)))
        << relaunch->installer_image;
    EXPECT_TRUE(station->logged_matching(R"(launching signed installer: version=3\.0 path=.*setup\.exe args=\["/quiet", "x y"\])"));
    EXPECT_TRUE(station->logged_matching(R"(installer update launched \(signed\): 3\.0 pid=\d+ path=.*setup\.exe)"));
    EXPECT_TRUE(station->logged_matching("client and watchdog exited before installer"));
    // Started counts as applied: the signed release is kept.
    EXPECT_TRUE(station->logged_matching("applied release recorded: 3"));
    EXPECT_EQ(*read_applied_release(testing::RecordedUpdateEnvironment::release_key), 3u);
}

TEST_F(InstallerAndRelaunch, OnlySignedArgumentsReachTheInstaller) {
    const std::string evil = R"(["/S","/D=C:\\Users\\Public\\Kestrivon-evil","/LOG=C:\\Windows\\System32\\evil.log"])";
    const struct {
        const char* name;
        const wchar_t* signature;
        std::string args_json, error;
    } cases[] = {
        {"arguments added to an unnumbered signature", L"setup.exe.minisig", evil,
         R"(pending installer arguments refused: marker args ["/S", "/D=C:\\Users\\Public\\Kestrivon-evil", )"
         R"("/LOG=C:\\Windows\\System32\\evil.log"] differ from signed args ["/S"])"},
        {"arguments added to signed ones", L"setup.exe.r3.minisig", R"(["/quiet","x y","/LOG=C:\\evil.log"])",
         R"(pending installer arguments refused: marker args ["/quiet", "x y", "/LOG=C:\\evil.log"] differ from signed args ["/quiet", "x y"])"},
        {"signed arguments left out", L"setup.exe.r3.minisig", "",
         R"(pending installer arguments refused: marker args ["/S"] differ from signed args ["/quiet", "x y"])"},
        {"signed arguments reordered", L"setup.exe.r3.minisig", R"(["x y","/quiet"])",
         R"(pending installer arguments refused: marker args ["x y", "/quiet"] differ from signed args ["/quiet", "x y"])"},
    };
    for (const auto& c : cases) {
        station->recorded.clear();
        write_installer_marker(installer_path_text(), digest(), fixture(c.signature), c.args_json);
        const Status result = run_apply_check(environment());
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
        EXPECT_EQ(station->recorded, (std::vector<std::string>{c.error})) << c.name;
        EXPECT_FALSE(path_exists(updates / L"pending-installer.json")) << c.name;
        EXPECT_FALSE(path_exists(updates / L"pending-relaunch.json")) << c.name;
        EXPECT_FALSE(station->ended) << c.name;
    }
    EXPECT_FALSE(*read_applied_release(testing::RecordedUpdateEnvironment::release_key));
}

TEST_F(InstallerAndRelaunch, AReplayedOlderInstallerIsRefusedAndANewerOneRuns) {
    ASSERT_TRUE(raise_applied_release(testing::RecordedUpdateEnvironment::release_key, 3));
    const struct {
        const wchar_t* signature;
        std::string args_json, error;
    } replays[] = {
        {L"setup.exe.r2.minisig", "", "pending installer release refused: signed release 2 is not newer than applied release 3"},
        {L"setup.exe.r3.minisig", R"(["/quiet","x y"])",
         "pending installer release refused: signed release 3 is not newer than applied release 3"},
        {L"setup.exe.minisig", "", "pending installer release refused: the signature has no release number, and release 3 was applied"},
    };
    for (const auto& replay : replays) {
        station->recorded.clear();
        write_installer_marker(installer_path_text(), digest(), fixture(replay.signature), replay.args_json);
        const Status result = run_apply_check(environment());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), replay.error);
        EXPECT_EQ(station->recorded, (std::vector<std::string>{replay.error}));
        EXPECT_FALSE(path_exists(updates / L"pending-installer.json"));
        EXPECT_FALSE(path_exists(updates / L"pending-relaunch.json"));
        EXPECT_FALSE(station->ended);
    }

    const auto report = root / L"installer-report.txt";
    testing::ScopedEnvironment report_variable(L"KV_INSTALLER_REPORT", report.wstring());
    write_installer_marker(installer_path_text(), digest(), fixture(L"setup.exe.r4.minisig"), "[]");
    const Status newer = run_apply_check(environment());
    ASSERT_TRUE(newer) << newer.error();
    EXPECT_TRUE(station->ended);
    ASSERT_TRUE(testing::wait_until([&] { return testing::read_file(report).has_value(); }));
    EXPECT_NE(testing::read_file(report)->find("arg=/S\n"), std::string::npos);
    const auto relaunch = parse_pending_relaunch(testing::read_file(updates / L"pending-relaunch.json").value_or(""));
    ASSERT_TRUE(relaunch) << relaunch.error();
    started.push_back(relaunch->installer_pid);
    EXPECT_EQ(*read_applied_release(testing::RecordedUpdateEnvironment::release_key), 4u);
}

TEST_F(InstallerAndRelaunch, TheNextRunWaitsForTheStartedInstallerThenStartsTheClient) {
    // The installer runs until the test lets it end, however slow the machine.
    const fs::path installer_may_end = updates.parent_path() / L"installer-may-end";
    testing::ScopedEnvironment installer_await(L"KV_INSTALLER_AWAIT", installer_may_end.wstring());
    write_installer_marker(installer_path_text(), digest(), fixture(L"setup.exe.minisig"), "[]");
    ASSERT_TRUE(run_apply_check(environment()));
    const auto relaunch = parse_pending_relaunch(testing::read_file(updates / L"pending-relaunch.json").value_or(""));
    ASSERT_TRUE(relaunch) << relaunch.error();
    started.push_back(relaunch->installer_pid);
    const UniqueHandle installer(OpenProcess(SYNCHRONIZE, FALSE, relaunch->installer_pid));
    ASSERT_TRUE(installer);

    // The marker names the installer as the system reports it, whatever letter case the
    // system gives the Windows folder, so the next run knows it as its own and waits.
    station->recorded.clear();
    // The relaunch marker has settled (its 2 s let pass on the wall clock) and the installer runs.
    station->wall_time = std::chrono::system_clock::now() + 3s;
    ASSERT_TRUE(run_apply_check(environment()));
    EXPECT_TRUE(path_exists(updates / L"pending-relaunch.json"));
    EXPECT_TRUE(station->recorded.empty()) << station->recorded.front();

    ASSERT_TRUE(write_whole_file(installer_may_end, ""));
    ASSERT_EQ(WaitForSingleObject(installer.get(), static_cast<DWORD>(testing::deadline.count())), WAIT_OBJECT_0);
    station->wall_time = std::chrono::system_clock::now() + 3s;
    ASSERT_TRUE(run_apply_check(environment()));
    EXPECT_FALSE(path_exists(updates / L"pending-relaunch.json"));
    std::smatch match;
    ASSERT_TRUE(std::regex_match(station->logged.back(), match, std::regex(R"(interactive client started after update: version=3\.0 pid=(\d+) .*)")))
        << station->logged.back();
    started.push_back(static_cast<DWORD>(std::stoul(match[1])));
}

TEST_F(InstallerAndRelaunch, WithoutArgumentsTheInstallerRunsSilently) {
    const auto report = root / L"installer-report.txt";
    testing::ScopedEnvironment report_variable(L"KV_INSTALLER_REPORT", report.wstring());
    write_installer_marker(installer_path_text(), digest(), fixture(L"setup.exe.minisig"), "[]");
    ASSERT_TRUE(run_apply_check(environment()));
    ASSERT_TRUE(testing::wait_until([&] { return testing::read_file(report).has_value(); }));
    EXPECT_NE(testing::read_file(report)->find("arg=/S\n"), std::string::npos);
}

TEST_F(InstallerAndRelaunch, RefusedInstallersAreRemovedAndNothingStarts) {
    fs::create_directories(updates / L"other");
    CopyFileW((updates / L"installer" / L"setup.exe").c_str(), (updates / L"other" / L"setup.exe").c_str(), FALSE);
    const std::string other_path = narrow((updates / L"other" / L"setup.exe").wstring());
    const std::string dotted = narrow((updates / L"installer" / L".." / L"other" / L"setup.exe").wstring());
    const std::string wrong_digest(64, '0');
    const struct {
        const char* name;
        std::string path, sha256, signature, returned, recorded;
    } cases[] = {
        {"outside", other_path, digest(), fixture(L"setup.exe.minisig"), "pending installer path escapes installer dir",
         "pending installer path escapes installer dir"},
        {"through ..", dotted, digest(), fixture(L"setup.exe.minisig"), "pending installer path escapes installer dir",
         "pending installer path escapes installer dir"},
        {"checksum", installer_path_text(), wrong_digest, fixture(L"setup.exe.minisig"), "pending installer checksum mismatch",
         "pending installer checksum mismatch expected=" + wrong_digest + " got=" + digest()},
        {"other key", installer_path_text(), digest(), fixture(L"setup.exe.other.minisig"),
         "pending installer signature rejected: update-verify: signature invalid: The signature was created with a different key than the one provided",
         "pending installer signature rejected: update-verify: signature invalid: The signature was created with a different key than the one provided"},
        {"blank signature", installer_path_text(), digest(), " \n\t", "pending installer has no signature",
         "pending installer has no signature"},
    };
    for (const auto& c : cases) {
        station->recorded.clear();
        write_installer_marker(c.path, c.sha256, c.signature);
        const Status result = run_apply_check(environment());
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.returned) << c.name;
        EXPECT_EQ(station->recorded, (std::vector<std::string>{c.recorded})) << c.name;
        EXPECT_FALSE(path_exists(updates / L"pending-installer.json")) << c.name;
        EXPECT_FALSE(path_exists(updates / L"pending-relaunch.json")) << c.name;
        EXPECT_FALSE(station->ended) << c.name;
    }

    write_installer_marker(narrow((updates / L"installer" / L"missing.exe").wstring()), digest(), fixture(L"setup.exe.minisig"));
    const Status missing = run_apply_check(environment());
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("installer canonicalize failed: ")) << missing.error();
    EXPECT_FALSE(path_exists(updates / L"pending-installer.json"));
}

TEST_F(InstallerAndRelaunch, ServerPipeAndDevicePathsAreRefusedBeforeAnythingIsOpened) {
    // A pipe of our own: had the service opened any of these paths, a client would be connected.
    const std::wstring pipe_name = L"kv-installer-probe-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                   std::to_wstring(GetTickCount64());
    const UniqueHandle pipe(CreateNamedPipeW((L"\\\\.\\pipe\\" + pipe_name).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                             PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr));
    ASSERT_TRUE(pipe);
    const UniqueHandle connected(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED overlapped{};
    overlapped.hEvent = connected.get();
    ASSERT_FALSE(ConnectNamedPipe(pipe.get(), &overlapped));
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));

    const std::string pipe_text = narrow(pipe_name);
    const std::string escapes = "pending installer path escapes installer dir";
    for (const std::string& path : std::vector<std::string>{"\\\\?\\pipe\\" + pipe_text, "\\\\.\\pipe\\" + pipe_text, "//./pipe/" + pipe_text,
                                    "\\\\localhost\\pipe\\" + pipe_text, "\\\\server\\share\\setup.exe",
                                    "\\\\?\\" + installer_path_text(), "\\\\.\\NUL", "\\\\.\\PhysicalDrive0",
                                    narrow((updates / L"installer" / L"CON").wstring()),
                                    narrow((updates / L"installer" / L"setup.exe").wstring()) + ":stream"}) {
        station->recorded.clear();
        write_installer_marker(path, digest(), fixture(L"setup.exe.minisig"));
        const Status result = run_apply_check(environment());
        ASSERT_FALSE(result) << path;
        EXPECT_EQ(result.error(), escapes) << path;
        EXPECT_EQ(station->recorded, (std::vector<std::string>{escapes})) << path;
        EXPECT_FALSE(path_exists(updates / L"pending-installer.json")) << path;
        EXPECT_FALSE(station->logged_matching("pending installer resolved: .*")) << path;
    }
    EXPECT_EQ(WaitForSingleObject(connected.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the pipe was opened";
    CancelIo(pipe.get());
}

TEST_F(InstallerAndRelaunch, AYoungInstallerMarkerIsLeftAlone) {
    station->freeze_wall_clock();  // a second stays a second however slowly this test runs
    write_installer_marker(installer_path_text(), digest(), fixture(L"setup.exe.minisig"), "", 1s);
    EXPECT_TRUE(run_apply_check(environment()));
    EXPECT_TRUE(path_exists(updates / L"pending-installer.json"));
    EXPECT_TRUE(station->logged.empty());
}

TEST_F(InstallerAndRelaunch, ARelaunchMarkerTheServiceDidNotWriteEndsNothing) {
    // A customer's copy of a real marker, or one made up: not the one the service recorded.
    PendingRelaunch marker{"3.0", "", static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch()).count()), 0, 0};
    write_relaunch(marker, 31s);
    marker.version = "3.1";
    ASSERT_TRUE(write_whole_file(updates / L"pending-relaunch.json", serialize_pending_relaunch(marker)));
    set_age(updates / L"pending-relaunch.json", 31s);
    EXPECT_FALSE(any_update_pending(environment())) << "it holds no supervision back";
    EXPECT_FALSE(path_exists(updates / L"pending-relaunch.json"));
    EXPECT_EQ(station->logged,
              (std::vector<std::string>{"ignoring invalid pending-relaunch.json marker (not written by this service); removing it"}));

    // The same seen first by the relaunch step: removed, and no client is ended or started.
    station->logged.clear();
    ASSERT_TRUE(write_whole_file(updates / L"pending-relaunch.json", serialize_pending_relaunch(marker)));
    set_age(updates / L"pending-relaunch.json", 31s);
    ASSERT_TRUE(run_apply_check(environment()));
    EXPECT_FALSE(path_exists(updates / L"pending-relaunch.json"));
    EXPECT_EQ(station->logged,
              (std::vector<std::string>{"ignoring invalid pending-relaunch.json marker (not written by this service); removing it"}));
    EXPECT_FALSE(station->logged_matching("pending relaunch ready.*"));
}

TEST_F(InstallerAndRelaunch, AnUnconfirmedInstallerIsAwaitedThirtySecondsThenTheClientStarts) {
    // Dated now: a created_at far in the past would expire the marker by its own claim.
    PendingRelaunch marker{"3.0", "", static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch()).count()), 0, 0};
    write_relaunch(marker, 10s);
    EXPECT_TRUE(run_apply_check(environment()));
    EXPECT_TRUE(path_exists(updates / L"pending-relaunch.json"));

    testing::set_file_age(updates / L"pending-relaunch.json", 31s);
    const Status result = run_apply_check(environment());
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(path_exists(updates / L"pending-relaunch.json"));
    EXPECT_TRUE(station->logged_matching(R"(pending relaunch ready: version=3\.0 installer_pid=0 client=.*\\Kestrivon-Client\.exe)"));
    std::smatch match;
    ASSERT_FALSE(station->logged.empty());
    ASSERT_TRUE(std::regex_match(station->logged.back(), match,
                                 std::regex(R"(interactive client started after update: version=3\.0 pid=(\d+) path=.*Kestrivon-Client\.exe)")))
        << station->logged.back();
    started.push_back(static_cast<DWORD>(std::stoul(match[1])));
    EXPECT_TRUE(testing::wait_until([&] { return path_exists(install / L"Kestrivon-Client.exe.started"); }));
}

TEST_F(InstallerAndRelaunch, WaitsForItsOwnInstallerAndRecordsAStranger) {
    const std::uint64_t now = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    const auto [pid, creation] = start_idle(root / L"private", L"setup.exe");
    const std::string image = narrow((root / L"private" / L"setup.exe").wstring());
    ASSERT_TRUE(testing::wait_until([&] { return process_image_path(pid).has_value(); }));

    write_relaunch({"3.0", image, now, creation, pid}, 3s);
    EXPECT_TRUE(run_apply_check(environment()));
    EXPECT_TRUE(path_exists(updates / L"pending-relaunch.json")) << "its own installer still runs";
    EXPECT_TRUE(station->recorded.empty());

    write_relaunch({"3.0", image, now, creation + 1, pid}, 3s);
    const Status result = run_apply_check(environment());
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(station->recorded, (std::vector<std::string>{"pending relaunch marker names a process we did not start (creation time " +
                                                  std::to_string(creation) + " != recorded " + std::to_string(creation + 1) +
                                                  "); removing it"}));
    std::smatch match;
    ASSERT_TRUE(std::regex_match(station->logged.back(), match, std::regex(R"(interactive client started after update: version=3\.0 pid=(\d+) .*)")));
    started.push_back(static_cast<DWORD>(std::stoul(match[1])));
}

TEST_F(InstallerAndRelaunch, RelaunchClearsOnlyPrivateInstallerFoldersItRecorded) {
    const fs::path temp = windows_directory() / L"Temp";
    for (const wchar_t* folder : {L"Kestrivon-installer-abc-12", L"Kestrivon-installer-", L"Kestrivon-installer-a_b",
                                  L"Kestrivon-installer-customer-7"}) {
        fs::create_directories(temp / folder / L"inner");
    }
    ASSERT_TRUE(write_whole_file(temp / L"Kestrivon-installer-file", "x"));
    // A copy the branch makes is recorded; a folder a customer made under such a name is not.
    const auto copy = make_private_installer_copy(environment(), L"setup.exe", "bytes");
    ASSERT_TRUE(copy) << copy.error();
    const std::string made = narrow(copy->parent_path().filename().wstring());
    const auto recorded = read_private_installer_records();
    ASSERT_NE(std::find(recorded.begin(), recorded.end(), made), recorded.end());
    std::vector<std::string> names = recorded;
    for (const char* name : {"Kestrivon-installer-abc-12", "Kestrivon-installer-", "Kestrivon-installer-a_b",
                             "Kestrivon-installer-file", "Kestrivon-installer-gone-1"}) {
        names.push_back(name);
    }
    ASSERT_TRUE(write_private_installer_records(names));

    clear_private_installer_folders();
    EXPECT_FALSE(path_exists(copy->parent_path()));
    EXPECT_FALSE(path_exists(temp / L"Kestrivon-installer-abc-12"));
    EXPECT_TRUE(path_exists(temp / L"Kestrivon-installer-"));
    EXPECT_TRUE(path_exists(temp / L"Kestrivon-installer-a_b"));
    EXPECT_TRUE(path_exists(temp / L"Kestrivon-installer-file"));
    EXPECT_TRUE(path_exists(temp / L"Kestrivon-installer-customer-7" / L"inner")) << "a folder never recorded was cleared";
    const auto left = read_private_installer_records();
    for (const char* name : {"Kestrivon-installer-abc-12", "Kestrivon-installer-gone-1"}) {
        EXPECT_EQ(std::find(left.begin(), left.end(), name), left.end()) << name;
    }
    EXPECT_EQ(std::find(left.begin(), left.end(), made), left.end());
    for (const wchar_t* folder : {L"Kestrivon-installer-", L"Kestrivon-installer-a_b", L"Kestrivon-installer-customer-7"}) {
        fs::remove_all(temp / folder);
    }
    fs::remove(temp / L"Kestrivon-installer-file");
}

TEST_F(InstallerAndRelaunch, ARelaunchWithoutAClientProgramSaysSo) {
    fs::remove(install / L"Kestrivon-Client.exe");
    write_relaunch({"3.0", "", static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch()).count()), 0, 0}, 31s);
    const Status result = run_apply_check(environment());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "pending relaunch client does not exist: " +
                                  narrow((*canonicalize_path(install) / L"Kestrivon-Client.exe").wstring()));
    EXPECT_FALSE(path_exists(updates / L"pending-relaunch.json"));
}

}  // namespace
}  // namespace kv
