/*
 * Decides, page by page, whether accesses through up to four filter units may pass, from region
 * registers that software programs over the APB slave port. Parameters are read once into config_,
 * and each reset rebuilds the registers, regions and fail records from it. A filter unit asks
 * isEnabled and checkPermission, and a refusal updates the fail record, INT_STATUS and, depending
 * on ACTION, the interrupt line. Register writes that affect decisions end in revoke(), so that
 * the units ask again; a new writable register needs the same. Accepted register accesses are also
 * reported to the trace emitters when these are set.
 */
#include "peripherals/security/address_space_controller.h"

#include "debug/vantor/vantor_event_emitter.h"
#include "framework/connect/binders.h"
#include "framework/registry/ca_vantor_interface.h"
#include "framework/params/params.h"
#include "framework/component/simulation_context.h"
#include "peripherals/security/address_space_controller_debug.h"
#include "peripherals/timers/counter_interface.h"

#include <cstdio>
#include <sstream>

namespace {

// One byte for each word from 0xFD0 to 0xFFC, in address order: offset 0xFE0 is index 4 and reads
// 0x60.
const uint32_t kIdValues[12] = {0x04, 0x00, 0x00, 0x00, 0x60, 0xB4, 0x1B, 0x00, 0x0D, 0xF0, 0x05, 0xB1};
// The order is fixed: the position here is the second index of config_.rst_region, which
// commonReset reads back by number.
const char* const kRegionFields[6] = {"base_low", "base_high", "top_low", "top_high", "attributes", "id_access"};

std::string hex(uint64_t v)
{
    std::ostringstream s;
    s << std::hex << v;
    return s.str();
}

// Pads to three digits, so offset 8 prints as "008"; a larger value prints in full.
std::string hex3(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "%03x", v);
    return text;
}

} // namespace

// ---------------------------------------------------------------- construction

Gatek_4::Gatek_4(const std::string& instanceName, mn::SimulationContext* context, const mn::Params& params)
    : mn::Component(instanceName, context), zumo_(new Gatek_4Zumo(*this, getFullName(), context))
{
    // The units must exist before the ports below are connected to them.
    for (int n = 0; n < kFilterUnits; ++n)
        filters_[n] = new WLFilterUnit(getFullName() + ":filter" + std::to_string(n), context);
    readParameters(params);

    publishPort("gatekint", &gatekint);
    publishPort("gatek_reset", &gatek_reset);
    publishPort("apbslave_s", &apbslave_s);
    mn::publishPortArray(this, "filter_pvbus_s", filter_pvbus_s, kFilterUnits);
    mn::publishPortArray(this, "filter_pvbus_m", filter_pvbus_m, kFilterUnits);

    gatek_reset.setValue.bindBehaviour<&Gatek_4::resetSignal>(this);
    apbslave_s.init(context, 0, "apbslave", ~uint64_t(0), this, this, false, pv::slave_config_t(), nullptr);
    // The units' own init clears their configuration after this one has run; every reset (one
    // follows init before the simulation starts) hands it to them again.
    controlPort().init.bindBehaviour<&Gatek_4::controlInit>(this);
    controlPort().reset.bindBehaviour<&Gatek_4::controlReset>(this);
    addZumoTarget("", zumo_->ObtainInterface("rezoza.Zumo2", 0, nullptr));
    controlPort().populateZumoMap.bindBehaviour<&mn::Component::populateZumoMap>(this);

    for (int n = 0; n < kFilterUnits; ++n) {
        WLFilterUnit& unit = *filters_[n];
        // Each unit sits between the two port arrays: traffic enters at filter_pvbus_s[n], passes
        // the unit and leaves at filter_pvbus_m[n].
        addChild(&unit);
        filter_pvbus_s[n].connect(&unit.pvbus_s);
        filter_pvbus_m[n].initDefault(n, getFullName(), this, nullptr);
        unit.pvbus_m.connect(&filter_pvbus_m[n]);
        // The index is bound in, so one method serves every unit and learns from its first
        // argument which filter is asking.
        unit.control.checkPermission.bindBehaviourWithIndex(n, this, &Gatek_4::checkPermission);
        unit.control.isEnabled.bindBehaviourWithIndex(n, this, &Gatek_4::isEnabled);
    }

    // Without a trace interface vantor_ stays null, and resourceIdOf then finds no resource.
    if (context != nullptr && mn::getVantorInterface(context->getGlobalInterface()) != nullptr)
        vantor_.reset(new Gatek_4Vantor(*this, context));
}

