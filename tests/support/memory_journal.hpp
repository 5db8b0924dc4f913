#pragma once
// The replace journal kept in memory beside a MemoryFileSystem: each write or clear is one
// step of the same dying process, and lands whole or not at all, as a registry value does.
#include <optional>
#include <string>

#include "memory_file_system.hpp"
#include "replace_journal.hpp"

namespace kv::testing {

class MemoryJournalStore final : public ReplaceJournalStore {
public:
    explicit MemoryJournalStore(MemoryFileSystem& disk) : disk_(disk) {}
    std::optional<std::string> text;  // as stored: what a reader after a crash finds
    bool refuse_writes = false;

    Result<std::optional<ReplaceJournal>> read() override {
        if (!text) return std::optional<ReplaceJournal>{};
        auto parsed = parse_replace_journal(*text);
        if (!parsed) return fail(parsed.error());
        return std::optional<ReplaceJournal>(std::move(*parsed));
    }
    Status write(const ReplaceJournal& journal) override {
        if (!disk_.take_step()) return fail("dead");
        if (refuse_writes) return fail("the registry refused the value");
        text = format_replace_journal(journal);
        return ok();
    }
    Status clear() override {
        if (!disk_.take_step()) return fail("dead");
        text.reset();
        return ok();
    }

private:
    MemoryFileSystem& disk_;
};

}  // namespace kv::testing
