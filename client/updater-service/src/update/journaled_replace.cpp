#include "journaled_replace.hpp"

#include "path_text.hpp"

namespace kv {
namespace {

Status first_failure(Status current, Status next) { return current ? next : current; }

}  // namespace

std::filesystem::path journal_backup_path(const std::filesystem::path& folder, std::string_view stamp, std::size_t index) {
    const std::string name = std::string(stamp) + "-" + std::to_string(index) + ".kv-old";
    return folder / path_from_text(name);
}

Status replace_all_or_nothing(const std::vector<PlannedFile>& listed, const ReplaceTerms& terms, ReplaceFileSystem& files,
                              ReplaceJournalStore& journal) {
    // A file listed more than once is replaced once, where it is first listed, with its last content.
    std::vector<const PlannedFile*> plan;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        bool listed_before = false;
        for (std::size_t j = 0; j < i && !listed_before; ++j) listed_before = listed[j].destination == listed[i].destination;
        if (listed_before) continue;
        const PlannedFile* last = &listed[i];
        for (std::size_t j = i + 1; j < listed.size(); ++j) {
            if (listed[j].destination == listed[i].destination) last = &listed[j];
        }
        plan.push_back(last);
    }
    if (plan.empty()) return ok();
    ReplaceJournal record;
    record.state = JournalState::replacing;
    record.version = terms.version;
    record.manifest_sha256 = terms.manifest_sha256;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        record.entries.push_back({plan[i]->destination, journal_backup_path(terms.backup_folder, terms.backup_stamp, i),
                                  files.exists(plan[i]->destination)});
    }
    const auto failed = [](const std::filesystem::path& destination, const std::string& why) {
        return fail("replace failed for " + path_text(destination) + ": " + why);
    };
    if (Status written = journal.write(record); !written) {
        return failed(plan.front()->destination, "replace journal not written: " + written.error());
    }
    // Puts back what was done and drops the journal; a failure leaves the journal for the repair.
    const auto undo = [&](Status failure) {
        if (restore_previous_files(record, files)) (void)journal.clear();
        return failure;
    };
    // Every new copy is written, then all are flushed together, before the first rename: the
    // renames then follow each other closely, and none waits for the disk.
    for (const PlannedFile* entry : plan) {
        const std::filesystem::path& destination = entry->destination;
        const std::filesystem::path fresh = new_copy_path(destination);
        if (Status made = files.create_folders(destination.parent_path()); !made) return undo(failed(destination, made.error()));
        (void)files.remove(fresh);
        if (Status written = files.write_unflushed(fresh, entry->content); !written) return undo(failed(destination, written.error()));
    }
    for (const PlannedFile* entry : plan) {
        if (Status flushed = files.flush(new_copy_path(entry->destination)); !flushed) {
            return undo(failed(entry->destination, flushed.error()));
        }
    }
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const std::filesystem::path& destination = plan[i]->destination;
        if (files.exists(destination)) {
            if (Status moved = files.rename(destination, record.entries[i].backup, true); !moved) {
                return undo(failed(destination, moved.error()));
            }
        }
        if (Status placed = files.rename(new_copy_path(destination), destination, true); !placed) {
            return undo(failed(destination, placed.error()));
        }
    }
    record.state = JournalState::committed;
    if (Status marked = journal.write(record); !marked) {
        return undo(failed(plan.back()->destination, "replace journal not committed: " + marked.error()));
    }
    return ok();
}

Status restore_previous_files(const ReplaceJournal& journal, ReplaceFileSystem& files) {
    Status outcome = ok();
    for (auto entry = journal.entries.rbegin(); entry != journal.entries.rend(); ++entry) {
        const std::filesystem::path fresh = new_copy_path(entry->destination);
        if (files.exists(fresh)) outcome = first_failure(std::move(outcome), files.remove(fresh));
        if (files.exists(entry->backup)) {
            if (Status back = files.rename(entry->backup, entry->destination, true); !back) {
                outcome = first_failure(std::move(outcome), fail("restore " + path_text(entry->destination) + ": " + back.error()));
            }
        } else if (!entry->had_previous && files.exists(entry->destination)) {
            if (Status gone = files.remove(entry->destination); !gone) {
                outcome = first_failure(std::move(outcome), fail("remove " + path_text(entry->destination) + ": " + gone.error()));
            }
        }
    }
    return outcome;
}

Status release_backups(ReplaceJournal journal, ReplaceFileSystem& files, ReplaceJournalStore& store) {
    if (journal.state != JournalState::releasing) {
        journal.state = JournalState::releasing;
        if (Status marked = store.write(journal); !marked) return marked;
    }
    Status outcome = ok();
    for (const JournalEntry& entry : journal.entries) {
        if (files.exists(entry.backup)) outcome = first_failure(std::move(outcome), files.remove(entry.backup));
    }
    if (!outcome) return outcome;
    return store.clear();
}

Status roll_back_update(ReplaceJournal journal, const std::string& reason, ReplaceFileSystem& files, ReplaceJournalStore& store,
                        const RollbackSinks& sinks) {
    if (journal.state != JournalState::rolling_back) {
        journal.state = JournalState::rolling_back;
        journal.rollback_reason = reason;
        if (Status marked = store.write(journal); !marked) return marked;
    }
    if (Status restored = restore_previous_files(journal, files); !restored) return restored;
    if (sinks.refuse_manifest && !journal.manifest_sha256.empty()) {
        if (Status refused = sinks.refuse_manifest(journal.manifest_sha256, journal.version); !refused) {
            return fail("rolled-back manifest not recorded: " + refused.error());
        }
    }
    // Recorded before the journal goes: a crash in between records it twice, never not at all.
    if (sinks.record) sinks.record("update rolled back: " + journal.version + ": " + journal.rollback_reason);
    return store.clear();
}

JournalRepair repair_from_journal(ReplaceFileSystem& files, ReplaceJournalStore& store, const RollbackSinks& sinks,
                                  const LogSink& log) {
    auto found = store.read();
    if (!found) {
        log("replace journal repair failed: " + found.error());
        return JournalRepair::failed;
    }
    if (!*found) return JournalRepair::none;
    ReplaceJournal journal = std::move(**found);
    switch (journal.state) {
        case JournalState::committed: return JournalRepair::health_pending;
        case JournalState::replacing: {
            Status restored = restore_previous_files(journal, files);
            if (restored) restored = store.clear();
            if (!restored) {
                log("replace journal repair failed: " + restored.error());
                return JournalRepair::failed;
            }
            log("interrupted update rolled back to the previous files: " + journal.version);
            return JournalRepair::rolled_back;
        }
        case JournalState::releasing:
            if (Status released = release_backups(journal, files, store); !released) {
                log("replace journal repair failed: " + released.error());
                return JournalRepair::failed;
            }
            log("update committed: " + journal.version);
            return JournalRepair::finished;
        case JournalState::rolling_back: {
            const std::string reason = journal.rollback_reason;
            if (Status rolled = roll_back_update(std::move(journal), reason, files, store, sinks); !rolled) {
                log("replace journal repair failed: " + rolled.error());
                return JournalRepair::failed;
            }
            return JournalRepair::finished;
        }
    }
    return JournalRepair::failed;
}

}  // namespace kv