Gatek_4::~Gatek_4()
{
    // Teardown runs from users to providers: the emitters are dropped before vantor_ goes, and the
    // target is withdrawn before zumo_, whose interface it was registered with.
    setRegisterEventEmitters(nullptr, nullptr);
    removeZumoTarget("");
    vantor_.reset();
    zumo_.reset();
}

void Gatek_4::readParameters(const mn::Params& params)
{
    Config& c = config_;
    mn::ParameterLookup(params, "diagnostics").getU32(c.diagnostics);
    mn::ParameterLookup(params, "id_mapping").getText(c.id_mapping);
    mn::ParameterLookup(params, "master_id_from_label").getBool(c.master_id_from_label);
    mn::ParameterLookup(params, "rst_build_config").getU32(c.rst_build_config);
    mn::ParameterLookup(params, "rst_action").getU32(c.rst_action);
    mn::ParameterLookup(params, "rst_gate_keeper").getU32(c.rst_gate_keeper);
    // Region 0 starts at field 3 because its base and low top word are fixed, so only top_high,
    // attributes and id_access have parameters. For the others all six are read:
    // "rst_region_base_low_1" lands in rst_region[1][0].
    for (int r = 0; r < kRegionCount; ++r)
        for (int f = r == 0 ? 3 : 0; f < 6; ++f)
            mn::ParameterLookup(params, std::string("rst_region_") + kRegionFields[f] + "_" + std::to_string(r))
                .getU32(c.rst_region[r][f]);
}

void Gatek_4::controlInit()
{
    zumo_->buildTable();
    // The table has to exist before commonReset, which parses id_mapping into it. With labels as
    // the source it is not made, and mapping_ stays null.
    if (!config_.master_id_from_label)
        mapping_.reset(new GatekMasterIdMapping(getFullName(), this));
    commonReset();
}

void Gatek_4::controlReset(int) { commonReset(); }

void Gatek_4::resetSignal(mn::Signal::State state)
{
    // Only assertion resets; releasing the signal changes nothing.
    if (state == mn::Signal::Set)
        commonReset();
}

// ---------------------------------------------------------------- reset

