#pragma once
// The journal of an all-or-nothing replace: the whole plan (destinations, backup names, the
// update's version and manifest digest) and how far it got. It is written and flushed before
// the first rename and rewritten at each change of state, so whoever finds it after a crash
// or a power cut knows which way to finish: back to the old files, or on to the health check.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace kv {

enum class JournalState {
    replacing,     // renames may have begun: an interrupted replace goes back to the old files
    committed,     // every new file is in place; backups kept until the client proves healthy
    releasing,     // the client proved healthy: the backups are being removed
    rolling_back,  // the client did not prove healthy: the old files are going back
};

struct JournalEntry {
    std::filesystem::path destination;
    std::filesystem::path backup;  // in the protected backup folder, never in the install folder
    bool had_previous = false;     // false: the update brings the file new; going back removes it
};

struct ReplaceJournal {
    JournalState state = JournalState::replacing;
    std::string version;
    std::string manifest_sha256;  // a rolled-back manifest with this digest is refused again
    std::string rollback_reason;  // rolling_back only
    std::vector<JournalEntry> entries;
};

std::string_view journal_state_name(JournalState state);

// One JSON object; paths as UTF-8.
std::string format_replace_journal(const ReplaceJournal& journal);
// Strict: every field present and typed, a known state, at most `max_journal_entries` entries,
// no empty path. Errors: "replace journal unreadable: {}".
Result<ReplaceJournal> parse_replace_journal(std::string_view text);

inline constexpr std::size_t max_journal_entries = 100000;
inline constexpr std::size_t max_journal_bytes = 64 * 1024 * 1024;

// Where the journal is kept: the service keeps it in its own machine key, tests in memory.
// Every write is flushed before it returns.
class ReplaceJournalStore {
public:
    virtual ~ReplaceJournalStore() = default;
    virtual Result<std::optional<ReplaceJournal>> read() = 0;  // none: no journal
    virtual Status write(const ReplaceJournal& journal) = 0;
    virtual Status clear() = 0;
};

// A path written to the journal and read back the same on either platform.
std::filesystem::path path_from_text(std::string_view utf8);

}  // namespace kv
