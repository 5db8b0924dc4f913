#pragma once
// The applied release number in the machine hive, beside the clock ledger: a key below
// HKLM\SOFTWARE, which only administrators and SYSTEM may change.
#include <cstdint>
#include <optional>
#include <string>

#include "product_names.hpp"
#include "result.hpp"
#include "update_environment.hpp"

namespace kv {

inline constexpr wchar_t applied_release_value[] = L"AppliedRelease";  // REG_QWORD

// A missing key or value is nothing applied yet. Fails with "applied release unreadable: {}"
// (the system's text; a value of another type than REG_QWORD included).
Result<std::optional<std::uint64_t>> read_applied_release(const std::wstring& key);

// Raises the value to `release`, never lowers it. Fails with "applied release unreadable: {}"
// or "applied release write failed: {}".
Status raise_applied_release(const std::wstring& key, std::uint64_t release);

// The store on HKLM `key`: the service's own key, or a test's.
AppliedReleaseStore registry_applied_release_store(std::wstring key);

}  // namespace kv
