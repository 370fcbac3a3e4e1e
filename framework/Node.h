#pragma once
// The one implementation of zel::INode. A node built with a parent becomes its child;
// its destructor unlinks it from the parent and leaves its children as top nodes.
#include <string>
#include <vector>

#include "framework/INode.h"

namespace zel {

class Node : public INode {
public:
    explicit Node(INode* parent = nullptr);
    ~Node() override;

    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    INode* getParent() override;
    void setParent(INode* parent) override;
    std::string getName() override;
    void setName(std::string name) override;
    void addChild(INode* child) override;
    bool removeChild(const std::string& name) override;
    bool removeChild(INode* child) override;
    bool hasChild(const std::string& name) override;
    INode* getChild(const std::string& name) override;
    std::vector<INode*> getChildren(const std::string& name) override;
    IAttribute* getAttribute(const std::string& name) override;
    bool hasAttribute(const std::string& name) override;
    void collectChildren(std::vector<INode*>& out, const std::string& name) override;
    bool removeAllChildren() override;

protected:
    std::vector<INode*> children;
    INode* parent = nullptr;
    std::string name;
};

} // namespace zel
