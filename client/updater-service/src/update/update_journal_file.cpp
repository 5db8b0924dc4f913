#include "update_journal_file.hpp"

#include <windows.h>

#include "file_io.hpp"
#include "win_error.hpp"

namespace kv {

Result<std::optional<ReplaceJournal>> FileReplaceJournalStore::read() {
    const FileRead file = read_whole_file(folder_ / replace_journal_file_name, max_journal_bytes);
    if (file.error == ERROR_FILE_NOT_FOUND || file.error == ERROR_PATH_NOT_FOUND) return std::optional<ReplaceJournal>{};
    if (!file.ok()) return fail("replace journal unreadable: " + file.error_text());
    auto journal = parse_replace_journal(file.bytes);
    if (!journal) return fail(journal.error());
    return std::optional<ReplaceJournal>(std::move(*journal));
}

Status FileReplaceJournalStore::write(const ReplaceJournal& journal) {
    const std::filesystem::path next = folder_ / (std::wstring(replace_journal_file_name) + L".next");
    if (Status written = write_whole_file(next, format_replace_journal(journal), true); !written) return written;
    const std::filesystem::path target = folder_ / replace_journal_file_name;
    if (!MoveFileExW(next.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return fail(last_error_text());
    return ok();
}

Status FileReplaceJournalStore::clear() {
    // A clear lost to a power cut leaves the last state, which the repair finishes again harmlessly.
    if (!DeleteFileW((folder_ / replace_journal_file_name).c_str())) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return fail(system_error_text(error));
    }
    return ok();
}

}  // namespace kv
