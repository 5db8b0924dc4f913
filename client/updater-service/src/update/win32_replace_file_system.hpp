#pragma once
// The replace phase's file system on Win32: the calls the service makes for real.
#include "file_replacement.hpp"
#include "link_safe_files.hpp"

namespace kv {

class Win32ReplaceFileSystem final : public ReplaceFileSystem {
public:
    bool exists(const std::filesystem::path& path) override;
    Status create_folders(const std::filesystem::path& folder) override;
    Status write_flushed(const std::filesystem::path& path, std::string_view bytes) override;
    Status rename(const std::filesystem::path& from, const std::filesystem::path& to, bool replace_existing) override;
    Status remove(const std::filesystem::path& path) override;
};

// The repair of an interrupted replace below the install folder: it only looks, removes and
// renames within a folder, each name opened relative to its held parent from the root down.
class HeldRootRepairFileSystem final : public ReplaceFileSystem {
public:
    explicit HeldRootRepairFileSystem(const HeldFolderFiles& files) : files_(files) {}
    bool exists(const std::filesystem::path& path) override { return files_.exists(path); }
    Status create_folders(const std::filesystem::path&) override { return fail("the repair makes no folders"); }
    Status write_flushed(const std::filesystem::path&, std::string_view) override { return fail("the repair writes no files"); }
    Status rename(const std::filesystem::path& from, const std::filesystem::path& to, bool replace_existing) override {
        return files_.rename_file(from, to, replace_existing);
    }
    Status remove(const std::filesystem::path& path) override { return files_.remove_file(path); }

private:
    const HeldFolderFiles& files_;
};

}  // namespace kv
