// The bus mapper (pv::PVBusMapper<1, M>): forwards each access arriving on "pvbus_s" to the
// downstream port "pvbus_m[i]" that its controller's "remap" decision names, or to its internal
// abort or ignore target, narrowing the channel to the decided page. This form takes the
// decision, the page translation, the decision groups and the whole-window flag; operation
// tables, intermediaries, end-point observers and the mapper's own DVM node are the mappers'
// to complete.
#pragma once

#include "bus/bus_node.h"
#include "bus/bus_port.h"
#include "bus/mapper_control.h"
#include "bus/single_value_slave.h"
#include "framework/component.h"
#include "framework/component_factory.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pv {

class PVBusMapperBase : public mn::Component
{
public:
    PVBusMapperBase(const std::string& instanceName, mn::SimulationContext* context, uint32_t downstreamCount);
    ~PVBusMapperBase() override;

    uint32_t downstreamCount() const { return static_cast<uint32_t>(downstream_.size()); }
    Bus& downstreamPort(uint32_t i) { return *downstream_[i]; }

    Bus pvbus_s;
    PVBusMapperControl control; // master end: the controller connects its own port to it
    MapperBusNode node;

private:
    template <class A>
    Tx_Result route(DownstreamRequest<A>* request);
    Tx_Result doReadAccess(DownstreamRequest<AccessRead>* request);
    Tx_Result doWriteAccess(DownstreamRequest<AccessWrite>* request);
    void downstreamBusMapChanged(uint64_t base, uint64_t size);
    void allBusMapChanging();
    void sendAllBusMapChangingToUpstreamPort(uint32_t port);

    std::vector<std::unique_ptr<Bus>> downstream_;
    std::unique_ptr<SingleValueSlave> abortTarget_;
    std::unique_ptr<SingleValueSlave> ignoreTarget_;
};

template <unsigned Upstream, unsigned Downstream>
class PVBusMapper : public PVBusMapperBase
{
    static_assert(Upstream == 1, "one upstream port");

public:
    PVBusMapper(const std::string& instanceName, mn::SimulationContext* context)
        : PVBusMapperBase(instanceName, context, Downstream)
    {
    }
};

// New factories of the mappers with 64, 128 and 256 downstream ports; released by the caller.
mn::ComponentFactory* PVBusMapper_GetFactory();
mn::ComponentFactory* PVBusMapper128_GetFactory();
mn::ComponentFactory* PVBusMapper256_GetFactory();

} // namespace pv
