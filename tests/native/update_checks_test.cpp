// The update checks the service and kestrivon-publish verify share, over an in-memory file view
// and on signatures the real minisign made.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "minisign.hpp"
#include "read_limits.hpp"
#include "sha256.hpp"
#include "update_checks.hpp"
#include "update_limits.hpp"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Files by their generic path; a folder exists when something lies below it. A redirect makes
// a folder resolve elsewhere, as a link does.
class FakeFiles final : public UpdateFileReader {
public:
    std::map<std::string, std::string> files;
    std::set<std::string> unreadable;
    std::map<std::string, std::string> redirects;
    std::map<std::string, std::chrono::system_clock::time_point> times;

    UpdateFileRead read(const fs::path& path, std::uint64_t limit) const override {
        const std::string name = path.generic_string();
        if (unreadable.contains(name)) return {{}, "Access is denied.", false};
        const auto found = files.find(name);
        if (found == files.end()) return {{}, "The system cannot find the file specified.", true};
        if (exceeds_read_limit(found->second.size(), limit)) return {{}, over_read_limit_text(limit), false};
        return {found->second, {}, false};
    }
    bool exists(const fs::path& path) const override {
        const std::string name = path.lexically_normal().generic_string();
        if (name == "/") return true;
        for (const auto& [file, bytes] : files) {
            if (file == name || file.starts_with(name + "/")) return true;
        }
        return unreadable.contains(name);
    }
    std::optional<std::chrono::system_clock::time_point> modified(const fs::path& path) const override {
        const auto found = times.find(path.generic_string());
        if (found == times.end()) return std::nullopt;
        return found->second;
    }
    Result<std::string> canonical(const fs::path& path) const override {
        std::string name = path.lexically_normal().generic_string();
        for (const auto& [from, to] : redirects) {
            if (name == from || name.starts_with(from + "/")) name = to + name.substr(from.size());
        }
        return name;
    }
    bool lies_within(std::string_view path, std::string_view folder) const override {
        return path == folder || (path.starts_with(folder) && path.substr(folder.size()).starts_with("/"));
    }
    fs::path path_of(std::string_view utf8) const override { return fs::path(std::string(utf8)); }
};

std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class UpdateChecks : public ::testing::Test {
protected:
    static inline fs::path scratch;
    static inline std::string maker_key;  // the key line of maker.pub

    static void SetUpTestSuite() {
        scratch = fs::path(KV_NATIVE_SCRATCH) / "update-checks";
        fs::remove_all(scratch);
        fs::create_directories(scratch);
        for (const char* key : {"maker", "other"}) {
            const std::string command = "minisign -G -W -f -p '" + (scratch / key).string() + ".pub' -s '" +
                                        (scratch / key).string() + ".key' >/dev/null 2>&1";
            ASSERT_EQ(std::system(command.c_str()), 0);
        }
        std::istringstream pub(slurp(scratch / "maker.pub"));
        std::getline(pub, maker_key);
        std::getline(pub, maker_key);
    }

    // The signature minisign writes for these bytes with this trusted comment.
    static std::string sign(const std::string& bytes, const std::string& comment, const char* key = "maker") {
        const fs::path message = scratch / "message";
        std::ofstream(message, std::ios::binary) << bytes;
        const std::string command = "minisign -S -s '" + (scratch / key).string() + ".key' -m '" + message.string() + "' -x '" +
                                    (scratch / "message.sig").string() + "' -t '" + comment + "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return slurp(scratch / "message.sig");
    }

    static SignatureCheck maker_check() {
        return [](std::string_view message, std::string_view signature) {
            return verify_signature_with_key(message, signature, maker_key);
        };
    }
};

