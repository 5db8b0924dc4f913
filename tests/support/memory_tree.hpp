#pragma once
// A file tree kept in memory, walked through handles as the system's is: a handle stays on
// the node it opened whatever later happens to its name. A link opens as itself (Windows) or
// as its target (Wine). A hook runs before every step, and in the middle of an open (after
// the name was found, as while an oplock holds the open), to play the customer acting then.
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "link_safety.hpp"

namespace kv::testing {

class MemoryTree final : public TreeAccess {
public:
    enum class Kind { folder, file, link };
    struct Node {
        Kind kind = Kind::file;
        std::map<std::wstring, int> children;  // folders only
        int target = 0;                        // links only
        bool deleted = false;
    };
    enum class Step { open, opening, facts, list, remove };

    std::map<int, Node> nodes;
    bool links_open_as_target = false;      // Wine
    bool sharing_enforced = true;           // a customer's swap of a held folder is refused
    std::function<void(Step, int node, std::wstring_view name)> hook;
    std::vector<int> removed;               // nodes deleted, in order
    int steps = 0;

    MemoryTree() { nodes[root()] = Node{Kind::folder, {}, 0, false}; }
    static int root() { return 1; }

    int add(int folder, const std::wstring& name, Kind kind, int target = 0) {
        const int id = next_id_++;
        nodes[id] = Node{kind, {}, target, false};
        nodes[folder].children[name] = id;
        return id;
    }
    // The path of folders from `folder` down; creates what is missing.
    int folder_at(int folder, const std::vector<std::wstring>& names) {
        for (const auto& name : names) {
            const auto found = nodes[folder].children.find(name);
            folder = found != nodes[folder].children.end() ? found->second : add(folder, name, Kind::folder);
        }
        return folder;
    }
    // Every node below `folder`, itself included (links not followed).
    std::set<int> below(int folder) const {
        std::set<int> all{folder};
        for (const auto& [name, child] : nodes.at(folder).children) {
            const auto more = nodes.at(child).kind == Kind::folder ? below(child) : std::set<int>{child};
            all.insert(more.begin(), more.end());
        }
        return all;
    }

    // The customer renames `name` in `folder` away and puts a link to `target` at it. Refused
    // while the walk holds the node without sharing, as the system refuses it.
    bool swap_for_link(int folder, const std::wstring& name, int target) {
        const int node = nodes[folder].children.at(name);
        if (sharing_enforced && held_nodes_.contains(node)) return false;
        nodes[folder].children.erase(name);
        nodes[folder].children[name + L".moved"] = node;
        add(folder, name, Kind::link, target);
        return true;
    }
    // The customer empties a folder of their own.
    void empty(int folder) {
        for (const auto& [name, child] : nodes[folder].children) nodes[child].deleted = true;
        nodes[folder].children.clear();
    }
    int handle_count() const { return static_cast<int>(handles_.size()); }
    NodeRef hold(int node) {
        handles_[next_handle_] = node;
        held_nodes_.insert(node);
        return next_handle_++;
    }

    Result<std::optional<NodeRef>> open_child(NodeRef folder, std::wstring_view name, const NodeFacts&) override {
        const int parent = node_of(folder);
        if (hook) hook(Step::open, parent, name);
        ++steps;
        const auto& children = nodes[parent].children;
        const auto found = children.find(std::wstring(name));
        if (found == children.end()) return std::optional<NodeRef>();
        int node = found->second;
        if (nodes[node].kind == Kind::link && links_open_as_target) node = nodes[node].target;
        if (hook) hook(Step::opening, parent, name);
        return std::optional<NodeRef>(hold(node));
    }
    Result<NodeFacts> facts(NodeRef handle) override {
        const int node = node_of(handle);
        if (hook) hook(Step::facts, node, L"");
        return facts_of(node);
    }
    Result<std::vector<ListedChild>> list(NodeRef handle) override {
        const int node = node_of(handle);
        if (hook) hook(Step::list, node, L"");
        std::vector<ListedChild> listed;
        for (const auto& [name, child] : nodes[node].children) listed.push_back({name, facts_of(child, true)});
        return listed;
    }
    Status delete_node(NodeRef handle) override {
        const int node = node_of(handle);
        if (hook) hook(Step::remove, node, L"");
        if (!nodes[node].children.empty()) return fail("the folder is not empty");
        for (auto& [id, parent] : nodes) {
            std::erase_if(parent.children, [&](const auto& child) { return child.second == node; });
        }
        nodes[node].deleted = true;
        removed.push_back(node);
        return ok();
    }
    void close(NodeRef handle) override {
        held_nodes_.erase(handles_.at(handle));
        handles_.erase(handle);
    }

private:
    int node_of(NodeRef handle) const { return handles_.at(handle); }
    NodeFacts facts_of(int node, bool listed = false) const {
        const Node& n = nodes.at(node);
        // A listing reports a link to a folder as a folder, as the system does.
        const bool directory = n.kind == Kind::folder || (n.kind == Kind::link && nodes.at(n.target).kind == Kind::folder);
        (void)listed;
        return NodeFacts{directory, n.kind == Kind::link, 1, static_cast<std::uint64_t>(node)};
    }

    int next_id_ = 2;
    NodeRef next_handle_ = 100;
    std::map<NodeRef, int> handles_;
    std::set<int> held_nodes_;
};

}  // namespace kv::testing
