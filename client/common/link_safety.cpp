#include "link_safety.hpp"

namespace kv {

NodeFacts facts_from_attributes(std::uint32_t attributes, std::uint32_t link_count, std::uint64_t file_id) {
    return NodeFacts{(attributes & attribute_directory) != 0, (attributes & attribute_reparse_point) != 0, link_count,
                     file_id};
}

TreeStep tree_step(const NodeFacts& by_name, const NodeFacts& by_handle) {
    // Wine opens the target of a link even when asked for the link: only the id shows it.
    if (by_name.file_id != 0 && by_handle.file_id != 0 && by_name.file_id != by_handle.file_id) return TreeStep::leave_link;
    if (by_handle.reparse_point) return TreeStep::delete_link;
    if (by_name.reparse_point) return TreeStep::leave_link;
    if (by_name.directory != by_handle.directory) return TreeStep::leave_link;  // swapped under us
    return by_handle.directory ? TreeStep::descend : TreeStep::delete_node;
}

WriteStep write_step(const std::optional<NodeFacts>& by_name) {
    if (!by_name) return WriteStep::create;
    if (by_name->directory) return WriteStep::refuse_folder;
    return WriteStep::replace;
}

bool may_append_in_place(const NodeFacts& by_name, const NodeFacts& by_handle) {
    return !by_name.reparse_point && !by_handle.reparse_point && !by_name.directory && !by_handle.directory &&
           by_handle.link_count == 1;
}

bool is_plain_child_name(std::wstring_view name) {
    if (name.empty() || name == L"." || name == L"..") return false;
    for (const wchar_t c : name) {
        if (c == L'\\' || c == L'/' || c == L':' || c == L'\0') return false;
    }
    return true;
}

std::optional<std::string> linked_folder_error(const std::vector<FolderFacts>& chain) {
    for (const FolderFacts& folder : chain) {
        if (folder.facts && folder.facts->reparse_point) return "data folder is a link, refusing to use it: " + folder.path;
    }
    return std::nullopt;
}

namespace {

// Closes a node the walk opened, on every path.
class HeldNode {
public:
    HeldNode(TreeAccess& access, NodeRef node) : access_(access), node_(node) {}
    HeldNode(const HeldNode&) = delete;
    HeldNode& operator=(const HeldNode&) = delete;
    ~HeldNode() { access_.close(node_); }
    NodeRef get() const { return node_; }

private:
    TreeAccess& access_;
    NodeRef node_;
};

Status delete_below(TreeAccess& access, NodeRef folder, int depth);

Status delete_node_as_listed(TreeAccess& access, NodeRef node, const NodeFacts& by_name, int depth) {
    const auto by_handle = access.facts(node);
    if (!by_handle) return fail(by_handle.error());
    switch (tree_step(by_name, *by_handle)) {
        case TreeStep::leave_link:
            return ok();
        case TreeStep::delete_link:
        case TreeStep::delete_node:
            return access.delete_node(node);
        case TreeStep::descend:
            break;
    }
    if (depth >= max_walk_depth) return fail("folders nested deeper than " + std::to_string(max_walk_depth) + " levels");
    if (Status below = delete_below(access, node, depth + 1); !below) return below;
    return access.delete_node(node);
}

Status delete_below(TreeAccess& access, NodeRef folder, int depth) {
    const auto children = access.list(folder);
    if (!children) return fail(children.error());
    Status first = ok();
    for (const ListedChild& child : *children) {
        if (!is_plain_child_name(child.name)) continue;
        const auto opened = access.open_child(folder, child.name, child.facts);
        Status deleted = ok();
        if (!opened) {
            deleted = fail(opened.error());
        } else if (*opened) {
            const HeldNode node(access, **opened);
            deleted = delete_node_as_listed(access, node.get(), child.facts, depth);
        }
        if (!deleted && first) first = std::move(deleted);
    }
    return first;
}

void find_below(TreeAccess& access, NodeRef folder, const std::wstring& prefix, int depth,
                const std::function<bool(std::wstring_view)>& wanted, std::vector<std::wstring>& found) {
    const auto children = access.list(folder);
    if (!children) return;
    for (const ListedChild& child : *children) {
        if (!is_plain_child_name(child.name) || child.facts.reparse_point) continue;
        const std::wstring relative = prefix + child.name;
        if (!child.facts.directory) {
            if (wanted(relative)) found.push_back(relative);
            continue;
        }
        if (depth >= max_walk_depth) continue;
        const auto opened = access.open_child(folder, child.name, child.facts);
        if (!opened || !*opened) continue;
        const HeldNode node(access, **opened);
        const auto by_handle = access.facts(node.get());
        if (!by_handle || tree_step(child.facts, *by_handle) != TreeStep::descend) continue;
        find_below(access, node.get(), relative + L"\\", depth + 1, wanted, found);
    }
}

}  // namespace

Status delete_held_tree(TreeAccess& access, NodeRef node, const NodeFacts& by_name) {
    return delete_node_as_listed(access, node, by_name, 0);
}

std::vector<std::wstring> find_held_files(TreeAccess& access, NodeRef folder,
                                          const std::function<bool(std::wstring_view relative)>& wanted) {
    std::vector<std::wstring> found;
    find_below(access, folder, L"", 0, wanted, found);
    return found;
}

}  // namespace kv
