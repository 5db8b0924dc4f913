// The service's watchdog supervisor with Wine's real pipes, tokens and processes, a watchdog
// stand-in whose behaviour a file beside it sets, and a clock the test moves.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <thread>

#include "canonical_path.hpp"
#include "file_io.hpp"
#include "kiosk_policy_registry.hpp"
#include "policy_registry.hpp"
#include "process_utilities.hpp"
#include "session_launcher.hpp"
#include "watchdog_supervisor.hpp"
#include "win_text.hpp"
#include "windows_test_support.hpp"
#include "../../support/fake_clock.hpp"

namespace kv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class WatchdogSupervisorTest : public ::testing::Test {
protected:
    void SetUp() override {
        install = testing::scratch_dir(std::string("supervisor-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_TRUE(CopyFileW((testing::doubles_dir() / L"watchdog-double.exe").c_str(), watchdog().c_str(), FALSE));
        set_mode("beat");
        // Kiosk mode an earlier test or run left on in this logon session would resume here.
        clear_kiosk_policies(session_user_sid());
        supervisor = std::make_unique<WatchdogSupervisor>(WatchdogSupervisorDependencies{
            &records, &clock, [this] { return update_pending; }, [this] { return canonicalize_path(install); }, &kiosk_policies});
    }
    void TearDown() override {
        supervisor->stop([](std::string_view) {});
        supervisor.reset();
    }

    fs::path watchdog() const { return install / L"Kestrivon-Watchdog.exe"; }
    void set_mode(const std::string& mode) { ASSERT_TRUE(write_whole_file(watchdog().wstring() + L".mode", mode)); }
    void pass() { supervisor->pass([this](std::string_view line) { lines.emplace_back(line); }); }
    bool logged(const std::string& pattern) const {
        for (const auto& line : lines) {
            if (std::regex_match(line, std::regex(pattern))) return true;
        }
        return false;
    }
    bool process_ended(std::uint32_t pid) {
        const UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
        return !process || WaitForSingleObject(process.get(), static_cast<DWORD>(testing::deadline.count())) == WAIT_OBJECT_0;
    }
    // The stand-in's beat count; nothing while the file is being rewritten.
    std::optional<unsigned long> beats_written() const {
        const auto text = testing::read_file(watchdog().wstring() + L".beats");
        if (!text) return 0ul;
        if (text->empty() || !text->ends_with("\n")) return std::nullopt;
        return std::strtoul(text->c_str(), nullptr, 10);
    }
    // Waits until the stand-in has put a beat into the pipe that the last pass cannot have
    // read: the count may lag its pipe write by one, so two more than seen after the pass.
    bool unread_beat_waiting() {
        std::optional<unsigned long> seen;
        if (!testing::wait_until([&] { return (seen = beats_written()).has_value(); })) return false;
        return testing::wait_until([&] {
            const auto now = beats_written();
            return now && *now >= *seen + 2;
        });
    }

    // The user's hive as the service reaches it: HKEY_USERS\<SID of the session's user>.
    static std::optional<RegistryData> user_value(const std::string& sid, std::string_view key, std::string_view value) {
        return RegistryPolicyValue(HKEY_USERS, widen(sid) + L"\\" + widen(key), widen(value)).read().value_or(std::nullopt);
    }
    static std::optional<RegistryData> machine_value(std::string_view key, std::string_view value) {
        return RegistryPolicyValue(HKEY_LOCAL_MACHINE, widen(key), widen(value)).read().value_or(std::nullopt);
    }
    static bool journal_present(const std::string& sid) {
        UniqueRegistryKey key;
        return RegOpenKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kiosk_policy_journal_key) + L"\\" + widen(sid)).c_str(), 0, KEY_READ,
                             key.put()) == ERROR_SUCCESS;
    }
    // Every kiosk value of the session's user and of the machine gone from the prefix.
    static void clear_kiosk_policies(const std::string& sid) {
        for (const KioskPolicySpec& spec : kiosk_policy_specs) {
            const bool user = spec.hive == PolicyHive::user;
            (void)RegistryPolicyValue(user ? HKEY_USERS : HKEY_LOCAL_MACHINE, user ? widen(sid) + L"\\" + widen(spec.key) : widen(spec.key),
                                      widen(spec.value))
                .remove();
        }
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, (std::wstring(kiosk_policy_journal_key) + L"\\" + widen(sid)).c_str());
        (void)RegistryPolicyValue(HKEY_LOCAL_MACHINE, kiosk_policy_journal_key, kiosk_locked_logon_value).remove();
    }
    // The SID of the console session's user, as the supervisor reads it from the session's token.
    static std::string session_user_sid() {
        const auto token = session_user_token(WTSGetActiveConsoleSessionId());
        if (!token) return {};
        const auto user = kiosk_user_of(token->get());
        return user ? user->sid : std::string();
    }
    // Passes, each after a beat the last one cannot have read, until `done` holds.
    bool pass_until(const std::function<bool()>& done) {
        return testing::wait_until([&] {
            if (!unread_beat_waiting()) return false;
            pass();
            return done();
        });
    }

    fs::path install;
    RegistryKioskPolicies kiosk_policies;
    SupervisionRecords records;
    testing::FakeClock clock;
    bool update_pending = false;
    std::vector<std::string> lines;
    std::unique_ptr<WatchdogSupervisor> supervisor;
};

