#pragma once
// A staged file update: signed manifest, new files below "staging", applied file by file
// with a backup and a roll-back of the file being replaced.
#include <filesystem>
#include <vector>

#include "result.hpp"
#include "update_checks.hpp"
#include "update_environment.hpp"
#include "update_records.hpp"

namespace kv {

// The core's manifest check over the service's readers and the key it was built with.
std::variant<VerifiedManifest, ManifestRejection> load_verified_manifest(const std::filesystem::path& updates);

// Checks every path and checksum before touching anything, then replaces in manifest order,
// all or nothing, journaled under the update's version and manifest digest.
Status apply_staged_update(const UpdateEnvironment& environment, const std::vector<ManifestFile>& files,
                           const std::string& version = {}, const std::string& manifest_sha256 = {});

// Deletes the signature, the manifest, the marker and the staging folder; errors ignored.
void clear_pending_update(const std::filesystem::path& updates);

// The staged-update branch of the apply check: waits, rejects or applies.
Status run_staged_update(const UpdateEnvironment& environment);

}  // namespace kv
