#include "kiosk_policy_keeper.hpp"

#include <gtest/gtest.h>

#include <map>

namespace kv {
namespace {

// A registry in memory: "{sid}\{value}" (or "machine\{value}") for the values, "{sid}\{value}"
// in `journals` for the journal entries.
struct FakeRegistry {
    std::map<std::string, RegistryData> values;
    std::map<std::string, std::vector<std::uint8_t>> journals;
    bool fail_writes = false;
};

struct MappedValue final : PolicyValueStore {
    FakeRegistry& registry;
    std::string name;
    MappedValue(FakeRegistry& r, std::string n) : registry(r), name(std::move(n)) {}
    Result<std::optional<RegistryData>> read() override {
        const auto at = registry.values.find(name);
        if (at == registry.values.end()) return std::optional<RegistryData>{};
        return std::optional<RegistryData>{at->second};
    }
    Status write(const RegistryData& data) override {
        if (registry.fail_writes) return fail("Access is denied. (os error 5)");
        registry.values[name] = data;
        return ok();
    }
    Status remove() override {
        if (registry.fail_writes) return fail("Access is denied. (os error 5)");
        registry.values.erase(name);
        return ok();
    }
};

struct MappedJournal final : PolicyJournalStore {
    FakeRegistry& registry;
    std::string name;
    MappedJournal(FakeRegistry& r, std::string n) : registry(r), name(std::move(n)) {}
    Result<std::optional<std::vector<std::uint8_t>>> load() override {
        const auto at = registry.journals.find(name);
        if (at == registry.journals.end()) return std::optional<std::vector<std::uint8_t>>{};
        return std::optional<std::vector<std::uint8_t>>{at->second};
    }
    Status save(const std::vector<std::uint8_t>& bytes) override {
        registry.journals[name] = bytes;
        return ok();
    }
    Status clear() override {
        registry.journals.erase(name);
        return ok();
    }
};

struct FakeBackend final : KioskPolicyBackend {
    FakeRegistry registry;
    KioskPolicySet policies_for(const std::string& sid, const StreamLog& log) override {
        KioskPolicySet set;
        for (const auto& spec : kiosk_policy_specs) {
            const std::string value(spec.value);
            const std::string where = (spec.hive == PolicyHive::user ? sid : std::string("machine")) + "\\" + value;
            set.add(std::make_unique<MappedValue>(registry, where), std::make_unique<MappedJournal>(registry, sid + "\\" + value),
                    policy_on_data(), service_policy_wording(value, sid), log, [] {});
        }
        return set;
    }
    Result<std::vector<std::string>> journaled_users() override {
        std::vector<std::string> users;
        for (const auto& [name, bytes] : registry.journals) {
            const std::string sid = name.substr(0, name.find('\\'));
            if (users.empty() || users.back() != sid) users.push_back(sid);
        }
        return users;
    }
    Status forget(const std::string&) override { return ok(); }
    std::optional<std::string> locked_logon;
    Result<std::optional<std::string>> load_locked_logon() override { return locked_logon; }
    Status save_locked_logon(const std::optional<std::string>& text) override {
        locked_logon = text;
        return ok();
    }
};

const KioskUser alice{"S-1-5-21-1-2-3-1001", 0x1111};
const KioskUser alice_later{"S-1-5-21-1-2-3-1001", 0x2222};
const KioskUser bob{"S-1-5-21-1-2-3-1002", 0x3333};
const RegistryData one = policy_on_data();
const RegistryData admin_seven{registry_dword_type, {7, 0, 0, 0}};

struct KeeperHarness {
    FakeBackend backend;
    std::vector<std::string> lines;
    KioskPolicyKeeper keeper{backend, [this](std::string_view line) { lines.emplace_back(line); }};
    std::size_t set_for(const std::string& sid) const {
        std::size_t set = 0;
        for (const auto& spec : kiosk_policy_specs) {
            const std::string where = (spec.hive == PolicyHive::user ? sid : std::string("machine")) + "\\" + std::string(spec.value);
            const auto at = backend.registry.values.find(where);
            set += at != backend.registry.values.end() && at->second == one ? 1 : 0;
        }
        return set;
    }
};

TEST(KioskPolicyKeeper, KioskOnSetsEveryValueAndOffPutsBackAnAdministratorsOwn) {
    KeeperHarness h;
    h.backend.registry.values[alice.sid + "\\DisableTaskMgr"] = admin_seven;
    h.keeper.kiosk_reported(alice, true);
    EXPECT_EQ(h.set_for(alice.sid), std::size(kiosk_policy_specs));
    EXPECT_EQ(h.backend.registry.journals.size(), std::size(kiosk_policy_specs));
    EXPECT_EQ(h.lines.front(), "kiosk policy DisableTaskMgr set for user=" + alice.sid);
    h.keeper.kiosk_reported(alice, false);
    EXPECT_EQ(h.backend.registry.values, (std::map<std::string, RegistryData>{{alice.sid + "\\DisableTaskMgr", admin_seven}}));
    EXPECT_TRUE(h.backend.registry.journals.empty());
    EXPECT_FALSE(h.keeper.resume_for(alice)) << "switched off with the client's token";
}

TEST(KioskPolicyKeeper, AWatchdogThatEndsGivesTheValuesBackAndItsLogonResumes) {
    struct Case {
        const char* name;
        KioskUser next;
        bool resumes;
    };
    const Case cases[] = {
        {"same logon session", alice, true},
        {"same account, a new logon", alice_later, false},
        {"another account", bob, false},
    };
    for (const auto& c : cases) {
        KeeperHarness h;
        h.keeper.kiosk_reported(alice, true);
        h.keeper.watchdog_gone();
        EXPECT_EQ(h.set_for(alice.sid), 0u) << c.name;
        EXPECT_TRUE(h.backend.registry.journals.empty()) << c.name;
        EXPECT_EQ(h.keeper.resume_for(c.next), c.resumes) << c.name;
        // A new logon forgets the old one for good.
        EXPECT_EQ(h.keeper.resume_for(alice), c.resumes) << c.name;
    }
}

TEST(KioskPolicyKeeper, LeftoversOfACrashAreRestoredForEveryUser) {
    KeeperHarness h;
    // A run before a crash set alice's values over an administrator's 7 and an absent value.
    h.backend.registry.values[alice.sid + "\\DisableTaskMgr"] = one;
    h.backend.registry.values[alice.sid + "\\NoClose"] = one;
    h.backend.registry.journals[alice.sid + "\\DisableTaskMgr"] = encode_prior(admin_seven);
    h.backend.registry.journals[alice.sid + "\\NoClose"] = encode_prior(std::nullopt);
    // Bob's NoLogoff was his administrator's own 1 all along: no journal, it stays.
    h.backend.registry.values[bob.sid + "\\NoLogoff"] = one;
    h.keeper.restore_leftovers();
    EXPECT_EQ(h.backend.registry.values,
              (std::map<std::string, RegistryData>{{alice.sid + "\\DisableTaskMgr", admin_seven}, {bob.sid + "\\NoLogoff", one}}));
    EXPECT_TRUE(h.backend.registry.journals.empty());
    EXPECT_FALSE(h.keeper.resume_for(alice)) << "a service that started again knows of no kiosk mode";
}

TEST(KioskPolicyKeeper, AFailedWriteIsLoggedAsAFailureAndRestoredLater) {
    KeeperHarness h;
    h.backend.registry.fail_writes = true;
    h.keeper.kiosk_reported(alice, true);
    EXPECT_EQ(h.set_for(alice.sid), 0u);
    for (const auto& line : h.lines) {
        EXPECT_FALSE(line.ends_with(" set for user=" + alice.sid) && line.find(" not set ") == std::string::npos) << line;
    }
    EXPECT_EQ(h.lines.front(), "kiosk policy DisableTaskMgr not set for user=" + alice.sid + ": Access is denied. (os error 5)");
    EXPECT_EQ(h.lines.back(), "kiosk policies of user=" + alice.sid + ": 6 of 6 not set");
    h.backend.registry.fail_writes = false;
    h.keeper.kiosk_reported(alice, true);
    EXPECT_EQ(h.set_for(alice.sid), 6u);
    h.backend.registry.fail_writes = true;
    h.keeper.watchdog_gone();
    EXPECT_EQ(h.lines.back(), "kiosk policies of user=" + alice.sid + ": 6 not restored; trying again later");
    h.backend.registry.fail_writes = false;
    h.keeper.restore_leftovers();
    EXPECT_EQ(h.set_for(alice.sid), 0u);
    EXPECT_TRUE(h.backend.registry.journals.empty());
}

TEST(KioskPolicyKeeper, TheLockedLogonOutlivesACrashOfTheService) {
    KeeperHarness before;
    before.keeper.kiosk_reported(alice, true);
    EXPECT_EQ(before.backend.locked_logon, "S-1-5-21-1-2-3-1001:0000000000001111");

    // The service starts again: the values go back, and alice's logon session resumes kiosk mode.
    KeeperHarness after;
    after.backend.registry = before.backend.registry;
    after.backend.locked_logon = before.backend.locked_logon;
    after.keeper.recover();
    EXPECT_EQ(after.set_for(alice.sid), 0u);
    EXPECT_TRUE(after.backend.registry.journals.empty());
    EXPECT_TRUE(after.keeper.resume_for(alice));
    after.keeper.kiosk_reported(alice, false);
    EXPECT_FALSE(after.backend.locked_logon) << "an authenticated off forgets it";

    KeeperHarness damaged;
    damaged.backend.locked_logon = "S-1-5-21-1:zz";
    damaged.keeper.recover();
    EXPECT_EQ(damaged.lines, std::vector<std::string>{"kiosk logon record ignored: S-1-5-21-1:zz"});
    EXPECT_FALSE(damaged.keeper.resume_for(alice));
}

TEST(KioskPolicyKeeper, LockedLogonText) {
    EXPECT_EQ(format_locked_logon({"S-1-5-21-0-0-0-1000", 0xFEDCBA9876543210ull}), "S-1-5-21-0-0-0-1000:fedcba9876543210");
    const std::pair<std::string_view, std::optional<KioskUser>> cases[] = {
        {"S-1-5-21-0-0-0-1000:fedcba9876543210", KioskUser{"S-1-5-21-0-0-0-1000", 0xFEDCBA9876543210ull}},
        {"S-1:0000000000000000", KioskUser{"S-1", 0}},
        {"", std::nullopt},
        {":0000000000000000", std::nullopt},
        {"S-1-5:000000000000000", std::nullopt},
        {"S-1-5:00000000000000000", std::nullopt},
        {"S-1-5:FEDCBA9876543210", std::nullopt},
        {"S-1-5:0000000000000x00", std::nullopt},
        {"S-1-5\\..:0000000000000000", std::nullopt},
        {"s-1-5:0000000000000000", std::nullopt},
        {"S-1-5:0:0000000000000000", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_locked_logon(text), expected) << text;
}

}  // namespace
}  // namespace kv
