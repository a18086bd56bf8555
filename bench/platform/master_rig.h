// A bus master in front of one platform device, and a bare TLM-2.0 initiator with a one-register
// target: the two sides of a register-access benchmark.
#pragma once

#include <systemc>
#include <tlm>
#include <tlm_utils/simple_initiator_socket.h>
#include <tlm_utils/simple_target_socket.h>

#include "bus/master/transaction_generator.h"
#include "gen/platform/components.h"

#include <cstring>
#include <memory>

namespace bench_rig {

using namespace Dorn_Kestr_Plxv8R_NMS;

// The description names two sub-instances: the device and "master" (a PVBusMaster), whose bus
// port is connected to the device's `devicePort`.
class MasterInFront : public GeneratedComponent
{
public:
    MasterInFront(const ComponentDescription& description, const char* name, mn::SimulationContext* context,
                  const mn::Params& params, const char* device, const char* devicePort)
        : GeneratedComponent(description, name, context, params), device_(device), devicePort_(devicePort)
    {
        construct(true);
    }
    mn::ComponentBase& device() const { return *subInstance(device_); }
    pv::TransactionGenerator& bus()
    {
        if (!generator_)
            generator_.reset(master_.createTransactionGenerator());
        return *generator_;
    }

protected:
    void connectSubInstancePorts() override
    {
        subInstance("master")->findPort("pvbus_m")->connect(subInstance(device_)->findPort(devicePort_));
        master_.connect(subInstance("master")->findPort("control"));
    }

private:
    const char* device_;
    const char* devicePort_;
    PVTransactionMaster_39 master_;
    std::unique_ptr<pv::TransactionGenerator> generator_;
};

// Holds one 32-bit register; anything but an aligned 4-byte access is a burst error.
struct OneRegisterTarget : sc_core::sc_module
{
    tlm_utils::simple_target_socket<OneRegisterTarget> socket;
    uint32_t value;
    OneRegisterTarget(sc_core::sc_module_name name, uint32_t initial)
        : sc_core::sc_module(name), socket("socket"), value(initial)
    {
        socket.register_b_transport(this, &OneRegisterTarget::transport);
    }
    void transport(tlm::tlm_generic_payload& p, sc_core::sc_time&)
    {
        if (p.get_data_length() != 4 || (p.get_address() & 3)) {
            p.set_response_status(tlm::TLM_BURST_ERROR_RESPONSE);
            return;
        }
        if (p.is_read())
            std::memcpy(p.get_data_ptr(), &value, 4);
        else
            std::memcpy(&value, p.get_data_ptr(), 4);
        p.set_response_status(tlm::TLM_OK_RESPONSE);
    }
};

struct Initiator : sc_core::sc_module
{
    tlm_utils::simple_initiator_socket<Initiator> socket;
    explicit Initiator(sc_core::sc_module_name name) : sc_core::sc_module(name), socket("socket") {}
    // One 4-byte read at 0 through the socket, the payload set afresh as a caller would.
    uint32_t read32()
    {
        uint32_t v = 0;
        payload_.set_command(tlm::TLM_READ_COMMAND);
        payload_.set_address(0);
        payload_.set_data_ptr(reinterpret_cast<unsigned char*>(&v));
        payload_.set_data_length(4);
        payload_.set_streaming_width(4);
        payload_.set_byte_enable_ptr(nullptr);
        payload_.set_dmi_allowed(false);
        payload_.set_response_status(tlm::TLM_INCOMPLETE_RESPONSE);
        socket->b_transport(payload_, delay_);
        return v;
    }

private:
    tlm::tlm_generic_payload payload_;
    sc_core::sc_time delay_ = sc_core::SC_ZERO_TIME;
};

} // namespace bench_rig
