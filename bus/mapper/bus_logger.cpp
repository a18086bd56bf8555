/*
 * Sits on a bus path through an internal mapper and reports accesses, and optionally snoops, as
 * trace events. For an access, remap decides whether the logger becomes the intermediary; if so,
 * read or write fires a start event, forwards the access and fires a completion event. Enabling or
 * disabling an access trace source leads to updateActive, which refreshes active_ and has the
 * routes decided again, because remap consults active_ only when a route is made. Snoops take a
 * separate way through handleSnoopRequest and do not depend on active_.
 */
#include "bus/mapper/bus_logger.h"

#include "bus/ace.h"
#include "bus/mapper/mapper_factories.h"
#include "debug/zumo/zumo_trace_stub.h"
#include "framework/params/params.h"
#include "framework/component/system_version.h"

namespace pv {

namespace {

const uint8_t kZeroByte = 0;

// Publishes a single entry that describes the component and its two parameters. The descriptions
// are function-local statics, so the pointers stored in the entry stay valid after a factory
// object is gone. parameterCount must match the length of the array in parameters().
class PVBusLoggerFactory : public mn::KTComponentFactory
{
public:
    PVBusLoggerFactory()
    {
        mn::FactoryEntry e;
        e.targetInfo = &targetInfo();
        e.parameterCount = 2;
        e.parameterInfos = parameters();
        addEntry(e, "");
    }
    mn::ComponentBase* instantiate(const std::string& instanceName, mn::SimulationContext* context,
                                   const mn::Params& params) override
    {
        return new PVBusLogger(instanceName, context, params);
    }

