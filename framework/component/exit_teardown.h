#ifndef FRAMEWORK_COMPONENT_EXIT_TEARDOWN_H
#define FRAMEWORK_COMPONENT_EXIT_TEARDOWN_H

#include "framework/component/component_base.h"

namespace mn {

// Whether destroying this very component (its own members and bases, not its child components)
// would do nothing but give memory back and unlink it from the objects around it.
using OnlyMemoryTest = bool (*)(const ComponentBase& component);

// The teardown of a component tree in a process that exits next. Each component that onlyMemory
// does not vouch for is taken from its parent and deleted with its subtree, in the order that
// deleting root would reach it; the vouched-for ones stay allocated, reachable from root, for the
// exit to reclaim. Answers whether root itself stays (when it does not, it has been deleted).
bool destroyAllButMemory(ComponentBase* root, OnlyMemoryTest onlyMemory);

} // namespace mn

#endif
