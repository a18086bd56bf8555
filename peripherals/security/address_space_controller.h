// The address space controller: for every access through one of its four filter units it
// decides, by nine address regions with secure and per-NSAID permissions, whether the access may
// go on. It records the first refusal of each filter in that filter's fail registers, raises its
// interrupt when ACTION asks for it, and takes back every cached decision whenever a register
// write or a reset changes what it would answer.
//
// Registers ("apbslave_s", 32-bit; r is the region 0 to 8, n the filter 0 to 3):
//   0x000 BUILD_CONFIG      regions - 1 [4:0], address width - 1 [13:8], filters - 1 [25:24]   RO
//   0x004 ACTION            response to a refusal [1:0]: 2 and 3 raise the interrupt; bit 0 set
//                           aborts the access, clear completes it without effect
//   0x008 GATE_KEEPER       open request [3:0], open status [19:16] (always the request)
//   0x00C SPECULATION_CTRL  read [0] and write [1] speculation disable
//   0x010 INT_STATUS        failure [3:0], overrun [11:8], overlap [19:16] per filter           RO
//   0x014 INT_CLEAR         clears the three bits of each filter named in [3:0]; lowers the
//                           interrupt                                                           WO
//   0x020 + 0x10n           FAIL_ADDRESS_LOW, FAIL_ADDRESS_HIGH, FAIL_CONTROL (privileged [20],
//                           non-secure [21], write [24]), FAIL_ID (the master-ID word)          RO
//   0x100 + 0x20r           REGION_BASE_LOW ([11:0] read as 0), REGION_BASE_HIGH,
//                           REGION_TOP_LOW ([11:0] read as 1), REGION_TOP_HIGH (region 0: RO),
//                           REGION_ATTRIBUTES (secure write [31], secure read [30], filter
//                           enables [3:0]; region 0 enables every filter), REGION_ID_ACCESS
//                           (NSAID i: read [i], write [16 + i])
//   0xFD0-0xFFC             PID4-7, PID0-3, ID0-3                                               RO
#pragma once

#include "bus/pvbusmaster.h"
#include "bus/pvbusslave.h"
#include "bus/remap_decision_group.h"
#include "framework/component/component.h"
#include "framework/connect/signal_port.h"
#include "peripherals/common/peripheral_factory.h"
#include "peripherals/security/filter_unit.h"
#include "peripherals/security/master_id_mapping.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vantor {
namespace r0main {
template <class Value>
class VantorRegisterReadEventEmitter;
template <class Value>
class VantorRegisterUpdateEventEmitter;
} // namespace r0main
} // namespace vantor

class Gatek_4Zumo;
class Gatek_4Vantor;

class Gatek_4 : public mn::Component, public pv::pvbusslave_t::device_if
{
public:
    static const int kFilterUnits = 4;
    static const int kRegionCount = 9;
    static const int kParameterCount = 57;

    struct Region
    {
        uint32_t base_low = 0, base_high = 0, top_low = 0, top_high = 0;
        uint32_t attributes = 0;
        uint32_t id_access = 0;
        bool secure_write_enable = false;
        bool secure_read_enable = false;
        uint32_t filter_enables = 0;
        uint64_t base() const { return uint64_t(base_high) << 32 | base_low; }
        uint64_t top() const { return uint64_t(top_high) << 32 | top_low; }
    };
    struct FailRecord
    {
        uint32_t FAIL_ID = 0, FAIL_CONTROL = 0, FAIL_ADDRESS_HIGH = 0, FAIL_ADDRESS_LOW = 0;
    };
    // The parameters, read once at construction.
    struct Config
    {
        uint32_t diagnostics = 0;
        std::string id_mapping = "0:0,1:0,2:0,3:0,4:0,5:0,6:0,7:0,8:0,9:0,10:0,11:0,12:0,13:0,14:0,15:0";
        bool master_id_from_label = false;
        uint32_t rst_build_config = 0x03003F08;
        uint32_t rst_action = 0;
        uint32_t rst_gate_keeper = 0;
        // Per region: base low, base high, top low, top high, attributes, id access (region 0's
        // base and top low are fixed); region 0's attributes default to every filter enabled.
        uint32_t rst_region[kRegionCount][6] = {{0, 0, 0xFFFFFFFF, 0, 15, 0}};
    };

    Gatek_4(const std::string& instanceName, mn::SimulationContext* context, const mn::Params& params);
    ~Gatek_4() override;

    pv::pvbusslave_t apbslave_s;
    pv::pvbusslave_t filter_pvbus_s[kFilterUnits]; // forwarding: joined to each unit's "pvbus_s"
    pv::pvbusmaster_t filter_pvbus_m[kFilterUnits];
    mn::Signal gatekint;
    mn::Signal gatek_reset;

