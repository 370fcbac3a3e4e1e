#include "framework/Node.h"

#include <algorithm>
#include <iterator>

namespace zel {

INode::IAttribute::~IAttribute() = default;

INode::~INode() = default;

Node::Node(INode* parentNode)
{
    if (parentNode) {
        parent = parentNode;
        parentNode->addChild(this);
    }
}

Node::~Node()
{
    if (parent)
        parent->removeChild(static_cast<INode*>(this));
    // Detach the children; they are not destroyed.
    while (!children.empty())
        if (!Node::removeChild(children.back()))
            break;
}

INode* Node::getParent()
{
    return parent;
}

void Node::setParent(INode* p)
{
    parent = p;
}

std::string Node::getName()
{
    return name;
}

void Node::setName(std::string n)
{
    name = std::move(n);
}

void Node::addChild(INode* child)
{
    if (child)
        children.push_back(child);
}

bool Node::removeChild(const std::string& childName)
{
    for (auto it = children.begin(); it != children.end(); ++it) {
        if ((*it)->getName() == childName) {
            INode* child = *it;
            children.erase(it);
            child->setParent(nullptr);
            return true;
        }
    }
    return false;
}

bool Node::removeChild(INode* child)
{
    // Looked for from the end: children are usually taken away last first (a patch
    // releases its parts so), which makes each removal take constant time.
    const auto last = std::find(children.rbegin(), children.rend(), child);
    if (last == children.rend())
        return false;
    children.erase(std::next(last).base());
    if (child)
        child->setParent(nullptr);
    return true;
}

bool Node::hasChild(const std::string& childName)
{
    std::vector<INode*> found;
    collectChildren(found, childName);
    return !found.empty();
}

INode* Node::getChild(const std::string& childName)
{
    for (INode* child : children)
        if (child->getName() == childName)
            return child;
    return nullptr;
}

std::vector<INode*> Node::getChildren(const std::string& childName)
{
    std::vector<INode*> found;
    collectChildren(found, childName);
    return found;
}

INode::IAttribute* Node::getAttribute(const std::string&)
{
    return nullptr;
}

bool Node::hasAttribute(const std::string&)
{
    return false;
}

void Node::collectChildren(std::vector<INode*>& out, const std::string& childName)
{
    for (INode* child : children)
        if (childName.empty() || child->getName() == childName)
            out.push_back(child);
}

bool Node::removeAllChildren()
{
    std::vector<INode*> all;
    collectChildren(all, std::string());
    for (INode* child : all)
        removeChild(child);
    return true;
}

// ---- paths ----

namespace {

INode* applySegment(INode* node, const std::string& segment)
{
    if (segment == ".")
        return node;
    if (segment == "..")
        return node->getParent();
    return node->getChild(segment);
}

} // namespace

INode* resolveNodePath(INode* const& start, const std::string& path)
{
    INode* current = start;
    if (!current)
        return nullptr;
    std::string segment;
    segment.reserve(20);
    for (char c : path) {
        if (c != '/') {
            segment += c;
            continue;
        }
        if (!segment.empty()) {
            current = applySegment(current, segment);
            segment.clear();
            if (!current)
                return nullptr;
        }
    }
    if (!segment.empty())
        return applySegment(current, segment);
    return current;
}

INode::IAttribute* resolveAttributePath(INode* start, const std::string& path)
{
    INode* node = start;
    std::string attribute = path;
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos) {
        node = resolveNodePath(start, path.substr(0, slash));
        attribute = path.substr(slash + 1);
    }
    return node ? node->getAttribute(attribute) : nullptr;
}

std::string buildNodePath(INode* root, INode* node)
{
    std::string result;
    // The hop limit keeps a malformed (cyclic) tree from looping forever.
    int hops = 0;
    for (INode* current = node; current && current != root && hops < 4096; current = current->getParent(), ++hops)
        result = current->getName() + "/" + result;
    return result;
}

} // namespace zel
