#pragma once
// The checks an update passes before anything is changed: the verified manifest, the plan of
// every listed file, and the verdict on an installer's bytes. The service runs them before it
// applies; kestrivon-publish verify runs the same ones on the same files for its dry run, so
// what the tool promises is what the service does. They only read, through UpdateFileReader.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "result.hpp"
#include "signed_terms.hpp"
#include "update_records.hpp"

namespace kv {

struct UpdateFileRead {
    std::string bytes;
    std::string error;  // empty when read; the platform's error text, or the over-limit text
    bool missing = false;

    bool ok() const { return error.empty(); }
};

// The read-only view of the files the checks need, with the platform's error texts.
class UpdateFileReader {
public:
    virtual ~UpdateFileReader() = default;
    // The whole file, refused when larger than `limit` bytes.
    virtual UpdateFileRead read(const std::filesystem::path& path, std::uint64_t limit) const = 0;
    // Any failure to look the path up counts as absent.
    virtual bool exists(const std::filesystem::path& path) const = 0;
    // The last-write time; nothing when it cannot be read.
    virtual std::optional<std::chrono::system_clock::time_point> modified(const std::filesystem::path& path) const = 0;
    // Resolved as the platform resolves it, as text; fails with the system error text.
    virtual Result<std::string> canonical(const std::filesystem::path& path) const = 0;
    // Component-wise containment of two canonical texts.
    virtual bool lies_within(std::string_view path, std::string_view folder) const = 0;
    // A UTF-8 path component as a path.
    virtual std::filesystem::path path_of(std::string_view utf8) const = 0;
};

// Gives the verified trusted comment of a signature over a message, or the verifier's
// "update-verify: ..." text.
using SignatureCheck = std::function<Result<std::string>(std::string_view message, std::string_view signature_text)>;

// Whether the parts beside the update marker are there and have settled, judged in this
// order: the signature, then the manifest must exist (a missing one is waited for while the
// marker is younger than the grace by its file time and was watched for less than it, else the
// update is stale), then the marker and the signature must have settled.
struct StagedUpdateReadiness {
    enum class Step { ready, awaiting_part, stale, settling } step = Step::ready;
    std::string missing_part;   // "signature" or "manifest": awaiting_part and stale
    std::string missing_file;   // its file name
    std::string settling_file;  // settling: the first file still too young
};
StagedUpdateReadiness staged_update_readiness(const UpdateFileReader& files, const std::filesystem::path& updates,
                                              std::chrono::system_clock::time_point now,
                                              std::optional<std::chrono::nanoseconds> watched_for);

// "pending update has no {part}; rejecting stale update": what last-error.txt records.
std::string stale_update_text(std::string_view part);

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

// Reads manifest.json and its signature below `updates` once, verifies, then parses the
// verified comment and the verified bytes. A comment that is not in the signed terms' form is
// a signature rejection.
std::variant<VerifiedManifest, ManifestRejection> load_verified_manifest(const UpdateFileReader& files,
                                                                         const std::filesystem::path& updates,
                                                                         const SignatureCheck& verify);

// One listed file as the plan found it.
struct PlannedUpdateFile {
    enum class Source {
        staged,            // the staged bytes, digest checked, replace the destination
        installed_current, // not staged; the installed copy has the listed digest
        unchecked,         // not staged, and no install folder was given to look at
    } source = Source::staged;
    std::string relative_path;  // as the manifest lists it
    std::string sha256;         // as the manifest lists it
    std::filesystem::path relative;
    std::optional<std::filesystem::path> destination;  // with an install folder only
    std::string bytes;  // staged only
};

// Checks every listed path and digest before anything is touched, in manifest order: the
// install folder must hold the client, each path must be safe and its nearest existing level
// resolve inside the install folder, a staged file must match its digest (the whole plan
// bounded in size), and a file not staged must already be installed with its digest. Without
// an install folder the checks against installed files are left out. Fails with the text the
// service records after "update failed: ".
Result<std::vector<PlannedUpdateFile>> plan_staged_files(const UpdateFileReader& files,
                                                         const std::vector<ManifestFile>& listed,
                                                         const std::optional<std::filesystem::path>& install,
                                                         const std::filesystem::path& staging);

// Why an installer was refused: the text the apply check returns, and what last-error.txt
// records (nothing when only logged).
struct InstallerRejection {
    std::string returned;
    std::optional<std::string> recorded;
};

// The service's refusal texts of a pending installer marker's content, read and parsed.
std::variant<PendingInstallerUpdate, InstallerRejection> read_pending_installer(const UpdateFileReader& files,
                                                                                const std::filesystem::path& marker);

// Signs over an installer's bytes by their BLAKE2b-512 digest, computed once with the SHA-256.
using InstallerSignatureCheck = std::function<Result<std::string>(std::string_view signature_text)>;
// Whether a signed release may follow what this station applied; fails with the decision's text.
using ReleaseCheck = std::function<Status(const SignedTerms&)>;

// The verdict on an installer's bytes: checksum, then signature, its terms, the release and
// the signed arguments. Gives the verified terms.
std::variant<SignedTerms, InstallerRejection> check_installer_content(const PendingInstallerUpdate& update,
                                                                      std::string_view sha256_hex,
                                                                      const InstallerSignatureCheck& verify,
                                                                      const ReleaseCheck& release);

}  // namespace kv
