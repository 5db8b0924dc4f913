// The status report's reading of the registry texts the service keeps for the health check and
// the last rollback: any text gives one line with its fixed beginning, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "update_status_lines.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::int64_t now = size > 0 ? static_cast<std::int64_t>(data[0]) * 1000003 : 0;
    if (kv::last_rollback_status_line(text, now).rfind("last rollback: ", 0) != 0) __builtin_trap();
    kv::ReplaceJournal journal;
    journal.state = kv::JournalState::committed;
    journal.version = std::string(text.substr(0, text.find(' ')));
    if (kv::health_check_status_line(journal, text, now).rfind("update health check: ", 0) != 0) __builtin_trap();
    return 0;
}
