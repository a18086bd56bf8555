/*
 * Builds the bus component around the monitor engine and puts it on the bus path. The constructor
 * places a mapper between the incoming and outgoing bus ports, turns the parameters into the
 * engine's configuration, and then creates the engine and the debug adapter that shows its
 * monitors as registers. The mapper asks remap() about accesses, and remap() passes the request on
 * to the engine, which from then on follows the traffic. In the other direction, the engine
 * reports cleared monitors through monitorCleared(), which pulses an output signal. The factory at
 * the end supplies the parameter table and makes the components.
 */
#include "bus/exclusive/pv_bus_exclusive_monitor.h"

#include "bus/fastram/fastram_config.h"
#include "bus/mapper/mapper_factories.h"
#include "bus/remap_request.h"
#include "framework/params/params.h"
#include "framework/component/scheduler_access.h"
#include "framework/component/system_version.h"
#include "framework/host/host_queries.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace pv {

namespace {

using rezoza::ZumoParameterInfo_t;

// A boolean is described as a number from 0 to 1, so the default true is stored as 1.
ZumoParameterInfo_t flag(uint32_t id, const char* name, bool dflt, const char* description)
{
    return ZumoParameterInfo_t(id, name, 2, description, 0, 0, 1, dflt ? 1 : 0, "");
}
ZumoParameterInfo_t number(uint32_t id, const char* name, int64_t dflt, const char* description, int64_t lo,
                           int64_t hi)
{
    return ZumoParameterInfo_t(id, name, 3, description, 0, lo, hi, dflt, "");
}

const ZumoParameterInfo_t* parameterRecords()
{
    // The factory entry keeps a pointer to this table, so it is static and outlives the call.
    // Adding or removing a record means changing the parameterCount of 11 set in the factory
    // constructor as well.
    static const ZumoParameterInfo_t records[] = {
        flag(0, "enable_component", true, "Enable component"),
        number(1, "number_of_monitors", 8, "Number of monitors", 1, 4294967295),
        number(2, "log2_granule_size", 0, "log2 of address granule size", 0, 11),
        flag(3, "match_access_width", false, "Fail STREX if not the same access width as LDREX"),
        flag(4, "monitor_non_excl_stores", false, "Monitor non-exclusive stores from the same master"),
        flag(5, "exclusive_monitor_clear_on_atomic_from_same_master", true, "Monitor atomics from the same master"),
        flag(6, "match_secure_state", true, "Treat the secure state like an address bit"),
        number(7, "shareability_domain", 3,
               "Maximum shareability domain of interest, transactions outside of the domain will pass through "
               "un-monitored (0-non-shared, 1-inner, 2-outer, 3-system)",
               0, 3),
        flag(8, "apply_access_width_criteria_to_non_excl_stores", true,
             "Apply the given exclusive store width matching criteria to non-exclusive stores"),
        flag(9, "clear_on_strex_address_mismatch", true,
             "Whether monitor is cleared when strex fails due to address mismatch"),
        number(10, "monitor_access_level", 0,
               "0: Monitor all accesses, 1: Monitor all accesses except WriteBack, 2: Only monitor accesses with "
               "memory type NonCacheable or Device",
               0, 2),
    };
    return records;
}

const rezoza::ZumoTargetInfo_t& targetInfo()
{
    static const rezoza::ZumoTargetInfo_t info(0, "PVBusExclusiveMonitor", "", "unreleased",
                                               "Global exclusive monitor", "Bus", 11, false, 0, "", 0, "", false);
    return info;
}

// Writes the lowest byte first whatever the host's byte order: 2048 (0x800) in two bytes becomes
// 0x00, 0x08. bytes must not exceed 8, because a shift by 64 or more is undefined.
void storeLittleEndian(void* out, uint64_t value, unsigned bytes)
{
    auto* p = static_cast<uint8_t*>(out);
    for (unsigned i = 0; i < bytes; ++i)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}

} // namespace

// ---- debug adapter ----

