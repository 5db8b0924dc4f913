#pragma once
// A staged file update: signed manifest, new files below "staging", applied file by file
// with a backup and a roll-back of the file being replaced.
#include <filesystem>
#include <vector>

#include "result.hpp"
#include "signed_terms.hpp"
#include "update_environment.hpp"
#include "update_records.hpp"

namespace kv {

// Two texts on failure: what last-error.txt records, and what the apply check returns.
struct ManifestRejection {
    std::string recorded;
    std::string returned;
};

// A manifest and the terms its signature's trusted comment carries.
struct VerifiedManifest {
    AppManifest manifest;
    SignedTerms terms;  // any signed arguments mean nothing for files and are not looked at
    std::string manifest_sha256;  // of the verified bytes: a rolled-back manifest is known by it
};

// Reads manifest.json and its signature once, verifies, then parses the verified comment and
// the verified bytes. A comment that is not in the signed terms' form is a signature rejection.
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
