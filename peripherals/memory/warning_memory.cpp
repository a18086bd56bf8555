#include "peripherals/memory/warning_memory.h"

#include "bus/slave/bus_slave.h"
#include "framework/params/params.h"

#include <cstdio>

namespace WarningMemory_NS {

WarningMemory::WarningMemory(const std::string& instanceName, mn::SimulationContext* context,
                             const mn::Params& params)
    : mn::Component(instanceName, context), pvbus(0)
{
    mn::ParameterLookup(params, "warn_on_reads").getBool(warn_on_reads);
    mn::ParameterLookup(params, "warn_on_writes").getBool(warn_on_writes);
    mn::ParameterLookup(params, "abort_on_reads").getBool(abort_on_reads);
    mn::ParameterLookup(params, "abort_on_writes").getBool(abort_on_writes);
    mn::ParameterLookup(params, "read_data").getU64(read_data);
    warning = mn::getParameterText(params, "warning", "");
    publishPort("pvbus", &pvbus);
    // Every access of the 4 GiB range reaches the device port.
    pv::BusSlave* slave = pv::BusSlave::create(getFullName() + ":pvbusslave", context, 0x100000000ull, 3);
    addChild(slave);
    pvbus.connect(&slave->pvbus_s);
    slave->device.connect(&device_);
    device_.read.bindBehaviour<&WarningMemory::read>(this);
    device_.debugRead.bindBehaviour<&WarningMemory::read>(this);
    device_.write.bindBehaviour<&WarningMemory::write>(this);
    device_.debugWrite.bindBehaviour<&WarningMemory::write>(this);
}

pv::Tx_Result WarningMemory::read(pv::ReadTransaction tx)
{
    const uint64_t size = tx.getAccessByteWidth();
    const uint64_t address = tx.getAddress();
    if (warn_on_reads)
        messagef(0, "%s: %s: Read %d bytes from 0x%llx%s.\n", getFullName().c_str(), warning.c_str(),
                 static_cast<int>(size), static_cast<unsigned long long>(address),
                 abort_on_reads ? ", Aborting" : "");
    if (abort_on_reads)
        return pv::Tx_Result::ABORT;
    // Wider accesses, and those not aligned to 8 bytes, repeat the pattern.
    if (uint8_t* data = tx.getData())
        for (uint64_t i = 0; i < size; ++i)
            data[i] = static_cast<uint8_t>(read_data >> (8 * ((address + i) & 7)));
    return pv::Tx_Result::OK;
}

pv::Tx_Result WarningMemory::write(pv::WriteTransaction tx)
{
    const uint64_t size = tx.getAccessByteWidth();
    uint64_t value = 0;
    if (const uint8_t* data = tx.getData())
        for (uint64_t i = 0; i < size && i < 8; ++i)
            value |= uint64_t(data[i]) << (8 * i);
    if (warn_on_writes)
        messagef(0, "%s: %s: Write %d bytes 0x%llx to 0x%llx. %s.\n", getFullName().c_str(), warning.c_str(),
                 static_cast<int>(size), static_cast<unsigned long long>(value),
                 static_cast<unsigned long long>(tx.getAddress()), abort_on_writes ? "Aborting" : "Ignoring");
    return abort_on_writes ? pv::Tx_Result::ABORT : pv::Tx_Result::OK;
}

void WarningMemory_Description::describe()
{
    setPeripheral("WarningMemory", "WarningMemory", nullptr);
    addBoolParameter("warn_on_reads", true, false, "Generate Warn on reads");
    addBoolParameter("warn_on_writes", true, false, "Generate Warn on writes");
    addBoolParameter("abort_on_reads", false, false, "Generate Abort on reads");
    addBoolParameter("abort_on_writes", false, false, "Generate Abort on writes");
    addIntParameter("read_data", 0, -1, 0, false, "Data to return on reads, if not aborting");
    addStringParameter("warning", "Invalid access", false, "Warning string");
}

} // namespace WarningMemory_NS

mn::ComponentFactory* WarningMemory_GetFactory() { return new WarningMemory_NS::WarningMemory_Factory(); }
