#pragma once
// The service's side of kiosk mode's policies: while the watchdog it started reports kiosk
// mode on, the policy values are set in that user's hive (and the machine's), each with its
// prior state journaled in an admin-only place; they are put back when kiosk mode ends, when
// the watchdog ends or is replaced, and at the service's start after a crash. It also
// remembers that kiosk mode was on in a logon session, so a replacement watchdog in the same
// logon session starts locked down. Pure: the registry sits behind the backend.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "log_sink.hpp"
#include "policy_journal.hpp"
#include "result.hpp"

namespace kv {

// The user a watchdog runs for: the account's SID and the logon session's id.
struct KioskUser {
    std::string sid;
    std::uint64_t logon_id = 0;

    bool operator==(const KioskUser&) const = default;
};

class KioskPolicyBackend {
public:
    virtual ~KioskPolicyBackend() = default;
    // The kiosk values for this user, with their journal entries, logging through `log`.
    virtual KioskPolicySet policies_for(const std::string& sid, const StreamLog& log) = 0;
    // Users with journal entries left (by this run or one before a crash).
    virtual Result<std::vector<std::string>> journaled_users() = 0;
    // Drops a user's empty journal place.
    virtual Status forget(const std::string& sid) = 0;
    // The logon session whose kiosk mode is on, kept so that a service that starts again after
    // a crash still knows it (as text, see format_locked_logon).
    virtual Result<std::optional<std::string>> load_locked_logon() = 0;
    virtual Status save_locked_logon(const std::optional<std::string>& text) = 0;
};

// "{sid}:{logon id in hex}"; parsing refuses anything else.
std::string format_locked_logon(const KioskUser& user);
std::optional<KioskUser> parse_locked_logon(std::string_view text);

// The lines one value is logged with in the service log.
PolicyWording service_policy_wording(std::string_view value, std::string_view sid);

// Not thread-safe: the watchdog supervisor calls it under its lock.
class KioskPolicyKeeper {
public:
    KioskPolicyKeeper(KioskPolicyBackend& backend, LogSink log);

    // The running watchdog said kiosk mode is on (again) or off.
    void kiosk_reported(const KioskUser& user, bool on);
    // The watchdog has ended or is being replaced: its user's values go back.
    void watchdog_gone();
    // Puts back whatever any user's journal still holds; once at start (a crash may have left
    // values set) and before each watchdog start (a logon that ended left them).
    void restore_leftovers();
    // At the service's start: reads back which logon session had kiosk mode on, then puts back
    // every journaled value (the next watchdog of that logon session sets them again).
    void recover();
    // Whether a watchdog started now for `user` starts in kiosk mode: only in the logon session
    // whose watchdog had kiosk mode on when it ended. Another logon forgets that for good.
    bool resume_for(const KioskUser& user);

private:
    void restore_user(const std::string& sid);
    void set_locked(const std::optional<KioskUser>& user);

    KioskPolicyBackend& backend_;
    LogSink log_;
    std::optional<KioskUser> applied_;  // whose values are set now
    std::optional<KioskUser> locked_;   // the logon session whose kiosk mode is on
};

}  // namespace kv
