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

TaskManagerPolicy::TaskManagerPolicy(PolicyValueStore& value, PolicyJournalStore& journal, WatchdogLog log, std::function<void()> announce)
    : value_(value), journal_(journal), log_(std::move(log)), announce_(std::move(announce)) {}

std::optional<PriorValue> TaskManagerPolicy::recorded_prior() {
    if (prior_) return prior_;
    const auto stored = journal_.load();
    if (!stored) {
        log_(LogStream::err, "Cannot read the Task Manager policy journal: " + stored.error());
        return std::nullopt;
    }
    if (!*stored) return std::nullopt;
    auto decoded = decode_prior(**stored);
    if (!decoded) {
        log_(LogStream::err, "Ignored the Task Manager policy journal: " + decoded.error());
        return std::nullopt;
    }
    return *decoded;
}

void TaskManagerPolicy::disable() {
    const RegistryData ours = task_manager_disabled_data();
    const auto current = value_.read();
    if (!current) {
        log_(LogStream::err, "Failed to disable Task Manager: " + current.error());
        return;
    }
    const PriorValue prior = choose_prior(*current, recorded_prior(), ours);
    if (*current == ours) {
        // Already disabled: by our earlier activation, a run before a crash, or an administrator.
        if (prior != *current) {
            if (const auto saved = journal_.save(encode_prior(prior)); !saved) {
                log_(LogStream::err, "Cannot write the Task Manager policy journal: " + saved.error());
            }
        }
        prior_ = prior;
        log_(LogStream::out, "Task Manager disabled");
        return;
    }
    // The journal goes first: a crash right after the write must still find the prior state.
    if (const auto saved = journal_.save(encode_prior(prior)); !saved) {
        log_(LogStream::err, "Failed to disable Task Manager: cannot record the previous policy: " + saved.error());
        return;
    }
    if (const auto written = value_.write(ours); !written) {
        log_(LogStream::err, "Failed to disable Task Manager: " + written.error());
        // Nothing was changed, so nothing is to be put back.
        if (const auto cleared = journal_.clear(); !cleared) {
            log_(LogStream::err, "Cannot clear the Task Manager policy journal: " + cleared.error());
        }
        return;
    }
    prior_ = prior;
    log_(LogStream::out, "Task Manager disabled");
    announce_();
}

void TaskManagerPolicy::restore() {
    const std::optional<PriorValue> prior = recorded_prior();
    if (!prior) return;  // this watchdog never set the value
    const RegistryData ours = task_manager_disabled_data();
    const auto current = value_.read();
    if (!current) {
        log_(LogStream::err, "Failed to restore the Task Manager policy: " + current.error());
        return;
    }
    switch (plan_restore(*prior, *current, ours)) {
        case RestoreAction::nothing:
            if (*current == ours) {
                log_(LogStream::out, "Task Manager stays disabled by an earlier policy");
            } else {
                log_(LogStream::out, "Task Manager enabled");
            }
            break;
        case RestoreAction::changed_by_other:
            log_(LogStream::out, "Task Manager policy was changed meanwhile; left as it is");
            break;
        case RestoreAction::put_back: {
            const Status put = *prior ? value_.write(**prior) : value_.remove();
            if (!put) {
                // Journal and memory stay, so the next switch-off tries again.
                log_(LogStream::err, "Failed to restore the Task Manager policy: " + put.error());
                return;
            }
            log_(LogStream::out, "Task Manager enabled");
            announce_();
            break;
        }
    }
    prior_.reset();
    if (const auto cleared = journal_.clear(); !cleared) {
        log_(LogStream::err, "Cannot clear the Task Manager policy journal: " + cleared.error());
    }
}

}  // namespace kv
