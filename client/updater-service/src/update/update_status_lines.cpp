#include "update_status_lines.hpp"

#include "decimal_text.hpp"

namespace kv {
namespace {

// "{unix seconds} {rest}": the seconds and the rest, or nothing when it is not in that form.
std::optional<std::pair<std::int64_t, std::string_view>> stamped(std::string_view text) {
    const auto space = text.find(' ');
    if (space == std::string_view::npos || space == 0) return std::nullopt;
    const auto seconds = parse_signed_decimal(text.substr(0, space));
    if (!seconds) return std::nullopt;
    return std::pair{*seconds, text.substr(space + 1)};
}

}  // namespace

std::string health_check_status_line(const std::optional<ReplaceJournal>& journal, std::optional<std::string_view> deadline,
                                     std::int64_t now_unix) {
    const std::string prefix = "update health check: ";
    if (!journal || journal->state == JournalState::replacing) return prefix + "none";
    if (journal->state != JournalState::committed) {
        return prefix + journal->version + ", " + std::string(journal_state_name(journal->state)) + " not finished";
    }
    if (deadline) {
        const auto parsed = stamped(*deadline);
        if (parsed && parsed->second == journal->version && parsed->first >= now_unix) {
            return prefix + journal->version + ", " + std::to_string(parsed->first - now_unix) + "s left";
        }
    }
    return prefix + journal->version + ", waiting for the client's first start under supervision";
}

std::string last_rollback_status_line(std::optional<std::string_view> record, std::int64_t now_unix) {
    if (!record) return "last rollback: none";
    const auto parsed = stamped(*record);
    if (!parsed) return "last rollback: " + std::string(*record);
    const std::int64_t ago = now_unix > parsed->first ? now_unix - parsed->first : 0;
    return "last rollback: " + std::string(parsed->second) + " (" + std::to_string(ago) + "s ago)";
}

}  // namespace kv