PVBusExclusiveMonitorZumo::PVBusExclusiveMonitorZumo(const std::string& instanceName, mn::SimulationContext* context,
                                                     uint32_t monitors, uint64_t granuleBytes)
    : kt::ZumoInterface(instanceName.c_str(), context), monitors_(monitors), granuleBytes_(granuleBytes)
{
    features().targetName = "PVBusExclusiveMonitor";
    features().targetVersion = mn::kSystemVersionText;
    for (uint32_t i = 0; i < monitors; ++i) {
        beginRegisterGroup("GLOBAL_MONITOR_" + std::to_string(i), {this, &PVBusExclusiveMonitorZumo::readMonitor},
                           {this, &PVBusExclusiveMonitorZumo::refuseWrite});
        // Each monitor owns five consecutive ids, so monitor 2 has 10 to 14. readMonitor() divides
        // by the same five to find the monitor again; a sixth register would need both places
        // changed, and the limit in kMostNumberedMonitors too.
        const uint32_t base = 5 * i;
        addRegister("GLOBAL_MONITOR_MANAGER_ID_64", base, 64, "Global monitor manager id 64",
                    rezoza::ZUMO_REG_READ_ONLY);
        addRegister("GLOBAL_MONITOR_STATE", base + 1, 1, "Global monitor state", rezoza::ZUMO_REG_READ_ONLY);
        addSymbolicField("STATE", 0, 1, "Global monitor state", "Open,Exclusive");
        addRegister("GLOBAL_MONITOR_ADDRESS", base + 2, 64, "Global monitor address", rezoza::ZUMO_REG_READ_ONLY);
        addRegister("GLOBAL_MONITOR_SECURE_STATE", base + 3, 1, "Global monitor Secure state",
                    rezoza::ZUMO_REG_READ_ONLY);
        addSymbolicField("NS", 0, 1, "Global monitor secure state", "Secure,Non Secure");
        // Twelve bits, so the largest granule (2048 bytes) shows.
        addRegister("GLOBAL_MONITOR_EXTENT", base + 4, 12, "Global monitor extent in bytes",
                    rezoza::ZUMO_REG_READ_ONLY);
    }
}

// Splits the id back into monitor and register: id 13 gives monitor 2 (13 / 5) and its security
// state (13 % 5 = 3). Returns 0 once value is filled in, and 1 with value untouched when there is
// no debug interface or the monitor index is out of range.
AccessFuncResult PVBusExclusiveMonitorZumo::readMonitor(void* self, uint32_t id, void* value, bool)
{
    auto* z = static_cast<PVBusExclusiveMonitorZumo*>(self);
    const uint32_t i = id / 5;
    if (z->debug_ == nullptr || i >= z->monitors_)
        return 1;
    switch (id % 5) {
    case 0: storeLittleEndian(value, z->debug_->getMonitorMaster(i), 8); break;
    case 1: storeLittleEndian(value, z->debug_->isMonitorExclusive(i) ? 1 : 0, 1); break;
    case 2: storeLittleEndian(value, z->debug_->getMonitorAddress(i), 8); break;
    case 3: storeLittleEndian(value, z->debug_->getMonitorSecurity(i) & 1, 1); break;
    // The extent is the configured granule, the same for each monitor, and not read from the
    // engine. Two bytes are enough for the 12-bit register.
    default: storeLittleEndian(value, z->granuleBytes_, 2); break;
    }
    return 0;
}

// ---- component ----

