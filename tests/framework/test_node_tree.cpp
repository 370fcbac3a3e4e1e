#include <gtest/gtest.h>

#include <memory>

#include "framework/Node.h"

using zel::INode;
using zel::Node;

namespace {

struct Attr : INode::IAttribute {
    explicit Attr(std::string n) : name(std::move(n)) {}
    std::string name;
};

// A node whose attributes answer any name.
struct AttrNode : Node {
    using Node::Node;
    IAttribute* getAttribute(const std::string& n) override
    {
        last = std::make_unique<Attr>(n);
        return last.get();
    }
    bool hasAttribute(const std::string&) override { return true; }
    std::unique_ptr<Attr> last;
};

Node* named(Node* n, const char* name)
{
    n->setName(name);
    return n;
}

} // namespace

TEST(NodeTree, ConstructionLinksAndDestructionUnlinks)
{
    Node root;
    auto* child = new Node(&root);
    EXPECT_EQ(child->getParent(), &root);
    EXPECT_EQ(root.getChildren("").size(), 1u);
    delete child;
    EXPECT_TRUE(root.getChildren("").empty());
}

TEST(NodeTree, DestroyingAParentLeavesChildrenAsTopNodes)
{
    auto* parent = new Node;
    Node child(parent);
    Node grandchild(&child);
    delete parent;
    EXPECT_EQ(child.getParent(), nullptr);
    EXPECT_EQ(child.getChildren("").size(), 1u);
    EXPECT_EQ(grandchild.getParent(), &child);
}

TEST(NodeTree, DuplicateNamesFirstMatchWins)
{
    Node root;
    Node a(&root), b(&root), other(&root);
    named(&a, "X");
    named(&b, "X");
    named(&other, "Y");
    EXPECT_EQ(root.getChild("X"), &a);
    EXPECT_EQ(zel::resolveNodePath(static_cast<INode*>(&root), "X"), &a);
    const auto xs = root.getChildren("X");
    ASSERT_EQ(xs.size(), 2u);
    EXPECT_EQ(xs[0], &a);
    EXPECT_EQ(xs[1], &b);
    EXPECT_TRUE(root.hasChild("Y"));
    EXPECT_FALSE(root.hasChild("x")); // case-sensitive
    EXPECT_TRUE(root.removeChild("X"));
    EXPECT_EQ(a.getParent(), nullptr);
    EXPECT_EQ(root.getChild("X"), &b);
    EXPECT_FALSE(root.removeChild("nope"));
    EXPECT_TRUE(root.removeAllChildren());
    EXPECT_TRUE(root.getChildren("").empty());
    EXPECT_EQ(b.getParent(), nullptr);
}

TEST(NodeTree, PathResolution)
{
    Node root;
    Node s(&root);
    named(&s, "S");
    Node a(&s), b(&s);
    named(&a, "a");
    named(&b, "b");
    Node ab(&a);
    named(&ab, "b");
    INode* start = &s;

    struct Case {
        const char* path;
        INode* expected;
    } cases[] = {
        {"", &s},
        {".", &s},
        {"./", &s},
        {"..", &root},
        {"a", &a},
        {"/a//b/", &ab},
        {"a/b", &ab},
        {"a/../b", &b},
        {"a/./b", &ab},
        {"../S/a", &a},
        {"../..", nullptr},
        {"../../x", nullptr},
        {"missing", nullptr},
        {"missing/..", nullptr},
        {"a/missing/b", nullptr},
        {"///", &s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zel::resolveNodePath(start, c.path), c.expected) << "path '" << c.path << "'";

    INode* null = nullptr;
    EXPECT_EQ(zel::resolveNodePath(null, "a"), nullptr);
    EXPECT_EQ(zel::resolveNodePath(null, ""), nullptr);
}

TEST(NodeTree, AttributePaths)
{
    AttrNode start;
    AttrNode part(&start);
    part.setName("Part");
    auto* gain = dynamic_cast<Attr*>(zel::resolveAttributePath(&start, "Gain"));
    ASSERT_NE(gain, nullptr);
    EXPECT_EQ(gain->name, "Gain");
    EXPECT_EQ(start.last.get(), gain);

    auto* empty = dynamic_cast<Attr*>(zel::resolveAttributePath(&start, "Part/"));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->name, "");
    EXPECT_EQ(part.last.get(), empty);

    EXPECT_EQ(zel::resolveAttributePath(&start, "Nope/Gain"), nullptr);
    EXPECT_EQ(zel::resolveAttributePath(nullptr, "Gain"), nullptr);
    // A plain node has no attributes.
    Node plain;
    EXPECT_EQ(zel::resolveAttributePath(&plain, "Gain"), nullptr);
}

TEST(NodeTree, BuildPathRoundTrips)
{
    AttrNode root;
    AttrNode child(&root);
    child.setName("Child");
    AttrNode grandchild(&child);
    grandchild.setName("Grandchild");
    EXPECT_EQ(zel::buildNodePath(&root, &root), "");
    const std::string path = zel::buildNodePath(&root, &grandchild);
    EXPECT_EQ(path, "Child/Grandchild/");
    zel::resolveAttributePath(&root, path + "Cutoff");
    ASSERT_NE(grandchild.last, nullptr);
    EXPECT_EQ(grandchild.last->name, "Cutoff");

    // Root not an ancestor: the walk ends at the top node and names it.
    Node elsewhere;
    root.setName("Top");
    EXPECT_EQ(zel::buildNodePath(&elsewhere, &grandchild), "Top/Child/Grandchild/");
    EXPECT_EQ(zel::buildNodePath(&root, nullptr), "");
}
