// The cluster's architectural messages, offered to trace plug-ins: a failed expect of a scripted
// core is also fired on "ArchMsg.Error.script_expect_mismatch", whose description says how a
// plug-in prints it. The cluster has no debug adapter, so this object stands in its place in
// the cluster's debug map and answers only for its trace registry.
#pragma once

#include "framework/registry/ca_interface.h"
#include "trace/component_trace.h"
#include "trace/event_source.h"

#include <cstdint>
#include <string>

namespace qelct {

class ScriptMessages : public rezoza::CAInterface, public mn::ComponentTraceHost
{
public:
    explicit ScriptMessages(const std::string& instanceName);
    ~ScriptMessages() override;

    rezoza::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    const char* getTraceInstanceName() const override { return instanceName_.c_str(); }
    uint32_t getTraceTargetFeatures(rezoza::ZumoTargetFeatures_t* features) override;

    void expectMismatch(uint32_t core, uint32_t line, uint64_t address, uint64_t expected, uint64_t actual)
    {
        mismatch_.fire(core, line, address, expected, actual);
    }

private:
    std::string instanceName_;
    mn::EventSource<uint32_t, uint32_t, uint64_t, uint64_t, uint64_t> mismatch_;
    mn::ComponentTrace trace_;  // destroyed first: it detaches the source
};

} // namespace qelct
