/*
 * Configures and wires a simulated platform: the top component, its base peripherals, a bus
 * labeller and a 64-byte FIFO device. Parents turn their own parameters into settings for their
 * children, written as text into the child's parameter set. Bus decisions go through remap
 * handlers, which pick an output number or an abort, may alter the page or the attributes, and
 * return through routeKeepingGrants. In the base peripherals those handlers read limits and a
 * SecurityMap that behaviour_init fills, so initialisation has to come before the first routed
 * access. Interrupts and events take a separate path, through signal handlers that forward or
 * combine them.
 */
#include "gen/platform/platform_composites.h"

#include "bus/accelerator_atomic_request.h"
#include "bus/bus_access.h"
#include "bus/pas_switch.h"
#include "bus/protection/memory_protection_engine.h"
#include "bus/remap_request.h"
#include "bus/slave/slave_config.h"
#include "debug/vantor/vantor_builder.h"
#include "debug/vantor/vantor_instance.h"
#include "framework/params/params.h"
#include "framework/registry/ca_vantor_interface.h"
#include "gen/platform/elf_loader.h"
#include "gen/platform/ku101_uart.h"
#include "gen/platform/environment_check.h"
#include "gen/platform/port_wiring.h"
#include "peripherals/terminals/telnet_terminal.h"

#include <map>

#include <cstdint>
#include <cstring>
#include <string>

namespace Dorn_Kestr_Plxv8R_NMS {

namespace {

// Values travel as decimal text, whatever base the caller wrote them in: 0xff000000 is stored as
// "4278190080".
void set(mn::Params& p, const char* key, uint64_t v) { mn::ParameterValue(p, key).assign(std::to_string(v)); }
// Kept apart from set because a negative number passed through uint64_t would change its text: -1
// stays "-1" here, but set would write "18446744073709551615".
void setSigned(mn::Params& p, const char* key, int64_t v) { mn::ParameterValue(p, key).assign(std::to_string(v)); }
void setFlag(mn::Params& p, const char* key, bool v) { mn::ParameterValue(p, key).assign(v ? "1" : "0"); }
void setText(mn::Params& p, const char* key, const std::string& v) { mn::ParameterValue(p, key).assign(v); }

// Tests whether child k of the description has exactly this name. The names are C strings, so
// strcmp compares their text where == would compare pointers.
bool is(const ComponentDescription& d, uint32_t k, const char* name) { return std::strcmp(d.subInstances[k].name, name) == 0; }

// A route to an output passes the direct-memory grants of what lies behind it back to the
// masters: the channel holding them covers only the decided window, and a later change of the
// decision (a limiter, the security settings) revokes it with the grants.
uint32_t routeKeepingGrants(pv::RemapRequest& request, uint32_t output)
{
    // Abort and ignore lead to no output, so there is nothing behind them whose grants could be
    // passed back.
    if (output != pv::PVBUSMAPPER_ABORT && output != pv::PVBUSMAPPER_IGNORE)
        request.setSecondDecisionFlag();
    return output;
}

} // namespace

// ---------------------------------------------------------------- top

Component_Dorn_Kestr_Plxv8R::Component_Dorn_Kestr_Plxv8R(const char* instanceName, mn::SimulationContext* context,
                                                           const mn::Params& params)
    : GeneratedComponent(Dorn_Kestr_Plxv8R_description, instanceName, context, params),
      spiOut_(kDistributorInputs), irqIn_(kSharedInterrupts)
{
    // A setting in the environment that cannot be taken ends the run before anything is built.
    checkSimulatorEnvironment();
    construct(true);
}

// One handler serves the whole array of interrupt inputs; the index bound with each input comes
// back as the first argument of forwardInterrupt and picks the output.
void Component_Dorn_Kestr_Plxv8R::bindPortBehaviours()
{
    addressSwapperControl_.remap.bindBehaviour(this, &Component_Dorn_Kestr_Plxv8R::addressSwapRemap);
    for (uint32_t n = 0; n < kSharedInterrupts; ++n)
        irqIn_[n].setValue.bindBehaviourWithIndex(static_cast<int32_t>(n), this,
                                                  &Component_Dorn_Kestr_Plxv8R::forwardInterrupt);
}

// Exchanges the lower and upper 2 GiB of the first 4 GiB by flipping address bit 31. Page
// 0x00001000 goes to 0x80001000, and 0x80001000 goes to 0x00001000. From 0x100000000 upwards
// targetPage is left as it came. All of it leaves through output 0.
uint32_t Component_Dorn_Kestr_Plxv8R::addressSwapRemap(pv::RemapRequest& request)
{
    // Clears the low 12 bits, since targetPage names a 4 KiB page and not a byte.
    const uint64_t page = request.getAddress() & ~0xFFFull;
    if (page < 0x100000000ull)
        request.targetPage = page ^ 0x80000000ull;
    // The swap moves whole 2 GiB halves.
    request.declareBlockIndependent();
    return routeKeepingGrants(request, 0);
}

// Passes shared interrupt n straight to distributor input n. This relies on kDistributorInputs
// being at least kSharedInterrupts, because the bound index is used on spiOut_ without a range
// check. An output with nothing bound to it drops the change.
void Component_Dorn_Kestr_Plxv8R::forwardInterrupt(int32_t n, mn::Signal::State state)
{
    Signal_39& out = spiOut_[static_cast<uint32_t>(n)];
    if (!out.setValue.isUnbound())
        out.setValue(state);
}

// Publishes one core's tick count as a register. Its read callback holds a bare pointer to this
// object and the cluster is connected to its ticks member, so the object must stay at one address;
// that is why it lives on the heap. Members are destroyed in reverse order, so instance, which may
// call read, goes before the port that read uses.
struct Component_Dorn_Kestr_Plxv8R::CoreCounter
{
    // The far end of a core's ticks port: the core answers both.
    struct Ticks : mn::Port
    {
        // The behaviours are registered under text names, which have to match the names at the
        // core's end of the connection.
        Ticks()
        {
            addBehaviour("getValue", &getValue);
            addBehaviour("getRunState", &getRunState);
        }
        mn::MasterConnector<uint64_t()> getValue;
        mn::MasterConnector<uint32_t()> getRunState;
    };