namespace {

// Each monitor has an entry in the engine's table and five numbered registers with two fields on
// the debug interface; together they take at least this much host memory.
constexpr uint64_t kHostBytesPerMonitor = 4096;

// The register ids run to 5 * count - 1 in 32 bits.
constexpr uint64_t kMostNumberedMonitors = (uint64_t(UINT32_MAX) + 1) / 5;

// A count the debug interface cannot number, or whose table and registers would not fit in the
// host's memory, is refused here: building it would use up the host's memory instead.
void checkMonitorCount(const std::string& instanceName, uint64_t count)
{
    const std::string what = instanceName + ": number_of_monitors " + std::to_string(count);
    // The limit works out at 858993459 monitors, whose last id is 4294967294. With one more, base
    // would be 4294967295 and base + 1 would wrap to 0, an id of monitor 0.
    if (count > kMostNumberedMonitors)
        throw std::runtime_error(what + " is more than the " + std::to_string(kMostNumberedMonitors) +
                                 " monitors whose debug registers can be numbered");
    const uint64_t memory = mn::getPhysicalMemorySize();
    // A memory size of 0 counts as unknown and skips this check. On a host with 16 GiB the limit
    // is 4194304 monitors, so 5000000 is refused with a message asking for at least 19531 MiB.
    if (memory != 0 && count > memory / kHostBytesPerMonitor) {
        const uint64_t mib = uint64_t(1) << 20;
        throw std::runtime_error(what + " needs at least " + std::to_string(count * kHostBytesPerMonitor / mib) +
                                 " MiB of host memory (" + std::to_string(kHostBytesPerMonitor) +
                                 " bytes a monitor), more than the " + std::to_string(memory / mib) +
                                 " MiB of this host");
    }
}

} // namespace

PVBusExclusiveMonitor::PVBusExclusiveMonitor(const std::string& instanceName, mn::SimulationContext* context,
                                             const mn::Params& params)
    : mn::Component(instanceName, context)
{
    // Checked before the mapper or any table is built, so a refused count throws while there is
    // little to undo. Without a given count there is nothing to check, and the default of 8
    // stands.
    uint32_t count = 0;
    if (mn::ParameterLookup(params, "number_of_monitors").getU32Truncated(count))
        checkMonitorCount(getFullName(), count);
    mn::ComponentFactory* factory = PVBusModifier_GetFactory();
    mapper_ = factory->instantiate(instanceName + ":bus_mapper", context, mn::Params());
    // The factory is needed for this one instance only and is given back at once; the mapper lives
    // on as a child.
    factory->release();
    addChild(mapper_);

    publishPort("pvbus_s", &pvbus_s);
    publishPort("pvbus_m", &pvbus_m);
    publishPort("excl_cleared", &excl_cleared);
    control.remap.bindBehaviour<&PVBusExclusiveMonitor::remap>(this);
    controlPort().reset.bindBehaviour<&PVBusExclusiveMonitor::resetBehaviour>(this);

    // Traffic runs from pvbus_s through the mapper to pvbus_m, while the mapper's control port
    // leads to remap() on this component.
    pvbus_s.connect(mapper_->findPort("pvbus_s"));
    mapper_->findPort("pvbus_m")->connect(&pvbus_m);
    mapper_->findPort("control")->connect(&control);

    uint32_t u = 0;
    bool b = false;
    mn::ParameterLookup(params, "enable_component").getBool(enableComponent_);
    // A count of 0 passes the check above and is raised to 1 here, so the engine has at least one
    // monitor.
    if (mn::ParameterLookup(params, "number_of_monitors").getU32Truncated(u))
        config_.number_of_monitors = u == 0 ? 1 : u;
    u = 0;
    mn::ParameterLookup(params, "log2_granule_size").getU32(u);
    // Goes through the setter because the address mask has to follow the granule. An absent
    // parameter leaves u at 0, a granule of one byte; 11 gives 2048 bytes.
    config_.setLog2GranuleSize(u);
    mn::ParameterLookup(params, "match_access_width").getBool(config_.match_access_width);
    mn::ParameterLookup(params, "match_secure_state").getBool(config_.match_secure_state);
    mn::ParameterLookup(params, "apply_access_width_criteria_to_non_excl_stores")
        .getBool(config_.apply_access_width_criteria_to_non_excl_stores);
    mn::ParameterLookup(params, "clear_on_strex_address_mismatch").getBool(config_.clear_on_stex_address_mismatch);
    // The parameter and the field have different names: monitoring non-exclusive stores means that
    // a master's own ordinary store may clear its monitor.
    if (mn::ParameterLookup(params, "monitor_non_excl_stores").getBool(b))
        config_.clear_on_store_from_same_master = b;
    mn::ParameterLookup(params, "exclusive_monitor_clear_on_atomic_from_same_master")
        .getBool(config_.clear_on_atomic_from_same_master);
    u = 0;
    mn::ParameterLookup(params, "monitor_access_level").getU32(u);
    // Values other than 1 and 2 fall back to 0, which monitors accesses of every kind.
    config_.monitor_access_level = u == 1 || u == 2 ? u : 0;
    u = 3;
    mn::ParameterLookup(params, "shareability_domain").getU32(u);
    config_.shareability_domain = u;
    // No parameter controls this one.
    config_.clear_on_stex_success = true;

    // Uses the count after 0 became 1, so the registers match the engine's table.
    zumo_.reset(new PVBusExclusiveMonitorZumo(instanceName, context, config_.number_of_monitors,
                                              config_.granuleBytes()));
    // From here on engine() and getDebugInterface() have an engine behind them, so the calls below
    // must stay after this one. Passing this routes the engine's clear notices to
    // monitorCleared().
    monitor_.create(this, config_);
    monitor_.engine()->setScheduler(mn::findSchedulerInterface(context), getFullName());
    if (enableComponent_ && FastRAM::isEnabled()) {
        // The engine keeps a bare pointer into this store. fastRam_ holds the reference until
        // after the destructor body has released the engine, so the pointer does not outlive it.
        fastRam_.reset(new FastRAM::StoreReference());
        if (fastRam_->get() != nullptr)
            monitor_.engine()->setMirror(&fastRam_->get()->globalMonitor);
    }
    zumo_->setDebugInterface(monitor_.getDebugInterface());
    monitor_.publishTraceSources(*zumo_);
    // The temporary factory lives to the end of this statement, long enough for its entry to be
    // read.
    zumo_->setTargetInfo(*PVBusExclusiveMonitorFactory().getEntry(0), params);
    addZumoTarget("", zumo_->ObtainInterface("rezoza.Zumo2", 0, nullptr));
}

