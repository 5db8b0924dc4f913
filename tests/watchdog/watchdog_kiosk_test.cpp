// Kiosk keys, the Task Manager policy, the taskbars, the hook thread and the shutdown blocker
// of the real watchdog under Wine. Keys go in with SendInput; this test's own low-level hook,
// installed before the watchdog's, sees only what the watchdog's hook passes on. Wine never
// sets the Alt flag on injected keys; the watchdog also follows Alt by its own key events,
// which is what these Alt combinations show.
#include <algorithm>
#include <mutex>

#include "accessibility_settings.hpp"
#include "hotkey_lock.hpp"
#include "protected_thread.hpp"
#include "watchdog_fixture.hpp"

#include <aclapi.h>
#include <sddl.h>
#include <tlhelp32.h>

namespace kv::testing {
namespace {

std::mutex seen_lock;
std::vector<std::pair<DWORD, bool>> seen_keys;  // virtual key, down

LRESULT CALLBACK recording_hook(int code, WPARAM message, LPARAM event) {
    if (code >= 0) {
        const auto* key = reinterpret_cast<const KBDLLHOOKSTRUCT*>(event);
        const std::lock_guard lock(seen_lock);
        seen_keys.emplace_back(key->vkCode, message == WM_KEYDOWN || message == WM_SYSKEYDOWN);
    }
    return CallNextHookEx(nullptr, code, message, event);
}

class WatchdogKioskTest : public WatchdogFixture {
protected:
    void SetUp() override {
        WatchdogFixture::SetUp();
        hook_thread = std::thread([this] {
            const HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, recording_hook, nullptr, 0);
            hook_thread_id = GetCurrentThreadId();
            hook_ready = hook != nullptr;
            hook_started = true;
            MSG message;
            while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
            if (hook) UnhookWindowsHookEx(hook);
        });
        ASSERT_TRUE(wait_until([&] { return hook_started.load(); }));
        ASSERT_TRUE(hook_ready.load());
    }
    void TearDown() override {
        PostThreadMessageW(hook_thread_id, WM_QUIT, 0, 0);
        hook_thread.join();
        WatchdogFixture::TearDown();
    }

    // Types the keys (negative: release) and returns what reached this test's hook.
    std::vector<std::pair<DWORD, bool>> type(std::initializer_list<int> keys) {
        {
            const std::lock_guard lock(seen_lock);
            seen_keys.clear();
        }
        const auto send = [](int key) {
            INPUT input{};
            input.type = INPUT_KEYBOARD;
            input.ki.wVk = static_cast<WORD>(key < 0 ? -key : key);
            input.ki.dwFlags = key < 0 ? KEYEVENTF_KEYUP : 0;
            EXPECT_EQ(SendInput(1, &input, sizeof(input)), 1u);
        };
        for (const int key : keys) {
            send(key);
            std::this_thread::sleep_for(30ms);
        }
        // Hooks see keys in the order they were typed: once the sentinel, which the watchdog
        // passes, has come through, every key before it has been swallowed or passed.
        send(sentinel);
        send(-sentinel);
        const bool through = wait_until([] {
            const std::lock_guard lock(seen_lock);
            return std::find(seen_keys.begin(), seen_keys.end(), std::pair<DWORD, bool>{sentinel, false}) != seen_keys.end();
        });
        EXPECT_TRUE(through) << "the sentinel key never reached the test's hook";
        const std::lock_guard lock(seen_lock);
        std::vector<std::pair<DWORD, bool>> typed;
        for (const auto& key : seen_keys) {
            if (key.first != sentinel) typed.push_back(key);
        }
        return typed;
    }
    static constexpr DWORD sentinel = VK_F24;

    std::thread hook_thread;
    std::atomic<DWORD> hook_thread_id{0};
    std::atomic<bool> hook_started{false}, hook_ready{false};
};

using Keys = std::vector<std::pair<DWORD, bool>>;
constexpr int A = 'A';

std::vector<DWORD> threads_of(DWORD pid) {
    std::vector<DWORD> threads;
    const UniqueFileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    THREADENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot.get(), &entry); more; more = Thread32Next(snapshot.get(), &entry)) {
        if (entry.th32OwnerProcessID == pid) threads.push_back(entry.th32ThreadID);
    }
    return threads;
}

