#include "framework/component/exit_teardown.h"

#include "framework/component/component.h"

#include <vector>

namespace mn {

namespace {

// Both kinds of parent own their children and give one up without deleting it.
const std::vector<ComponentBase*>* childrenOf(ComponentBase* parent)
{
    if (auto* withPorts = dynamic_cast<ComponentWithPorts*>(parent))
        return &withPorts->children();
    if (auto* component = dynamic_cast<Component*>(parent))
        return &component->children();
    return nullptr;
}

void giveUp(ComponentBase* parent, ComponentBase* child)
{
    if (auto* withPorts = dynamic_cast<ComponentWithPorts*>(parent))
        withPorts->removeChild(child);
    else if (auto* component = dynamic_cast<Component*>(parent))
        component->removeChild(child);
}

void destroyChildrenButMemory(ComponentBase* parent, OnlyMemoryTest onlyMemory)
{
    const std::vector<ComponentBase*>* list = childrenOf(parent);
    if (list == nullptr)
        return;
    const std::vector<ComponentBase*> children = *list;
    for (ComponentBase* child : children) {
        if (onlyMemory(*child)) {
            destroyChildrenButMemory(child, onlyMemory);
            continue;
        }
        giveUp(parent, child);
        delete child;
    }
}

} // namespace

bool destroyAllButMemory(ComponentBase* root, OnlyMemoryTest onlyMemory)
{
    if (root == nullptr)
        return false;
    if (onlyMemory == nullptr || !onlyMemory(*root)) {
        delete root;
        return false;
    }
    destroyChildrenButMemory(root, onlyMemory);
    return true;
}

} // namespace mn
