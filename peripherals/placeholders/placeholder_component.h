// Stand-ins for library components whose own issues have not landed: a component with a
// "$control" port, the parameter records the platform names for it and the ports its composites
// bind, made by a factory with the real factory function's name. Components on the memory path
// pass every access, debug and direct-memory request, DVM message and bus-map change through
// unchanged (a one-to-one bus modifier that always routes to its output); the others only
// publish their ports, with every behaviour they serve bound to a neutral answer. Each row of
// the table is replaced by the real factory when it lands (see the README's placeholder list).
#pragma once

#include "framework/records/zumo_types.h"
#include "framework/component/component.h"
#include "framework/component/component_factory.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pv {
class PVBusMapperBase;
class PVBusMapperControl;
} // namespace pv

namespace kt_placeholders {

// What a published port is and how it answers.
enum class PortKind
{
    PassIn,   // the pass-through's upstream bus port (every PassIn name is the same port)
    PassOut,  // the pass-through's downstream bus port
    BusSlave, // reads answer zeros, writes are taken and dropped
    BusMaster,
    Signal,   // set values are ignored
    Clock,
    Counter,  // the timer side of a system counter's value port
    Serial,   // a terminal: clear to send, no character waiting, output dropped
    Opaque,   // a link between two placeholders that carries nothing yet
};

struct PlaceholderPort
{
    const char* name;
    PortKind kind;
    uint32_t count; // 0 for a single port named as given, else name[0] to name[count - 1]
};

struct PlaceholderType
{
    const char* targetName;  // the component's name in its factory entry
    const char* componentType;
    const char* description;
    const rezoza::ZumoParameterInfo_t* parameters;
    uint32_t parameterCount;
    bool listsEntry; // false: the factory lists no entries, as bus slaves and modifiers do
    const PlaceholderPort* ports = nullptr;
    uint32_t portCount = 0;
};

// Holds the parameter map it was made with and the ports of its type.
class PlaceholderComponent : public mn::Component
{
public:
    PlaceholderComponent(const std::string& instanceName, mn::SimulationContext* context, const mn::Params& params,
                         const PlaceholderType& type);
    ~PlaceholderComponent() override;
    const PlaceholderType& type() const { return *type_; }
    const mn::Params& parameters() const { return params_; }

private:
    struct Ports;
    void makePort(const std::string& name, PortKind kind, uint32_t index);

    const PlaceholderType* type_;
    mn::Params params_;
    std::unique_ptr<Ports> ports_;
};

class PlaceholderFactory : public mn::KTComponentFactory
{
public:
    explicit PlaceholderFactory(const PlaceholderType& type);
    mn::ComponentBase* instantiate(const std::string& instanceName, mn::SimulationContext* context,
                                   const mn::Params& params) override;

private:
    const PlaceholderType& type_;
};

} // namespace kt_placeholders
