#pragma once
// The update engine's side of the all-or-nothing replace on the real system: the journal in
// the service's machine key, the backups in a folder only SYSTEM and the Administrators can
// write, the refusal of rolled-back manifests, and the steps the health check takes.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "file_replacement.hpp"
#include "journaled_replace.hpp"
#include "result.hpp"
#include "update_environment.hpp"

namespace kv {

// The backup folder: SYSTEM and the Administrators only, nothing inherited. It lies beside
// data_root below the Kestrivon folder, which signed-in users may only read, so no customer
// can rename it away or put a link in its place; data_root and updates are customer-writable.
inline constexpr wchar_t update_backup_folder_sddl[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
inline constexpr wchar_t update_backup_folder_name[] = L"ClientUpdater";

// The machine key that holds the rolled-back manifests and the last rollback (the environment's,
// else the service's own).
std::wstring update_records_key(const UpdateEnvironment& environment);
// "{Kestrivon folder}\ClientUpdater" (the environment's, else beside data_root): the backups and
// the replace journal.
std::filesystem::path update_backup_folder(const UpdateEnvironment& environment);

// The journal as it stands; none when there is none or it cannot be read.
std::optional<ReplaceJournal> read_update_journal(const UpdateEnvironment& environment);

// Finishes what the journal says was interrupted (see repair_from_journal).
JournalRepair repair_update_journal(const UpdateEnvironment& environment);

// Fails with "this manifest was rolled back before ({version})" for a manifest digest that a
// rollback refused.
Status check_manifest_not_rolled_back(const UpdateEnvironment& environment, const std::string& manifest_sha256);

// The replace phase of a verified update: makes or repairs the backup folder, lets a previous
// update still waiting for its health check go (its backups are dropped: the new update's
// backups hold the files it replaces), then replaces all or nothing.
Status replace_with_journal(const UpdateEnvironment& environment, const std::vector<PlannedFile>& plan, const std::string& version,
                            const std::string& manifest_sha256);

// The health check's two ends: the backups go and "update committed: {version}" is logged;
// or the previous files come back, the manifest is refused and "update rolled back: {version}:
// {reason}" is recorded (log and last-error.txt).
Status commit_checked_update(const UpdateEnvironment& environment);
Status roll_back_checked_update(const UpdateEnvironment& environment, const std::string& reason);

}  // namespace kv
