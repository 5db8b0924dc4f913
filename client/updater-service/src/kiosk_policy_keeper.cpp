#include "kiosk_policy_keeper.hpp"

namespace kv {

PolicyWording service_policy_wording(std::string_view value, std::string_view sid) {
    const std::string name = "kiosk policy " + std::string(value);
    const std::string user = " for user=" + std::string(sid);
    return {name + user, name + " set" + user, name + " restored" + user, name + " not set" + user,
            name + " stays set by an earlier policy" + user};
}

KioskPolicyKeeper::KioskPolicyKeeper(KioskPolicyBackend& backend, LogSink log) : backend_(backend), log_(std::move(log)) {}

void KioskPolicyKeeper::restore_user(const std::string& sid) {
    KioskPolicySet policies = backend_.policies_for(sid, [this](LogStream, std::string_view line) { log_(line); });
    const std::size_t left = policies.restore();
    if (left > 0) {
        log_("kiosk policies of user=" + sid + ": " + std::to_string(left) + " not restored; trying again later");
        return;
    }
    if (const Status forgotten = backend_.forget(sid); !forgotten) log_("kiosk policy journal of user=" + sid + " kept: " + forgotten.error());
}

void KioskPolicyKeeper::kiosk_reported(const KioskUser& user, bool on) {
    if (!on) {
        // Only an authenticated KIOSK_OFF reaches a running watchdog's "off".
        locked_.reset();
        if (applied_) {
            const std::string sid = applied_->sid;
            applied_.reset();
            restore_user(sid);
        }
        return;
    }
    if (applied_ && applied_->sid != user.sid) watchdog_gone();
    locked_ = user;
    applied_ = user;
    KioskPolicySet policies = backend_.policies_for(user.sid, [this](LogStream, std::string_view line) { log_(line); });
    if (const std::size_t failed = policies.apply(); failed > 0) {
        log_("kiosk policies of user=" + user.sid + ": " + std::to_string(failed) + " of " + std::to_string(policies.size()) + " not set");
    }
}

void KioskPolicyKeeper::watchdog_gone() {
    if (!applied_) return;
    const std::string sid = applied_->sid;
    applied_.reset();
    restore_user(sid);
}

void KioskPolicyKeeper::restore_leftovers() {
    const auto users = backend_.journaled_users();
    if (!users) {
        log_("kiosk policy journals unreadable: " + users.error());
        return;
    }
    for (const std::string& sid : *users) {
        if (applied_ && applied_->sid == sid) continue;
        restore_user(sid);
    }
}

bool KioskPolicyKeeper::resume_for(const KioskUser& user) {
    if (!locked_) return false;
    if (*locked_ == user) return true;
    locked_.reset();
    return false;
}

}  // namespace kv
