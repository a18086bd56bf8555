// The bus slave component (pv::BusSlave): the generic end point that answers the accesses
// addressed to it. This form serves device regions only: every access is passed, beat by beat
// and split to the widest access the device takes, to the "device" port; the memory pages,
// storage, access map and the rest of the control protocol are the endpoints' to complete.
#pragma once

#include "bus/bus_node.h"
#include "bus/bus_port.h"
#include "bus/mapper/transaction_to_request_adapter.h"
#include "bus/slave/bus_slave_control.h"
#include "bus/slave/downstream_request_endpoint.h"
#include "bus/slave/slave_config.h"
#include "framework/component.h"
#include "framework/signal_port.h"

#include <cstdint>
#include <memory>
#include <string>

namespace pv {

class BusSlave : public mn::Component
{
public:
    // log2MaxAccessWidth: wider accesses reach the device in pieces of 2^log2 bytes.
    static BusSlave* create(const std::string& instanceName, mn::SimulationContext* context, uint64_t size,
                            int32_t log2MaxAccessWidth);

    BusSlave(const std::string& instanceName, mn::SimulationContext* context, uint64_t size,
             int32_t log2MaxAccessWidth);
    ~BusSlave() override;

    Tx_Result doReadAccess(DownstreamRequest<AccessRead>* request);
    Tx_Result doWriteAccess(DownstreamRequest<AccessWrite>* request);
    void configure(slave_config_t* config);

    SlaveBusNode node;
    Bus pvbus_s;
    Device device;
    BusSlaveControl control;
    mn::Signal resetPort;
    uint64_t size;             // 0: no address folding
    int32_t maxAccessWidth;    // log2 of the widest beat the device takes
    slave_config_t config;

private:
    template <class A>
    class DeviceEndPoint : public DownstreamRequestEndpoint<A>
    {
    public:
        explicit DeviceEndPoint(BusSlave* owner) : owner_(owner) {}
        Tx_Result handleRequest(DownstreamRequest<A>* request) override;

    private:
        BusSlave* owner_;
    };

    // address is the first beat's; serves the remaining beats through the device port.
    Tx_Result deviceAccess(bool isRead, uint64_t address, bus_access_t* access, const MemoryAttributes& attributes);
    Tx_Result deviceBeats(bool isRead, uint64_t address, bus_access_t* access, const MemoryAttributes& attributes);
    uint64_t fold(uint64_t address) const;

    DeviceEndPoint<AccessRead> readEnd_;
    DeviceEndPoint<AccessWrite> writeEnd_;
    TransactionToRequestAdapter legacy_;
};

} // namespace pv
