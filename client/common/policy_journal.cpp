#include "policy_journal.hpp"

#include <algorithm>

namespace kv {
namespace {

constexpr std::uint8_t journal_magic[] = {'K', 'V', 'J', '1'};
constexpr std::size_t journal_header = sizeof(journal_magic) + 1;

}  // namespace

RegistryData task_manager_disabled_data() { return RegistryData{registry_dword_type, {1, 0, 0, 0}}; }

std::vector<std::uint8_t> encode_prior(const PriorValue& prior) {
    std::vector<std::uint8_t> bytes(std::begin(journal_magic), std::end(journal_magic));
    bytes.push_back(prior ? 1 : 0);
    if (!prior) return bytes;
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(prior->type >> shift));
    bytes.insert(bytes.end(), prior->bytes.begin(), prior->bytes.end());
    return bytes;
}

Result<PriorValue> decode_prior(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < journal_header || !std::equal(std::begin(journal_magic), std::end(journal_magic), bytes.begin())) {
        return fail("not a policy journal");
    }
    const std::uint8_t present = bytes[sizeof(journal_magic)];
    if (present == 0) {
        if (bytes.size() != journal_header) return fail("policy journal: data after an absent value");
        return PriorValue{};
    }
    if (present != 1) return fail("policy journal: unknown presence " + std::to_string(present));
    if (bytes.size() < journal_header + 4) return fail("policy journal: type cut short");
    const std::size_t data_size = bytes.size() - journal_header - 4;
    if (data_size > policy_data_limit) return fail("policy journal: data over " + std::to_string(policy_data_limit) + " bytes");
    RegistryData data;
    for (int i = 0; i < 4; ++i) data.type |= static_cast<std::uint32_t>(bytes[journal_header + i]) << (8 * i);
    data.bytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(journal_header + 4), bytes.end());
    return PriorValue{std::move(data)};
}

PriorValue choose_prior(const std::optional<RegistryData>& current, const std::optional<PriorValue>& journal, const RegistryData& ours) {
    if (journal && current == ours) return *journal;
    return current;
}

RestoreAction plan_restore(const PriorValue& prior, const std::optional<RegistryData>& current, const RegistryData& ours) {
    if (current != ours) return current == prior ? RestoreAction::nothing : RestoreAction::changed_by_other;
    return prior == current ? RestoreAction::nothing : RestoreAction::put_back;
}

PolicyWording task_manager_wording() {
    return {"Task Manager policy", "Task Manager disabled", "Task Manager enabled", "Failed to disable Task Manager",
            "Task Manager stays disabled by an earlier policy"};
}

PolicyWording policy_wording(std::string_view name, std::string_view owner) {
    const std::string n(name);
    const std::string o = owner.empty() ? std::string() : " for " + std::string(owner);
    return {n + " policy" + o, n + " set" + o, n + " restored" + o, "Failed to set " + n + o, n + " stays set by an earlier policy" + o};
}

KioskPolicyValue::KioskPolicyValue(PolicyValueStore& value, PolicyJournalStore& journal, RegistryData ours, PolicyWording wording,
                                   StreamLog log, std::function<void()> announce)
    : value_(value),
      journal_(journal),
      ours_(std::move(ours)),
      wording_(std::move(wording)),
      log_(std::move(log)),
      announce_(std::move(announce)) {}

std::optional<PriorValue> KioskPolicyValue::recorded_prior(bool& unreadable) {
    unreadable = false;
    if (prior_) return prior_;
    const auto stored = journal_.load();
    if (!stored) {
        log_(LogStream::err, "Cannot read the " + wording_.subject + " journal: " + stored.error());
        unreadable = true;
        return std::nullopt;
    }
    if (!*stored) return std::nullopt;
    auto decoded = decode_prior(**stored);
    if (!decoded) {
        log_(LogStream::err, "Ignored the " + wording_.subject + " journal: " + decoded.error());
        return std::nullopt;
    }
    return *decoded;
}

bool KioskPolicyValue::apply() {
    const auto current = value_.read();
    if (!current) {
        log_(LogStream::err, wording_.set_failure + ": " + current.error());
        return false;
    }
    bool unreadable = false;
    const PriorValue prior = choose_prior(*current, recorded_prior(unreadable), ours_);
    if (*current == ours_) {
        // Already set: by our earlier activation, a run before a crash, or an administrator.
        if (prior != *current) {
            if (const auto saved = journal_.save(encode_prior(prior)); !saved) {
                log_(LogStream::err, "Cannot write the " + wording_.subject + " journal: " + saved.error());
            }
        }
        prior_ = prior;
        log_(LogStream::out, wording_.set_line);
        return true;
    }
    // The journal goes first: a crash right after the write must still find the prior state.
    if (const auto saved = journal_.save(encode_prior(prior)); !saved) {
        log_(LogStream::err, wording_.set_failure + ": cannot record the previous policy: " + saved.error());
        return false;
    }
    if (const auto written = value_.write(ours_); !written) {
        log_(LogStream::err, wording_.set_failure + ": " + written.error());
        // Nothing was changed, so nothing is to be put back.
        if (const auto cleared = journal_.clear(); !cleared) {
            log_(LogStream::err, "Cannot clear the " + wording_.subject + " journal: " + cleared.error());
        }
        return false;
    }
    prior_ = prior;
    log_(LogStream::out, wording_.set_line);
    announce_();
    return true;
}

bool KioskPolicyValue::restore() {
    bool unreadable = false;
    const std::optional<PriorValue> prior = recorded_prior(unreadable);
    if (!prior) return !unreadable;  // this run never set the value
    const auto current = value_.read();
    if (!current) {
        log_(LogStream::err, "Failed to restore the " + wording_.subject + ": " + current.error());
        return false;
    }
    switch (plan_restore(*prior, *current, ours_)) {
        case RestoreAction::nothing:
            log_(LogStream::out, *current == ours_ ? wording_.kept_line : wording_.cleared_line);
            break;
        case RestoreAction::changed_by_other:
            log_(LogStream::out, wording_.subject + " was changed meanwhile; left as it is");
            break;
        case RestoreAction::put_back: {
            const Status put = *prior ? value_.write(**prior) : value_.remove();
            if (!put) {
                // Journal and memory stay, so the next switch-off tries again.
                log_(LogStream::err, "Failed to restore the " + wording_.subject + ": " + put.error());
                return false;
            }
            log_(LogStream::out, wording_.cleared_line);
            announce_();
            break;
        }
    }
    prior_.reset();
    if (const auto cleared = journal_.clear(); !cleared) {
        log_(LogStream::err, "Cannot clear the " + wording_.subject + " journal: " + cleared.error());
    }
    return true;
}

void KioskPolicySet::add(std::unique_ptr<PolicyValueStore> value, std::unique_ptr<PolicyJournalStore> journal, RegistryData ours,
                         PolicyWording wording, StreamLog log, std::function<void()> announce) {
    Entry entry;
    entry.policy = std::make_unique<KioskPolicyValue>(*value, *journal, std::move(ours), std::move(wording), std::move(log),
                                                      std::move(announce));
    entry.value = std::move(value);
    entry.journal = std::move(journal);
    entries_.push_back(std::move(entry));
}

std::size_t KioskPolicySet::apply() {
    std::size_t failed = 0;
    for (auto& entry : entries_) failed += entry.policy->apply() ? 0 : 1;
    return failed;
}

std::size_t KioskPolicySet::restore() {
    std::size_t left = 0;
    for (auto& entry : entries_) left += entry.policy->restore() ? 0 : 1;
    return left;
}

}  // namespace kv
