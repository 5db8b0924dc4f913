#pragma once
// The rolled-back manifests and the last rollback in the service's machine key, which only
// SYSTEM and the Administrators can write: a customer cannot erase the refusal of a release
// that was rolled back.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "result.hpp"

namespace kv {

inline constexpr wchar_t rolled_back_manifests_value[] = L"RolledBackManifests";  // REG_MULTI_SZ, "{sha256} {version}"
// When the open health-check window closes, for the status report: "{unix seconds} {version}".
inline constexpr wchar_t health_check_deadline_value[] = L"HealthCheckDeadline";
inline constexpr wchar_t last_rollback_value[] = L"LastRollback";              // REG_SZ, "{unix seconds} {version}: {reason}"

// The newest rolled-back manifests, "{sha256} {version}" each, at most this many.
inline constexpr std::size_t max_rolled_back_manifests = 64;
std::vector<std::string> read_rolled_back_manifests(const std::wstring& key);
Status add_rolled_back_manifest(const std::wstring& key, const std::string& sha256, const std::string& version);

// The last rollback as one line for the status report, and its writer.
std::optional<std::string> read_last_rollback(const std::wstring& key);
Status write_last_rollback(const std::wstring& key, const std::string& line);

}  // namespace kv