    static const rezoza::ZumoTargetInfo_t& targetInfo()
    {
        static const rezoza::ZumoTargetInfo_t info(0, "PVBusLogger", "", "unreleased", "Bus Logger", "Bus", 2, false,
                                                   0, "", 0, "", false);
        return info;
    }
    static const rezoza::ZumoParameterInfo_t* parameters()
    {
        static const rezoza::ZumoParameterInfo_t infos[2] = {
            {0, "trace_snoops", rezoza::ZUMO_PARAM_BOOL, "Enable tracing of ACE snoop requests", 0, 0, 0, 0, ""},
            {1, "trace_debug", rezoza::ZUMO_PARAM_BOOL, "Enable tracing of debug transactions", 0, 0, 0, 0, ""},
        };
        return infos;
    }
};

// Stands in where there are no bytes to show, so an event gets a block of length 1 with a valid
// pointer instead of a null one.
bus_logger::data_block_t zeroBlock() { return bus_logger::data_block_t{1, &kZeroByte}; }

// The access's own bytes (every beat), or one zero byte for an access without a data buffer.
bus_logger::data_block_t dataBlock(const bus_access_t* access)
{
    const uint8_t* data = access->firstBeatData();
    if (data == nullptr)
        return zeroBlock();
    return bus_logger::data_block_t{bus_logger::blockLength(access->beatLog2, access->beatCount, 4096), data};
}

} // namespace

// The owner is null until the constructor sets it and again once the destructor has begun, so a
// change reported at those times is ignored. The constructor's closing updateActive picks up
// whatever was enabled in the meantime.
void PVBusLogger::trace_access_t::activityChanged(bool)
{
    if (owner)
        owner->updateActive();
}

void PVBusLogger::trace_pre_access_t::activityChanged(bool)
{
    if (owner)
        owner->updateActive();
}

// The parameters are read first because traceSnoops_ decides both how the mapper is configured and
// whether the snoop sources are registered.
PVBusLogger::PVBusLogger(const std::string& instanceName, mn::SimulationContext* context, const mn::Params& params)
    : mn::Component(instanceName, context)
{
    mn::ParameterLookup(params, "trace_snoops").getBool(traceSnoops_);
    mn::ParameterLookup(params, "trace_debug").getBool(traceDebug_);

    stub_.reset(new kt::ZumoTraceStub(context, "PVBusLogger", instanceName.c_str(), this));
    // The logger gets its own description from a temporary factory, which may be released only
    // after the entry has been used.
    mn::ComponentFactory* description = PVBusLogger_GetFactory();
    stub_->setTargetInfo(*description->getEntry(0), params);
    description->release();

    // The internal one-to-one mapper; in "handle" mode it hands snoops from below to this logger.
    mn::Params mapperParams;
    if (traceSnoops_)
        mn::ParameterValue(mapperParams, "handling_of_upstream_snoop_requests").assign("handle");
    mn::ComponentFactory* factory = PVBusModifier_GetFactory();
    mapper_ = factory->instantiate(instanceName + ":mapper", context, mapperParams);
    addChild(mapper_);
    factory->release();

    // Accesses run from upstream_ through the mapper to downstream_. The control port is the side
    // channel on which the mapper asks remap for a decision and delivers snoops.
    mapper_->findPort("control")->connect(&control_);
    upstream_.connect(mapper_->findPort("pvbus_s"));
    mapper_->findPort("pvbus_m")->connect(&downstream_);
    control_.remap.bindBehaviour<&PVBusLogger::remap>(this);
    control_.handleSnoopRequest.bindBehaviour<&PVBusLogger::handleSnoopRequest>(this);
    publishPort("pvbus_s", &upstream_);
    publishPort("pvbus_m", &downstream_);

    mn::ComponentTrace& trace = stub_->getComponentTrace();
    for (auto* s : {&READ_ACCESS, &WRITE_ACCESS}) {
        s->declareFields();
        trace.addTraceSource(s);
    }
    for (auto* s : {&READ_ACCESS_START, &WRITE_ACCESS_START}) {
        s->declareFields();
        trace.addTraceSource(s);
    }
    READ_ACCESS.setName("READ_ACCESS");
    READ_ACCESS.owner = this;
    WRITE_ACCESS.setName("WRITE_ACCESS");
    WRITE_ACCESS.owner = this;
    READ_ACCESS_START.setName("READ_ACCESS_START");
    READ_ACCESS_START.owner = this;
    WRITE_ACCESS_START.setName("WRITE_ACCESS_START");
    WRITE_ACCESS_START.owner = this;
    if (traceSnoops_) {
        SNOOP_REQUEST.declareFields();
        trace.addTraceSource(&SNOOP_REQUEST);
        SNOOP_RESPONSE.declareFields();
        trace.addTraceSource(&SNOOP_RESPONSE);
    }
    // Bypass printing alone must put the logger on the access path too.
    updateActive();
}

// Owners are cleared before the stub goes, so an activity change during teardown cannot call
// updateActive on a logger that is being destroyed. The trace sources are members and outlive this
// body, so they still exist while the stub is destroyed.
PVBusLogger::~PVBusLogger()
{
    READ_ACCESS.owner = WRITE_ACCESS.owner = nullptr;
    READ_ACCESS_START.owner = WRITE_ACCESS_START.owner = nullptr;
    stub_.reset();
}

mn::ComponentTrace& PVBusLogger::getTraceRegistry() { return stub_->getComponentTrace(); }

// A request without attributes counts as non-debug. When the logger does not step in, the
// intermediary is left as it was and the access passes without events.
uint32_t PVBusLogger::remap(RemapRequest& request)
{
    const bool debug = request.getAttributes() != nullptr && request.getAttributes()->isDebug();
    if (active_ && (traceDebug_ || !debug))
        request.intermediary = this;
    // The decision above uses only active_, traceDebug_ and the debug attribute, so one answer
    // holds for every address.
    if (request.permitsAddressIndependentDecision())
        request.declareAddressIndependent();
    return 0;
}

// Shared body of read and write. An access with no beats is still forwarded but fires no event.
// Each source is tested just before its event is built, so either can be enabled without the
// other.
template <class Start, class Done>
Tx_Result PVBusLogger::access(Start& start, Done& done, Tx_Result* result, uint64_t address, bus_access_t* access,
                              RemapContextTransactionGenerator* context, bool write)
{
    // userData is sampled before forwarding, and the completion event reports how much it grew:
    // 100 before and 130 after gives 30.
    const uint64_t ticksBefore = access->userData;
    const MemoryAttributes& a = context->attributes;
    // A read has no data to show until it has been forwarded, so its start event carries the zero
    // byte, while a write already has its bytes.
    if (access->beatCount != 0 && start.isEnabled())
        start.fire(address, static_cast<uint8_t>(access->beatLog2), static_cast<uint16_t>(access->beatCount),
                   a.masterId, a.flags, static_cast<uint8_t>(access->operation), a.userFlags(), a.extendedId,
                   write ? dataBlock(access) : zeroBlock());
    context->access(result, address, access, false);
    if (access->beatCount != 0 && done.isEnabled())
        done.fire(address, static_cast<uint8_t>(access->beatLog2), static_cast<uint16_t>(access->beatCount),
                  a.masterId, a.flags, static_cast<uint8_t>(access->operation),
                  bus_logger::responseCode(result->raw(), a.isExclusive()), a.userFlags(), a.extendedId,
                  static_cast<uint32_t>(access->userData - ticksBefore), dataBlock(access));
    return *result;
}

Tx_Result PVBusLogger::read(Tx_Result* result, uint64_t address, bus_access_t* access,
                            RemapContextTransactionGenerator* context)
{
    return this->access(READ_ACCESS_START, READ_ACCESS, result, address, access, context, false);
}

Tx_Result PVBusLogger::write(Tx_Result* result, uint64_t address, bus_access_t* access,
                             RemapContextTransactionGenerator* context)
{
    return this->access(WRITE_ACCESS_START, WRITE_ACCESS, result, address, access, context, true);
}

// Tracing affects only the events: an untraced debug snoop is still injected. The request is
// updated in place, so the response flags and data can be read only after injectSnoopRequest
// returns.
void PVBusLogger::handleSnoopRequest(ACE::SnoopRequest* request, bool debug)
{
    const bool traced = traceDebug_ || !debug;
    // Address (bits 63 to 61 cleared), bytes, non-secure bit: read again for the response.
    auto paddr = [request] { return request->first & ~(uint64_t(7) << 61); };
    auto size = [request] {
        // The range is inclusive: 0x1000 to 0x103F gives 64 bytes, and a reversed range gives 0.
        return request->last < request->first ? 0u : static_cast<uint32_t>(request->last - request->first + 1);
    };
    auto nonSecure = [request] { return (request->first >> 63) != 0; };
    if (traced)
        SNOOP_REQUEST.fire(paddr(), size(), nonSecure(), request->domain, static_cast<uint8_t>(request->operation),
                           static_cast<uint8_t>(request->causingOperation));
    control_.injectSnoopRequest(request, debug);
    if (!traced)
        return;
    const uint8_t flags = request->responseFlags();
    const bool transfer = (flags & ACE::SnoopRequest::DataTransfer) != 0;
    // The line as far as the range says, never more than the field keeps.
    bus_logger::line_block_t line{1, &kZeroByte};
    // Line data is taken only when the response signals a transfer and has a buffer; otherwise the
    // event keeps the one zero byte.
    if (transfer && request->data != nullptr)
        line = bus_logger::line_block_t{static_cast<int32_t>(size() < 128 ? size() : 128), request->data};
    SNOOP_RESPONSE.fire(paddr(), size(), nonSecure(), request->domain, static_cast<uint8_t>(request->operation),
                        static_cast<uint8_t>(request->causingOperation), transfer,
                        (flags & ACE::SnoopRequest::Error) != 0, (flags & ACE::SnoopRequest::PassDirty) != 0,
                        (flags & ACE::SnoopRequest::IsShared) != 0, (flags & ACE::SnoopRequest::WasUnique) != 0, line);
}

// The logger is wanted on the path while at least one of the four access sources is enabled. Snoop
// sources do not count, since snoops arrive through the control port.
void PVBusLogger::updateActive()
{
    const bool now = READ_ACCESS.isEnabled() || WRITE_ACCESS.isEnabled() || READ_ACCESS_START.isEnabled() ||
                     WRITE_ACCESS_START.isEnabled();
    // Enabling a second source changes nothing for routing, so the routes are not dropped again.
    if (now == active_)
        return;
    // Must be stored before the routes are dropped, because the remap calls that follow read it.
    active_ = now;
    // Every routed path is dropped, so the next accesses are decided again with or without us.
    if (!control_.allBusMapChanging.isUnbound())
        control_.allBusMapChanging();
}

// The caller receives a new factory and gives it back with release, as the constructor above does.
mn::ComponentFactory* PVBusLogger_GetFactory() { return new PVBusLoggerFactory(); }

} // namespace pv