const std::string manifest_text = R"({"version": "2.0.0", "files": [
  {"relative_path": "Kestrivon-Client.exe", "sha256": ")" + sha256_hex("client v2\n") + R"("},
  {"relative_path": "lib/data.txt", "sha256": ")" + sha256_hex("data v2\n") + R"("},
  {"relative_path": "lib\\readme.txt", "sha256": ")" + sha256_hex("readme v1\n") + R"("}]})";

TEST(StagedUpdateReadiness, PartsMustBeThereAndSettledBeforeAnythingIsRead) {
    using namespace std::chrono_literals;
    using Step = StagedUpdateReadiness::Step;
    const auto now = std::chrono::system_clock::time_point(std::chrono::hours(500000));
    const struct {
        const char* name;
        bool signature, manifest;
        std::chrono::seconds marker_age, signature_age;
        std::optional<std::chrono::nanoseconds> watched_for;
        Step step;
        std::string part_or_file;  // the missing part, or the file still settling
    } cases[] = {
        {"all there and settled", true, true, 5s, 5s, std::nullopt, Step::ready, ""},
        {"signature missing, marker new", false, true, 5s, 5s, std::nullopt, Step::awaiting_part, "signature"},
        {"signature missing, marker 30 s old", false, true, 30s, 5s, std::nullopt, Step::stale, "signature"},
        {"signature missing, marker touched but watched 30 s", false, true, 1s, 5s, 30s, Step::stale, "signature"},
        {"signature missing, marker from the future", false, true, -60s, 5s, std::nullopt, Step::stale, "signature"},
        {"both missing: the signature is named", false, false, 40s, 5s, std::nullopt, Step::stale, "signature"},
        {"manifest missing, marker new", true, false, 5s, 5s, 29s, Step::awaiting_part, "manifest"},
        {"marker under 2 s old", true, true, 1s, 5s, std::nullopt, Step::settling, "pending-update.json"},
        {"signature under 2 s old", true, true, 5s, 1s, std::nullopt, Step::settling, "manifest.json.sig"},
        {"signature dated in the future counts as settled", true, true, 5s, -60s, std::nullopt, Step::ready, ""},
    };
    for (const auto& c : cases) {
        FakeFiles files;
        files.files["/updates/pending-update.json"] = "{}";
        files.times["/updates/pending-update.json"] = now - c.marker_age;
        if (c.signature) {
            files.files["/updates/manifest.json.sig"] = "sig";
            files.times["/updates/manifest.json.sig"] = now - c.signature_age;
        }
        if (c.manifest) files.files["/updates/manifest.json"] = "{}";
        const StagedUpdateReadiness readiness = staged_update_readiness(files, "/updates", now, c.watched_for);
        EXPECT_EQ(readiness.step, c.step) << c.name;
        if (c.step == Step::settling) {
            EXPECT_EQ(readiness.settling_file, c.part_or_file) << c.name;
        } else {
            EXPECT_EQ(readiness.missing_part, c.part_or_file) << c.name;
        }
    }
    EXPECT_EQ(stale_update_text("manifest"), "pending update has no manifest; rejecting stale update");
}

