#include "interrupted_replace.hpp"

#include <algorithm>
#include <map>
#include <string>

#include "path_text.hpp"

namespace kv {

void repair_interrupted_replace(const std::vector<std::filesystem::path>& side_files, ReplaceFileSystem& files,
                                const LogSink& log) {
    std::map<std::filesystem::path, std::vector<SideFile>> by_destination;
    for (const auto& path : side_files) {
        if (auto side = side_file_of(path)) by_destination[side->destination].push_back(std::move(*side));
    }
    const auto removed = [&](const SideFile& side, const char* what) {
        if (Status gone = files.remove(side.path); !gone) {
            log("interrupted replace repair failed for " + path_text(side.path) + ": " + gone.error());
        } else {
            log(std::string("interrupted replace repaired: removed ") + what + " " + path_text(side.path));
        }
    };
    for (auto& [destination, sides] : by_destination) {
        // Newest backup first: it holds what the destination had just before the last replace.
        std::sort(sides.begin(), sides.end(), [](const SideFile& a, const SideFile& b) {
            if (a.kind != b.kind) return a.kind == SideFile::Kind::new_copy;
            if (a.unix_seconds != b.unix_seconds) return a.unix_seconds > b.unix_seconds;
            if (a.pid != b.pid) return a.pid > b.pid;
            return a.path > b.path;
        });
        bool restore_failed = false;
        for (const SideFile& side : sides) {
            if (side.kind == SideFile::Kind::new_copy) {
                removed(side, "new copy");
            } else if (restore_failed) {
                // An older backup must not take the newest one's place: the next walk would then
                // see the destination present and delete the right copy.
                continue;
            } else if (files.exists(destination)) {
                removed(side, "backup");
            } else if (Status restored = files.rename(side.path, destination, false); !restored) {
                restore_failed = true;
                log("interrupted replace repair failed for " + path_text(side.path) + ": " + restored.error());
            } else {
                log("interrupted replace repaired: restored " + path_text(destination) + " from " + path_text(side.path));
            }
        }
    }
}

}  // namespace kv
