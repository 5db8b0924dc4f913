// Tree walks through held handles: whatever the customer does to names on the way (a folder
// turned into a link after it was listed, a child swapped between listing and opening, a
// pause inside an open), nothing outside the tree is deleted or reported.
#include <gtest/gtest.h>

#include <algorithm>

#include "link_safety.hpp"
#include "memory_tree.hpp"

namespace kv {
namespace {

using testing::MemoryTree;
using Kind = MemoryTree::Kind;
using Step = MemoryTree::Step;

// C:\staging holds the customer's tree; C:\victim is what a link would reach.
class TreeWalk : public ::testing::Test {
protected:
    // Each case of a table starts from the same tree.
    void reset_tree() {
        tree = MemoryTree{};
        SetUp();
    }
    void SetUp() override {
        staging = tree.folder_at(MemoryTree::root(), {L"staging"});
        victim = tree.folder_at(MemoryTree::root(), {L"victim"});
        victim_file = tree.add(victim, L"zzzz", Kind::file);
        a = tree.folder_at(staging, {L"a"});
        for (int i = 0; i < 20; ++i) tree.add(a, L"f" + std::to_wstring(100 + i), Kind::file);
        tree.add(staging, L"top.txt", Kind::file);
        inside = tree.below(staging);
        outside = tree.below(victim);
    }

    Status delete_staging() {
        const NodeRef held = tree.hold(staging);
        Status deleted = delete_held_tree(tree, held, NodeFacts{true, false, 1, static_cast<std::uint64_t>(staging)});
        tree.close(held);
        return deleted;
    }

    void expect_outside_whole() const {
        for (const int node : outside) EXPECT_FALSE(tree.nodes.at(node).deleted) << "node " << node << " outside was deleted";
        EXPECT_EQ(tree.nodes.at(victim).children.size(), 1u);
        EXPECT_EQ(tree.handle_count(), 0) << "a handle was left open";
    }

    MemoryTree tree;
    int staging = 0, victim = 0, victim_file = 0, a = 0;
    std::set<int> inside, outside;
};

TEST_F(TreeWalk, APlainTreeIsDeletedWhole) {
    ASSERT_TRUE(delete_staging());
    for (const int node : inside) EXPECT_TRUE(tree.nodes.at(node).deleted) << node;
    EXPECT_EQ(tree.removed.back(), staging);
    expect_outside_whole();
}

TEST_F(TreeWalk, ALinkInTheTreeIsRemovedItselfOrLeftNeverEntered) {
    for (const bool wine : {false, true}) {
        SCOPED_TRACE(wine ? "link opens as its target" : "link opens as itself");
        reset_tree();
        tree.links_open_as_target = wine;
        const int link = tree.add(a, L"evil", Kind::link, victim);
        (void)delete_staging();
        EXPECT_EQ(tree.nodes.at(link).deleted, !wine);
        expect_outside_whole();
    }
}

TEST_F(TreeWalk, AFolderTurnedIntoALinkAfterItWasListedIsNeverEntered) {
    for (const bool wine : {false, true}) {
        SCOPED_TRACE(wine ? "link opens as its target" : "link opens as itself");
        reset_tree();
        tree.links_open_as_target = wine;
        bool swapped = false;
        tree.hook = [&](Step step, int node, std::wstring_view name) {
            // Listed as a folder; before it is opened, the customer empties it and makes it a link.
            if (step == Step::open && node == staging && name == L"a" && !swapped) {
                tree.empty(a);
                swapped = tree.swap_for_link(staging, L"a", victim);
            }
        };
        (void)delete_staging();
        EXPECT_TRUE(swapped);
        expect_outside_whole();
    }
}

TEST_F(TreeWalk, AHeldFolderCannotBeSwappedAndIsWalkedAsHeldIfItWere) {
    for (const bool sharing : {true, false}) {
        SCOPED_TRACE(sharing ? "sharing enforced" : "sharing not enforced (a Unix process under Wine)");
        reset_tree();
        tree.sharing_enforced = sharing;
        tree.links_open_as_target = true;
        int opened = 0;
        bool swapped = false;
        tree.hook = [&](Step step, int node, std::wstring_view) {
            // Halfway through the held folder's files, the customer swaps the folder for a link
            // to a folder holding the very next names.
            if (step == Step::open && node == a && ++opened == 10) {
                for (int i = 110; i < 120; ++i) tree.add(victim, L"f" + std::to_wstring(i), Kind::file);
                outside = tree.below(victim);
                swapped = tree.swap_for_link(staging, L"a", victim);
            }
        };
        (void)delete_staging();
        EXPECT_EQ(swapped, !sharing);
        EXPECT_EQ(tree.nodes.at(victim).children.size(), 11u);
        for (const int node : outside) EXPECT_FALSE(tree.nodes.at(node).deleted) << node;
        EXPECT_TRUE(tree.nodes.at(a).deleted) << "the held folder itself is deleted";
    }
}

TEST_F(TreeWalk, AChildSwappedBetweenListingAndOpeningIsLeft) {
    for (const bool wine : {false, true}) {
        SCOPED_TRACE(wine ? "link opens as its target" : "link opens as itself");
        reset_tree();
        tree.links_open_as_target = wine;
        tree.hook = [&](Step step, int node, std::wstring_view name) {
            if (step == Step::open && node == staging && name == L"top.txt") tree.swap_for_link(staging, L"top.txt", victim_file);
        };
        (void)delete_staging();
        expect_outside_whole();
    }
}

TEST_F(TreeWalk, APauseInsideAnOpenChangesNothingOutside) {
    tree.links_open_as_target = true;
    tree.sharing_enforced = false;
    tree.hook = [&](Step step, int node, std::wstring_view name) {
        // The open has found its node and waits; meanwhile every name in sight is swapped.
        if (step != Step::opening || node != staging || name != L"a") return;
        tree.swap_for_link(staging, L"a", victim);
        tree.swap_for_link(staging, L"top.txt", victim_file);
    };
    (void)delete_staging();
    expect_outside_whole();
    EXPECT_TRUE(tree.nodes.at(a).deleted);
}

TEST_F(TreeWalk, TooDeepATreeIsRefusedNotWalked) {
    std::vector<std::wstring> names(max_walk_depth + 5, L"d");
    tree.folder_at(staging, names);
    const Status deleted = delete_staging();
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error(), "folders nested deeper than 256 levels");
    expect_outside_whole();
}

TEST_F(TreeWalk, FindingFilesReportsNothingReachedThroughALink) {
    tree.links_open_as_target = true;
    tree.add(staging, L"evil", Kind::link, victim);
    tree.add(tree.folder_at(a, {L"b"}), L"x.kv-new", Kind::file);
    tree.hook = [&](Step step, int node, std::wstring_view name) {
        if (step == Step::open && node == a && name == L"b") tree.swap_for_link(a, L"b", victim);
    };
    const NodeRef held = tree.hold(staging);
    const auto found = find_held_files(tree, held, [](std::wstring_view) { return true; });
    tree.close(held);
    std::vector<std::wstring> expected{L"top.txt"};
    for (int i = 0; i < 20; ++i) expected.push_back(L"a\\f" + std::to_wstring(100 + i));
    std::sort(expected.begin(), expected.end());
    auto sorted = found;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, expected);
    EXPECT_EQ(tree.handle_count(), 0);
}

}  // namespace
}  // namespace kv