TEST_F(UpdateChecks, VerifiedManifestOnlyFromWhatTheSignatureCovers) {
    const std::string release_2 = format_signed_terms(2, "2.0.0", {}).value();
    const std::string good = sign(manifest_text, release_2);
    const struct {
        const char* name;
        std::string manifest;
        std::optional<std::string> signature;  // none: no file
        std::string recorded;                   // empty: verified
        std::string returned;
    } cases[] = {
        {"as signed", manifest_text, good, "", ""},
        {"manifest changed after signing", manifest_text + " ", good,
         "SIGNATURE REJECTED: update-verify: signature invalid: The signature verification failed",
         "signature rejected: update-verify: signature invalid: The signature verification failed"},
        {"signed by another key", manifest_text, sign(manifest_text, release_2, "other"),
         "SIGNATURE REJECTED: update-verify: signature invalid: The signature was created with a different key than the one provided",
         "signature rejected: update-verify: signature invalid: The signature was created with a different key than the one "
         "provided"},
        {"signature not UTF-8", manifest_text, good + "\xff", "signature read failed: stream did not contain valid UTF-8",
         "signature read failed: stream did not contain valid UTF-8"},
        {"signature missing", manifest_text, std::nullopt, "signature read failed: The system cannot find the file specified.",
         "signature read failed: The system cannot find the file specified."},
        {"manifest over its read limit", std::string(manifest_read_limit + 1, ' '), good,
         "manifest read failed: file is larger than the limit of 1048576 bytes",
         "manifest read failed: file is larger than the limit of 1048576 bytes"},
        {"signed bytes are not a manifest", "[]", sign("[]", release_2), "manifest parse failed: ", "manifest parse failed: "},
        {"comment names a field out of form", manifest_text, sign(manifest_text, "kestrivon-release:02 kestrivon-version:2"),
         "SIGNATURE REJECTED: update-verify: bad trusted comment: ", "signature rejected: update-verify: bad trusted comment: "},
    };
    for (const auto& c : cases) {
        FakeFiles files;
        files.files["/updates/manifest.json"] = c.manifest;
        if (c.signature) files.files["/updates/manifest.json.sig"] = *c.signature;
        const auto loaded = load_verified_manifest(files, "/updates", maker_check());
        if (c.recorded.empty()) {
            ASSERT_TRUE(std::holds_alternative<VerifiedManifest>(loaded)) << c.name;
            const auto& verified = std::get<VerifiedManifest>(loaded);
            EXPECT_EQ(verified.manifest.version, "2.0.0");
            EXPECT_EQ(verified.manifest.files.size(), 3u);
            EXPECT_EQ(verified.terms.release, 2u);
            EXPECT_EQ(verified.manifest_sha256, sha256_hex(manifest_text));
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<ManifestRejection>(loaded)) << c.name;
        const auto& rejection = std::get<ManifestRejection>(loaded);
        // Texts ending in ": " carry the parser's own reason after them.
        EXPECT_TRUE(rejection.recorded.starts_with(c.recorded)) << c.name << ": " << rejection.recorded;
        EXPECT_TRUE(rejection.returned.starts_with(c.returned)) << c.name << ": " << rejection.returned;
        if (!c.recorded.ends_with(": ")) EXPECT_EQ(rejection.recorded, c.recorded) << c.name;
    }
}

