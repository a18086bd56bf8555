// The part of a component that answers the debugger's parameter requests: listing and looking
// up the descriptions of its factory entry, reading values (run-time ones from the component,
// init-time ones from the values it was given) and writing run-time values after checking them.
#pragma once

#include "framework/records/zumo_types.h"
#include "framework/params/params.h"
#include "framework/connect/zumo_protocol.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mn {

class ComponentWithSchedulerAccess;
class Port;
struct FactoryEntry;

class ComponentRuntimeParameters
{
public:
    // entry: the component type's own factory entry (its descriptions are copied; null gives
    // none). debuggerPort (may be null) is connected to the parameter port as the master side.
    // owner receives the warnings of initFromInitTimeParams.
    ComponentRuntimeParameters(const FactoryEntry* entry, const Params& initTimeValues, Port* debuggerPort,
                               ComponentWithSchedulerAccess* owner);
    virtual ~ComponentRuntimeParameters();
    ComponentRuntimeParameters(const ComponentRuntimeParameters&) = delete;
    ComponentRuntimeParameters& operator=(const ComponentRuntimeParameters&) = delete;

    // true when the parameter is known and its current value filled in (booleans and integers
    // in value, strings in text).
    virtual bool getParameter(const std::string& name, int64_t& value, std::string& text) = 0;
    // true when the value was applied.
    virtual bool setParameter(const std::string& name, int64_t value, const std::string& text) = 0;

    // Pushes each run-time parameter's init-time value through setParameter; problems are
    // reported as warnings and skipped. Called once by the derived constructor.
    void initFromInitTimeParams();

    rezoza::ZumoReturn_t getParameters(uint32_t start, uint32_t wanted, uint32_t* count,
                                       rezoza::ZumoParameterInfo_t* out);
    rezoza::ZumoReturn_t getParameterInfo(const char* name, rezoza::ZumoParameterInfo_t* out);
    // values come in with their parameter ids filled in; *count tells how many were filled.
    rezoza::ZumoReturn_t getParameterValues(uint32_t wanted, uint32_t* count, rezoza::ZumoParameterValue_t* values);
    // Applies the values in order; on the first refusal fills *error and stops (earlier
    // values stay applied).
    rezoza::ZumoReturn_t setParameters(uint32_t count, rezoza::ZumoParameterValue_t* values,
                                       rezoza::ZumoFactoryErrorMessage_t* error);

    ZumoProtocol& parameterPort() { return port_; }
    const std::vector<rezoza::ZumoParameterInfo_t>& descriptions() const { return descriptions_; }
    const std::vector<rezoza::ZumoParameterInfo_t>& unlistedDescriptions() const { return unlisted_; }

private:
    const rezoza::ZumoParameterInfo_t* findListed(uint32_t id) const;
    // A warning through the owner, text following the owner's full name.
    void warn(const std::string& text);

    ZumoProtocol port_;
    ComponentWithSchedulerAccess* owner_;
    Params initTimeValues_;
    std::vector<rezoza::ZumoParameterInfo_t> descriptions_;
    // Descriptions whose description text is exactly "null": found by name only.
    std::vector<rezoza::ZumoParameterInfo_t> unlisted_;
};

} // namespace mn