std::size_t lines(const RunningWatchdog& watchdog, const std::string& line) { return count_occurrences(watchdog.out(), "[watchdog] " + line + "\n"); }

// Stand-ins for Explorer's taskbars: top-level windows of the two classes, on a thread of this
// test that serves them as Explorer would.
class TaskbarStandIns {
public:
    explicit TaskbarStandIns(std::vector<std::pair<const wchar_t*, bool>> windows) {  // class, visible
        thread_ = std::thread([this, windows] {
            thread_id_ = GetCurrentThreadId();
            for (const wchar_t* name : {primary_taskbar_class, secondary_taskbar_class}) {
                WNDCLASSW window_class{};
                window_class.lpfnWndProc = DefWindowProcW;
                window_class.hInstance = GetModuleHandleW(nullptr);
                window_class.lpszClassName = name;
                RegisterClassW(&window_class);
            }
            for (const auto& [name, visible] : windows) {
                const HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, name, L"", WS_POPUP | (visible ? WS_VISIBLE : 0), 0, 0, 10, 10,
                                                    nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
                windows_.push_back(window);
            }
            ready_ = true;
            MSG message;
            while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
            for (const HWND window : windows_) DestroyWindow(window);
        });
        EXPECT_TRUE(wait_until([&] { return ready_.load(); }));
    }
    ~TaskbarStandIns() {
        PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
        thread_.join();
    }
    HWND operator[](std::size_t index) const { return windows_[index]; }
    bool visible(std::size_t index) const { return IsWindowVisible(windows_[index]) != FALSE; }

private:
    std::thread thread_;
    std::atomic<DWORD> thread_id_{0};
    std::atomic<bool> ready_{false};
    std::vector<HWND> windows_;
};