void Gatek_4::commonReset()
{
    const bool chatty = config_.diagnostics != 0;
    if (chatty)
        info(": common_reset starts\n");
    BUILD_CONFIG = config_.rst_build_config;
    // Each count is stored as its value less one. The default 0x03003F08 gives 8 + 1 = 9 regions,
    // 0x3F + 1 = 64 address bits and 3 + 1 = 4 filters.
    regions_count_ = (BUILD_CONFIG & 0x1F) + 1;
    address_width_ = ((BUILD_CONFIG >> 8) & 0x3F) + 1;
    filters_count_ = ((BUILD_CONFIG >> 24) & 3) + 1;
    // Reads the members at each call, so the second message below shows the adjusted counts.
    auto counts = [this]() {
        return std::to_string(filters_count_) + " filters, " + std::to_string(regions_count_) +
               " regions, address width " + std::to_string(address_width_) + "\n";
    };
    if (chatty)
        info(":  build config register value 0x" + hex(BUILD_CONFIG) + " \n" + counts());
    bool adjusted = false;
    // Any other count is replaced, and the register field is rewritten to match so that software
    // reads what is in force. The loops below also rely on it to stay inside rst_region.
    if (regions_count_ != kRegionCount) {
        warning(" has been configured with an invalid number (" + std::to_string(regions_count_) +
                ") of regions; using 9\n");
        regions_count_ = kRegionCount;
        BUILD_CONFIG = (BUILD_CONFIG & ~0x1Fu) | 8;
        adjusted = true;
    }
    ACTION = config_.rst_action & 3;
    GATE_KEEPER = config_.rst_gate_keeper & 0x000F000F;
    // The low four bits are the open requests and bits 16 to 19 the state that isEnabled tests;
    // the state is made a copy of the request. A parameter of 0x5 becomes 0x00050005, and upper
    // bits given in the parameter are lost.
    GATE_KEEPER = (GATE_KEEPER & 0xF) | ((GATE_KEEPER & 0xF) << 16);
    // Filters that are not configured must not appear open, so their request and state bits are
    // masked off together.
    if (filters_count_ == 1) {
        GATE_KEEPER &= 0x00010001;
    } else if (filters_count_ == 2) {
        GATE_KEEPER &= 0x00030003;
    } else if (filters_count_ == 3) {
        warning(" has been configured with an invalid number (3) of filters: using 4\n");
        filters_count_ = 4;
        BUILD_CONFIG |= 3u << 24;
        adjusted = true;
    }
    if (adjusted)
        warning(": configuration adjusted. New GATE_KEEPER REGISTER 0x" + hex(GATE_KEEPER) +
                ", new BUILD CONFIG REGISTER " + hex(BUILD_CONFIG) + "\n" + counts());

    // Before this first assignment both vectors are empty; checkPermission and the register reads
    // test for that.
    regions_.assign(regions_count_, Region());
    fails_.assign(filters_count_, FailRecord());
    SPECULATION_CTRL = 0;
    INT_STATUS = 0;

    // One bit per configured filter: 4 filters give 0xF, 2 give 0x3.
    const uint32_t mask = (1u << filters_count_) - 1;
    for (uint32_t r = 0; r < regions_count_; ++r) {
        Region& g = regions_[r];
        const uint32_t* p = config_.rst_region[r];
        // Region 0 is the background region, so its range starts at 0 whatever the configuration
        // holds.
        g.base_low = r == 0 ? 0 : p[0];
        g.base_high = r == 0 ? 0 : p[1];
        g.top_low = r == 0 ? 0xFFFFFFFF : p[2];
        g.top_high = p[3];
        g.attributes = p[4];
        g.id_access = p[5];
        if (r == 0 && (g.attributes & mask) != mask) {
            warning(": filter enable value requested for region 0 is 0x" + hex(g.attributes & 0xF) +
                    "\n but region 0 must be enabled for all filters by default according to the specification\n"
                    " so setting REGION_ATTRIBUTES_0 to 0x" +
                    hex(g.attributes | mask) + "\n");
            g.attributes |= mask;
        }
        // Decoded copies of the attributes, which checkPermission uses instead of the register.
        // Code that changes attributes must update them too.
        g.filter_enables = g.attributes & 0xF;
        g.secure_write_enable = (g.attributes >> 31) & 1;
        g.secure_read_enable = (g.attributes >> 30) & 1;
    }
    std::copy(std::begin(kIdValues), std::end(kIdValues), ids_);
    read_speculation_disabled_ = false;
    write_speculation_disabled_ = false;
    // Comes after ACTION and SPECULATION_CTRL have their reset values, since it sends both.
    broadcastFilterConfig();

    if (mapping_ && !config_.master_id_from_label) {
        mapping_->parse(config_.id_mapping);
        if (config_.diagnostics > 2) {
            info(": id_mapping parameter string = " + config_.id_mapping);
            info(": map between MasterID and NSAID is " + mapping_->tableText() + "\n");
        }
    }
    // Decisions taken under the old configuration would outlive it: the units ask again.
    revoke();
}

void Gatek_4::broadcastFilterConfig()
{
    // Units beyond the configured count are not told. An unbound setConfig is skipped, as calling
    // it would have no receiver.
    for (uint32_t n = 0; n < filters_count_ && n < kFilterUnits; ++n) {
        WLFilter::WLFilterControlProtocol& port = filters_[n]->control;
        // The register bits disable speculation while the arguments enable it, hence the
        // inversion: SPECULATION_CTRL = 2 sends true for reads and false for writes.
        if (!port.setConfig.isUnbound())
            port.setConfig((SPECULATION_CTRL & 1) == 0, (SPECULATION_CTRL & 2) == 0, ACTION);
    }
}

