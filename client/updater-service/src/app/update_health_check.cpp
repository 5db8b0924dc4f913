#include "update_health_check.hpp"

#include <windows.h>

#include "log_line.hpp"
#include "process_utilities.hpp"
#include "product_names.hpp"
#include "unique_resource.hpp"
#include "update_transaction.hpp"
#include "win_text.hpp"

namespace kv {
namespace {

void write_deadline(const std::wstring& key, std::uint64_t unix_deadline, const std::string& version) {
    UniqueRegistryKey opened;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, opened.put(), nullptr) != ERROR_SUCCESS) {
        return;
    }
    const std::wstring text = std::to_wstring(unix_deadline) + L" " + widen(version);
    (void)RegSetValueExW(opened.get(), health_check_deadline_value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                         static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

}  // namespace

UpdateHealthCheck::UpdateHealthCheck(SupervisionRecords& records, UpdateHealthSeams seams) : records_(records), seams_(std::move(seams)) {
    if (!seams_.environment) seams_.environment = service_update_environment;
    if (!seams_.end_client) seams_.end_client = [] { kill_image(client_file_name); };
    if (!seams_.clock) {
        static SteadyClock steady;
        seams_.clock = &steady;
    }
}

void UpdateHealthCheck::pass(bool supervision_ran, std::uint64_t launches) {
    const UpdateEnvironment environment = seams_.environment();
    const auto journal = read_update_journal(environment);
    if (!journal) {
        watch_ = {};
        watched_.clear();
        return;
    }
    if (journal->state == JournalState::releasing) {
        if (Status committed = commit_checked_update(environment); !committed) environment.log("update commit failed: " + committed.error());
        return;
    }
    if (journal->state == JournalState::rolling_back) {
        // A rollback that could not finish (a file held open) is taken up again.
        seams_.end_client();
        if (Status rolled = roll_back_checked_update(environment, journal->rollback_reason); !rolled) {
            environment.log("update rollback failed: " + rolled.error());
        }
        return;
    }
    if (journal->state != JournalState::committed) return;  // the repair's business
    if (watched_ != journal->manifest_sha256 + journal->version) {
        watch_ = {};
        watched_ = journal->manifest_sha256 + journal->version;
    }
    UpdateHealthView view;
    view.supervised = supervision_ran && !records_.authorized_exit.is_announced();
    view.latest_beat = records_.heartbeats.fields().latest_beat;
    view.launches = launches;
    view.now = seams_.clock->now();
    const auto opened_before = watch_.started;
    const UpdateHealthDecision decision = judge_update_health(watch_, view, seams_.rules);
    watch_ = decision.watch;
    switch (decision.verdict) {
        case UpdateHealthVerdict::waiting:
            if (decision.watch.started && decision.watch.started != opened_before && decision.time_left) {
                environment.log("update health check started: " + journal->version + " window=" +
                                std::to_string(seams_.rules.window.count()) + "s");
                write_deadline(update_records_key(environment), unix_seconds(wall_now(environment)) + decision.time_left->count(),
                               journal->version);
            }
            return;
        case UpdateHealthVerdict::healthy:
            if (Status committed = commit_checked_update(environment); !committed) {
                environment.log("update commit failed: " + committed.error());
            }
            return;
        case UpdateHealthVerdict::roll_back:
            seams_.end_client();
            if (Status rolled = roll_back_checked_update(environment, decision.reason); !rolled) {
                environment.log("update rollback failed: " + rolled.error());
            }
            watch_ = {};
            return;
    }
}

}  // namespace kv