TEST_F(WatchdogKioskTest, KioskModeSwallowsEscapeKeysAndBlocksShutdownUntilTheTokenLiftsIt) {
    RunningWatchdog& watchdog = start();
    ASSERT_TRUE(watchdog.says("Shutdown blocker window created"));
    ASSERT_NE(watchdog.blocker(), nullptr);
    EXPECT_EQ(watchdog.send_to_blocker(WM_QUERYENDSESSION), 1);
    EXPECT_TRUE(watchdog.says("Allowed WM_QUERYENDSESSION"));
    // Without kiosk mode every key passes.
    EXPECT_EQ(type({VK_LWIN, -VK_LWIN}), (Keys{{VK_LWIN, true}, {VK_LWIN, false}}));

    EXPECT_NE(run_peer({L"connect", L"expect-line", L"send KIOSK_ON\\n", L"sleep 200"}).find("line WATCHDOG_READY"), std::string::npos);
    ASSERT_TRUE(watchdog.says("Keyboard hook installed (dedicated message-loop thread)")) << watchdog.out() << watchdog.err();
    ASSERT_TRUE(watchdog.says("Kiosk shutdown block ENABLED"));
    EXPECT_EQ(task_manager_policy(), 1u);

    EXPECT_EQ(type({A, -A}), (Keys{{A, true}, {A, false}}));
    EXPECT_EQ(type({VK_LWIN, -VK_LWIN, VK_RWIN, -VK_RWIN}), Keys{});
    // Ctrl+Esc: only the Esc press is swallowed.
    EXPECT_EQ(type({VK_LCONTROL, VK_ESCAPE, -VK_ESCAPE, -VK_LCONTROL}),
              (Keys{{VK_LCONTROL, true}, {VK_ESCAPE, false}, {VK_LCONTROL, false}}));
    EXPECT_EQ(type({VK_LCONTROL, VK_LSHIFT, VK_ESCAPE, -VK_ESCAPE, -VK_LSHIFT, -VK_LCONTROL}),
              (Keys{{VK_LCONTROL, true}, {VK_LSHIFT, true}, {VK_ESCAPE, false}, {VK_LSHIFT, false}, {VK_LCONTROL, false}}));
    EXPECT_EQ(type({VK_ESCAPE, -VK_ESCAPE}), (Keys{{VK_ESCAPE, true}, {VK_ESCAPE, false}}));

    // Alt combinations, Alt followed by its own key events, and the keys that launch programs.
    const Keys alt_only{{VK_LMENU, true}, {VK_LMENU, false}};
    EXPECT_EQ(type({VK_LMENU, VK_TAB, -VK_TAB, -VK_LMENU}), alt_only);
    EXPECT_EQ(type({VK_LMENU, VK_ESCAPE, -VK_ESCAPE, -VK_LMENU}), alt_only);
    EXPECT_EQ(type({VK_LMENU, VK_F4, -VK_F4, -VK_LMENU}), alt_only);
    EXPECT_EQ(type({VK_LMENU, VK_SPACE, -VK_SPACE, -VK_LMENU}), alt_only);
    EXPECT_EQ(type({VK_SPACE, -VK_SPACE}), (Keys{{VK_SPACE, true}, {VK_SPACE, false}})) << "Space without Alt passes";
    EXPECT_EQ(type({VK_LAUNCH_APP1, -VK_LAUNCH_APP1, VK_LAUNCH_MAIL, -VK_LAUNCH_MAIL, VK_BROWSER_HOME, -VK_BROWSER_HOME}), Keys{});

    // Windows asks to end the session: refused while kiosk mode is on.
    EXPECT_EQ(watchdog.send_to_blocker(WM_QUERYENDSESSION), 0);
    EXPECT_TRUE(watchdog.says("Blocked WM_QUERYENDSESSION (shutdown protection active)"));
    // The customer cancels the end (WM_ENDSESSION FALSE), or a program sends the message while
    // Windows is not shutting down (TRUE; Wine never reports a shutdown in progress): the
    // lock-down stays whole.
    for (const WPARAM ending : {FALSE, TRUE}) {
        EXPECT_EQ(watchdog.send_to_blocker(WM_ENDSESSION, ending), 0);
        EXPECT_EQ(lines(watchdog, "Session goes on after WM_ENDSESSION; lock-down kept"), ending == FALSE ? 1u : 2u) << watchdog.out();
        EXPECT_EQ(task_manager_policy(), 1u);
        EXPECT_EQ(type({VK_LWIN, -VK_LWIN}), Keys{});
        EXPECT_EQ(type({VK_LMENU, VK_TAB, -VK_TAB, -VK_LMENU}), alt_only);
    }
    EXPECT_EQ(watchdog.send_to_blocker(WM_QUERYENDSESSION), 0);

    // Any program may post WM_QUIT to the hook thread: it keeps pumping and the keys stay caught.
    for (const DWORD thread : threads_of(watchdog.pid)) PostThreadMessageW(thread, WM_QUIT, 0, 0);
    EXPECT_TRUE(watchdog.complains("Ignored a WM_QUIT the watchdog did not send to its keyboard hook")) << watchdog.err();
    EXPECT_EQ(type({VK_LWIN, -VK_LWIN, VK_LAUNCH_APP1, -VK_LAUNCH_APP1}), Keys{});
    EXPECT_EQ(watchdog.out().find("Keyboard hook removed"), std::string::npos);
    EXPECT_EQ(watchdog.out().find("Kiosk mode DEACTIVATED"), std::string::npos);
    EXPECT_TRUE(watchdog.running());

    // Only the token lifts it.
    (void)run_peer({L"connect", L"expect-line", L"auth", L"send KIOSK_OFF\\n", L"sleep 200"});
    ASSERT_TRUE(watchdog.says("Kiosk mode DEACTIVATED"));
    EXPECT_FALSE(task_manager_policy());
    EXPECT_EQ(type({VK_LWIN, -VK_LWIN}), (Keys{{VK_LWIN, true}, {VK_LWIN, false}}));

    // The lighter guard, on the hook thread that kept running: Windows keys and Ctrl+Esc, but
    // Ctrl+Shift+Esc passes.
    EXPECT_NE(run_peer({L"connect", L"expect-line", L"send WIN_KEY_GUARD_ON\\n", L"sleep 200"}).find("line WATCHDOG_READY"),
              std::string::npos);
    ASSERT_TRUE(watchdog.says("Windows key guard ON")) << watchdog.out();
    EXPECT_EQ(type({VK_LWIN, -VK_LWIN}), Keys{});
    EXPECT_EQ(type({VK_LCONTROL, VK_ESCAPE, -VK_ESCAPE, -VK_LCONTROL}),
              (Keys{{VK_LCONTROL, true}, {VK_ESCAPE, false}, {VK_LCONTROL, false}}));
    EXPECT_EQ(type({VK_LCONTROL, VK_LSHIFT, VK_ESCAPE, -VK_ESCAPE, -VK_LSHIFT, -VK_LCONTROL}),
              (Keys{{VK_LCONTROL, true}, {VK_LSHIFT, true}, {VK_ESCAPE, true}, {VK_ESCAPE, false}, {VK_LSHIFT, false}, {VK_LCONTROL, false}}));
    EXPECT_EQ(type({A, -A}), (Keys{{A, true}, {A, false}}));

    const std::string peer = run_peer({L"connect", L"expect-line", L"auth", L"send WIN_KEY_GUARD_OFF\\nADMIN_EXIT\\n", L"read-to-end"});
    EXPECT_NE(peer.find("rest EXIT_ACK\\n\neof"), std::string::npos) << peer;
    EXPECT_EQ(watchdog.exit_code(), 0u);
    EXPECT_TRUE(watchdog.says("Windows key guard OFF"));
}