// ---------------------------------------------------------------- registers

uint32_t Gatek_4::identification(uint32_t offset) const
{
    // The caller must have checked that offset lies in 0xFD0 to 0xFFC; a lower one would wrap
    // around and index far outside ids_.
    return (offset & 3) == 0 ? ids_[(offset - 0xFD0) / 4] : 0;
}

// Returns true for any offset within a known block, even a gap, which reads as zero; false means
// no block holds it. The result only decides whether a trace event is sent, since busRead answers
// OK either way.
bool Gatek_4::readRegister(uint32_t offset, uint32_t& value)
{
    if (config_.diagnostics == 4)
        info(": read from " + hex3(offset) + "\n");
    value = 0;
    if (offset <= 0x014) {
        switch (offset) {
        case 0x000: value = BUILD_CONFIG; break;
        case 0x004: value = ACTION; break;
        case 0x008: value = GATE_KEEPER; break;
        case 0x00C: value = SPECULATION_CTRL; break;
        case 0x010: value = INT_STATUS; break;
        default: break;
        }
        // Offset 0x014 is the interrupt clear register, which has no value to read and gives zero.
        return true;
    }
    if (offset >= 0xFD0 && offset <= 0xFFC) {
        value = identification(offset);
        return true;
    }
    if (offset >= 0x020 && offset <= 0x05C) {
        // Filters beyond the configured count have no record: they read as zero.
        const uint32_t n = (offset - 0x20) / 16;
        if (n < fails_.size()) {
            const FailRecord& f = fails_[n];
            switch (offset & 0xF) {
            case 0x0: value = f.FAIL_ADDRESS_LOW; break;
            case 0x4: value = f.FAIL_ADDRESS_HIGH; break;
            case 0x8: value = f.FAIL_CONTROL; break;
            case 0xC: value = f.FAIL_ID; break;
            default: break;
            }
        }
        return true;
    }
    if (offset >= 0x100 && offset <= 0x21C) {
        // Each region has 32 bytes, six words used: 0x148 is 0x48 / 32 = region 2, remainder 0x08,
        // so top_low.
        const uint32_t r = (offset - 0x100) / 32;
        if (r < regions_.size()) {
            const Region& g = regions_[r];
            switch (offset & 0x1F) {
            case 0x00: value = g.base_low; break;
            case 0x04: value = g.base_high; break;
            case 0x08: value = g.top_low; break;
            case 0x0C: value = g.top_high; break;
            case 0x10: value = g.attributes; break;
            case 0x14: value = g.id_access; break;
            default: break;
            }
        }
        return true;
    }
    warning(": attempt to read from invalid address 0x" + hex(offset) + "\n");
    return false;
}

