#pragma once
// The status report's lines about the update health check and the last rollback, from what
// the service keeps in its machine key. Pure: the caller reads the values and hands in `now`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "replace_journal.hpp"

namespace kv {

// "update health check: none"
// "update health check: {version}, {n}s left"  (the window is open)
// "update health check: {version}, waiting for the client's first start under supervision"
// "update health check: {version}, {state} not finished"  (a release or rollback to retry)
// `deadline` is the registry text "{unix seconds} {version}" the service wrote when the window opened.
std::string health_check_status_line(const std::optional<ReplaceJournal>& journal, std::optional<std::string_view> deadline,
                                     std::int64_t now_unix);

// "last rollback: none" or "last rollback: {version}: {reason} ({n}s ago)" from the registry
// text "{unix seconds} {version}: {reason}".
std::string last_rollback_status_line(std::optional<std::string_view> record, std::int64_t now_unix);

}  // namespace kv