TEST_F(WatchdogKioskTest, KioskOffNeedsTheTokenAndLeavesNoPolicyBehind) {
    RunningWatchdog& watchdog = start();
    ASSERT_TRUE(watchdog.says("Shutdown blocker window created"));
    (void)run_peer({L"connect", L"expect-line", L"send KIOSK_ON\\nKIOSK_ON\\nSHUTDOWN_GUARD_ON\\nKIOSK_OFF\\n", L"sleep 300"});
    ASSERT_TRUE(watchdog.complains("Rejected unauthenticated command: KioskOff"));
    EXPECT_EQ(task_manager_policy(), 1u);
    // Twice on, one hook thread.
    const std::string out = watchdog.out();
    EXPECT_EQ(out.find("Keyboard hook installed"), out.rfind("Keyboard hook installed")) << out;

    (void)run_peer({L"connect", L"expect-line", L"auth", L"send KIOSK_OFF\\n", L"sleep 300"});
    ASSERT_TRUE(watchdog.says("Kiosk shutdown block DISABLED"));
    EXPECT_FALSE(task_manager_policy());
    // The explicit guard still refuses the end of the session until it is lifted.
    EXPECT_EQ(watchdog.send_to_blocker(WM_QUERYENDSESSION), 0);
    (void)run_peer({L"connect", L"expect-line", L"auth", L"send SHUTDOWN_GUARD_OFF\\n", L"sleep 300"});
    ASSERT_TRUE(watchdog.says("Shutdown guard DISABLED"));
    EXPECT_EQ(watchdog.send_to_blocker(WM_QUERYENDSESSION), 1);
    EXPECT_EQ(type({VK_LWIN, -VK_LWIN}), (Keys{{VK_LWIN, true}, {VK_LWIN, false}}));
}