// Changes one register and leaves its old value in previous for the trace event. False means that
// nothing was written, because the offset is read-only or unknown.
bool Gatek_4::writeRegister(uint32_t offset, uint32_t value, uint32_t& previous)
{
    if (config_.diagnostics == 4) {
        char text[48];
        std::snprintf(text, sizeof text, ": write %08x to %03x\n", value, offset);
        info(text);
    }
    previous = 0;
    switch (offset) {
    case 0x000:
        warning(": attempt to write read-only BUILD_CONFIG register\n");
        return false;
    case 0x004:
        previous = ACTION;
        ACTION = value & 3;
        // The units hold their own copy of ACTION, so they are told first and then made to ask
        // again.
        broadcastFilterConfig();
        revoke();
        return true;
    case 0x008:
        previous = GATE_KEEPER;
        // The state bits follow the request at once: writing 0x3 reads back as 0x00030003.
        GATE_KEEPER = (value & 0xF) | ((value & 0xF) << 16);
        revoke();
        return true;
    case 0x00C:
        previous = SPECULATION_CTRL;
        SPECULATION_CTRL = value & 3;
        read_speculation_disabled_ = (value & 1) != 0;
        write_speculation_disabled_ = (value & 2) != 0;
        broadcastFilterConfig();
        revoke();
        return true;
    case 0x010:
        warning(": attempt to write read-only INT_STATUS register\n");
        return false;
    case 0x014: {
        previous = INT_STATUS;
        const uint32_t c = value & 0xF;
        // Clears a filter's three flags together: failure, overrun and overlap. Writing 0x2 clears
        // bits 1, 9 and 17. With the failure bit gone, the next refusal can fill the fail record
        // again.
        INT_STATUS &= ~(c | (c << 8) | (c << 16));
        revoke();
        driveInterrupt(mn::Signal::Clear);
        return true;
    }
    default:
        break;
    }
    // The aligned offsets below 0x014 have all returned above, so only unaligned ones get here,
    // and busWrite refuses those beforehand.
    if (offset < 0x014)
        return true;
    if (offset >= 0x020 && offset <= 0x05C) {
        warning(": attempt to write read-only fail status register at 0x" + hex(offset) + "\n");
        return false;
    }
    // Only the range of region 0 is fixed; its attributes and id_access, at 0x110 and 0x114, are
    // handled by the next block.
    if (offset >= 0x100 && offset <= 0x10C) {
        warning(": attempt to write read-only region 0 register at 0x" + hex(offset) + "\n");
        return false;
    }
    if (offset >= 0x110 && offset <= 0x21C) {
        const uint32_t r = (offset - 0x100) / 32;
        if (r < regions_.size()) {
            Region& g = regions_[r];
            switch (offset & 0x1F) {
            case 0x00:
                previous = g.base_low;
                // Bounds have a 4 KB grain: the base is rounded down and the top up to the last
                // byte of its page. Writing 0x80001234 stores 0x80001000 as a base but 0x80001FFF
                // as a top.
                g.base_low = value & 0xFFFFF000u;
                break;
            case 0x04:
                previous = g.base_high;
                g.base_high = value;
                break;
            case 0x08:
                previous = g.top_low;
                g.top_low = value | 0xFFF;
                break;
            case 0x0C:
                previous = g.top_high;
                g.top_high = value;
                break;
            case 0x10:
                previous = g.attributes;
                g.secure_write_enable = (value >> 31) & 1;
                g.secure_read_enable = (value >> 30) & 1;
                // Region 0 cannot be switched off for a filter, so the enable bits are forced on:
                // writing 0x40000000 stores 0x4000000F. Its filter_enables is left alone because
                // checkPermission does not test it.
                if (r == 0) {
                    g.attributes = (value & 0xC000000Fu) | 0xF;
                    if ((value & 0xF) != 0 && config_.diagnostics != 0)
                        warning(": attempt to write to bottom bits of REGION_0_ATTRIBUTE register by writing 0x" +
                                hex(value) + " to 0x" + hex(offset) + "\n");
                } else {
                    g.filter_enables = value & 0xF;
                    g.attributes = value & 0xC000000Fu;
                }
                break;
            case 0x14:
                previous = g.id_access;
                g.id_access = value;
                break;
            default:
                break;
            }
        }
        // One call covers every field above, since each of them can change the outcome of
        // checkPermission.
        revoke();
        return true;
    }
    warning(": attempt to write invalid address " + hex(offset));
    return false;
}

uint64_t Gatek_4::resourceIdOf(uint32_t offset, bool& found) const
{
    // found must be set on both paths, as the callers test it and not the returned id, where 0
    // alone says nothing.
    return vantor_ ? vantor_->resourceId(offset, found) : (found = false, 0);
}

