#pragma once
// The relaunch record in the machine hive, beside the service's other state: the SHA-256 of
// the relaunch marker the service wrote last (value "PendingRelaunchDigest", REG_SZ), in a key
// below HKLM\SOFTWARE that only administrators and SYSTEM may change.
#include <string>

#include "update_environment.hpp"

namespace kv {

inline constexpr wchar_t relaunch_record_value[] = L"PendingRelaunchDigest";

// The store on HKLM `key`: the service's own key, or a test's. A missing, unreadable or
// malformed value reads as no record.
RelaunchRecordStore registry_relaunch_record_store(std::wstring key);

}  // namespace kv
