// The bus logger (pv::PVBusLogger): a pass-through component between an upstream bus port
// ("pvbus_s") and a downstream one ("pvbus_m") that reports every read and write crossing it as
// trace events, when it starts and when it completes, and optionally the snoops that travel up
// through it. It routes through an internal one-to-one mapper whose controller it is; it places
// itself on the access path only while one of its access sources is listened to.
#pragma once

#include "bus/bus_port.h"
#include "bus/mapper/bus_logger_trace.h"
#include "bus/mapper_control.h"
#include "bus/master/channel_handler.h"
#include "framework/component/component.h"
#include "framework/component/component_factory.h"
#include "trace/component_trace.h"

#include <memory>
#include <string>

namespace kt {
class ZumoTraceStub;
}

namespace pv {

class PVBusLogger : public mn::Component, public mn::ComponentTrace, public RemapTransactionIntermediary
{
public:
    using trace_access_base_t = bus_logger::trace_access_base_t;
    using trace_pre_access_base_t = bus_logger::trace_pre_access_base_t;
    using trace_snoop_request_t = bus_logger::trace_snoop_request_t;
    using trace_snoop_response_t = bus_logger::trace_snoop_response_t;

    // The access sources tell their logger when anybody starts or stops listening.
    class trace_access_t : public trace_access_base_t
    {
    public:
        PVBusLogger* owner = nullptr;

    protected:
        void activityChanged(bool) override;
    };
    class trace_pre_access_t : public trace_pre_access_base_t
    {
    public:
        PVBusLogger* owner = nullptr;

    protected:
        void activityChanged(bool) override;
    };

    // Parameters trace_snoops and trace_debug (booleans, false when absent).
    PVBusLogger(const std::string& instanceName, mn::SimulationContext* context, const mn::Params& params);
    ~PVBusLogger() override;

    // The mapper's routing decision: always its one downstream port, with this logger as the
    // intermediary while active (debug accesses only with trace_debug).
    uint32_t remap(RemapRequest& request);
    void handleSnoopRequest(ACE::SnoopRequest* request, bool debug);
    Tx_Result read(Tx_Result* result, uint64_t address, bus_access_t* access,
                   RemapContextTransactionGenerator* context) override;
    Tx_Result write(Tx_Result* result, uint64_t address, bus_access_t* access,
                    RemapContextTransactionGenerator* context) override;
    void updateActive();

    bool isActive() const { return active_; }
    // The trace registry of the logger's component-debug object, where its sources are published.
    mn::ComponentTrace& getTraceRegistry();

private:
    template <class Start, class Done>
    Tx_Result access(Start& start, Done& done, Tx_Result* result, uint64_t address, bus_access_t* access,
                     RemapContextTransactionGenerator* context, bool write);

    Bus downstream_{0};
    Bus upstream_{0};
    PVBusMapperControl control_;
    mn::ComponentBase* mapper_ = nullptr;
    bool active_ = false;

public:
    trace_access_t WRITE_ACCESS;
    trace_access_t READ_ACCESS;
    trace_pre_access_t WRITE_ACCESS_START;
    trace_pre_access_t READ_ACCESS_START;
    trace_snoop_request_t SNOOP_REQUEST;
    trace_snoop_response_t SNOOP_RESPONSE;

private:
    std::unique_ptr<kt::ZumoTraceStub> stub_;
    bool traceSnoops_ = false;
    bool traceDebug_ = false;
};

// A new factory of the bus logger (reference count 1); released by the caller.
mn::ComponentFactory* PVBusLogger_GetFactory();

} // namespace pv