PVBusExclusiveMonitor::~PVBusExclusiveMonitor()
{
    // Unlisted first, because the adapter still points at the engine's debug interface, and a
    // register read after the release would reach a destroyed object.
    removeZumoTarget("");
    // The engine (and its trace sources) goes before the adapter that lists them.
    monitor_.release();
}

uint32_t PVBusExclusiveMonitor::remap(RemapRequest& request)
{
    if (request.permitsAddressIndependentDecision())
        request.declareAddressIndependent();
    // Direct storage may be granted through the monitor: the snoopers withhold it where a monitor
    // watches, and take it back when one is set.
    request.setSecondDecisionFlag();
    // When the component is disabled the engine never sees the request, so no snooper is placed on
    // the path and accesses pass unmonitored.
    if (enableComponent_)
        monitor_.observeRemapRequest(request);
    return 0;
}

// The argument is ignored: whatever value arrives on the reset port, the engine is reset.
void PVBusExclusiveMonitor::resetBehaviour(int) { monitor_.reset(); }

// Ignores which monitor was cleared, so a listener learns only that one was. The signal rests at 1
// after a call; going to 0 first makes each further clear visible as a new change, where setting 1
// again would alter nothing.
void PVBusExclusiveMonitor::monitorCleared(uint64_t, uint64_t, uint32_t, uint8_t)
{
    excl_cleared.setValue(mn::Signal::State(0));
    excl_cleared.setValue(mn::Signal::State(1));
}

// ---- factory ----

PVBusExclusiveMonitorFactory::PVBusExclusiveMonitorFactory()
{
    mn::FactoryEntry entry;
    entry.targetInfo = &targetInfo();
    entry.parameterCount = 11;
    entry.parameterInfos = parameterRecords();
    addEntry(entry, "");
}

// Nothing here keeps the new component, so its lifetime is up to the caller.
mn::ComponentBase* PVBusExclusiveMonitorFactory::instantiate(const std::string& instanceName,
                                                             mn::SimulationContext* context, const mn::Params& params)
{
    return new PVBusExclusiveMonitor(instanceName, context, params);
}

} // namespace pv

// Each call makes a new factory, which the caller gives back with release(), as the constructor
// above does with the mapper's.
mn::ComponentFactory* PVBusExclusiveMonitor_GetFactory() { return new pv::PVBusExclusiveMonitorFactory(); }
