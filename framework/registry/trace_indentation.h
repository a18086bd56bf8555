// The indentation level of nested function-trace output, one per process: every module finds
// the same level through an interface registry.
#pragma once

#include "framework/registry/ca_interface.h"

#include <cstdint>
#include <string>

namespace functiontrace {

// Answers no interface requests; it only carries the level.
class CAGlobalIndentationData : public rezoza::CAInterface
{
public:
    rezoza::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }

    static const char* IFNAME() { return "FunctionTrace::CAGlobalIndentationData"; }
    static uint32_t IFREVISION() { return 0; }

    int32_t level = 0;
};

} // namespace functiontrace

namespace mn {

// Finds the shared level through root ("FunctionTrace::CAGlobalIndentationData"), or
// creates it and registers it in root's "rezoza.CAInterfaceRegistry".
void obtainTraceIndentation(rezoza::CAInterface* root);
// Entering (delta > 0) answers the level before the change; leaving answers the new level
// (never below 0), so matching entry and exit lines indent alike.
int adjustTraceIndentation(int delta);
// 2 * (extra + adjustTraceIndentation(delta)) blanks.
std::string traceIndentation(int delta, int extra);

} // namespace mn
