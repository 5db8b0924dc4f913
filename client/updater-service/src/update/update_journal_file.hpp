#pragma once
// The replace journal as a file in the protected backup folder, which only SYSTEM and the
// Administrators can write: each state goes to a new file that is flushed and then renamed
// over the journal, so a reader after a crash finds one whole state, old or new. A single
// small flush costs far less than flushing a registry hive at every change of state.
#include <filesystem>

#include "replace_journal.hpp"

namespace kv {

inline constexpr wchar_t replace_journal_file_name[] = L"replace-journal.json";

class FileReplaceJournalStore final : public ReplaceJournalStore {
public:
    explicit FileReplaceJournalStore(std::filesystem::path folder) : folder_(std::move(folder)) {}
    Result<std::optional<ReplaceJournal>> read() override;
    Status write(const ReplaceJournal& journal) override;
    Status clear() override;

private:
    std::filesystem::path folder_;
};

}  // namespace kv