TEST_F(WatchdogSupervisorTest, HoldsThePipeAndStartsTheWatchdogWithBothHandles) {
    pass();
    EXPECT_EQ(lines.front(), "watchdog pipe held by the service");
    ASSERT_TRUE(logged(R"(service started watchdog pid=\d+ session=1)")) << lines.back();
    EXPECT_EQ(supervisor->managed().value_or("?"), "OK managed");
    const fs::path args = watchdog().wstring() + L".args";
    ASSERT_TRUE(testing::wait_until([&] { return testing::read_file(args).has_value(); }));
    const std::string command_line = *testing::read_file(args);
    const std::string executable = narrow((*canonicalize_path(install) / L"Kestrivon-Watchdog.exe").wstring());
    EXPECT_TRUE(std::regex_match(command_line, std::regex("\"" + std::regex_replace(executable, std::regex(R"([\\.?])"), R"(\$&)") +
                                                          R"(" --service-pipe=\d+ --service-heartbeat=\d+\n)")))
        << command_line;

    // A beating watchdog is left alone however long it runs.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(unread_beat_waiting()) << "the stand-in stopped beating";
        clock.advance(5s);
        pass();
    }
    EXPECT_EQ(lines.size(), 2u) << lines.back();
}

TEST_F(WatchdogSupervisorTest, ASilentWatchdogIsReplacedAfterTwentySeconds) {
    set_mode("silent");
    pass();
    const auto first = supervisor->child_pid();
    ASSERT_TRUE(first);
    clock.advance(19s);
    pass();
    EXPECT_EQ(supervisor->child_pid(), first);
    clock.advance(1s);
    pass();
    EXPECT_TRUE(logged("watchdog pid=" + std::to_string(*first) + " stopped beating; ending it for a restart"));
    EXPECT_TRUE(process_ended(*first));
    ASSERT_TRUE(supervisor->child_pid());
    EXPECT_NE(supervisor->child_pid(), first) << "replaced in the same pass";
}

TEST_F(WatchdogSupervisorTest, WatchdogsThatDieAtOnceAreStartedWithGrowingPauses) {
    set_mode("exit");
    std::vector<int> start_seconds;
    for (int second = 0; second < 60; ++second) {
        const size_t before = lines.size();
        pass();
        for (size_t i = before; i < lines.size(); ++i) {
            if (lines[i].starts_with("service started watchdog")) start_seconds.push_back(second);
        }
        // Let the stand-in end before the next look.
        if (const auto pid = supervisor->child_pid()) ASSERT_TRUE(process_ended(*pid)) << "stand-in pid=" << *pid << " still runs";
        clock.advance(1s);
    }
    // Each start waits the pause for the quick exits so far: 0, 1, 2, 5, 10, then 30 s.
    EXPECT_EQ(start_seconds, (std::vector<int>{0, 1, 2, 4, 9, 19, 49}));
}

TEST_F(WatchdogSupervisorTest, NoStartWhileAnUpdateIsPendingOrAnExitIsAnnounced) {
    update_pending = true;
    pass();
    EXPECT_FALSE(supervisor->child_pid());
    update_pending = false;
    records.authorized_exit.announce(clock.now());
    pass();
    EXPECT_FALSE(supervisor->child_pid());
    records.authorized_exit.clear();
    pass();
    EXPECT_TRUE(supervisor->child_pid());
}

TEST_F(WatchdogSupervisorTest, StopNeedsAnAnnouncedExit) {
    pass();
    const auto pid = supervisor->child_pid();
    ASSERT_TRUE(pid);
    const Status refused = supervisor->stop_for_authorized_exit([this](std::string_view line) { lines.emplace_back(line); });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "no authorized exit announced");
    records.authorized_exit.announce(clock.now());
    EXPECT_TRUE(supervisor->stop_for_authorized_exit([this](std::string_view line) { lines.emplace_back(line); }));
    EXPECT_EQ(lines.back(), "watchdog pid=" + std::to_string(*pid) + " ended for an authorized exit");
    EXPECT_TRUE(process_ended(*pid));
    pass();
    EXPECT_FALSE(supervisor->child_pid()) << "not restarted while the exit is announced";
}