// Serves normal and debug reads alike; debug is only passed on to the trace event.
pv::Tx_Result Gatek_4::busRead(pv::ReadTransaction tx, bool debug)
{
    const uint64_t width = tx.getAccessByteWidth();
    const uint64_t address = tx.getAddress();
    if (width == 0 || width > 4 || address % width != 0)
        return pv::Tx_Result::ABORT;
    // An address above 32 bits is sent to an offset that no block holds. Plain truncation would
    // turn 0x100000004 into 0x004 and read ACTION.
    const uint32_t offset = address > 0xFFFFFFFFu ? 0xFFFFFFFCu : static_cast<uint32_t>(address) & ~3u;
    uint32_t value = 0;
    if (readRegister(offset, value) && readEmitter_ != nullptr) {
        bool found = false;
        const uint64_t rscId = resourceIdOf(offset, found);
        if (found)
            readEmitter_->emit(rscId, debug, value);
    }
    uint8_t* data = tx.getData();
    // Picks the bytes by their place in the word, lowest first: with GATE_KEEPER at 0x00050005, a
    // one-byte read at 0x00A shifts by 16 and returns 0x05.
    for (uint64_t i = 0; i < width; ++i)
        data[i] = static_cast<uint8_t>(value >> (8 * ((address & 3) + i)));
    return pv::Tx_Result::OK;
}

pv::Tx_Result Gatek_4::busWrite(pv::WriteTransaction tx, bool debug)
{
    const uint64_t address = tx.getAddress();
    // Registers are written as whole aligned words; there is no merging of narrower writes, so
    // these abort.
    if (tx.getAccessByteWidth() != 4 || address % 4 != 0)
        return pv::Tx_Result::ABORT;
    const uint8_t* d = tx.getData();
    // Assembled byte by byte, which makes the value independent of the host's byte order.
    const uint32_t data = uint32_t(d[0]) | uint32_t(d[1]) << 8 | uint32_t(d[2]) << 16 | uint32_t(d[3]) << 24;
    const uint32_t offset = address > 0xFFFFFFFFu ? 0xFFFFFFFCu : static_cast<uint32_t>(address);
    uint32_t previous = 0;
    // A refused register write still completes with OK on the bus and just sends no event. The
    // event carries the word as written, before any masking.
    if (writeRegister(offset, data, previous) && updateEmitter_ != nullptr) {
        bool found = false;
        const uint64_t rscId = resourceIdOf(offset, found);
        if (found)
            updateEmitter_->emit(rscId, debug, previous, data);
    }
    return pv::Tx_Result::OK;
}

// ---------------------------------------------------------------- decisions

bool Gatek_4::interruptConnected() { return mn::hasListener(gatekint.setValue); }

void Gatek_4::driveInterrupt(mn::Signal::State state)
{
    if (interruptConnected())
        gatekint.setValue(state);
}

bool Gatek_4::isEnabled(int32_t filter)
{
    // Tests the state half of the register: filter 2 looks at bit 18.
    const bool enabled = ((GATE_KEEPER >> (16 + filter)) & 1) != 0;
    if (config_.diagnostics != 0) {
        const std::string trace = getFullName() + "::isEnabled(index:" + std::to_string(filter) + ")";
        if (!enabled)
            message(trace + " -> false\n", 0);
        else if (config_.diagnostics > 2)
            message(trace + " -> true\n", 1);
    }
    return enabled;
}

