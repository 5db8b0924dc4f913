#include "policy_journal.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv {
namespace {

const RegistryData ours = task_manager_disabled_data();
const RegistryData admin_zero{registry_dword_type, {0, 0, 0, 0}};
const RegistryData odd_string{1, {'1', 0, 0, 0}};  // REG_SZ "1"

TEST(PolicyJournal, EncodesAndDecodesEveryPriorState) {
    const PriorValue cases[] = {std::nullopt, ours, admin_zero, odd_string, RegistryData{3, {}},
                                RegistryData{0x12345678, std::vector<std::uint8_t>(policy_data_limit, 0xAB)}};
    for (const auto& prior : cases) {
        const auto bytes = encode_prior(prior);
        const auto decoded = decode_prior(bytes);
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(*decoded, prior);
    }
    EXPECT_EQ(encode_prior(std::nullopt), (std::vector<std::uint8_t>{'K', 'V', 'J', '1', 0}));
    EXPECT_EQ(encode_prior(ours), (std::vector<std::uint8_t>{'K', 'V', 'J', '1', 1, 4, 0, 0, 0, 1, 0, 0, 0}));
}

TEST(PolicyJournal, RefusesDamagedJournals) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* error;
    };
    std::vector<std::uint8_t> too_long{'K', 'V', 'J', '1', 1, 4, 0, 0, 0};
    too_long.resize(too_long.size() + policy_data_limit + 1);
    const Case cases[] = {
        {"empty", {}, "not a policy journal"},
        {"magic only", {'K', 'V', 'J', '1'}, "not a policy journal"},
        {"other magic", {'K', 'V', 'J', '2', 0}, "not a policy journal"},
        {"absent with data", {'K', 'V', 'J', '1', 0, 1}, "policy journal: data after an absent value"},
        {"unknown presence", {'K', 'V', 'J', '1', 2}, "policy journal: unknown presence 2"},
        {"type cut short", {'K', 'V', 'J', '1', 1, 4, 0, 0}, "policy journal: type cut short"},
        {"data too long", too_long, "policy journal: data over 4096 bytes"},
    };
    for (const auto& c : cases) {
        const auto decoded = decode_prior(c.bytes);
        ASSERT_FALSE(decoded) << c.name;
        EXPECT_EQ(decoded.error(), c.error) << c.name;
    }
}