TEST_F(WatchdogSupervisorTest, APipeNameTakenByALeftoverWatchdogIsFreedOnce) {
    // A standalone watchdog of the installed program already serves the pipe name.
    UniqueFileHandle squatter(CreateNamedPipeW(watchdog_pipe_name, PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                               PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr));
    ASSERT_TRUE(squatter);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION created{};
    ASSERT_TRUE(testing::create_process(watchdog().c_str(), nullptr, FALSE, CREATE_NO_WINDOW, nullptr, &startup, &created));
    const UniqueHandle leftover(created.hProcess);
    const UniqueHandle thread(created.hThread);
    // Found by its image only once it shows one (late on a loaded machine).
    ASSERT_TRUE(testing::wait_until([&] { return process_image_path(created.dwProcessId).has_value(); }));

    pass();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(watchdog pipe unavailable \(CreateNamedPipe failed \(error \d+\)\); ended 1 leftover watchdog\(s\))")))
        << lines[0];
    EXPECT_EQ(WaitForSingleObject(leftover.get(), static_cast<DWORD>(testing::deadline.count())), WAIT_OBJECT_0);
    EXPECT_FALSE(supervisor->managed());
    pass();
    EXPECT_EQ(lines.size(), 1u) << "the clean-up and its line come once";
    squatter.reset();
    pass();
    EXPECT_TRUE(logged("watchdog pipe held by the service"));
}

TEST_F(WatchdogSupervisorTest, KioskOnSetsTheUsersPoliciesAndOffPutsBackAnAdministratorsOwn) {
    const std::string sid = session_user_sid();
    ASSERT_FALSE(sid.empty());
    clear_kiosk_policies(sid);
    // An administrator has set DisableTaskMgr=0 for this user before kiosk mode.
    const RegistryData admin_zero{REG_DWORD, {0, 0, 0, 0}};
    ASSERT_TRUE(RegistryPolicyValue(HKEY_USERS, widen(sid) + L"\\" + widen(user_system_policies), L"DisableTaskMgr").write(admin_zero));

    set_mode("kiosk");
    pass();
    ASSERT_TRUE(supervisor->child_pid());
    ASSERT_TRUE(pass_until([&] { return user_value(sid, user_system_policies, "DisableTaskMgr") == policy_on_data(); }));
    for (const KioskPolicySpec& spec : kiosk_policy_specs) {
        const auto value = spec.hive == PolicyHive::user ? user_value(sid, spec.key, spec.value) : machine_value(spec.key, spec.value);
        EXPECT_EQ(value, policy_on_data()) << spec.value;
    }
    // Under Wine the prefix user's HKCU is HKEY_USERS\<that SID>: the watchdog sees the values.
    EXPECT_EQ(RegistryPolicyValue(HKEY_CURRENT_USER, widen(user_explorer_policies), L"NoClose").read().value_or(std::nullopt),
              policy_on_data());
    EXPECT_TRUE(journal_present(sid));
    EXPECT_TRUE(logged("kiosk policy DisableTaskMgr set for user=" + sid));
    EXPECT_TRUE(logged("kiosk policy HideFastUserSwitching set for user=" + sid));

    set_mode("unkiosk");
    ASSERT_TRUE(pass_until([&] { return user_value(sid, user_system_policies, "DisableTaskMgr") == admin_zero; }));
    for (const KioskPolicySpec& spec : kiosk_policy_specs) {
        if (spec.value == "DisableTaskMgr") continue;
        const auto value = spec.hive == PolicyHive::user ? user_value(sid, spec.key, spec.value) : machine_value(spec.key, spec.value);
        EXPECT_FALSE(value) << spec.value << " was absent before kiosk mode";
    }
    EXPECT_FALSE(journal_present(sid));
    EXPECT_TRUE(logged("kiosk policy DisableTaskMgr restored for user=" + sid));
    clear_kiosk_policies(sid);
}

