#include "update_transaction.hpp"

#include <windows.h>

#include <chrono>

#include "data_folders.hpp"
#include "file_io.hpp"
#include "unique_resource.hpp"
#include "link_safe_files.hpp"
#include "log_line.hpp"
#include "path_text.hpp"
#include "private_installer_records.hpp"
#include "update_journal_file.hpp"
#include "update_journal_registry.hpp"
#include "win32_replace_file_system.hpp"
#include "win_error.hpp"

namespace kv {
namespace {

// The Win32 calls, with renames written through: the commit mark in the registry must never
// reach the disk before the renames it stands for.
class WriteThroughReplaceFileSystem final : public ReplaceFileSystem {
public:
    bool exists(const std::filesystem::path& path) override { return plain_.exists(path); }
    Status create_folders(const std::filesystem::path& folder) override { return plain_.create_folders(folder); }
    Status write_flushed(const std::filesystem::path& path, std::string_view bytes) override {
        return plain_.write_flushed(path, bytes);
    }
    Status write_unflushed(const std::filesystem::path& path, std::string_view bytes) override {
        return write_whole_file(path, bytes, false);
    }
    Status flush(const std::filesystem::path& path) override {
        const UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!file) return fail(last_error_text());
        if (!FlushFileBuffers(file.get())) return fail(last_error_text());
        return ok();
    }
    Status rename(const std::filesystem::path& from, const std::filesystem::path& to, bool replace_existing) override {
        const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace_existing ? MOVEFILE_REPLACE_EXISTING : 0);
        if (!MoveFileExW(from.c_str(), to.c_str(), flags)) return fail(last_error_text());
        return ok();
    }
    Status remove(const std::filesystem::path& path) override { return plain_.remove(path); }

private:
    Win32ReplaceFileSystem plain_;
};

RollbackSinks rollback_sinks(const UpdateEnvironment& environment) {
    const std::wstring key = update_records_key(environment);
    return {[key](const std::string& sha256, const std::string& version) { return add_rolled_back_manifest(key, sha256, version); },
            [environment, key](std::string_view line) {
                environment.record(line);
                const auto now = unix_seconds(wall_now(environment));
                if (Status kept = write_last_rollback(key, std::to_string(now) + " " + std::string(line.substr(line.find(": ") + 2)));
                    !kept) {
                    environment.log("last rollback not recorded: " + kept.error());
                }
            }};
}

Status prepare_backup_folder(const UpdateEnvironment& environment) {
    const std::filesystem::path folder = update_backup_folder(environment);
    if (Status secured = secure_data_folder(folder, update_backup_folder_sddl, environment.log); !secured) return secured;
    return refuse_linked_folders({folder.parent_path(), folder});
}

}  // namespace

std::wstring update_records_key(const UpdateEnvironment& environment) {
    return environment.update_records_key.empty() ? std::wstring(service_registry_key) : environment.update_records_key;
}

std::filesystem::path update_backup_folder(const UpdateEnvironment& environment) {
    if (!environment.backup_folder.empty()) return environment.backup_folder;
    return environment.updates.parent_path().parent_path() / update_backup_folder_name;
}

std::optional<ReplaceJournal> read_update_journal(const UpdateEnvironment& environment) {
    FileReplaceJournalStore store(update_backup_folder(environment));
    auto journal = store.read();
    if (!journal || !*journal) return std::nullopt;
    return std::move(**journal);
}

JournalRepair repair_update_journal(const UpdateEnvironment& environment) {
    FileReplaceJournalStore store(update_backup_folder(environment));
    WriteThroughReplaceFileSystem files;
    return repair_from_journal(files, store, rollback_sinks(environment), environment.log);
}

Status check_manifest_not_rolled_back(const UpdateEnvironment& environment, const std::string& manifest_sha256) {
    for (const std::string& line : read_rolled_back_manifests(update_records_key(environment))) {
        if (line.size() > manifest_sha256.size() && line.compare(0, manifest_sha256.size(), manifest_sha256) == 0 &&
            line[manifest_sha256.size()] == ' ') {
            return fail("this manifest was rolled back before (" + line.substr(manifest_sha256.size() + 1) + ")");
        }
    }
    return ok();
}

Status replace_with_journal(const UpdateEnvironment& environment, const std::vector<PlannedFile>& plan, const std::string& version,
                            const std::string& manifest_sha256) {
    const auto failed = [&](const std::string& why) {
        return fail("replace failed for " + path_text(plan.empty() ? update_backup_folder(environment) : plan.front().destination) +
                    ": " + why);
    };
    if (Status prepared = prepare_backup_folder(environment); !prepared) return failed(prepared.error());
    FileReplaceJournalStore store(update_backup_folder(environment));
    WriteThroughReplaceFileSystem files;
    auto journal = store.read();
    if (!journal) return failed(journal.error());
    if (*journal && (*journal)->state != JournalState::committed) {
        // The repair could not finish it: replacing more now could mix two updates' files.
        return failed("an earlier replace is not finished (" + std::string(journal_state_name((*journal)->state)) + ")");
    }
    if (*journal) {
        // Only a committed update waiting for its health check is left after the repair.
        const std::string previous = (*journal)->version;
        if (Status released = release_backups(std::move(**journal), files, store); !released) {
            return failed("previous update's backups not released: " + released.error());
        }
        environment.log("update committed: " + previous + " (a newer update replaces it before its health check)");
    }
    // No journal names anything in the backup folder now: what is left there (a journal an
    // administrator deleted, say) belongs to no update and would only fill the disk.
    for (const auto& orphan : find_files_no_follow(update_backup_folder(environment), [](const std::filesystem::path& path) {
             return path.extension() == L".kv-old";
         })) {
        if (delete_file_no_follow(orphan)) environment.log("orphaned update backup removed: " + path_text(orphan));
    }
    ReplaceTerms terms;
    terms.version = version;
    terms.manifest_sha256 = manifest_sha256;
    terms.backup_folder = update_backup_folder(environment);
    terms.backup_stamp = std::to_string(unix_seconds(wall_now(environment))) + "-" + std::to_string(GetCurrentProcessId());
    return replace_all_or_nothing(plan, terms, files, store);
}

Status commit_checked_update(const UpdateEnvironment& environment) {
    FileReplaceJournalStore store(update_backup_folder(environment));
    WriteThroughReplaceFileSystem files;
    auto journal = store.read();
    if (!journal) return fail(journal.error());
    if (!*journal) return ok();
    const std::string version = (*journal)->version;
    if (Status released = release_backups(std::move(**journal), files, store); !released) return released;
    environment.log("update committed: " + version);
    return ok();
}

Status roll_back_checked_update(const UpdateEnvironment& environment, const std::string& reason) {
    FileReplaceJournalStore store(update_backup_folder(environment));
    WriteThroughReplaceFileSystem files;
    auto journal = store.read();
    if (!journal) return fail(journal.error());
    if (!*journal) return ok();
    return roll_back_update(std::move(**journal), reason, files, store, rollback_sinks(environment));
}

}  // namespace kv
