#include "update_file_reader.hpp"

#include <windows.h>

#include "canonical_path.hpp"
#include "file_io.hpp"
#include "path_text.hpp"
#include "update_decisions.hpp"
#include "win_text.hpp"

namespace kv {
namespace {

class ServiceUpdateFiles final : public UpdateFileReader {
public:
    UpdateFileRead read(const std::filesystem::path& path, std::uint64_t limit) const override {
        FileRead read = read_whole_file(path, limit);
        UpdateFileRead result;
        result.missing = read.missing();
        if (!read.ok()) {
            result.error = read.error_text();
            return result;
        }
        result.bytes = std::move(read.bytes);
        return result;
    }
    bool exists(const std::filesystem::path& path) const override { return path_exists(path); }
    std::optional<std::chrono::system_clock::time_point> modified(const std::filesystem::path& path) const override {
        return file_modified_time(path);
    }
    Result<std::string> canonical(const std::filesystem::path& path) const override {
        const auto canonical = canonicalize_path(path);
        if (!canonical) return fail(canonical.error());
        return path_text(*canonical);
    }
    bool lies_within(std::string_view path, std::string_view folder) const override { return path_lies_within(path, folder); }
    std::filesystem::path path_of(std::string_view utf8) const override { return widen(utf8); }
};

}  // namespace

const UpdateFileReader& service_update_files() {
    static const ServiceUpdateFiles files;
    return files;
}

}  // namespace kv