TEST_F(WatchdogSupervisorTest, AWatchdogKilledInKioskModeIsReplacedInKioskMode) {
    const std::string sid = session_user_sid();
    ASSERT_FALSE(sid.empty());
    clear_kiosk_policies(sid);
    set_mode("kiosk");
    pass();
    const auto first = supervisor->child_pid();
    ASSERT_TRUE(first);
    ASSERT_TRUE(pass_until([&] { return user_value(sid, user_explorer_policies, "NoLogoff") == policy_on_data(); }));
    const fs::path args = watchdog().wstring() + L".args";
    ASSERT_TRUE(DeleteFileW(args.c_str()));

    {
        const UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, *first));
        ASSERT_TRUE(process);
        ASSERT_TRUE(TerminateProcess(process.get(), 9));
        ASSERT_EQ(WaitForSingleObject(process.get(), static_cast<DWORD>(testing::deadline.count())), WAIT_OBJECT_0);
    }
    pass();
    EXPECT_TRUE(logged("watchdog pid=" + std::to_string(*first) + " exited"));
    const auto second = supervisor->child_pid();
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    ASSERT_TRUE(testing::wait_until([&] { return testing::read_file(args).has_value(); }));
    EXPECT_TRUE(testing::read_file(args)->ends_with(" --kiosk-resume\n")) << *testing::read_file(args);
    // The replacement reports kiosk mode on and the values are set again.
    ASSERT_TRUE(pass_until([&] { return user_value(sid, user_explorer_policies, "NoLogoff") == policy_on_data(); }));

    // An authenticated switch-off ends it: the next replacement starts unlocked.
    set_mode("unkiosk");
    ASSERT_TRUE(pass_until([&] { return !user_value(sid, user_explorer_policies, "NoLogoff"); }));
    ASSERT_TRUE(DeleteFileW(args.c_str()));
    supervisor->stop([](std::string_view) {});
    clock.advance(60s);  // past the pause after the last start
    pass();
    ASSERT_TRUE(testing::wait_until([&] { return testing::read_file(args).has_value(); }));
    EXPECT_EQ(testing::read_file(args)->find("--kiosk-resume"), std::string::npos) << *testing::read_file(args);
    clear_kiosk_policies(sid);
}

TEST_F(WatchdogSupervisorTest, AServiceThatStartsAgainPutsTheValuesBackAndResumesKioskMode) {
    const std::string sid = session_user_sid();
    ASSERT_FALSE(sid.empty());
    clear_kiosk_policies(sid);
    set_mode("kiosk");
    pass();
    const auto first = supervisor->child_pid();
    ASSERT_TRUE(first);
    ASSERT_TRUE(pass_until([&] { return user_value(sid, user_system_policies, "DisableLockWorkstation") == policy_on_data(); }));

    // The service crashes: nothing is put back, and its watchdog ends once its beats fail.
    supervisor.reset();
    ASSERT_TRUE(process_ended(*first));
    EXPECT_EQ(user_value(sid, user_system_policies, "DisableLockWorkstation"), policy_on_data());
    const fs::path args = watchdog().wstring() + L".args";
    ASSERT_TRUE(DeleteFileW(args.c_str()));

    supervisor = std::make_unique<WatchdogSupervisor>(WatchdogSupervisorDependencies{
        &records, &clock, [this] { return update_pending; }, [this] { return canonicalize_path(install); }, &kiosk_policies});
    pass();
    EXPECT_TRUE(logged("kiosk policy DisableLockWorkstation restored for user=" + sid));
    ASSERT_TRUE(supervisor->child_pid());
    ASSERT_TRUE(testing::wait_until([&] { return testing::read_file(args).has_value(); }));
    EXPECT_TRUE(testing::read_file(args)->ends_with(" --kiosk-resume\n")) << *testing::read_file(args);
    ASSERT_TRUE(pass_until([&] { return user_value(sid, user_system_policies, "DisableLockWorkstation") == policy_on_data(); }));
    set_mode("unkiosk");
    ASSERT_TRUE(pass_until([&] { return !user_value(sid, user_system_policies, "DisableLockWorkstation"); }));
    clear_kiosk_policies(sid);
}

TEST(KioskPolicyRegistry, AJournalWaitsWhileItsUsersHiveIsNotLoaded) {
    // After a sign-out the hive is unloaded: its values must not be taken for absent.
    const std::string sid = "S-1-5-21-9-9-9-4242";
    const std::wstring journal_key = std::wstring(kiosk_policy_journal_key) + L"\\" + widen(sid);
    ASSERT_TRUE(RegistryPolicyJournal(HKEY_LOCAL_MACHINE, journal_key, L"NoLogoffPrior").save(encode_prior(std::nullopt)));
    RegistryKioskPolicies backend;
    std::vector<std::string> lines;
    KioskPolicyKeeper keeper(backend, [&](std::string_view line) { lines.emplace_back(line); });
    keeper.restore_leftovers();
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Failed to restore the kiosk policy NoLogoff for user=" + sid + ": the user's registry hive is not loaded",
                         "kiosk policies of user=" + sid + ": 1 not restored; trying again later"}));
    EXPECT_TRUE(RegistryPolicyJournal(HKEY_LOCAL_MACHINE, journal_key, L"NoLogoffPrior").load().value_or(std::nullopt));
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, journal_key.c_str()), ERROR_SUCCESS);
}

}  // namespace
}  // namespace kv