// Works out the requester's NSAID, picks the region that holds the page and tests its permission
// for this direction. A refusal then falls through to the failure bookkeeping at the end. abort is
// cleared and not set again, so the answer is carried by the return value alone.
bool Gatek_4::checkPermission(int32_t n, const pv::MemoryAttributes* attributes, uint64_t pageBase, bool isRead,
                              pv::RemapRequest& request, bool& abort)
{
    const bool chatty = config_.diagnostics != 0;
    // With no attributes the access counts as Secure and unprivileged, with a master word of all
    // ones.
    const uint32_t flags = attributes != nullptr ? attributes->flags : 0;
    const uint32_t masterWord = attributes != nullptr ? attributes->masterId : 0xFFFFFFFFu;
    const bool privileged = (flags & pv::MemoryAttributes::kPrivileged) != 0;
    const bool nonSecure = (flags & pv::MemoryAttributes::kNonSecure) != 0;
    const char* direction = isRead ? "read" : "write";
    std::string trace, reason;
    if (chatty)
        trace = getFullName() + "::checkPermission(filter:" + std::to_string(n) + ", page_base:0x" + hex(pageBase) +
                (isRead ? ", read, " : ", write, ") + " secure:" + (nonSecure ? "false" : "true");
    abort = false;

    uint32_t nsaid;
    if (config_.master_id_from_label) {
        // The label can hold up to 65535, so values of 16 and above are possible here and are
        // refused further down.
        nsaid = masterWord >> 16;
        if (chatty)
            trace += ", Master ID " + std::to_string(nsaid);
    } else {
        const uint32_t key = (masterWord >> 4) * 4;
        // A key above 15 is not looked up and becomes NSAID 0, as does any key while there is no
        // table.
        nsaid = key > 15 || !mapping_ ? 0 : static_cast<uint32_t>(mapping_->lookup(static_cast<int32_t>(key)));
        if (chatty)
            trace += ", Master ID " + std::to_string(key) + " mapped to NSAID " + std::to_string(nsaid);
    }
    // Joined before either return, so that grants and refusals both belong to the group.
    request.addRemapDecisionGroup(&group_);

    bool permitted = false;
    const uint32_t bit = 1u << n;
    if (regions_.empty()) {
        reason = "No region is configured before the first reset";
    } else {
        // Region 0 stays chosen when no other region matches, and neither its range nor its enable
        // bits are tested.
        uint32_t chosen = 0, matches = 0;
        for (uint32_t r = 1; r < regions_.size(); ++r) {
            const Region& g = regions_[r];
            // Both bounds are inclusive, and the region must also be enabled for this filter. A
            // region from 0x80001000 to 0x80001FFF holds exactly the page at 0x80001000.
            if ((g.filter_enables & bit) != 0 && g.base() <= pageBase && pageBase <= g.top()) {
                ++matches;
                chosen = r;
            }
        }
        // Overlapping regions are refused whatever their permissions say, even if they agree. The
        // overlap flag is bit 16 plus the filter number, so bit 17 for filter 1.
        if (matches > 1) {
            INT_STATUS |= bit << 16;
            if (config_.diagnostics == 4)
                reason += "Region sanity check failed";
        } else {
            const Region& g = regions_[chosen];
            const std::string where = std::string(direction) + " access to region " + std::to_string(chosen);
            if (!nonSecure) {
                permitted = isRead ? g.secure_read_enable : g.secure_write_enable;
                if (!permitted)
                    reason += "Secure " + where + " is disabled: check the value of region_attributes (0x" +
                              hex(g.attributes) + ")";
            } else if (nsaid >= 16) {
                // Only NSAIDs 0 to 15 have bits in REGION_ID_ACCESS.
                reason += "Non-Secure " + where + " from NSAID " + std::to_string(nsaid) +
                          " is refused: region_id_access has no bit for it";
            } else {
                // The low half of id_access grants reads and the high half writes: NSAID 3 needs
                // bit 3 to read and bit 19 to write, so 0x00080008 allows both.
                permitted = ((g.id_access >> (isRead ? nsaid : 16 + nsaid)) & 1) != 0;
                if (!permitted)
                    reason += "Non-Secure " + where + " from NSAID " + std::to_string(nsaid) +
                              " is disabled: check the value of region_id_access (0x" + hex(g.id_access) + ")";
            }
        }
    }
    if (chatty)
        trace += ")";
    if (permitted) {
        if (config_.diagnostics > 2)
            message(trace + " -> true\n", 1);
        return true;
    }

    if (chatty)
        trace += " -> false";
    // The first failure is kept until software clears it: later ones leave the fail record and the
    // interrupt alone and only set the overrun flag. For filter 0 that is bit 0 first, then bit 8.
    // No overrun is noted while the overlap flag is set.
    if ((INT_STATUS & bit) != 0) {
        if ((INT_STATUS & (bit << 16)) == 0)
            INT_STATUS |= bit << 8;
    } else {
        // A filter beyond the configured count has no fail record to write.
        if (static_cast<uint32_t>(n) < fails_.size()) {
            FailRecord& f = fails_[n];
            f.FAIL_ADDRESS_LOW = static_cast<uint32_t>(pageBase);
            f.FAIL_ADDRESS_HIGH = static_cast<uint32_t>(pageBase >> 32);
            // Bit 20 is privileged, bit 21 Non-secure and bit 24 a write, so an unprivileged
            // Non-secure write gives 0x01200000.
            f.FAIL_CONTROL = uint32_t(privileged) << 20 | uint32_t(nonSecure) << 21 | uint32_t(!isRead) << 24;
            f.FAIL_ID = masterWord;
        }
        if (chatty)
            trace += ": ACTION 0x" + hex(ACTION);
        // Bit 1 of ACTION selects the interrupt: values 0 and 1 hold the line clear, 2 and 3 set
        // it.
        if (ACTION < 2) {
            if (chatty)
                trace += ", not raising interrupt";
            driveInterrupt(mn::Signal::Clear);
        } else {
            if (chatty)
                trace += ", raising interrupt";
            if (interruptConnected())
                gatekint.setValue(mn::Signal::Set);
            else if (chatty)
                trace += " but signal is not connected";
        }
        // Set whatever ACTION says, so software can find the failure by polling when no interrupt
        // is raised.
        INT_STATUS |= bit;
    }
    if (chatty)
        message(trace + "\n", 0);
    if (config_.diagnostics == 4)
        message(reason + "\n", 0);
    return false;
}

