#include "ZumoTools/Vistrel/evaluator/registry.h"

#include "ZumoTools/Vistrel/evaluator/typed_operations.h"

#include <map>

namespace ExpressionEvaluator {

namespace {
// Written only while the first evaluator is acquired and the last released; read in between.
std::map<std::string, TypedOperation>* registry = nullptr;
} // namespace

void RegisterTypedOperations()
{
    if (registry)
        return;
    registry = new std::map<std::string, TypedOperation>();
    // A key inserted again keeps its first function.
    Registrar add = [](const std::string& key, TypedOperation operation) { registry->emplace(key, operation); };
    RegisterArithmeticOperations(add);
    RegisterAccessOperations(add);
    RegisterLogicalOperations(add);
}

void UnregisterTypedOperations()
{
    if (!registry)
        return;
    registry->clear();
    delete registry;
    registry = nullptr;
}

TypedOperation FindTypedOperation(std::string key)
{
    if (!registry)
        return nullptr;
    const auto found = registry->find(key);
    return found == registry->end() ? nullptr : found->second;
}

std::vector<std::string> TypedOperationKeys()
{
    std::vector<std::string> keys;
    if (registry)
        for (const auto& entry : *registry)
            keys.push_back(entry.first);
    return keys;
}

} // namespace ExpressionEvaluator
