// Plain memory for the program cores' tests and benchmark: its bus slave holds the bytes and
// grants direct access to them; the device side is never reached.
#pragma once

#include "bus/pvbusslave.h"
#include "framework/component/component.h"

#include <cstdint>
#include <string>

namespace simtest {

struct ProgramRam : mn::Component, pv::pvbusslave_t::device_if
{
    ProgramRam(mn::SimulationContext* context, uint64_t size, const std::string& name = "ram")
        : mn::Component(name, context)
    {
        publishPort("pvbus_s", &port);
        port.init(context, 0, "pvbus_s", size, this, this, false, pv::slave_config_t(), nullptr);
        port.control.setAccess(0, size, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
    }
    pv::Tx_Result read(int32_t, pv::ReadTransaction) override { return pv::Tx_Result::ABORT; }
    pv::Tx_Result write(int32_t, pv::WriteTransaction) override { return pv::Tx_Result::ABORT; }
    pv::Tx_Result debugRead(int32_t, pv::ReadTransaction) override { return pv::Tx_Result::ABORT; }
    pv::Tx_Result debugWrite(int32_t, pv::WriteTransaction) override { return pv::Tx_Result::ABORT; }
    uint32_t remapPage(int32_t, pv::MemoryAttributes*, uint64_t, bool) override { return 0; }
    pv::pvbusslave_t port;
};

} // namespace simtest
