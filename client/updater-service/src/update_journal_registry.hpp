#pragma once
// The replace journal and the rolled-back manifests in the service's machine key, which only
// SYSTEM and the Administrators can write: a customer can neither forge a journal that would
// rename files for the service nor erase the refusal of a release that was rolled back.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "replace_journal.hpp"
#include "result.hpp"

namespace kv {

inline constexpr wchar_t replace_journal_value[] = L"ReplaceJournal";         // REG_BINARY, UTF-8 JSON
inline constexpr wchar_t rolled_back_manifests_value[] = L"RolledBackManifests";  // REG_MULTI_SZ, "{sha256} {version}"
inline constexpr wchar_t last_rollback_value[] = L"LastRollback";              // REG_SZ, "{unix seconds} {version}: {reason}"

// The journal under HKLM `key`; each write and clear is flushed to disk before it returns.
class RegistryReplaceJournalStore final : public ReplaceJournalStore {
public:
    explicit RegistryReplaceJournalStore(std::wstring key) : key_(std::move(key)) {}
    Result<std::optional<ReplaceJournal>> read() override;
    Status write(const ReplaceJournal& journal) override;
    Status clear() override;

private:
    std::wstring key_;
};

// The newest rolled-back manifests, "{sha256} {version}" each, at most this many.
inline constexpr std::size_t max_rolled_back_manifests = 64;
std::vector<std::string> read_rolled_back_manifests(const std::wstring& key);
Status add_rolled_back_manifest(const std::wstring& key, const std::string& sha256, const std::string& version);

// The last rollback as one line for the status report, and its writer.
std::optional<std::string> read_last_rollback(const std::wstring& key);
Status write_last_rollback(const std::wstring& key, const std::string& line);

}  // namespace kv