TEST_F(WatchdogKioskTest, KioskOffPutsBackExactlyThePolicyThatWasThere) {
    RunningWatchdog& watchdog = start();
    ASSERT_TRUE(watchdog.says("Shutdown blocker window created"));
    struct Case {
        const char* name;
        std::optional<std::pair<DWORD, std::vector<BYTE>>> prior;
        const char* off_line;
    };
    const Case cases[] = {
        {"an administrator's DisableTaskMgr=1 stays", std::pair<DWORD, std::vector<BYTE>>{REG_DWORD, {1, 0, 0, 0}},
         "Task Manager stays disabled by an earlier policy"},
        {"an administrator's DisableTaskMgr=0 comes back", std::pair<DWORD, std::vector<BYTE>>{REG_DWORD, {0, 0, 0, 0}},
         "Task Manager enabled"},
        {"a value of another type comes back", std::pair<DWORD, std::vector<BYTE>>{REG_BINARY, {7, 8, 9}}, "Task Manager enabled"},
        {"no value: none afterwards", std::nullopt, "Task Manager enabled"},
    };
    std::size_t round = 0;
    for (const auto& c : cases) {
        ++round;
        set_task_manager_policy_absent();
        if (c.prior) set_task_manager_policy_data(c.prior->first, c.prior->second);
        (void)run_peer({L"connect", L"expect-line", L"send KIOSK_ON\\n", L"sleep 200"});
        ASSERT_TRUE(wait_until([&] { return lines(watchdog, "Kiosk mode ACTIVATED") == round; })) << c.name << watchdog.out();
        EXPECT_EQ(task_manager_policy(), 1u) << c.name;
        // The prior state is on disk while kiosk mode holds the value (a crash loses nothing).
        const bool already_ours = c.prior && c.prior->first == REG_DWORD && c.prior->second == std::vector<BYTE>{1, 0, 0, 0};
        EXPECT_EQ(task_manager_journal_present(), !already_ours) << c.name;

        (void)run_peer({L"connect", L"expect-line", L"auth", L"send KIOSK_OFF\\n", L"sleep 200"});
        ASSERT_TRUE(wait_until([&] { return lines(watchdog, "Kiosk mode DEACTIVATED") == round; })) << c.name << watchdog.out();
        EXPECT_EQ(task_manager_policy_data(), c.prior) << c.name;
        EXPECT_FALSE(task_manager_journal_present()) << c.name;
        EXPECT_NE(watchdog.out().find("[watchdog] " + std::string(c.off_line) + "\n"), std::string::npos) << c.name;
    }
    EXPECT_EQ(watchdog.err(), "") << watchdog.err();
}

TEST_F(WatchdogKioskTest, EveryTaskbarIsHiddenWhileKioskModeIsOnAndOnlyTheVisibleOnesComeBack) {
    // A primary taskbar, two visible secondary ones (more monitors) and one already hidden.
    TaskbarStandIns taskbars({{primary_taskbar_class, true}, {secondary_taskbar_class, true}, {secondary_taskbar_class, true},
                              {secondary_taskbar_class, false}});
    RunningWatchdog& watchdog = start();
    ASSERT_TRUE(watchdog.says("Shutdown blocker window created"));
    (void)run_peer({L"connect", L"expect-line", L"send KIOSK_ON\\n", L"sleep 200"});
    ASSERT_TRUE(watchdog.says("Kiosk mode ACTIVATED"));
    EXPECT_TRUE(watchdog.says("Taskbar hidden"));
    EXPECT_TRUE(wait_until([&] { return !taskbars.visible(0) && !taskbars.visible(1) && !taskbars.visible(2); }));

    // Someone shows one again: the main loop hides it again.
    ShowWindow(taskbars[1], SW_SHOWNA);
    EXPECT_TRUE(watchdog.says("Taskbar hidden again"));
    EXPECT_TRUE(wait_until([&] { return !taskbars.visible(1); }));
    // Explorer announces a new taskbar (after a restart): hidden at once.
    ShowWindow(taskbars[2], SW_SHOWNA);
    DWORD_PTR answer = 0;
    EXPECT_TRUE(SendMessageTimeoutW(watchdog.blocker(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0, SMTO_BLOCK, 5000, &answer));
    EXPECT_TRUE(wait_until([&] { return !taskbars.visible(2); }));

    (void)run_peer({L"connect", L"expect-line", L"auth", L"send KIOSK_OFF\\n", L"sleep 200"});
    ASSERT_TRUE(watchdog.says("Kiosk mode DEACTIVATED"));
    EXPECT_TRUE(watchdog.says("Taskbar shown"));
    EXPECT_TRUE(wait_until([&] { return taskbars.visible(0) && taskbars.visible(1) && taskbars.visible(2); }));
    EXPECT_FALSE(taskbars.visible(3)) << "a taskbar that was hidden before stays hidden";
}

TEST_F(WatchdogKioskTest, TheSignedInAccountCannotSuspendOrEndAnyWatchdogThread) {
    RunningWatchdog& watchdog = start();
    ASSERT_TRUE(watchdog.says("Shutdown blocker window created"));
    (void)run_peer({L"connect", L"expect-line", L"send KIOSK_ON\\n", L"sleep 200"});
    ASSERT_TRUE(watchdog.says("Kiosk mode ACTIVATED"));
    const std::vector<DWORD> threads = threads_of(watchdog.pid);
    ASSERT_GE(threads.size(), 4u) << "main, monitor, pipe and hook threads";
    const auto expected = current_thread_sddl();  // this test runs as the watchdog's account
    ASSERT_TRUE(expected) << expected.error();
    for (const DWORD thread : threads) {
        // This test runs as the same account as the watchdog: the customer's position.
        for (const DWORD right : {DWORD{THREAD_SUSPEND_RESUME}, DWORD{THREAD_TERMINATE}, DWORD{THREAD_SET_CONTEXT},
                                  DWORD{THREAD_SET_INFORMATION}}) {
            const UniqueHandle opened(OpenThread(right, FALSE, thread));
            EXPECT_FALSE(opened) << "thread " << thread << " right " << right;
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << "thread " << thread << " right " << right;
        }
        EXPECT_TRUE(UniqueHandle(OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, thread))) << "queries stay allowed, thread " << thread;
        // WRITE_DAC: Windows grants it to the owner unless an OWNER RIGHTS entry says otherwise,
        // and Wine does not apply that rule, so the descriptor itself is compared.
        const UniqueHandle readable(OpenThread(READ_CONTROL, FALSE, thread));
        ASSERT_TRUE(readable) << GetLastError();
        UniqueLocalMemory descriptor;
        ASSERT_EQ(GetSecurityInfo(readable.get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr,
                                  reinterpret_cast<PSECURITY_DESCRIPTOR*>(descriptor.put())),
                  static_cast<DWORD>(ERROR_SUCCESS));
        wchar_t* text = nullptr;
        ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor.get(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                                         &text, nullptr));
        const UniqueLocalMemory owned(text);
        EXPECT_EQ(narrow(text), narrow(*expected)) << "thread " << thread;
    }
    EXPECT_EQ(watchdog.err(), "") << watchdog.err();
}

