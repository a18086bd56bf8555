// A bus slave for address regions software should not touch (an alias, an absent device): every
// access is reported with a configurable text, each direction can be made to abort instead of
// completing, reads that complete return an 8-byte pattern (byte i of an access is the pattern's
// byte (address + i) mod 8, least significant first) and writes that complete are dropped.
#pragma once

#include "bus/bus_port.h"
#include "framework/component/component.h"
#include "peripherals/common/peripheral_factory.h"

#include <cstdint>
#include <string>

namespace WarningMemory_NS {

class WarningMemory : public mn::Component
{
public:
    WarningMemory(const std::string& instanceName, mn::SimulationContext* context, const mn::Params& params);

    pv::Bus pvbus;

    pv::Tx_Result read(pv::ReadTransaction tx);
    pv::Tx_Result write(pv::WriteTransaction tx);

private:
    bool warn_on_reads = true;
    bool warn_on_writes = true;
    bool abort_on_reads = false;
    bool abort_on_writes = false;
    uint64_t read_data = 0;
    std::string warning;
    pv::Device device_;
};

class WarningMemory_Description : public kt_peripherals::PeripheralDescription
{
public:
    void describe() override;
};

class WarningMemory_Factory : public kt_peripherals::PeripheralFactory<WarningMemory, WarningMemory_Description>
{
};

} // namespace WarningMemory_NS

mn::ComponentFactory* WarningMemory_GetFactory();