TEST_F(UpdateChecks, PlanChecksEveryListedFileBeforeAnythingIsTouched) {
    const std::vector<ManifestFile> listed = {{"Kestrivon-Client.exe", sha256_hex("client v2\n")},
                                              {"lib/data.txt", sha256_hex("data v2\n")},
                                              {"lib\\readme.txt", sha256_hex("readme v1\n")}};
    const auto station = [] {
        FakeFiles files;
        files.files["/install/Kestrivon-Client.exe"] = "client v1\n";
        files.files["/install/lib/readme.txt"] = "readme v1\n";
        files.files["/updates/staging/Kestrivon-Client.exe"] = "client v2\n";
        files.files["/updates/staging/lib/data.txt"] = "data v2\n";
        return files;
    };
    using Source = PlannedUpdateFile::Source;
    const struct {
        const char* name;
        std::function<void(FakeFiles&)> change;
        std::vector<ManifestFile> listed;
        std::optional<fs::path> install;
        std::string error;  // empty: planned
        std::vector<Source> sources;
    } cases[] = {
        {"as staged", [](FakeFiles&) {}, listed, "/install", "", {Source::staged, Source::staged, Source::installed_current}},
        {"no install folder given", [](FakeFiles&) {}, listed, std::nullopt, "", {Source::staged, Source::staged, Source::unchecked}},
        {"install folder without the client", [](FakeFiles& f) { f.files.erase("/install/Kestrivon-Client.exe"); }, listed,
         "/install", "trusted install dir does not contain Kestrivon-Client.exe: /install", {}},
        {"path climbs out", [](FakeFiles&) {}, {{"../outside.txt", sha256_hex("x")}}, "/install",
         "unsafe relative path: ../outside.txt", {}},
        {"folder is a link out of the install folder", [](FakeFiles& f) { f.redirects["/install/lib"] = "/elsewhere/lib"; },
         listed, "/install", "destination escapes install dir: /install/lib/data.txt", {}},
        {"staged file changed", [](FakeFiles& f) { f.files["/updates/staging/lib/data.txt"] = "data v3\n"; }, listed, "/install",
         "checksum mismatch: lib/data.txt", {}},
        {"staged file unreadable",
         [](FakeFiles& f) {
             f.files.erase("/updates/staging/lib/data.txt");
             f.unreadable.insert("/updates/staging/lib/data.txt");
         },
         listed, "/install", "read failed for /updates/staging/lib/data.txt: Access is denied.", {}},
        {"installed copy of a file not staged is old", [](FakeFiles& f) { f.files["/install/lib/readme.txt"] = "readme v0\n"; },
         listed, "/install", "non-staged file out of date: lib\\readme.txt", {}},
        {"installed copy of a file not staged is missing", [](FakeFiles& f) { f.files.erase("/install/lib/readme.txt"); }, listed,
         "/install", "required file lib\\readme.txt not staged and unreadable: The system cannot find the file specified.", {}},
    };
    for (const auto& c : cases) {
        FakeFiles files = station();
        c.change(files);
        const auto plan = plan_staged_files(files, c.listed, c.install, "/updates/staging");
        if (!c.error.empty()) {
            ASSERT_FALSE(plan) << c.name;
            EXPECT_EQ(plan.error(), c.error) << c.name;
            continue;
        }
        ASSERT_TRUE(plan) << c.name << ": " << plan.error();
        ASSERT_EQ(plan->size(), c.sources.size()) << c.name;
        for (std::size_t i = 0; i < plan->size(); ++i) {
            const PlannedUpdateFile& file = (*plan)[i];
            EXPECT_EQ(file.source, c.sources[i]) << c.name << " " << i;
            EXPECT_EQ(file.relative_path, c.listed[i].relative_path);
            EXPECT_EQ(file.destination.has_value(), c.install.has_value());
            if (file.source == Source::staged) EXPECT_EQ(sha256_hex(file.bytes), c.listed[i].sha256) << c.name;
        }
    }
}

TEST_F(UpdateChecks, PendingInstallerMarkerIsReadBoundedAndNeedsASignature) {
    const struct {
        const char* name;
        std::optional<std::string> marker;
        std::string returned;  // empty: read
        std::optional<std::string> recorded;
    } cases[] = {
        {"complete", R"({"version":"3.0.0","installer_path":"C:\\x\\setup.exe","sha256":"ab","signature":"sig"})", "", {}},
        {"missing", std::nullopt, "pending installer marker read failed: The system cannot find the file specified.", {}},
        {"over its read limit", std::string(marker_read_limit + 1, ' '),
         "pending installer marker read failed: file is larger than the limit of 65536 bytes", {}},
        {"not an object", "[]", "pending installer marker parse failed: ", {}},
        {"blank signature", R"({"version":"3.0.0","installer_path":"C:\\x\\setup.exe","sha256":"ab","signature":" \n"})",
         "pending installer has no signature", "pending installer has no signature"},
    };
    for (const auto& c : cases) {
        FakeFiles files;
        if (c.marker) files.files["/updates/pending-installer.json"] = *c.marker;
        const auto read = read_pending_installer(files, "/updates/pending-installer.json");
        if (c.returned.empty()) {
            ASSERT_TRUE(std::holds_alternative<PendingInstallerUpdate>(read)) << c.name;
            EXPECT_EQ(std::get<PendingInstallerUpdate>(read).version, "3.0.0");
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<InstallerRejection>(read)) << c.name;
        const auto& rejection = std::get<InstallerRejection>(read);
        EXPECT_TRUE(rejection.returned.starts_with(c.returned)) << c.name << ": " << rejection.returned;
        EXPECT_EQ(rejection.recorded, c.recorded) << c.name;
    }
}

