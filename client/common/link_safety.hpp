#pragma once
// Where the customer can write, a name may be a link they planted. These rules decide, from
// what the system reports of a name and of the handle opened on it, what the service may do
// there; they take no Windows calls so they are tested and fuzzed natively.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace kv {

// What a directory listing or an attribute query reports of a name (by name), or what the
// handle opened on it without following links reports (by handle).
struct NodeFacts {
    bool directory = false;
    bool reparse_point = false;
    std::uint32_t link_count = 1;  // hard links; only known by handle
    std::uint64_t file_id = 0;     // the file system's id of the node; 0: not known
};

// File attribute bits as the system reports them.
inline constexpr std::uint32_t attribute_directory = 0x10;
inline constexpr std::uint32_t attribute_reparse_point = 0x400;
NodeFacts facts_from_attributes(std::uint32_t attributes, std::uint32_t link_count = 1, std::uint64_t file_id = 0);

enum class TreeStep {
    descend,      // a real folder: delete what it holds, then the folder itself
    delete_node,  // a plain file: delete it
    delete_link,  // the handle is the link itself: delete the link, never its target
    leave_link,   // a link whose handle reached its target (Wine): leave it where it is
};

// A link on either side wins: a name that is a link is never descended into, even when the
// handle shows a plain folder (the handle then reached the target). A handle on another node
// than the one listed (the name was swapped between the listing and the open) is left alone.
TreeStep tree_step(const NodeFacts& by_name, const NodeFacts& by_handle);

enum class WriteStep {
    create,         // nothing there: create the file new
    replace,        // a plain file with one name: write a new file and rename it over this one
    refuse_folder,  // a folder (or a link to one) sits at the name
};

// For creating or overwriting a file at a name. A link or a hard-linked file at the name is
// replaced by a new file, never written through.
WriteStep write_step(const std::optional<NodeFacts>& by_name);

// Whether an existing entry can be appended to in place: a plain file with one name only.
bool may_append_in_place(const NodeFacts& by_name, const NodeFacts& by_handle);

// A name from a directory listing that may be joined to its folder: not "." or "..", not
// empty, and holding no separator or drive colon.
bool is_plain_child_name(std::wstring_view name);

// The first folder of the chain (outermost first) that is a link, as the error that names
// it; nothing when none is.
struct FolderFacts {
    std::string path;
    std::optional<NodeFacts> facts;  // nothing: the folder does not exist
};
std::optional<std::string> linked_folder_error(const std::vector<FolderFacts>& chain);

// An open node of a tree walk, as the file system access hands it out.
using NodeRef = std::uintptr_t;

struct ListedChild {
    std::wstring name;
    NodeFacts facts;  // as the listing reports it
};

// What a tree walk asks of the file system. Every step is relative to a node the walk holds
// open, never a path built from names, so no name on the way can be swapped for a link
// between two steps; tests replace it to swap names at any chosen step.
class TreeAccess {
public:
    virtual ~TreeAccess() = default;
    // Opens the child `name` of the held folder as itself (a link at the name is not
    // followed), for listing and deletion, sharing neither write nor delete. Nothing when
    // the name is gone. What it gives is closed with `close`.
    virtual Result<std::optional<NodeRef>> open_child(NodeRef folder, std::wstring_view name, const NodeFacts& listed) = 0;
    virtual Result<NodeFacts> facts(NodeRef node) = 0;
    // The held folder's children, read through its handle.
    virtual Result<std::vector<ListedChild>> list(NodeRef folder) = 0;
    // Deletes the held node (the name it was opened by goes once it is closed).
    virtual Status delete_node(NodeRef node) = 0;
    virtual void close(NodeRef node) = 0;
};

// Folders nested deeper than this below a walk's start are refused, not walked.
inline constexpr int max_walk_depth = 256;

// Deletes the held node, a folder with everything below it; `by_name` is what the name it
// was opened by reported. Links met are deleted themselves or left, never entered. The first
// failure is returned after the rest has been tried.
Status delete_held_tree(TreeAccess& access, NodeRef node, const NodeFacts& by_name);

// The plain files below the held folder (recursively, links neither entered nor reported)
// whose path relative to it ("a\b.txt") `wanted` accepts; folders that cannot be opened or
// listed are passed over.
std::vector<std::wstring> find_held_files(TreeAccess& access, NodeRef folder,
                                          const std::function<bool(std::wstring_view relative)>& wanted);

}  // namespace kv
