#pragma once
// File operations for the folders the customer can write to (the data folders and the
// Windows Temp folder). The service runs as LocalSystem there, so none of these follows a
// link planted at a name: a link is removed itself where the system allows it, or left,
// but nothing is ever written, renamed or deleted through it. Reads may follow links: what
// they return is checked by signature and digest.
#include <windows.h>

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "link_safety.hpp"
#include "result.hpp"
#include "unique_resource.hpp"

namespace kv {

// How the operations see names and handles; tests replace it to show a link where the
// host's file system cannot make one (Wine does not flag links to files).
class NodeObserver {
public:
    virtual ~NodeObserver() = default;
    // Nothing when the name does not exist.
    virtual std::optional<NodeFacts> by_name(const std::filesystem::path& path) const;
    virtual Result<NodeFacts> by_handle(HANDLE node) const;
};
const NodeObserver& system_node_observer();

// The system's walk: each child opened relative to its held parent folder.
TreeAccess& system_tree_access();

// Deletes a file, or a folder with everything below it; links met on the way are removed
// themselves or left in place, never descended into, and every child is opened relative to
// its held parent, so no name can be swapped for a link mid-walk. A missing name is success.
// The first failure is returned after the rest has been tried.
Status delete_tree_no_follow(const std::filesystem::path& path, const NodeObserver& observer = system_node_observer(),
                             TreeAccess& walk = system_tree_access());
void delete_tree_quietly(const std::filesystem::path& path);

// The children of a held folder (a handle with FILE_LIST_DIRECTORY), and the deletion of one
// of them with all below it, opened relative to that folder; `accept` sees the child's own
// handle (opened with READ_CONTROL) first and may refuse it.
Result<std::vector<ListedChild>> list_folder_children(HANDLE folder);
Status delete_child_tree_no_follow(HANDLE folder, const ListedChild& child, const std::function<bool(HANDLE)>& accept,
                                   TreeAccess& walk = system_tree_access());

// Opens for reading (FILE_READ_DATA, synchronous) the plain file at the names below a held
// folder (a handle with FILE_LIST_DIRECTORY), one name at a time, each relative to the folder
// opened before it (names compared ignoring letter case); a link or a file anywhere but last,
// or a folder last, is refused as `through_link`.
struct FileBelow {
    UniqueFileHandle file;  // open on success
    bool through_link = false;
    std::string error;
};
FileBelow open_file_below_no_follow(HANDLE folder, const std::vector<std::wstring>& names);

// Files below one held real folder, each name opened relative to the folder above it (the
// folders on the way held), never by its whole path: no folder on the way can be a link.
class HeldFolderFiles {
public:
    static Result<HeldFolderFiles> open(const std::filesystem::path& root);
    // Paths below the root; true also where a link on the way hides the answer.
    bool exists(const std::filesystem::path& path) const;
    // The file or link itself at the name; a link whose handle reaches its target is left.
    Status remove_file(const std::filesystem::path& path) const;
    // A plain file renamed within its folder.
    Status rename_file(const std::filesystem::path& from, const std::filesystem::path& to, bool replace_existing) const;

private:
    Result<std::vector<std::wstring>> names_below(const std::filesystem::path& path) const;
    std::filesystem::path root_;
    UniqueFileHandle folder_;
};

// Every plain file below a real folder (recursively) that `wanted` accepts; links are neither
// entered nor reported, and folders that cannot be opened or listed are passed over.
std::vector<std::filesystem::path> find_files_no_follow(const std::filesystem::path& root,
                                                        const std::function<bool(const std::filesystem::path&)>& wanted,
                                                        TreeAccess& walk = system_tree_access());

// Deletes the file or link at the name (a folder is refused). A missing name is success.
Status delete_file_no_follow(const std::filesystem::path& path, const NodeObserver& observer = system_node_observer());
void delete_file_quietly(const std::filesystem::path& path);

// 128 random bits in hex, for names on the customer's side that nobody may guess and take first.
std::wstring random_name_suffix();

// Replaces whatever file or link is at the name by a new file holding the bytes, flushed
// to disk. A folder at the name is refused.
Status write_file_no_follow(const std::filesystem::path& path, std::string_view bytes,
                            const NodeObserver& observer = system_node_observer());

// Opens a plain file with one name for appending (made when missing), sharing `share` with
// other opens; anything else at the name (a link, a hard-linked file) is replaced by a new,
// empty file first. For a file that is kept open.
Result<UniqueFileHandle> open_append_no_follow(const std::filesystem::path& path, DWORD share,
                                               const NodeObserver& observer = system_node_observer());

// Appends to a plain file with one name; anything else at the name (a link, a hard-linked
// file) is replaced by a new file first.
Status append_file_no_follow(const std::filesystem::path& path, std::string_view bytes,
                             const NodeObserver& observer = system_node_observer());

// Renames the plain file `from` to `to`, replacing a file or link there, through the handle
// of `from` so that neither name can be swapped for a link between the check and the rename.
Status rename_file_no_follow(const std::filesystem::path& from, const std::filesystem::path& to,
                             const NodeObserver& observer = system_node_observer());

// How open_folder_no_follow's error begins when a link or a file is at the name.
inline constexpr char not_a_real_folder_error[] = "not a real folder (a link or a file): ";

// Opens a real folder (never a link) with the given access and without sharing delete, so it
// cannot be swapped while the handle is held; sharing write too by default.
Result<UniqueFileHandle> open_folder_no_follow(const std::filesystem::path& folder, DWORD access,
                                               const NodeObserver& observer = system_node_observer(),
                                               DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE);

// Fails with an error naming the first folder of the chain (outermost first) that is a
// link; missing folders are fine.
Status refuse_linked_folders(const std::vector<std::filesystem::path>& chain,
                             const NodeObserver& observer = system_node_observer());

}  // namespace kv
