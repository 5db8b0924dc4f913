#include "kiosk_policy_keeper.hpp"

namespace kv {

PolicyWording service_policy_wording(std::string_view value, std::string_view sid) {
    const std::string name = "kiosk policy " + std::string(value);
    const std::string user = " for user=" + std::string(sid);
    return {name + user, name + " set" + user, name + " restored" + user, name + " not set" + user,
            name + " stays set by an earlier policy" + user};
}

std::string format_locked_logon(const KioskUser& user) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (int shift = 60; shift >= 0; shift -= 4) hex.push_back(digits[(user.logon_id >> shift) & 0xF]);
    return user.sid + ":" + hex;
}

std::optional<KioskUser> parse_locked_logon(std::string_view text) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || text.size() - colon - 1 != 16) return std::nullopt;
    const std::string_view sid = text.substr(0, colon);
    if (sid.size() < 3 || sid.size() > 184 || !sid.starts_with("S-")) return std::nullopt;
    for (const char c : sid.substr(2)) {
        if ((c < '0' || c > '9') && c != '-') return std::nullopt;
    }
    KioskUser user;
    user.sid = std::string(sid);
    for (const char c : text.substr(colon + 1)) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (digit < 0) return std::nullopt;
        user.logon_id = (user.logon_id << 4) | static_cast<std::uint64_t>(digit);
    }
    return user;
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

void KioskPolicyKeeper::set_locked(const std::optional<KioskUser>& user) {
    if (locked_ == user) return;
    locked_ = user;
    const std::optional<std::string> text = user ? std::optional<std::string>(format_locked_logon(*user)) : std::nullopt;
    if (const Status saved = backend_.save_locked_logon(text); !saved) log_("kiosk logon record not saved: " + saved.error());
}

void KioskPolicyKeeper::recover() {
    if (const auto stored = backend_.load_locked_logon(); !stored) {
        log_("kiosk logon record unreadable: " + stored.error());
    } else if (*stored) {
        locked_ = parse_locked_logon(**stored);
        if (!locked_) log_("kiosk logon record ignored: " + **stored);
    }
    restore_leftovers();
}

void KioskPolicyKeeper::kiosk_reported(const KioskUser& user, bool on) {
    if (!on) {
        // Only an authenticated KIOSK_OFF reaches a running watchdog's "off".
        set_locked(std::nullopt);
        if (applied_) {
            const std::string sid = applied_->sid;
            applied_.reset();
            restore_user(sid);
        }
        return;
    }
    if (applied_ && applied_->sid != user.sid) watchdog_gone();
    set_locked(user);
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
    set_locked(std::nullopt);
    return false;
}

}  // namespace kv
