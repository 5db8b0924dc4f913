// The replace journal as the repair reads it after a crash: any bytes give a journal or a
// clear error, and a journal it accepts is written back to text that reads as the same journal.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "replace_journal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto journal = kv::parse_replace_journal(text);
    if (!journal) {
        if (journal.error().rfind("replace journal unreadable: ", 0) != 0) __builtin_trap();
        return 0;
    }
    const auto again = kv::parse_replace_journal(kv::format_replace_journal(*journal));
    if (!again) __builtin_trap();
    if (again->state != journal->state || again->entries.size() != journal->entries.size()) __builtin_trap();
    // Texts that were UTF-8 survive unchanged; the rest are read back lossily, once.
    if (kv::format_replace_journal(*again) != kv::format_replace_journal(*journal) &&
        kv::format_replace_journal(*kv::parse_replace_journal(kv::format_replace_journal(*again))) !=
            kv::format_replace_journal(*again)) {
        __builtin_trap();
    }
    return 0;
}
