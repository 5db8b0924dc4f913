#include "install_dir_walk.hpp"

#include "link_safe_files.hpp"

namespace kv {

std::vector<std::filesystem::path> find_files_without_links(const std::filesystem::path& root,
                                                            const std::function<bool(const std::filesystem::path&)>& wanted) {
    // Each folder is held and its children opened relative to it, so no name on the way can be
    // swapped for a link between the listing and the descent.
    return find_files_no_follow(root, wanted);
}

}  // namespace kv
