#pragma once
// The all-or-nothing replace phase and everything that finishes it later: going back to the
// old files, removing the backups once the new client proved healthy, and the repair of
// whatever a crash or a power cut interrupted. Each works on a file system and a journal
// store it is handed, so tests can stop it dead after any single step.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "file_replacement.hpp"
#include "log_sink.hpp"
#include "replace_journal.hpp"
#include "result.hpp"

namespace kv {

// What the replace is about: which update, and where its backups go.
struct ReplaceTerms {
    std::string version;
    std::string manifest_sha256;
    std::filesystem::path backup_folder;  // made and protected by the caller beforehand
    std::string backup_stamp;             // unique per update: "{unix seconds}-{pid}"
};

// "{backup_folder}\{stamp}-{index}.kv-old"
std::filesystem::path journal_backup_path(const std::filesystem::path& folder, std::string_view stamp, std::size_t index);

// Writes the journal of the whole plan (flushed) before the first rename, then writes every new
// copy beside its file and flushes them all, then replaces the files in plan order, each old
// file moved into the backup folder. Every backup is kept. A file listed twice is replaced once,
// with its last content. After the last rename the journal is marked committed.
// The first failure puts every file already replaced back from its backup, last first, clears
// the journal and fails with "replace failed for {}: {}" (destination, the step's error).
Status replace_all_or_nothing(const std::vector<PlannedFile>& plan, const ReplaceTerms& terms, ReplaceFileSystem& files,
                              ReplaceJournalStore& journal);

// Puts the old files back as the journal lists them, last entry first: a backup is renamed over
// its destination, a file the update brought new is removed, new copies left beside are
// removed. Safe to repeat after it died part way. The first failure after trying them all.
Status restore_previous_files(const ReplaceJournal& journal, ReplaceFileSystem& files);

// Drops the backups of a committed journal and then the journal: marks it releasing first, so
// a crash half way never leaves a journal that could still roll back to missing backups.
Status release_backups(ReplaceJournal journal, ReplaceFileSystem& files, ReplaceJournalStore& store);

// The records a finished rollback leaves: the manifest digest refused from now on, and the
// recorded line (service log and last-error.txt).
struct RollbackSinks {
    std::function<Status(const std::string& manifest_sha256, const std::string& version)> refuse_manifest;
    LogSink record;
};

// Rolls a committed (or already rolling back) journal back: marks it rolling_back with the
// reason (flushed), restores the old files, refuses the manifest, records
// "update rolled back: {version}: {reason}" and clears the journal.
Status roll_back_update(ReplaceJournal journal, const std::string& reason, ReplaceFileSystem& files, ReplaceJournalStore& store,
                        const RollbackSinks& sinks);

// What the repair found at service start or before an update.
enum class JournalRepair {
    none,            // no journal: the per-file repair of side files applies
    rolled_back,     // an interrupted replace went back to the old files
    health_pending,  // a committed update waits for its health check; its backups are kept
    finished,        // an interrupted release or rollback was completed
    failed,          // the journal could not be read or finished; it stays for the next try
};

// Finishes what the journal says was under way: replacing goes back to the old files,
// releasing removes the rest of the backups, rolling_back completes the rollback; committed
// is left for the health check. One log line per repair.
JournalRepair repair_from_journal(ReplaceFileSystem& files, ReplaceJournalStore& store, const RollbackSinks& sinks,
                                  const LogSink& log);

}  // namespace kv
