// The process-wide registry of typed operations: one function per operation and operand types,
// found by keys such as "add_QoS32_QoS32", "cast_QoU64_QoS8" and ":-?-operation_QoS32".
#pragma once

#include "ZumoTools/Vistrel/evaluator/expressions.h"

#include <string>
#include <vector>

namespace ExpressionEvaluator {

// Builds the registry unless it exists.
void RegisterTypedOperations();
// Removes every entry and frees the registry.
void UnregisterTypedOperations();
// The operation of exactly that key, or null (also while no registry exists).
TypedOperation FindTypedOperation(std::string key);
// Every key of the registry in key order; empty while none exists.
std::vector<std::string> TypedOperationKeys();

// Called by the address node directly rather than through a key.
Value* AddressOfPointer(Value** values, Expression** nodes);
Value* AddressOfArrayElement(Value** values, Expression** nodes);
Value* MemberAccessPlaceholder(Value** values, Expression** nodes);
DescriptionRef LookupVariableAt(Context* context, std::string name, uint64_t address, uint32_t space);

} // namespace ExpressionEvaluator