// ---------------------------------------------------------------- factory

void Gatek_4Description::describe()
{
    setPeripheral("Gatek_4", "Wardline Address Space Controller", nullptr);
    const int64_t u32 = 0xFFFFFFFFll;
    // Ids follow the order of the calls: the nine parameters below take 0 to 8, then each region
    // takes six, so region 2's id_access is 9 + 6 + 5 = 20. Inserting a parameter renumbers all
    // that come after it.
    int64_t id = 0;
    addIntParameter("diagnostics", 0, 4, 0, false, "Diagnostics", id++);
    addStringParameter("id_mapping", "0:0,1:0,2:0,3:0,4:0,5:0,6:0,7:0,8:0,9:0,10:0,11:0,12:0,13:0,14:0,15:0", false,
                       "Mapping from Master ID to NSAID", id++);
    addBoolParameter("master_id_from_label", false, false, "Obtain Master ID from label (ignores id_mapping)", id++);
    addIntParameter("rst_build_config", 0, u32, 0x03003F08, false, "BUILD_CONFIG register value at reset", id++);
    addIntParameter("rst_action", 0, u32, 0, false, "ACTION register value at reset", id++);
    addIntParameter("rst_gate_keeper", 0, u32, 0, false, "GATE_KEEPER register value at reset", id++);
    addIntParameter("rst_region_top_high_0", 0, u32, 0, false, "Region 0 (default) top memory address", id++);
    // The default 15 enables all four filters, which meets the rule that commonReset enforces for
    // region 0 and so gives no warning.
    addIntParameter("rst_region_attributes_0", 0, u32, 15, false, "Region 0 Secure attributes", id++);
    addIntParameter("rst_region_id_access_0", 0, u32, 0, false, "Region 0 NSAID permissions", id++);
    for (int r = 1; r < Gatek_4::kRegionCount; ++r) {
        const std::string n = std::to_string(r);
        const struct
        {
            const char* field;
            std::string description;
        } rows[6] = {{"base_low", "Region " + n + " base memory address (low 32 bits)"},
                     {"base_high", "Region " + n + " base memory address (high 32 bits)"},
                     {"top_low", "Region " + n + " top memory address (low 32 bits)"},
                     {"top_high", "Region " + n + " top memory address (high 32 bits)"},
                     {"attributes", "Region " + n + " Secure attributes"},
                     {"id_access", "Region " + n + " NSAID permissions"}};
        // The names built here must match those that readParameters looks up from kRegionFields,
        // as nothing else ties the two lists together.
        for (const auto& row : rows)
            addIntParameter((std::string("rst_region_") + row.field + "_" + n).c_str(), 0, u32, 0, false,
                            row.description.c_str(), id++);
    }
}

mn::ComponentFactory* Gatek_4_GetFactory() { return new Gatek_4ComponentFactory(); }
