// The shared update checks on whatever a customer can put in the updates folder: a manifest
// whose signature passes (the check is given a verifier that vouches for any comment) and
// staged files of any content. Each must end in a plan or a refusal, and a plan may only
// name files below the install folder whose staged bytes match the listed digest.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>

#include "sha256.hpp"
#include "update_checks.hpp"
#include "update_decisions.hpp"

namespace {

namespace fs = std::filesystem;

class MemoryFiles final : public kv::UpdateFileReader {
public:
    std::map<std::string, std::string> files;

    kv::UpdateFileRead read(const fs::path& path, std::uint64_t limit) const override {
        const auto found = files.find(path.generic_string());
        if (found == files.end()) return {{}, "missing", true};
        if (found->second.size() > limit) return {{}, "too large", false};
        return {found->second, {}, false};
    }
    bool exists(const fs::path& path) const override {
        const std::string name = path.generic_string();
        if (name == "/" || name == "/install" || name == "/updates") return true;
        for (const auto& [file, bytes] : files) {
            if (file == name || file.starts_with(name + "/")) return true;
        }
        return false;
    }
    std::optional<std::chrono::system_clock::time_point> modified(const fs::path&) const override { return std::nullopt; }
    kv::Result<std::string> canonical(const fs::path& path) const override { return path.lexically_normal().generic_string(); }
    bool lies_within(std::string_view path, std::string_view folder) const override {
        return path == folder || (path.starts_with(folder) && path.substr(folder.size()).starts_with("/"));
    }
    fs::path path_of(std::string_view utf8) const override { return fs::path(std::string(utf8)); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // manifest NUL comment NUL staged content
    const std::size_t first = bytes.find('\0');
    const std::size_t second = first == std::string_view::npos ? first : bytes.find('\0', first + 1);
    const std::string_view manifest = bytes.substr(0, first);
    const std::string_view comment = first == std::string_view::npos ? std::string_view() : bytes.substr(first + 1, second - first - 1);
    const std::string_view staged = second == std::string_view::npos ? std::string_view() : bytes.substr(second + 1);

    MemoryFiles files;
    files.files["/updates/manifest.json"] = std::string(manifest);
    files.files["/updates/manifest.json.sig"] = "signature\n";
    files.files["/install/Kestrivon-Client.exe"] = "client v1\n";
    const auto vouch = [&](std::string_view, std::string_view) -> kv::Result<std::string> { return std::string(comment); };
    const auto loaded = kv::load_verified_manifest(files, "/updates", vouch);
    if (!std::holds_alternative<kv::VerifiedManifest>(loaded)) return 0;
    const auto& verified = std::get<kv::VerifiedManifest>(loaded);
    for (const kv::ManifestFile& file : verified.manifest.files) {
        if (const auto components = kv::safe_relative_components(file.relative_path)) {
            fs::path relative;
            for (const auto& component : *components) relative /= component;
            files.files[(fs::path("/updates/staging") / relative).generic_string()] = std::string(staged);
        }
    }
    const auto plan = kv::plan_staged_files(files, verified.manifest.files, fs::path("/install"), "/updates/staging");
    if (!plan) return 0;
    for (const kv::PlannedUpdateFile& file : *plan) {
        if (!file.destination || !files.lies_within(file.destination->lexically_normal().generic_string(), "/install")) {
            __builtin_trap();
        }
        if (file.source == kv::PlannedUpdateFile::Source::staged && !kv::digest_matches_lowercased(file.sha256, kv::sha256_hex(file.bytes))) {
            __builtin_trap();
        }
    }
    return 0;
}