    // The register file as the bus and both debug interfaces reach it. False: an offset with no
    // register (reads give 0) or a refused write; previous gets the value held before a write.
    bool readRegister(uint32_t offset, uint32_t& value);
    bool writeRegister(uint32_t offset, uint32_t value, uint32_t& previous);
    pv::Tx_Result busRead(pv::ReadTransaction tx, bool debug);
    pv::Tx_Result busWrite(pv::WriteTransaction tx, bool debug);

    // The filter control protocol's behaviours, bound into each unit with its index.
    bool checkPermission(int32_t filter, const pv::MemoryAttributes* attributes, uint64_t pageBase, bool isRead,
                         pv::RemapRequest& request, bool& abort);
    bool isEnabled(int32_t filter);

    // Every register from the reset parameters, the units' configuration, the NSAID table.
    void commonReset();

    // The device interface of "apbslave_s".
    pv::Tx_Result read(int32_t, pv::ReadTransaction tx) override { return busRead(tx, false); }
    pv::Tx_Result write(int32_t, pv::WriteTransaction tx) override { return busWrite(tx, false); }
    pv::Tx_Result debugRead(int32_t, pv::ReadTransaction tx) override { return busRead(tx, true); }
    pv::Tx_Result debugWrite(int32_t, pv::WriteTransaction tx) override { return busWrite(tx, true); }
    uint32_t remapPage(int32_t, pv::MemoryAttributes*, uint64_t, bool) override { return 0xFFFFFFFFu; }

    const Config& config() const { return config_; }
    WLFilterUnit& filter(int n) { return *filters_[n]; }
    uint32_t filterCount() const { return filters_count_; }
    uint32_t regionCount() const { return regions_count_; }
    uint32_t addressWidth() const { return address_width_; }
    const GatekMasterIdMapping* mapping() const { return mapping_.get(); }
    pv::RemapDecisionGroup& decisionGroup() { return group_; }
    Gatek_4Zumo* zumo() const { return zumo_.get(); }
    Gatek_4Vantor* vantor() const { return vantor_.get(); }
    // The events of accepted bus accesses; set by the instance-debug adapter.
    void setRegisterEventEmitters(vantor::r0main::VantorRegisterReadEventEmitter<unsigned int>* read,
                                  vantor::r0main::VantorRegisterUpdateEventEmitter<unsigned int>* update)
    {
        readEmitter_ = read;
        updateEmitter_ = update;
    }

private:
    void readParameters(const mn::Params& params);
    void controlInit();
    void controlReset(int level);
    void resetSignal(mn::Signal::State state);
    void broadcastFilterConfig();
    void revoke() { group_.revokeAllDecisions(); }
    void driveInterrupt(mn::Signal::State state);
    bool interruptConnected();
    uint32_t identification(uint32_t offset) const;
    void info(const std::string& text) { message(getFullName() + text, 1); }
    void warning(const std::string& text) { message(getFullName() + text, 0); }
    uint64_t resourceIdOf(uint32_t offset, bool& found) const;

    Config config_;
    std::unique_ptr<Gatek_4Zumo> zumo_;
    std::unique_ptr<Gatek_4Vantor> vantor_;
    vantor::r0main::VantorRegisterReadEventEmitter<unsigned int>* readEmitter_ = nullptr;
    vantor::r0main::VantorRegisterUpdateEventEmitter<unsigned int>* updateEmitter_ = nullptr;
    bool read_speculation_disabled_ = false;
    bool write_speculation_disabled_ = false;
    uint32_t filters_count_ = 0;
    uint32_t regions_count_ = 0;
    uint32_t address_width_ = 0;
    std::vector<Region> regions_;
    std::vector<FailRecord> fails_;
    pv::RemapDecisionGroup group_;
    std::unique_ptr<GatekMasterIdMapping> mapping_;
    WLFilterUnit* filters_[kFilterUnits] = {};

    uint32_t BUILD_CONFIG = 0;
    uint32_t ACTION = 0;
    uint32_t GATE_KEEPER = 0;
    uint32_t SPECULATION_CTRL = 0;
    uint32_t INT_STATUS = 0;
    uint32_t ids_[12] = {}; // PID4-7, PID0-3, ID0-3: offsets 0xFD0 to 0xFFC in order
};

class Gatek_4Description : public kt_peripherals::PeripheralDescription
{
public:
    Gatek_4Description() : PeripheralDescription("unreleased", "Component") {}
    void describe() override;
};

class Gatek_4ComponentFactory : public kt_peripherals::PeripheralFactory<Gatek_4, Gatek_4Description>
{
};

mn::ComponentFactory* Gatek_4_GetFactory();