TEST_F(UpdateChecks, InstallerRunsOnlyAsSignedAndNewer) {
    const std::string installer = "MZ installer v3\n";
    const std::vector<std::string> signed_args = {"/quiet", "/dir=C:\\Program Files\\K"};
    const std::string terms = format_signed_terms(3, "3.0.0", signed_args).value();
    const std::string good = sign(installer, terms);
    const auto marker = [&](std::string sha256, std::string signature, std::vector<std::string> args) {
        return PendingInstallerUpdate{"3.0.0", "C:\\x\\setup.exe", std::move(sha256), std::move(signature), std::move(args)};
    };
    const std::string digest = sha256_hex(installer);
    const struct {
        const char* name;
        PendingInstallerUpdate update;
        Status release;
        std::string returned;  // empty: admitted
        std::optional<std::string> recorded;
    } cases[] = {
        {"as signed", marker(" " + digest + "\n", good, signed_args), ok(), "", {}},
        {"checksum differs", marker(sha256_hex("other"), good, signed_args), ok(), "pending installer checksum mismatch",
         "pending installer checksum mismatch expected=" + sha256_hex("other") + " got=" + digest},
        {"signed by another key", marker(digest, sign(installer, terms, "other"), signed_args), ok(),
         "pending installer signature rejected: update-verify: signature invalid: The signature was created with a different key "
         "than the one provided",
         "pending installer signature rejected: update-verify: signature invalid: The signature was created with a different key "
         "than the one provided"},
        {"release not newer", marker(digest, good, signed_args), fail("signed release 3 is not newer than applied release 3"),
         "pending installer release refused: signed release 3 is not newer than applied release 3",
         "pending installer release refused: signed release 3 is not newer than applied release 3"},
        {"argument added in the marker", marker(digest, good, {"/quiet", "/LOG=C:\\evil.log", "/dir=C:\\Program Files\\K"}), ok(),
         R"(pending installer arguments refused: marker args ["/quiet", "/LOG=C:\\evil.log", "/dir=C:\\Program Files\\K"] )"
         R"(differ from signed args ["/quiet", "/dir=C:\\Program Files\\K"])",
         R"(pending installer arguments refused: marker args ["/quiet", "/LOG=C:\\evil.log", "/dir=C:\\Program Files\\K"] )"
         R"(differ from signed args ["/quiet", "/dir=C:\\Program Files\\K"])"},
    };
    for (const auto& c : cases) {
        int release_checks = 0;
        const auto checked = check_installer_content(
            c.update, digest,
            [&](std::string_view signature) {
                return verify_signature_of_digest_with_key(blake2b_512(installer), signature, maker_key);
            },
            [&](const SignedTerms& seen) {
                ++release_checks;
                EXPECT_EQ(seen.release, 3u);
                return c.release;
            });
        if (c.returned.empty()) {
            ASSERT_TRUE(std::holds_alternative<SignedTerms>(checked)) << c.name;
            EXPECT_EQ(std::get<SignedTerms>(checked).args, signed_args);
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<InstallerRejection>(checked)) << c.name;
        EXPECT_EQ(std::get<InstallerRejection>(checked).returned, c.returned) << c.name;
        EXPECT_EQ(std::get<InstallerRejection>(checked).recorded, c.recorded) << c.name;
        // Nothing the signature did not vouch for reaches the release check.
        if (c.returned.find("checksum") != std::string::npos || c.returned.find("signature") != std::string::npos) {
            EXPECT_EQ(release_checks, 0) << c.name;
        }
    }
}

}  // namespace
}  // namespace kv
