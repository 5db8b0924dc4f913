#include "replace_journal.hpp"

#include <nlohmann/json.hpp>

#include "file_replacement.hpp"
#include "json_document.hpp"
#include "path_text.hpp"

#ifdef _WIN32
#include "win_text.hpp"
#endif

namespace kv {
namespace {

constexpr JournalState all_states[] = {JournalState::replacing, JournalState::committed, JournalState::releasing,
                                       JournalState::rolling_back};

Result<bool> required_bool(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) return fail(std::string("missing field `") + key + "`");
    if (!found->is_boolean()) return fail(std::string("field `") + key + "`: " + invalid_type(*found, "a boolean"));
    return found->get<bool>();
}

Result<std::filesystem::path> required_path(const JsonObjectReader& reader, const char* key) {
    auto text = reader.required_string(key);
    if (!text) return fail(text.error());
    if (text->empty()) return fail(std::string("empty path in `") + key + "`" + reader.where());
    return path_from_text(*text);
}

Result<ReplaceJournal> parse(std::string_view text) {
    if (text.size() > max_journal_bytes) return fail("larger than " + std::to_string(max_journal_bytes) + " bytes");
    auto document = parse_json_document(text);
    if (!document) return fail(document.error());
    if (!document->value.is_object()) return fail(invalid_type(document->value, "a journal object"));
    const JsonObjectReader root(*document, document->value, "");
    ReplaceJournal journal;
    auto state = root.required_string("state");
    if (!state) return fail(state.error());
    bool known = false;
    for (const JournalState candidate : all_states) {
        if (*state == journal_state_name(candidate)) {
            journal.state = candidate;
            known = true;
        }
    }
    if (!known) return fail("unknown state `" + *state + "`");
    for (auto [key, field] : {std::pair{"version", &journal.version}, std::pair{"manifest_sha256", &journal.manifest_sha256},
                              std::pair{"rollback_reason", &journal.rollback_reason}}) {
        auto value = root.required_string(key);
        if (!value) return fail(value.error());
        *field = std::move(*value);
    }
    const nlohmann::json* entries = root.find("entries");
    if (!entries) return fail("missing field `entries`" + root.where());
    if (!entries->is_array()) return fail("field `entries`: " + invalid_type(*entries, "an array"));
    if (entries->size() > max_journal_entries) return fail("more than " + std::to_string(max_journal_entries) + " entries");
    for (std::size_t i = 0; i < entries->size(); ++i) {
        const nlohmann::json& item = (*entries)[i];
        if (!item.is_object()) return fail("entry " + std::to_string(i) + ": " + invalid_type(item, "an object"));
        const JsonObjectReader reader(*document, item, "/entries/" + std::to_string(i));
        JournalEntry entry;
        auto destination = required_path(reader, "destination");
        if (!destination) return fail(destination.error());
        auto backup = required_path(reader, "backup");
        if (!backup) return fail(backup.error());
        auto had_previous = required_bool(item, "had_previous");
        if (!had_previous) return fail(had_previous.error() + reader.where());
        journal.entries.push_back({std::move(*destination), std::move(*backup), *had_previous});
    }
    return journal;
}

}  // namespace

std::string_view journal_state_name(JournalState state) {
    switch (state) {
        case JournalState::replacing: return "replacing";
        case JournalState::committed: return "committed";
        case JournalState::releasing: return "releasing";
        case JournalState::rolling_back: return "rolling_back";
    }
    return "replacing";
}

std::string format_replace_journal(const ReplaceJournal& journal) {
    nlohmann::ordered_json out;
    out["state"] = std::string(journal_state_name(journal.state));
    out["version"] = journal.version;
    out["manifest_sha256"] = journal.manifest_sha256;
    out["rollback_reason"] = journal.rollback_reason;
    out["entries"] = nlohmann::ordered_json::array();
    for (const JournalEntry& entry : journal.entries) {
        nlohmann::ordered_json item;
        item["destination"] = path_text(entry.destination);
        item["backup"] = path_text(entry.backup);
        item["had_previous"] = entry.had_previous;
        out["entries"].push_back(std::move(item));
    }
    // Texts that are not UTF-8 are written lossily rather than thrown about.
    return out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<ReplaceJournal> parse_replace_journal(std::string_view text) {
    auto parsed = parse(text);
    if (!parsed) return fail("replace journal unreadable: " + parsed.error());
    return parsed;
}

std::filesystem::path path_from_text(std::string_view utf8) {
#ifdef _WIN32
    return std::filesystem::path(widen(utf8));
#else
    return std::filesystem::path(std::string(utf8));
#endif
}

}  // namespace kv
