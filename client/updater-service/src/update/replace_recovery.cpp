#include "replace_recovery.hpp"

#include "install_dir_walk.hpp"
#include "interrupted_replace.hpp"
#include "path_text.hpp"
#include "update_transaction.hpp"
#include "win32_replace_file_system.hpp"

namespace kv {

void recover_interrupted_replace(const std::filesystem::path& install, const LogSink& log) {
    const auto side_files =
        find_files_without_links(install, [](const std::filesystem::path& path) { return side_file_of(path).has_value(); });
    if (side_files.empty()) return;
    const auto held = HeldFolderFiles::open(install);
    if (!held) {
        log("interrupted replace repair failed for " + path_text(install) + ": " + held.error());
        return;
    }
    HeldRootRepairFileSystem files(*held);
    repair_interrupted_replace(side_files, files, log);
}

void recover_interrupted_replace(const UpdateEnvironment& environment) {
    // A journal says how the last replace stood. The per-file repair then still clears side
    // files beside the destinations: a journaled replace leaves none there once it is finished.
    (void)repair_update_journal(environment);
    const auto install = environment.install_dir();
    if (install) recover_interrupted_replace(*install, environment.log);
}

}  // namespace kv