    // Gives the count as a single 64-bit entry in the result. While the port has no peer it
    // reports a read error and leaves the result data untouched.
    vantor::r0main::VantorErrorCode read(const vantor::r0main::ResourceInfo&, vantor::r0main::ResourceReadResult& r)
    {
        if (ticks.getValue.isUnbound())
            return vantor::r0main::E_error_reading_resource;
        r.data.push_back(ticks.getValue());
        return vantor::r0main::E_ok;
    }

    Ticks ticks;
    std::unique_ptr<vantor::r0main::VantorInstance> instance;
};

// Defined here, after CoreCounter is complete: destroying the unique_ptr elements of coreCounters_
// needs the full type, and the class itself only declares it.
Component_Dorn_Kestr_Plxv8R::~Component_Dorn_Kestr_Plxv8R() = default;

// Gives each core that has a ticks port an instruction counter, then drives the two debug enable
// signals. The base initialisation runs first. With no cluster or no transport the counters are
// left out, but the signals are still driven.
void Component_Dorn_Kestr_Plxv8R::behaviour_init()
{
    GeneratedComponent::behaviour_init();
    // Read as a signed number, so that a negative count is caught by the test below instead of
    // becoming a huge unsigned one. A count of zero or less ends the method before the signals
    // too.
    const int64_t cores = static_cast<int64_t>(parameterBits(kNumCoresId));
    if (cores <= 0)
        return;
    mn::ComponentBase* cluster = subInstance("cluster0");
    mn::SimulationContext* context = getSimulationContext();
    vantor::r0main::VantorInterface* transport =
        context ? mn::getVantorInterface(context->getGlobalInterface()) : nullptr;
    // The size test keeps counter c at index c and stops a second initialisation from adding
    // duplicates: with four counters already held, c = 0 differs from size 4 and the loop does not
    // start. At most four cores are covered.
    for (int64_t c = 0; cluster && transport && c < cores && c < 4 && coreCounters_.size() == size_t(c); ++c) {
        std::unique_ptr<CoreCounter> counter(new CoreCounter());
        // A missing port ends the loop instead of skipping one core, since a gap would break the
        // match between index and core number.
        mn::Port* ticks = cluster->lookupPortIndexed("ticks", static_cast<int>(c));
        if (!ticks)
            break;
        ticks->connect(&counter->ticks);
        // The instance name carries the core number after the cluster's full name, as in
        // "component.<cluster>.cpu0", so the counters of different cores do not collide.
        counter->instance.reset(new vantor::r0main::VantorInstance(
            transport, "component." + cluster->getFullName() + ".cpu" + std::to_string(c)));
        vantor::r0main::VantorInstanceBuilder& b = *counter->instance->getBuilder();
        b.beginResourceGroup("Simulation", "Simulation counters");
        // The delegate stores the raw pointer. Moving the unique_ptr into the vector further down
        // hands over ownership without moving the object, so the pointer stays valid.
        b.setDefaultReadDelegate(vantor::r0main::VantorInstanceResource::ReadDelegate::fromMember<
                                 CoreCounter, &CoreCounter::read>(counter.get()));
        auto r = b.addRegister("INST_COUNT", 64, "instructions the core has run");
        b.setTag(r.rscId, "isInstructionCounter");
        coreCounters_.push_back(std::move(counter));
    }
    nidenOut_.setValue(parameterBits(kNiden) ? mn::Signal::Set : mn::Signal::Clear);
    dbgenOut_.setValue(parameterBits(kDbgen) ? mn::Signal::Set : mn::Signal::Clear);
}

// Notes that an image was supplied before the base class handles it. The note stays set across
// later resets, where behaviour_reset reads it.
void Component_Dorn_Kestr_Plxv8R::behaviour_loadApplicationFile(const std::string& file)
{
    applicationGiven_ = true;
    GeneratedComponent::behaviour_loadApplicationFile(file);
}

void Component_Dorn_Kestr_Plxv8R::behaviour_reset(int level)
{
    // Program cores told to start without an image of their own start on what the ELF loader
    // wrote: it must then be a program they can run.
    const bool programCores = mn::getParameterTextOr(getParameters(), "cluster0.core_kind", "auto") == "program";
    // Told before the base reset runs, so the loader already has the answer during it. The flag is
    // true when core_kind is exactly "program" and no application file was given; the default text
    // "auto" makes it false.
    childAs<Component_ElfLoader>(*this, "elfloader").setRunByProgramCores(programCores && !applicationGiven_);
    GeneratedComponent::behaviour_reset(level);
}

// Corrects the core count after it has been stored, so it works on the stored value and ignores
// the one passed in. The result lies between 1 and 4: -3 and 0 become 1, 3 stays 3, and 9 becomes
// 4. Other parameters are left as written.
uint32_t Component_Dorn_Kestr_Plxv8R::afterParameterWrite(uint32_t id, uint64_t)
{
    if (id == kNumCoresId) {
        const int64_t n = static_cast<int64_t>(parameterBits(id));
        storeParameterBits(id, static_cast<uint64_t>(n <= 0 ? 1 : n >= 5 ? 4 : n));
    }
    return 0;
}

// Fills in the settings of child k that the platform decides itself, chosen by the child's name. A
// child without a branch here keeps its parameters as they are.
void Component_Dorn_Kestr_Plxv8R::fixSubInstanceParameters(uint32_t k, mn::Params& c)
{
    const ComponentDescription& d = description();
    const bool cacheState = givenBool("cache_state_modelled");
    // Feeds both the cluster's NUM_CORES and the power controller's core mask, so the two agree.
    // Four cores give the mask (1 << 4) - 1 = 15, and two cores give 3.
    const int32_t cores = static_cast<int32_t>(givenInt("cluster0.NUM_CORES"));
    if (is(d, k, "bp")) {
        set(c, "daughter_led_count", 8);
        set(c, "daughter_user_switch_count", 8);
        setFlag(c, "has_rme", false);
        setFlag(c, "secure_memory", false);
        set(c, "proc_id1", 0xff000000);
        set(c, "proc_id2", 0xff000000);
        set(c, "proc_id3", 0xff000000);
        setText(c, "cpu_name", "Plxv8R Base Kestr Dorn");
    } else if (is(d, k, "lattice4")) {
        // The same switch sets the cluster's instruction and data cache flags below, so the
        // interconnect and the cores model cache state together or not at all.
        setFlag(c, "cache_state_modelled", cacheState);
        setFlag(c, "is_downstream_domain_boundary_for_far_atomic", givenBool("consume_far_atomics_at_last_interconnect"));
        set(c, "broadcastcachemain", 0);
        set(c, "barrierterminate", 7);
        set(c, "bufferableoverride", 0);
        set(c, "periphbase", 0xac000000);
        setText(c, "revision", "r0p0");
        set(c, "acchannelen", 8);
    } else if (is(d, k, "clockdivider0")) {
        set(c, "mul", 1);
        set(c, "div", 1);
    } else if (is(d, k, "cluster0")) {
        set(c, "CLUSTER_ID", 0);
        setFlag(c, "GICDISABLE", false);
        setFlag(c, "icache-state_modelled", cacheState);
        setFlag(c, "dcache-state_modelled", cacheState);
        set(c, "PERIPHBASE", 0xac000000);
        setFlag(c, "internal_vgic", false);
        setFlag(c, "has-gicv4.1", givenBool("has-gicv4.1"));
        setFlag(c, "gicv3.gicv2-only", givenBool("gicv3.gicv2-only"));
        set(c, "DBGROMADDR", 0xa2000000);
        setFlag(c, "DBGROMADDRV", true);
        setFlag(c, "BROADCASTINNER", true);
        setFlag(c, "BROADCASTOUTER", true);
        setFlag(c, "BROADCASTCACHEMAINT", true);
        setSigned(c, "NUM_CORES", cores);
        // Four cores' worth whatever NUM_CORES says.
        for (int n = 0; n < 4; ++n)
            setFlag(c, ("cpu" + std::to_string(n) + ".semihosting-enable").c_str(), givenBool("semihosting-enable"));
    } else if (is(d, k, "cluster0_labeller")) {
        set(c, "label", 9);
    } else if (is(d, k, "cs_rom")) {
        set(c, "manufacturer_revision_number", 0);
        set(c, "customer_modified", 0);
        set(c, "revision", 0);
        set(c, "part_number", 0);
        // All 32 entries are written, so that those after the first are an explicit 0 and do not
        // depend on the child's defaults.
        for (int n = 0; n < 32; ++n)
            set(c, ("entry_" + std::to_string(n)).c_str(), n == 0 ? 0x2000000 : 0);
    } else if (is(d, k, "dap")) {
        set(c, "ap0_rom_base_address", 0);
        setFlag(c, "ap0_has_debug_rom", true);
    } else if (is(d, k, "flash_ram0")) {
        set(c, "size", 0x4000000);
    } else if (is(d, k, "gic_distributor")) {
        // This setting and the next come from the same parameters as the cluster's, so the
        // distributor and the cores describe the same interrupt architecture.
        setFlag(c, "gicv2-only", givenBool("gicv3.gicv2-only"));
        setFlag(c, "has-gicv4.1", givenBool("has-gicv4.1"));
        set(c, "ITS0-base", static_cast<uint64_t>(givenInt("gic_distributor.ITS0-base")));
        setFlag(c, "ITS-TRANSLATE64R", true);
        setText(c, "processor-numbers", "");
    } else if (is(d, k, "pctl")) {
        // A 32-bit mask of the cores the cluster has.
        setSigned(c, "CPU-available-mask", static_cast<int32_t>((uint32_t(1) << cores) - 1));
    }
}

// ---------------------------------------------------------------- base peripherals

Component_BasePlatformPeripherals::Component_BasePlatformPeripherals(const char* instanceName,
                                                                       mn::SimulationContext* context,
                                                                       const mn::Params& params)
    : GeneratedComponent(BasePlatformPeripherals_description, instanceName, context, params)
{
    construct(true);
}

// Looks the child's name up in three tables first, for memory size, clock multiplier and bus
// label. A hit sets that one parameter and returns, so a name listed in a table does not reach the
// chain of branches below. Children with several settings belong in that chain.
void Component_BasePlatformPeripherals::fixSubInstanceParameters(uint32_t k, mn::Params& c)
{
    // Copied into a std::string so that the == tests below compare text.
    const std::string name = description().subInstances[k].name;
    // Memory sizes in bytes.
    static const struct
    {
        const char* name;
        // Must be 64 bits wide: the 1ull << 52 entries would not fit in 32.
        uint64_t size;
    } sizes[] = {{"sram", 0x10000},      {"s_dram", 1ull << 52},        {"ns_dram", 1ull << 52},
                 {"rt_dram", 1ull << 52}, {"rl_dram", 1ull << 52},      {"secureSRAM", 0x80000},
                 {"secureDRAM", 0x2000000}, {"dmc", 0x1000},            {"dmc_phy", 0x1000},
                 {"dummy_usb", 0x1000},   {"dummy_ram", 0x1000},        {"dummy_local_dap_rom", 0x10000},
                 {"psram", 0x800000},     {"vram", 0x800000},           {"flash1", 0x4000000},
                 {"flash0", 0x4000000},   {"secureflash", 0x4000000},   {"nontrustedrom", 0x40000}};
    for (const auto& s : sizes)
        if (name == s.name)
            return set(c, "size", s.size);
    static const struct
    {
        const char* name;
        uint64_t mul;
    } clocks[] = {{"clockdivider", 100000000}, {"clock24MHz", 24000000}, {"clock100Hz", 100},
                  {"clockCLCD", 23750000},     {"clock35MHz", 35000000}, {"clock50Hz", 50},
                  {"clock32KHz", 32768},       {"clock300MHz", 300000000}};
    for (const auto& s : clocks)
        if (name == s.name)
            return set(c, "mul", s.mul);
    // Labels tell bus masters apart further on. The block device and the p9 device share label 8,
    // so a check on the label alone treats them as one master.
    static const struct
    {
        const char* name;
        uint64_t label;
    } labels[] = {{"vxdsp0_labeller", 2},
                  {"kl501_clcd_labeller", 7},
                  {"virtioblockdevice_labeller", 8},
                  {"virtiop9device_labeller", 8},
                  {"virtio_net_labeller", 9}};
    for (const auto& s : labels)
        if (name == s.name)
            return set(c, "label", s.label);

    // Both regions warn on reads and writes, but they answer differently: the DRAM alias also
    // aborts, while the Compact Flash space lets the access complete and reads as all ones.
    if (name == "dram_alias_warning" || name == "dummy_CF") {
        const bool alias = name == "dram_alias_warning";
        set(c, "read_data", alias ? 0 : ~uint64_t(0));
        setText(c, "warning", alias ? "Access to RESERVED memory location (some platforms may alias this region to DRAM)"
                                    : "Access to unimplemented Compact Flash space");
        setFlag(c, "warn_on_reads", true);
        setFlag(c, "warn_on_writes", true);
        setFlag(c, "abort_on_reads", alias);
        setFlag(c, "abort_on_writes", alias);
    } else if (name.size() > 9 && name.compare(name.size() - 9, 9, "_metadata") == 0) {
        // The secure memories' controllers follow the switch alone; the other worlds' need the
        // separate worlds too.
        const bool secure = name == "s_dram_metadata" || name == "secureDRAM_metadata";
        // With dram_metadata.is_enabled on and separate_rme_world off, s_dram_metadata is enabled
        // and ns_dram_metadata is not.
        const bool enabled = givenBool("dram_metadata.is_enabled") && (secure || givenBool("separate_rme_world"));
        // Narrowed to a signed byte before it is written, so a given 255 reaches the child as -1,
        // and 127 stays 127.
        setSigned(c, "init_value", static_cast<int8_t>(givenInt("dram_metadata.init_value")));
        setText(c, "init_values_json", givenText("dram_metadata.init_values_json"));
        setText(c, "init_values_json_file", givenText("dram_metadata.init_values_json_file"));
        setFlag(c, "is_enabled", enabled);
        setText(c, "pa_regions_with_metadata_storage", givenText("dram_metadata.pa_regions_with_metadata_storage"));
        setText(c, "mte_tag_carveout_json", givenText("dram_metadata.mte_tag_carveout_json"));
        setText(c, "mte_tag_carveout_json_file", givenText("dram_metadata.mte_tag_carveout_json_file"));
        setText(c, "mte_tag_carveout_tag_order", givenText("dram_metadata.mte_tag_carveout_tag_order"));
    } else if (name == "gatek_4") {
        setFlag(c, "master_id_from_label", true);
        setText(c, "id_mapping", "");
    } else if (name == "exclusive_monitor") {
        set(c, "log2_granule_size", 3);
    } else if (name == "vx_sysregs") {
        set(c, "sys_proc_id0", static_cast<uint32_t>(givenInt("proc_id0")));
        set(c, "sys_proc_id1", static_cast<uint32_t>(givenInt("proc_id1")));
        set(c, "sys_proc_id2", static_cast<uint32_t>(givenInt("proc_id2")));
        set(c, "sys_proc_id3", static_cast<uint32_t>(givenInt("proc_id3")));
        set(c, "sys_id_variant", static_cast<uint32_t>(givenInt("variant")));
        set(c, "sys_id_revision", static_cast<uint32_t>(givenInt("revision")));
    } else if (name == "vis") {
        set(c, "daughter_led_count", static_cast<uint32_t>(givenInt("daughter_led_count")));
        set(c, "daughter_user_switch_count", static_cast<uint32_t>(givenInt("daughter_user_switch_count")));
        setText(c, "cpu_name", givenText("cpu_name"));
    } else if (name == "refcounter") {
        set(c, "cntcidr0123_C", 0x0DF005B1);
        set(c, "cntpidr0123_C", 0x9CB00B00);
        set(c, "cntpidr4567_C", 0x04000000);
        set(c, "cntcidr0123_R", 0x0DF005B1);
        set(c, "cntpidr0123_R", 0x9DB00B00);
        set(c, "cntpidr4567_R", 0x04000000);
    } else if (name == "generic_watchdog") {
        setFlag(c, "NONSECURE", true);
    } else if (name == "ap_refclk") {
        set(c, "num_timers", 2);
    }
}

// Connects the routing handlers, the exclusive-clear event and the timer interrupts. The four
// timer inputs share one handler and are told apart by the index bound with them.
void Component_BasePlatformPeripherals::bindPortBehaviours()
{
    fixedSecurityMapControl_.remap.bindBehaviour(this, &Component_BasePlatformPeripherals::fixedSecurityMapRemap);
    lcdSecurityMapControl_.remap.bindBehaviour(this, &Component_BasePlatformPeripherals::lcdSecurityMapRemap);
    dramLimiterControl_.remap.bindBehaviour(this, &Component_BasePlatformPeripherals::dramLimiterRemap);
    secureSramLimiterControl_.remap.bindBehaviour(this, &Component_BasePlatformPeripherals::secureSramLimiterRemap);
    bravaModifierControl_.remap.bindBehaviour(this, &Component_BasePlatformPeripherals::bravaModifierRemap);
    utilityBusMapControl_.remap.bindBehaviour(this, &Component_BasePlatformPeripherals::utilityBusMapRemap);
    exclusiveCleared_.setValue.bindBehaviour(this, &Component_BasePlatformPeripherals::exclusiveClearedSetValue);
    for (int32_t k = 0; k < 4; ++k)
        timerIrqIn_[k].setValue.bindBehaviourWithIndex(k, this, &Component_BasePlatformPeripherals::timerInterrupt);
}

// Merges four timer inputs into two interrupt lines: inputs 0 and 1 drive interrupts[2], inputs 2
// and 3 drive interrupts[3]. The level of each input is remembered, so a line falls only when both
// of its inputs are clear. If 2 and 3 are set and 2 clears, interrupts[3] stays set because of 3.
void Component_BasePlatformPeripherals::timerInterrupt(int32_t k, mn::Signal::State state)
{
    timerIrqAsserted_[k] = state == mn::Signal::Set;
    const int32_t line = k / 2;
    const bool asserted = timerIrqAsserted_[line * 2] || timerIrqAsserted_[line * 2 + 1];
    const mn::Signal::State out = asserted ? mn::Signal::Set : mn::Signal::Clear;
    Signal_39* irq = static_cast<Signal_39*>(portObject("interrupts", static_cast<uint32_t>(2 + line)));
    if (irq)
        irq->setValue(out);
}

// Derives the limits and the security map from the parameters before the base initialisation, then
// connects children to each other afterwards. The remap handlers read these fields for each
// decision, so a new parameter that affects routing has to be copied here too.
void Component_BasePlatformPeripherals::behaviour_init()
{
    // The size counts GiB and the limit is the address of the last byte: 4 gives 0xFFFFFFFF. The
    // limiter compares page starts with <, so page 0xFFFFF000 still passes and 0x100000000 does
    // not.
    dramLimit_ = static_cast<uint64_t>(parameterBits(kDramSize)) * (uint64_t(1) << 30) - 1;
    // Unlike the DRAM limit, this is the first address past the end.
    secureSramLimit_ = parameterBits(kSecureSramSize) ? 0x80000 : 0x40000;
    const bool secureMemory = parameterBits(kSecureMemory) != 0;
    hasRme_ = parameterBits(kHasRme) != 0;
    hasUtilityBus_ = parameterBits(kHasUtilityBus) != 0;
    securityMap_.secureMemory = secureMemory;
    securityMap_.hasRme = hasRme_;
    // The order of kSecureOnly must match the flag numbers in the window table of
    // SecurityMap::decide, which index this array.
    for (int k = 0; k < 6; ++k)
        securityMap_.secureOnlyFlags[k] = parameterBits(kSecureOnly[k]) != 0;
    // When both are requested, has_rme wins. The map's copy of secure_memory is what the decisions
    // read, so clearing it there is enough.
    if (secureMemory && hasRme_) {
        message("It is an invalid configuration to set both parameters secure_memory=1 and has_rme=1. secure_memory "
                "will be forced to 0\n",
                0);
        securityMap_.secureMemory = false;
    }
    GeneratedComponent::behaviour_init();
    // A terminal that is the only place its UART's output goes tells where it went when no one
    // sees it there.
    for (int k = 0; k < 4; ++k) {
        // UART and terminal are paired by number. Either cast gives null when the child is absent
        // or of another type, and that pair is then passed over.
        const std::string n = std::to_string(k);
        auto* uart = dynamic_cast<Component_KU101_Uart*>(subInstance("ku101_uart" + n));
        auto* terminal = dynamic_cast<TelnetTerminal*>(subInstance("terminal_" + n));
        if (uart && terminal)
            terminal->setUnseenOutputHint(uart->writesOutputFile() ? std::string()
                                                                   : uart->getUnprefixedName() + ".out_file=-");
    }
    // The address-space switch sends every world to the secure memories unless the worlds are
    // kept apart.
    auto* rme = static_cast<PASSwitchControl_39*>(portObject("rme_mem_ctl"));
    if (rme && !rme->routeAccessesForRmeWorlds.isUnbound()) {
        const bool apart = parameterBits(kSeparateRmeWorld) != 0;
        using R = pv::PASSwitch_RouteOption;
        // With the worlds apart, the six routes are 0 to 5 in order; otherwise all six are 0.
        rme->routeAccessesForRmeWorlds(R(0), R(apart ? 1 : 0), R(apart ? 2 : 0), R(apart ? 3 : 0), R(apart ? 4 : 0),
                                       R(apart ? 5 : 0));
    }
    // The protection engine sits in front of the switch: it owns pages per memory the switch
    // leads to, so that the worlds kept apart never take over each other's pages. An access that
    // the switch aborts or ignores reaches no memory and disturbs no owner.
    auto* mpe = dynamic_cast<pv::PVMemoryProtectionEngine*>(subInstance("mpe"));
    auto* pas = dynamic_cast<pv::PASSwitch*>(subInstance("pas_switch"));
    // The callback keeps the raw pas pointer, so the engine must not call it after the switch has
    // been destroyed.
    if (mpe && pas)
        mpe->setMemoryOf([pas](uint32_t space, uint64_t page) -> int64_t {
            const int32_t port = pas->routeOf(space, page);
            // Real ports are 0 or above. An access without a port gets a negative number that
            // depends on its address space, 0 giving -1 and 3 giving -4, so it matches neither a
            // memory nor another space.
            return port >= 0 ? port : -1 - int64_t(space);
        });
}

void Component_BasePlatformPeripherals::behaviour_reset(int level)
{
    GeneratedComponent::behaviour_reset(level);
}

// Chooses output 0, output 1 or an abort for one access; the order of the tests matters, as the
// first match wins. reportDram becomes true when the very first access checked by the map goes to
// output 1, which means that nothing ran from lower memory before it. Debug accesses leave before
// firstAccessSeen changes, so they do not use up that one report.
uint32_t SecurityMap::decide(uint64_t address, uint32_t flags, bool& reportDram)
{
    reportDram = false;
    if ((flags & pv::MemoryAttributes::kDebug) || (!secureMemory && !hasRme))
        return 0;
    const uint64_t page = address & ~0xFFFull;
    // Gathers the address space number from three separate flag bits: bit 11 becomes bit 0, bit 28
    // becomes bit 1 and bit 29 becomes bit 2. Flags with bits 11 and 29 set give 1 + 4 = 5.
    const uint32_t space = ((flags >> 11) & 1) | ((flags >> 27) & 2) | ((flags >> 27) & 4);
    if (page >= 0x80000000ull && secureMemory && (space == pv::AS_Secure || space == pv::AS_NonSecure)) {
        reportDram = !firstAccessSeen;
        firstAccessSeen = true;
        return 1;
    }
    firstAccessSeen = true;
    // The boundary is exclusive: page 0x403F000 is refused and 0x4040000 goes on to the later
    // tests.
    if ((flags & pv::MemoryAttributes::kNonSecure) && page < 0x4040000)
        return pv::PVBUSMAPPER_ABORT;
    // Root reaches all addresses that get this far. The other spaces lose the pages below
    // 0x4040000, and this covers those that the kNonSecure test above let through.
    if (hasRme) {
        if (space == pv::AS_Root)
            return 0;
        if (page < 0x4040000)
            return pv::PVBUSMAPPER_ABORT;
    }
    // The windows below restrict the remaining spaces, so Secure and Root leave before the table
    // is searched.
    if (space == pv::AS_Secure || space == pv::AS_Root)
        return 0;
    static const struct
    {
        // Both ends belong to the window. The test uses page starts, so for a window ending at
        // 0x1C0AFFFF the last page refused is 0x1C0AF000.
        uint64_t first, last;
        int flag; // -1 always; else the secure_only flag that makes the window secure-only
    } secureOnly[] = {
        {0x06000000, 0x07FFFFFF, -1}, {0x2A430000, 0x2A43FFFF, -1}, {0x2A490000, 0x2A4AFFFF, -1},
        {0x2A820000, 0x2A82FFFF, -1}, {0x7FE60000, 0x7FE8FFFF, -1}, {0x08000000, 0x0BFFFFFF, 0},
        {0x0C000000, 0x0FFFFFFF, 1},  {0x1C090000, 0x1C09FFFF, 2},  {0x1C0A0000, 0x1C0AFFFF, 3},
        {0x1C0B0000, 0x1C0BFFFF, 4},  {0x1C0C0000, 0x1C0CFFFF, 5},
    };
    // A window with flag 3, such as 0x1C0A0000, aborts while secureOnlyFlags[3] is set; with it
    // clear the access falls through to output 0.
    for (const auto& w : secureOnly)
        if (page >= w.first && page <= w.last && (w.flag < 0 || secureOnlyFlags[w.flag]))
            return pv::PVBUSMAPPER_ABORT;
    return 0;
}

// Tells whether decide gives one answer for all addresses with these flags. It repeats the first
// test in decide and has to change with it: if it were true in more cases, one page's decision
// would be spread over a block whose other pages may be refused.
bool SecurityMap::decidesAlike(uint32_t flags) const
{
    return (flags & pv::MemoryAttributes::kDebug) || (!secureMemory && !hasRme);
}

// Routes display accesses by address alone, without looking at attributes. With secure memory on,
// pages from 0x80000000 go to output 1, those from 0x18000000 to 0x19FFF000 go to output 0, and
// the rest abort. With it off, all go to output 0.
uint32_t SecurityMap::decideLcd(uint64_t address) const
{
    if (!secureMemory)
        return 0;
    const uint64_t page = address & ~0xFFFull;
    if (page >= 0x80000000ull)
        return 1;
    if (page >= 0x18000000 && page <= 0x19FFF000)
        return 0;
    return pv::PVBUSMAPPER_ABORT;
}

// Applies the security map to one request; a request without attributes is decided as if its flags
// were 0. The block is declared independent only when the address cannot change the answer. The
// DRAM message appears at most once per component, as the map reports a first access and then
// remembers it.
uint32_t Component_BasePlatformPeripherals::fixedSecurityMapRemap(pv::RemapRequest& request)
{
    const pv::MemoryAttributes* a = request.getAttributes();
    bool reportDram = false;
    const uint32_t out = securityMap_.decide(request.getAddress(), a ? a->flags : 0, reportDram);
    if (securityMap_.decidesAlike(a ? a->flags : 0))
        request.declareBlockIndependent();
    if (reportDram)
        message("This image is attempting to run from DRAM, which is access controlled by the Gatek-4.\nTry running "
                "firmware beforehand or use parameter bp.secure_memory=false\n",
                -1);
    return routeKeepingGrants(request, out);
}

uint32_t Component_BasePlatformPeripherals::lcdSecurityMapRemap(pv::RemapRequest& request)
{
    return routeKeepingGrants(request, securityMap_.decideLcd(request.getAddress()));
}

// Refuses pages above the configured DRAM size.
uint32_t Component_BasePlatformPeripherals::dramLimiterRemap(pv::RemapRequest& request)
{
    // Adds the offset of the block's last page to its start: if that page is below the limit, so
    // are the others, and one decision can stand for the whole block. A block that reaches past
    // the limit is decided page by page.
    if (request.grantBlockStart() + (pv::kGrantBlockBytes - 0x1000) < dramLimit_)
        request.declareBlockIndependent();
    return routeKeepingGrants(request, (request.getAddress() & ~0xFFFull) < dramLimit_ ? 0 : pv::PVBUSMAPPER_ABORT);
}

// With the smaller memory the limit is 0x40000, so page 0x3F000 passes and page 0x40000 aborts.
uint32_t Component_BasePlatformPeripherals::secureSramLimiterRemap(pv::RemapRequest& request)
{
    return routeKeepingGrants(request,
                              (request.getAddress() & ~0xFFFull) < secureSramLimit_ ? 0 : pv::PVBUSMAPPER_ABORT);
}

// Forwards the cleared state to the cores' event port. When the port does not exist or has nothing
// bound to it, the event is dropped.
void Component_BasePlatformPeripherals::exclusiveClearedSetValue(mn::Signal::State state)
{
    Signal_39* event = static_cast<Signal_39*>(portObject("cpu_event"));
    if (event && !event->setValue.isUnbound())
        event->setValue(state);
}

// ---------------------------------------------------------------- leaves around a bus part

Component_Labeller::Component_Labeller(const char* instanceName, mn::SimulationContext* context,
                                         const mn::Params& params)
    : GeneratedComponent(Labeller_description, instanceName, context, params)
{
    construct(true);
}

void Component_Labeller::bindPortBehaviours() { control_.remap.bindBehaviour(this, &Component_Labeller::remap); }

// Puts the bus modifier between the incoming and the outgoing bus, with its control port tied to
// control_, so that remap sees the traffic passing through. The map gives control_ the name that
// the connection text uses.
void Component_Labeller::connectSubInstancePorts()
{
    PortWiring w(*this, {{"pvbusmodifier_control", &control_}});
    w.connect("self.pvbus_s", "pvbusmodifier.pvbus_s");
    w.connect("pvbusmodifier.control", "self.pvbusmodifier_control");
    w.connect("pvbusmodifier.pvbus_m", "self.pvbus_m");
    w.finish();
}

// Writes the label into the upper 16 bits of the master id and keeps the lower 16: with label 9,
// id 0x00050003 becomes 0x00090003. A request without attributes passes unlabelled. The address
// plays no part, so the answer holds for the whole block.
uint32_t Component_Labeller::remap(pv::RemapRequest& request)
{
    if (pv::MemoryAttributes* a = request.getAttributes()) {
        const uint32_t label = static_cast<uint32_t>(parameterBits(kLabel) & 0xFFFF);
        a->masterId = (a->masterId & 0xFFFFu) | (label << 16);
    }
    request.declareBlockIndependent();
    return routeKeepingGrants(request, 0);
}

Component_LS64TestingFIFO::Component_LS64TestingFIFO(const char* instanceName, mn::SimulationContext* context,
                                                       const mn::Params& params)
    : GeneratedComponent(LS64TestingFIFO_description, instanceName, context, params)
{
    construct(true);
}

void Component_LS64TestingFIFO::bindPortBehaviours()
{
    if (devicePort())
        devicePort()->read.bindBehaviour(this, &Component_LS64TestingFIFO::read);
}

void Component_LS64TestingFIFO::behaviour_init()
{
    GeneratedComponent::behaviour_init();
    // The bus slave passes accesses that carry an operation record on to the device.
    pv::slave_config_t config;
    config.enableOption4();
    // The configuration is a local object, so the pointer is good only for the duration of this
    // call.
    if (!slaveControl_.configure.isUnbound())
        slaveControl_.configure(&config);
}

// Carries out loads and stores alike, because the operation and its 64 bytes travel in a request
// record attached to the transaction. The outcome goes into that record through setResult; the
// return value only says that the beat completed and must not be prefetched. A transaction without
// a complete record aborts, and this is tested before any field of it is used.
pv::Tx_Result Component_LS64TestingFIFO::read(pv::ReadTransaction tx)
{
    using Request = pv::accelerator_atomic_request_t;
    if (tx.attributes == nullptr || tx.attributes->payloadKind() != pv::PayloadAcceleratorAtomic || tx.access == nullptr ||
        tx.access->userPayload == nullptr || tx.access->userPayload->payload == nullptr)
        return pv::Tx_Result::ABORT;
    // A 64-byte access reaches the device one beat at a time: its first beat carries the
    // operation, the others only complete.
    if (tx.access->beatsDone != 0)
        return pv::Tx_Result::WONTPREFETCH;
    auto* request = static_cast<Request*>(tx.access->userPayload->payload);
    request->seen = 1;
    const uint8_t op = request->operation();
    const auto done = pv::Tx_Result(pv::Tx_Result::OK), failed = pv::Tx_Result(pv::Tx_Result::ABORT);
    // The FIFO answers only at offset 0 of each 64 KiB: 0x10000 is accepted, 0x10040 is not.
    // Elsewhere a store with status still completes but returns an all-ones status, while other
    // operations fail. The FIFO is not touched.
    if ((tx.getAddress() & 0xFFFF) != 0) {
        if (op == Request::StoreWithStatus) {
            request->status = ~0ull;
            request->setResult(done);
        } else {
            request->setResult(failed);
        }
        return pv::Tx_Result::WONTPREFETCH;
    }
    switch (op) {
    case Request::Load:
        // front() on an empty deque is undefined, so an empty FIFO has to fail the load here.
        if (fifo_.empty()) {
            request->setResult(failed);
            break;
        }
        // The entry must be copied out before pop_front destroys it.
        std::memcpy(request->data, fifo_.front().data(), 64);
        fifo_.pop_front();
        // In this mode the loaded bytes come back inverted, so a stored 0x0F reads as 0xF0. The
        // change is made in the request, after the entry has left the FIFO.
        if (static_cast<int32_t>(parameterBits(kOpTypeId)) == 1)
            for (uint8_t& b : request->data)
                b = static_cast<uint8_t>(~b);
        request->setResult(done);
        break;
    case Request::Store:
    case Request::StoreWithStatus:
        // The capacity is read at each store, and a capacity of 0 makes each store find the FIFO
        // full.
        if (fifo_.size() < parameterBits(kBufferSizeId)) {
            fifo_.emplace_back();
            std::memcpy(fifo_.back().data(), request->data, 64);
            if (op == Request::StoreWithStatus)
                request->status = 0;
            request->setResult(done);
        } else if (op == Request::StoreWithStatus) {
            // A full FIFO is not a failed operation for this kind: it completes with status 1,
            // where a successful store gives 0. A plain store has no status to return, so it fails
            // instead.
            request->status = 1;
            request->setResult(done);
        } else {
            request->setResult(failed);
        }
        break;
    default:
        // No operation of that kind: it fails without touching the FIFO.
        request->setResult(failed);
        break;
    }
    return pv::Tx_Result::WONTPREFETCH;
}

// Connects the bus to the slave, and the slave to the device port served by read. The control and
// device ports are handed over by name, the latter only when it exists, because the map must not
// hold a null port.
void Component_LS64TestingFIFO::connectSubInstancePorts()
{
    std::map<std::string, mn::Port*> internal = {{"pvbusslave_control", &slaveControl_}};
    if (devicePort())
        internal["device"] = devicePort();
    PortWiring w(*this, internal);
    w.connect("self.pvbus_s", "pvbusslave.pvbus_s");
    w.connect("pvbusslave.device", "self.device");
    w.connect("self.pvbusslave_control", "pvbusslave.control");
    w.finish();
}

// The adapter is created with new and returned without being stored here, so the caller receives
// the only pointer this method gives out. The two methods below work the same way.
mn::ZumoBase* Component_BasePlatformPeripherals::makeDebugAdapter(mn::SimulationEngine* engine)
{
    return new Component_BasePlatformPeripherals_Zumo(this, engine);
}

mn::ZumoBase* Component_Labeller::makeDebugAdapter(mn::SimulationEngine* engine)
{
    return new Component_Labeller_Zumo(this, engine);
}

mn::ZumoBase* Component_LS64TestingFIFO::makeDebugAdapter(mn::SimulationEngine* engine)
{
    return new Component_LS64TestingFIFO_Zumo(this, engine);
}

} // namespace Dorn_Kestr_Plxv8R_NMS
