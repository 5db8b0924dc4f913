#include "data_folders.hpp"

#include <windows.h>

#include "data_paths.hpp"
#include "file_io.hpp"
#include "link_safe_files.hpp"
#include "path_text.hpp"
#include "privileges.hpp"
#include "security_descriptor.hpp"
#include "unique_resource.hpp"
#include "win_error.hpp"
#include "win_text.hpp"

namespace kv {
namespace {

constexpr SECURITY_INFORMATION owner_and_dacl = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

// A folder someone else owns, or whose DACL does not let us read or write it, needs these.
void enable_takeover_privileges() {
    static const bool enabled = [] {
        (void)try_enable_privilege("SeBackupPrivilege");
        (void)try_enable_privilege("SeTakeOwnershipPrivilege");
        (void)try_enable_privilege("SeRestorePrivilege");
        return true;
    }();
    (void)enabled;
}

}  // namespace

bool owned_by_system_or_administrators(std::string_view sddl) {
    if (!sddl.starts_with("O:")) return false;
    const auto end = sddl.find_first_of(":(", 2);
    // The owner runs up to the next section's letter, which stands right before its colon.
    const std::string_view owner = end == std::string_view::npos ? sddl.substr(2) : sddl.substr(2, end - 3);
    return owner == "SY" || owner == "BA" || owner == "S-1-5-18" || owner == "S-1-5-32-544";
}

std::filesystem::path print_spool_folder() { return data_root().parent_path() / L"PrintSpool"; }

Result<std::string> FolderSecurityAccess::read(HANDLE folder) const { return object_sddl(folder, owner_and_dacl); }

Status FolderSecurityAccess::write(HANDLE folder, PSECURITY_DESCRIPTOR descriptor) const {
    return apply_descriptor(folder, owner_and_dacl | PROTECTED_DACL_SECURITY_INFORMATION, descriptor);
}

const FolderSecurityAccess& system_folder_security() {
    static const FolderSecurityAccess access;
    return access;
}

Result<std::string> folder_security_text(const std::filesystem::path& folder) {
    auto handle = open_folder_no_follow(folder, READ_CONTROL);
    if (!handle) return fail(handle.error());
    return system_folder_security().read(handle->get());
}

Status secure_data_folder(const std::filesystem::path& folder, const wchar_t* sddl, const LogSink& log,
                          const FolderSecurityAccess& access, DaclRepair repair) {
    const auto failed = [&](const std::string& why) { return fail("data folder " + path_text(folder) + ": " + why); };
    const SddlDescriptor wanted = descriptor_from_sddl(sddl);
    if (!wanted) return failed("security descriptor: " + system_error_text(wanted.error));
    const auto expected = sddl_of(wanted.get(), owner_and_dacl);
    if (!expected) return failed("security descriptor: " + expected.error());
    if (Status safe = refuse_linked_folders({folder}); !safe) {
        // A link in the place of our folder is removed itself, then a real folder made.
        if (Status removed = delete_file_no_follow(folder); !removed || path_exists(folder)) return failed(safe.error());
        log("data folder link removed: " + path_text(folder));
    }
    SECURITY_ATTRIBUTES security{sizeof(security), wanted.get(), FALSE};
    if (CreateDirectoryW(folder.c_str(), &security)) return ok();
    if (GetLastError() != ERROR_ALREADY_EXISTS) return failed(last_error_text());

    enable_takeover_privileges();
    auto handle = open_folder_no_follow(folder, READ_CONTROL | WRITE_DAC | WRITE_OWNER);
    if (!handle) return failed(handle.error());
    const auto current = access.read(handle->get());
    if (current && *current == *expected) return ok();
    if (current && repair == DaclRepair::only_from_another_owner && owned_by_system_or_administrators(*current)) return ok();
    if (Status written = access.write(handle->get(), wanted.get()); !written) {
        return failed("permissions repair: " + written.error());
    }
    // A file system that keeps no descriptors (Wine's) reads back its own again: nothing was
    // repaired there, so nothing is logged.
    const auto after = access.read(handle->get());
    if (after && *after == *expected) {
        log("data folder permissions repaired: " + path_text(folder) + " was=" + (current ? *current : current.error()));
    }
    return ok();
}

Status secure_data_folders(const LogSink& log) {
    const std::filesystem::path root = data_root();
    const struct {
        std::filesystem::path folder;
        const wchar_t* sddl;
    } folders[] = {
        {root.parent_path(), vendor_folder_sddl},
        {root, shared_data_folder_sddl},
        {logs_dir(), logs_folder_sddl},
        {updates_dir(), shared_data_folder_sddl},
    };
    if (Status base = create_folders(root.parent_path().parent_path()); !base) {
        return fail("data folder " + path_text(root.parent_path().parent_path()) + ": " + base.error());
    }
    for (const auto& [folder, sddl] : folders) {
        if (Status secured = secure_data_folder(folder, sddl, log); !secured) return secured;
    }
    return secure_data_folder(print_spool_folder(), print_spool_folder_sddl, log);
}

}  // namespace kv
