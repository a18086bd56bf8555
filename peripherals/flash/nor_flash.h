// A NOR flash bank of two x16 chips side by side on a 32-bit data path. Its contents live in the
// pages of an internal bus slave (mbs): reads in read-array state are served from those pages
// without reaching the flash; writes, and reads that must answer status, identifier or query
// data, reach the flash's device port, where the command state machine answers them. The flash
// steers this per block with the slave's access modes and, with enable_read_status_logic, routes
// every read through its mapper to a second slave (rmbs) that always passes reads to the device.
//
// Commands (low byte of a write's data; status, identifier and query reads give the 16-bit value
// in both halves of a 32-bit word; query addresses count 32-bit words):
//   0x10, 0x40  program: the next write to the same block is the data      (status bit 1: locked)
//   0x20        block erase, done at once when written in a block's first 4 bytes (status bits 1
//               and 5: locked)
//   0x50        clear status            0x60  lock command: the next write is 0x01, 0x2F or 0xD0
//   0x70        read status             0x90  identifier     0x98  query     0xD0 confirm
//   0xE8        buffered write: count of 32-bit words minus one, then the data words
//               (status bit 1: locked)
//   0xFF        read array
#pragma once

#include "bus/bus_port.h"
#include "bus/mapper_control.h"
#include "bus/remap_decision_group.h"
#include "bus/slave/bus_slave_control.h"
#include "framework/component/component.h"
#include "peripherals/common/peripheral_factory.h"
#include "peripherals/flash/flash_loader_port.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mn {
class VantorSystemComponent;
}

namespace IntelStrataFlashJ3_NS {

class IntelStrataFlashJ3_Zumo;

class IntelStrataFlashJ3 : public mn::Component
{
public:
    // Parameter values, read once at construction; identifiers are the positions 0 to 5.
    struct Config
    {
        uint64_t size = 0x40000;
        int32_t diagnostics = 0;
        bool trapwrite = false;
        bool model_blocklock = false;
        bool unphysical_writes = true;
        bool enable_read_status_logic = false;
    };

    static const uint64_t kMinimumSize = 0x40000;
    static const uint32_t kBlockShift = 18;                   // 256 KiB blocks, 128 KiB per chip
    static const uint32_t kNoBlock = 0xFFFFFFFFu;
    static const uint32_t kReadArrayState = 0x00FF00FF;
    static const uint32_t kProgramVerifyState = 0x00D000D0;
    static const uint32_t kReadStatusState = 0x70707070;
    static const uint32_t kReadyStatus = 0x80;
    // Status bits set when a program or erase meets a locked block.
    static const uint32_t kLockErrorStatus = 0x02;
    static const uint32_t kEraseErrorStatus = 0x20;
    static const uint32_t kFillPattern[2];                   // what never-written storage reads as

    enum BlockState : uint32_t
    {
        Unlocked = 0,
        Locked = 1,
        LockedDown = 2
    };

    IntelStrataFlashJ3(const std::string& instanceName, mn::SimulationContext* context, const mn::Params& params);
    ~IntelStrataFlashJ3() override;

    // The flash on the system bus, its device side and its loader port.
    pv::Bus pvbus;
    pv::Device mem_port;
    FlashLoaderPort flashloader;

    // Storage, as it is stored: no command, lock or trapwrite applies. Offsets wrap at size.
    // Each byte goes to, or comes from, one element of a 64-bit array.
    void readStorage(uint64_t offset, uint64_t count, uint64_t* bytes);
    void writeStorage(uint64_t offset, uint64_t count, const uint64_t* bytes);

    const Config& config() const { return config_; }
    uint32_t numBlocks() const { return num_blocks; }
    uint32_t editState() const { return edit_state; }
    uint32_t statusRegister() const { return status_register; }
    uint32_t blockState(uint32_t block) const { return block < block_state.size() ? block_state[block] : 0; }
    IntelStrataFlashJ3_Zumo* zumo() const { return zumo_.get(); }
    mn::VantorSystemComponent* vantor() const { return vantor_.get(); }

    static std::string editStateName(uint32_t value);
    static const char* blockStateName(uint32_t state);
    // The instance-debug parameters by identifier: false (E_not_implemented) for an unknown one.
    bool parameterValue(uint64_t id, uint64_t& value) const;
    // 0 accepted; 1 read-only parameter; 2 unknown identifier.
    int setParameter(uint64_t id, uint64_t value);

private:
    // Bus side.
    uint32_t remap(pv::RemapRequest& request);
    pv::Tx_Result read(pv::ReadTransaction tx);
    pv::Tx_Result write(pv::WriteTransaction tx);
    pv::Tx_Result debugRead(pv::ReadTransaction tx);
    pv::Tx_Result debugWrite(pv::WriteTransaction tx);
    uint32_t loadFlashFile(flash_loader::FlashLoader* source);
    uint32_t saveFlashFile(flash_loader::FlashLoader* sink);

    // Lifecycle.
    void controlInit();
    void controlReset(int level);
    void init();

    // Command state machine and locking.
    void flashWrite(uint64_t address, uint32_t width, uint32_t data);
    uint32_t flashRead(uint64_t address, uint32_t width);
    // Stores data unless the block is locked; false (nothing stored, error reported) when locked.
    bool programIfUnlocked(uint32_t block, uint64_t address, uint32_t width, uint32_t data);
    void programData(uint64_t address, uint32_t width, uint32_t data);
    void eraseRange(uint64_t start, uint64_t end);
    void lockCommand(uint64_t address, uint32_t block, uint8_t code);
    void setEditState(uint32_t value);
    void routeBlockReadsToDevice(uint32_t block);
    void routeBlockReadsToMemory();
    void buildQueryTable();

    // Little-endian storage words through the slave's storage behaviours.
    uint32_t loadWord(uint64_t address, uint32_t width);
    void storeWord(uint64_t address, uint32_t width, uint32_t value);

    // "<full name>: <display name>" and a text beginning with ": ".
    void report(int severity, const std::string& text);
    std::string prefix() const;

    Config config_;
    uint32_t block_shift = kBlockShift;
    uint32_t num_blocks = 0;
    uint32_t chip_block_size = 0x20000;
    uint32_t edit_state = kReadArrayState;
    uint32_t status_register = kReadyStatus;
    uint8_t query_table[64] = {};
    uint32_t buffer_phase = 0;
    uint32_t buffer_start = 0;
    uint32_t buffer_remaining = 0;
    uint32_t device_read_block = kNoBlock;
    bool device_read_active = false;
    bool reads_via_status_slave = false;
    std::vector<uint32_t> block_state;

    pv::RemapDecisionGroup group_;
    pv::BusSlaveControl slaveControl_;
    pv::PVBusMapperControl mapperControl_;
    mn::Component* mbs_ = nullptr;
    mn::Component* rmbs_ = nullptr;
    mn::Component* map_ = nullptr;
    std::unique_ptr<IntelStrataFlashJ3_Zumo> zumo_;
    std::unique_ptr<mn::VantorSystemComponent> vantor_;
};

class IntelStrataFlashJ3_Description : public kt_peripherals::PeripheralDescription
{
public:
    void describe() override;
};

class IntelStrataFlashJ3_Factory
    : public kt_peripherals::PeripheralFactory<IntelStrataFlashJ3, IntelStrataFlashJ3_Description>
{
public:
    IntelStrataFlashJ3_Factory();
};

} // namespace IntelStrataFlashJ3_NS

mn::ComponentFactory* IntelStrataFlashJ3_GetFactory();