// Over the real SystemParametersInfo, told that every hotkey is active: Wine refuses the write
// (ERROR_INVALID_SPI_VALUE), as a locked-down Windows might. The failure is logged with the
// system's text and nothing stays changed.
struct ClaimsActiveHotkeys final : AccessibilityFeatures {
    SystemAccessibilityFeatures real;
    std::vector<std::string> calls;
    Result<std::uint32_t> save(AccessibilityFeature feature) override {
        calls.push_back("save " + std::string(feature_name(feature)));
        const auto flags = real.save(feature);
        if (!flags) return flags;
        return *flags | hotkey_active_flag;
    }
    Status apply(AccessibilityFeature feature, std::uint32_t flags) override {
        calls.push_back("apply " + std::string(feature_name(feature)));
        return real.apply(feature, flags);
    }
};

TEST(AccessibilityShortcuts, ARefusedWriteIsLoggedAndLeavesNothingHalfDone) {
    STICKYKEYS before{sizeof(STICKYKEYS), 0};
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETSTICKYKEYS, sizeof(before), &before, 0));
    ClaimsActiveHotkeys features;
    std::string out, err;
    HotkeyLock lock(features, [&](LogStream s, std::string_view line) { (s == LogStream::out ? out : err) += std::string(line) + "\n"; });
    EXPECT_FALSE(lock.lock());
    EXPECT_FALSE(lock.locked());
    EXPECT_EQ(features.calls, (std::vector<std::string>{"save Sticky Keys", "apply Sticky Keys"}));
    EXPECT_NE(err.find("Cannot turn off the Sticky Keys shortcut: "), std::string::npos) << err;
    EXPECT_NE(err.find("(os error 1439)"), std::string::npos) << err;
    EXPECT_EQ(out, "");
    STICKYKEYS after{sizeof(STICKYKEYS), 0};
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETSTICKYKEYS, sizeof(after), &after, 0));
    EXPECT_EQ(after.dwFlags, before.dwFlags);
    // The real features as they are (no hotkey active under Wine): nothing to write, success.
    SystemAccessibilityFeatures plain;
    HotkeyLock plain_lock(plain, [&](LogStream s, std::string_view line) { (s == LogStream::out ? out : err) += std::string(line) + "\n"; });
    EXPECT_TRUE(plain_lock.lock());
    EXPECT_NE(out.find("Accessibility shortcuts disabled\n"), std::string::npos);
    plain_lock.unlock();
}

}  // namespace
}  // namespace kv::testing