TEST(PolicyJournal, ChoosesThePriorState) {
    struct Case {
        const char* name;
        std::optional<RegistryData> current;
        std::optional<PriorValue> journal;
        PriorValue expected;
    };
    const Case cases[] = {
        {"absent, no journal", std::nullopt, std::nullopt, std::nullopt},
        {"administrator's 1, no journal", ours, std::nullopt, ours},
        {"administrator's 0, no journal", admin_zero, std::nullopt, admin_zero},
        {"ours after a crash: the journal's absent", ours, PriorValue{}, std::nullopt},
        {"ours after a crash: the journal's 0", ours, PriorValue{admin_zero}, admin_zero},
        {"journal stale, value changed since", admin_zero, PriorValue{}, admin_zero},
        {"journal stale, value gone since", std::nullopt, PriorValue{odd_string}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(choose_prior(c.current, c.journal, ours), c.expected) << c.name;
}

TEST(PolicyJournal, RestoresOnlyWhatStillHoldsOurData) {
    struct Case {
        const char* name;
        PriorValue prior;
        std::optional<RegistryData> current;
        RestoreAction expected;
    };
    const Case cases[] = {
        {"ours over an absent value", std::nullopt, ours, RestoreAction::put_back},
        {"ours over a 0", admin_zero, ours, RestoreAction::put_back},
        {"ours over a string", odd_string, ours, RestoreAction::put_back},
        {"the administrator's 1 stays", ours, ours, RestoreAction::nothing},
        {"already back to absent", std::nullopt, std::nullopt, RestoreAction::nothing},
        {"someone wrote 0 meanwhile", std::nullopt, admin_zero, RestoreAction::changed_by_other},
        {"someone deleted it meanwhile", admin_zero, std::nullopt, RestoreAction::changed_by_other},
    };
    for (const auto& c : cases) EXPECT_EQ(plan_restore(c.prior, c.current, ours), c.expected) << c.name;
}

// The registry as two fakes: the policy value and the journal, with switchable failures.
struct FakeValue final : PolicyValueStore {
    std::optional<RegistryData> value;
    bool fail_read = false, fail_write = false;
    std::vector<std::string> calls;
    Result<std::optional<RegistryData>> read() override {
        calls.push_back("read");
        if (fail_read) return fail("denied");
        return value;
    }
    Status write(const RegistryData& data) override {
        calls.push_back("write");
        if (fail_write) return fail("Access is denied. (os error 5)");
        value = data;
        return ok();
    }
    Status remove() override {
        calls.push_back("remove");
        if (fail_write) return fail("Access is denied. (os error 5)");
        value.reset();
        return ok();
    }
};
struct FakeJournal final : PolicyJournalStore {
    std::optional<std::vector<std::uint8_t>> bytes;
    bool fail_save = false;
    Result<std::optional<std::vector<std::uint8_t>>> load() override { return bytes; }
    Status save(const std::vector<std::uint8_t>& b) override {
        if (fail_save) return fail("full");
        bytes = b;
        return ok();
    }
    Status clear() override {
        bytes.reset();
        return ok();
    }
};

struct Harness {
    FakeValue value;
    FakeJournal journal;
    std::string out, err;
    int announced = 0;
    TaskManagerPolicy policy{value, journal,
                             [this](LogStream stream, std::string_view line) { (stream == LogStream::out ? out : err) += std::string(line) + "\n"; },
                             [this] { ++announced; }};
};

TEST(TaskManagerPolicy, PutsBackExactlyWhatWasThere) {
    const std::optional<RegistryData> starts[] = {std::nullopt, admin_zero, odd_string, ours};
    for (const auto& start : starts) {
        Harness h;
        h.value.value = start;
        h.policy.disable();
        EXPECT_EQ(h.value.value, ours);
        EXPECT_EQ(h.out, "Task Manager disabled\n");
        // The journal is on disk while the value is ours (unless it was ours already).
        if (start != ours) {
            EXPECT_EQ(h.journal.bytes, encode_prior(start));
        }
        h.policy.disable();  // twice on: the prior state stays the first one
        h.policy.restore();
        EXPECT_EQ(h.value.value, start);
        EXPECT_FALSE(h.journal.bytes);
        EXPECT_EQ(h.err, "");
        EXPECT_EQ(h.announced, start == ours ? 0 : 2);
        if (start == ours) {
            EXPECT_NE(h.out.find("Task Manager stays disabled by an earlier policy\n"), std::string::npos);
        }
    }
}

TEST(TaskManagerPolicy, AFailedWriteIsAFailureAndChangesNothing) {
    Harness h;  // a standard user may not write below Policies
    h.value.fail_write = true;
    h.policy.disable();
    EXPECT_EQ(h.out, "");
    EXPECT_EQ(h.err, "Failed to disable Task Manager: Access is denied. (os error 5)\n");
    EXPECT_FALSE(h.value.value);
    EXPECT_FALSE(h.journal.bytes);
    h.value.calls.clear();
    h.policy.restore();  // nothing recorded: nothing touched
    EXPECT_EQ(h.value.calls, std::vector<std::string>{});
    EXPECT_EQ(h.announced, 0);
}

TEST(TaskManagerPolicy, NoJournalNoWrite) {
    Harness h;
    h.journal.fail_save = true;
    h.policy.disable();
    EXPECT_EQ(h.err, "Failed to disable Task Manager: cannot record the previous policy: full\n");
    EXPECT_EQ(h.value.calls, std::vector<std::string>{"read"});
}

TEST(TaskManagerPolicy, AFailedRestoreKeepsTheRecordForTheNextTry) {
    Harness h;
    h.value.value = admin_zero;
    h.policy.disable();
    h.value.fail_write = true;
    h.policy.restore();
    EXPECT_NE(h.err.find("Failed to restore the Task Manager policy: Access is denied. (os error 5)\n"), std::string::npos);
    EXPECT_TRUE(h.journal.bytes);
    h.value.fail_write = false;
    h.policy.restore();
    EXPECT_EQ(h.value.value, admin_zero);
    EXPECT_FALSE(h.journal.bytes);
}

TEST(TaskManagerPolicy, AJournalLeftByACrashedRunIsHonoured) {
    Harness h;
    h.value.value = ours;                       // the crashed run's write
    h.journal.bytes = encode_prior(admin_zero);  // and its record
    h.policy.disable();                          // the client turns kiosk mode on again
    h.policy.restore();
    EXPECT_EQ(h.value.value, admin_zero);
    // Without a new activation, the next run's switch-off reads the journal as well.
    Harness later;
    later.value.value = ours;
    later.journal.bytes = encode_prior(std::nullopt);
    later.policy.restore();
    EXPECT_FALSE(later.value.value);
    EXPECT_FALSE(later.journal.bytes);
}

TEST(TaskManagerPolicy, AValueChangedMeanwhileStandsAndADamagedJournalIsIgnored) {
    Harness h;
    h.policy.disable();
    h.value.value = admin_zero;  // an administrator's policy arrives while kiosk mode is on
    h.policy.restore();
    EXPECT_EQ(h.value.value, admin_zero);
    EXPECT_EQ(h.out, "Task Manager disabled\nTask Manager policy was changed meanwhile; left as it is\n");

    Harness damaged;
    damaged.value.value = ours;
    damaged.journal.bytes = std::vector<std::uint8_t>{'x'};
    damaged.policy.restore();
    EXPECT_EQ(damaged.err, "Ignored the Task Manager policy journal: not a policy journal\n");
    EXPECT_EQ(damaged.value.value, ours);
}

TEST(KioskPolicySet, SetsEveryValueAndPutsBackEachAsItWas) {
    // Starting states of six values: absent, an administrator's own 1, a 0, a string, ours after a
    // crash with its journal, a value someone else changes while kiosk mode is on.
    struct Value {
        const char* name;
        std::optional<RegistryData> start;
        std::optional<std::vector<std::uint8_t>> journal;
        std::optional<RegistryData> changed_meanwhile;  // written between apply and restore
        std::optional<RegistryData> after;
    };
    const Value values[] = {
        {"absent", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"administrator's 1", ours, std::nullopt, std::nullopt, ours},
        {"administrator's 0", admin_zero, std::nullopt, std::nullopt, admin_zero},
        {"a string", odd_string, std::nullopt, std::nullopt, odd_string},
        {"ours left by a crash", ours, encode_prior(admin_zero), std::nullopt, admin_zero},
        {"changed meanwhile", std::nullopt, std::nullopt, odd_string, odd_string},
    };
    KioskPolicySet set;
    std::vector<FakeValue*> stores;
    std::vector<FakeJournal*> journals;
    std::string log;
    int announced = 0;
    for (const auto& v : values) {
        auto value = std::make_unique<FakeValue>();
        auto journal = std::make_unique<FakeJournal>();
        value->value = v.start;
        journal->bytes = v.journal;
        stores.push_back(value.get());
        journals.push_back(journal.get());
        set.add(std::move(value), std::move(journal), policy_on_data(), policy_wording(v.name),
                [&](LogStream stream, std::string_view line) { log += (stream == LogStream::err ? "E " : "") + std::string(line) + "\n"; },
                [&] { ++announced; });
    }
    EXPECT_EQ(set.apply(), 0u);
    for (std::size_t i = 0; i < stores.size(); ++i) {
        EXPECT_EQ(stores[i]->value, policy_on_data()) << values[i].name;
        if (values[i].changed_meanwhile) stores[i]->value = values[i].changed_meanwhile;
    }
    EXPECT_EQ(set.restore(), 0u);
    for (std::size_t i = 0; i < stores.size(); ++i) {
        EXPECT_EQ(stores[i]->value, values[i].after) << values[i].name;
        EXPECT_FALSE(journals[i]->bytes) << values[i].name;
    }
    EXPECT_EQ(log.find("E "), std::string::npos) << log;
    EXPECT_NE(log.find("administrator's 1 stays set by an earlier policy\n"), std::string::npos) << log;
    EXPECT_NE(log.find("changed meanwhile policy was changed meanwhile; left as it is\n"), std::string::npos) << log;
}

TEST(KioskPolicySet, OneValueThatCannotBeSetHoldsBackNoOther) {
    KioskPolicySet set;
    std::vector<FakeValue*> stores;
    std::string err;
    for (int i = 0; i < 3; ++i) {
        auto value = std::make_unique<FakeValue>();
        value->fail_write = i == 1;
        stores.push_back(value.get());
        set.add(std::move(value), std::make_unique<FakeJournal>(), policy_on_data(), policy_wording("V" + std::to_string(i), "user=S-1-5-21"),
                [&](LogStream stream, std::string_view line) {
                    if (stream == LogStream::err) err += std::string(line) + "\n";
                },
                [] {});
    }
    EXPECT_EQ(set.apply(), 1u);
    EXPECT_EQ(err, "Failed to set V1 for user=S-1-5-21: Access is denied. (os error 5)\n");
    EXPECT_EQ(stores[0]->value, policy_on_data());
    EXPECT_FALSE(stores[1]->value);
    EXPECT_EQ(stores[2]->value, policy_on_data());
    stores[2]->fail_write = true;
    EXPECT_EQ(set.restore(), 1u) << "the one that cannot be put back is still owed";
    EXPECT_FALSE(stores[0]->value);
    stores[2]->fail_write = false;
    EXPECT_EQ(set.restore(), 0u);
    EXPECT_FALSE(stores[2]->value);
}

TEST(KioskPolicySpecs, TheListedValuesInTheirHives) {
    std::vector<std::string> user, machine;
    for (const auto& spec : kiosk_policy_specs) {
        (spec.hive == PolicyHive::user ? user : machine).push_back(std::string(spec.key) + "\\" + std::string(spec.value));
    }
    const std::string system = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System\\";
    const std::string explorer = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer\\";
    EXPECT_EQ(user, (std::vector<std::string>{system + "DisableTaskMgr", system + "DisableLockWorkstation", system + "DisableChangePassword",
                                              explorer + "NoLogoff", explorer + "NoClose"}));
    EXPECT_EQ(machine, (std::vector<std::string>{"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System\\HideFastUserSwitching"}));
}

}  // namespace
}  // namespace kv
