#pragma once
// The named node tree: every DSP object and several editor-side controllers are nodes.
// Nodes do not own each other. Objects are addressed by "/" paths relative to a start
// node: empty segments are skipped, "." stays, ".." goes to the parent, any other
// segment names a child (first match, exact bytes).
#include <string>
#include <vector>

#include "framework/IObject.h"

namespace zel {

class INode : public IObject {
public:
    // A named attribute reachable by path (a DSP parameter, an editor command).
    class IAttribute : public IObject {
    public:
        virtual ~IAttribute();
    };

    virtual ~INode();

    virtual INode* getParent() = 0;
    virtual void setParent(INode* parent) = 0;
    virtual std::string getName() = 0;
    virtual void setName(std::string name) = 0;
    virtual void addChild(INode* child) = 0;
    virtual bool removeChild(const std::string& name) = 0;
    virtual bool removeChild(INode* child) = 0;
    virtual bool hasChild(const std::string& name) = 0;
    virtual INode* getChild(const std::string& name) = 0;
    virtual std::vector<INode*> getChildren(const std::string& name) = 0;
    virtual IAttribute* getAttribute(const std::string& name) = 0;
    virtual bool hasAttribute(const std::string& name) = 0;
    // Appends every child for an empty name, else the children of exactly that name.
    virtual void collectChildren(std::vector<INode*>& out, const std::string& name) = 0;
    virtual bool removeAllChildren() = 0;
};

// The node that path lands on, or null (missing child, ".." above a top node, null start).
INode* resolveNodePath(INode* const& start, const std::string& path);
// The attribute named after the last "/" of the node that the text before it names.
INode::IAttribute* resolveAttributePath(INode* start, const std::string& path);
// "A/B/" for a grandchild B of root via A; empty for the root itself. When root is not
// an ancestor the walk ends at the top node and includes its name.
std::string buildNodePath(INode* root, INode* node);

} // namespace zel
