/*
 * Models a NOR flash chip that is driven by command writes. Bus writes reach flashWrite(), which
 * either feeds the operation selected by edit_state or takes the data as a new command. Reads come
 * straight from storage until a command turns its block over to flashRead(), which answers with
 * array, status or query data according to edit_state. init() has to run before the first access,
 * since it sets up the block table, the access modes and the query table, and it runs again at
 * every reset. Image loads and saves go around the command logic through storage pointers.
 */
#include "peripherals/flash/nor_flash.h"

#include "bus/mapper/mapper_factories.h"
#include "bus/slave/bus_slave.h"
#include "debug/vantor/vantor_system_component.h"
#include "framework/registry/ca_vantor_interface.h"
#include "framework/params/params.h"
#include "framework/component/simulation_context.h"
#include "peripherals/flash/nor_flash_debug.h"

#include <sstream>

namespace IntelStrataFlashJ3_NS {

namespace {

const int kFatal = -2, kError = -1, kWarning = 0, kInfo = 1, kDebug = 2;
const uint64_t kBlockBytes = uint64_t(1) << IntelStrataFlashJ3::kBlockShift;

std::string hex(uint64_t v)
{
    std::ostringstream s;
    s << std::hex << v;
    return s.str();
}

struct CommandName
{
    uint8_t code;
    const char* name;
};
// The codes known by name. flashWrite() also uses this table to recognise an unknown command, so a
// new command needs an entry here as well as its handling.
const CommandName kCommands[] = {
    {0x10, "NOR_FLASH_PROGRAM_COMMAND"},   {0x20, "NOR_FLASH_BLOCK_ERASE"},
    {0x40, "NOR_FLASH_BYTE_WORD_PROGRAM"}, {0x50, "NOR_FLASH_CLEAR_STATUS"},
    {0x60, "NOR_FLASH_BLOCK_LOCK"},        {0x70, "NOR_FLASH_READ_STATUS"},
    {0x90, "NOR_FLASH_ID_MODE"},           {0x98, "NOR_FLASH_CFI_QUERY_COMMAND"},
    {0xD0, "NOR_FLASH_PROGRAM_VERIFY"},    {0xE8, "NOR_FLASH_BLOCK_WRITE_MODE"},
    {0xFF, "NOR_FLASH_READ_ARRAY"},
};

const char* commandName(uint8_t code)
{
    for (const CommandName& c : kCommands)
        if (c.code == code)
            return c.name;
    return nullptr;
}

// Query data by 32-bit word index; the geometry entries are filled in at init.
const uint8_t kQueryTemplate[64] = {
    0x89, 0x18, 0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0x51, 0x52, 0x59, 0x01, 0x00, 0x31, 0x00, 0,    0,    0,    0,    0x27, 0x36, 0,    0,    0x07,
    0x07, 0x0A, 0,    0x04, 0x04, 0x04, 0,    0,    0x02, 0x00, 0x05, 0x00, 0x01, 0,    0,    0,
    0,    0x50, 0x52, 0x49, 0x31, 0x31, 0,    0,    0,    0,    0,    0,    0,    0x50, 0x50, 0,
};

mn::Component* createChild(mn::ComponentFactory* factory, mn::Component& parent, const std::string& name,
                           mn::SimulationContext* context, const mn::Params& params)
{
    // The factory is released once it has made the child, which is then registered with the
    // parent; the caller gets a plain pointer for wiring.
    auto* child = static_cast<mn::Component*>(factory->instantiate(parent.getFullName() + ":" + name, context, params));
    factory->release();
    parent.addChild(child);
    return child;
}

} // namespace

const uint32_t IntelStrataFlashJ3::kFillPattern[2] = {0xE7FF0010u, 0xE800E800u};

// ---------------------------------------------------------------- construction

IntelStrataFlashJ3::IntelStrataFlashJ3(const std::string& instanceName, mn::SimulationContext* context,
                                       const mn::Params& params)
    : mn::Component(instanceName, context), pvbus(0)
{
    zumo_.reset(new IntelStrataFlashJ3_Zumo(*this, context));
    // Stays null when the context offers no such interface, and the parameter registration at the
    // end of the constructor is then skipped.
    if (context != nullptr && mn::getVantorInterface(context->getGlobalInterface()) != nullptr)
        vantor_.reset(new mn::VantorSystemComponent(context, getFullName(), ""));

    Config& c = config_;
    mn::ParameterLookup(params, "size").getU64(c.size);
    mn::ParameterLookup(params, "diagnostics").getS32(c.diagnostics);
    mn::ParameterLookup(params, "trapwrite").getBool(c.trapwrite);
    mn::ParameterLookup(params, "model_blocklock").getBool(c.model_blocklock);
    mn::ParameterLookup(params, "unphysical_writes").getBool(c.unphysical_writes);
    mn::ParameterLookup(params, "enable_read_status_logic").getBool(c.enable_read_status_logic);

    publishPort("pvbus", &pvbus);
    publishPort("mem_port", &mem_port);
    publishPort("flashloader", &flashloader);

    mapperControl_.remap.bindBehaviour<&IntelStrataFlashJ3::remap>(this);
    mem_port.read.bindBehaviour<&IntelStrataFlashJ3::read>(this);
    mem_port.write.bindBehaviour<&IntelStrataFlashJ3::write>(this);
    mem_port.debugRead.bindBehaviour<&IntelStrataFlashJ3::debugRead>(this);
    mem_port.debugWrite.bindBehaviour<&IntelStrataFlashJ3::debugWrite>(this);
    flashloader.loadFlashFile.bindBehaviour<&IntelStrataFlashJ3::loadFlashFile>(this);
    flashloader.saveFlashFile.bindBehaviour<&IntelStrataFlashJ3::saveFlashFile>(this);

    // Raised before the children are created, because both slaves are given this size.
    if (c.size < kMinimumSize) {
        if (c.diagnostics >= 2)
            message(getFullName() + ": : size of flash device (0x" + hex(c.size) +
                        " bytes) is less then the minimum of 0x40000. Setting to the minimum size.",
                    kWarning);
        c.size = kMinimumSize;
    }

    // Two slaves of equal size front the same flash. Only mbs_ is wired to slaveControl_, so the
    // access modes and storage pointers used in this class concern that one; rmbs_ receives the
    // reads that remap() diverts.
    for (const char* name : {"mbs", "rmbs"}) {
        mn::Params sub = mn::selectChildParameters(params, name);
        sub["size"] = std::to_string(c.size);
        (name[0] == 'm' ? mbs_ : rmbs_) = createChild(pv::BusSlave_GetFactory(), *this, name, context, sub);
    }
    map_ = createChild(pv::PVBusMapper_GetFactory(), *this, "map", context, mn::selectChildParameters(params, "map"));

    pvbus.connect(static_cast<pv::Bus*>(map_->findPort("pvbus_s")));
    // The indices 0 and 1 are the values remap() returns, so the two must change together.
    map_->findPortIndexed("pvbus_m", 0)->connect(mbs_->findPort("pvbus_s"));
    map_->findPortIndexed("pvbus_m", 1)->connect(rmbs_->findPort("pvbus_s"));
    slaveControl_.connect(mbs_->findPort("control"));
    map_->findPort("control")->connect(&mapperControl_);
    // Both slaves end at the same device port, so read() and write() serve either route with the
    // same state.
    mbs_->findPort("device")->connect(&mem_port);
    rmbs_->findPort("device")->connect(&mem_port);

    controlPort().reset.bindBehaviour<&IntelStrataFlashJ3::controlReset>(this);
    controlPort().init.bindBehaviour<&IntelStrataFlashJ3::controlInit>(this);
    controlPort().populateZumoMap.bindBehaviour<&mn::Component::populateZumoMap>(this);
    addZumoTarget("", zumo_->ObtainInterface("rezoza.Zumo2", 0, nullptr));

    if (vantor_) {
        using namespace vantor::r0main;
        // The resource number is the parameter's number from describe(), and parameterValue()
        // refuses numbers it does not know.
        auto readParameter = [](void* self, const ResourceInfo& info, ResourceReadResult& result) {
            uint64_t v = 0;
            if (!static_cast<IntelStrataFlashJ3*>(self)->parameterValue(info.subRscId, v))
                return E_not_implemented;
            result.data.push_back(v);
            return E_ok;
        };
        auto writeParameter = [](void* self, const ResourceInfo& info, const ResourceWriteValue& value) {
            if (value.data == nullptr)
                return E_error_writing_resource;
            // setParameter() answers 0 for set, 1 for a parameter fixed at run time and 2 for an
            // unknown number; the next line turns these into the interface's codes.
            const int r = static_cast<IntelStrataFlashJ3*>(self)->setParameter(info.subRscId, value.data[0]);
            return r == 0 ? E_ok : r == 1 ? E_error_writing_read_only_resource : E_not_implemented;
        };
        vantor_->addParameterResources(kt_peripherals::describedOnce<IntelStrataFlashJ3_Description>(),
                                       mn::VantorSystemComponent::ReadDelegate(this, readParameter),
                                       mn::VantorSystemComponent::WriteDelegate(this, writeParameter));
    }
}

IntelStrataFlashJ3::~IntelStrataFlashJ3()
{
    // Withdrawn first, while the debug object behind it still exists. vantor_ goes next because
    // its delegates point back at this component.
    removeZumoTarget("");
    vantor_.reset();
    zumo_.reset();
}

// ---------------------------------------------------------------- lifecycle

void IntelStrataFlashJ3::controlInit()
{
    // Done here and not in init(), which reset runs again and which would add the spaces a second
    // time.
    zumo_->addMemorySpaces();
    init();
}

void IntelStrataFlashJ3::controlReset(int)
{
    if (config_.diagnostics >= 3)
        report(kInfo, ": reset");
    // Reset repeats the whole set-up, and that is the only way out for a locked-down block, since
    // lockCommand() refuses to change one.
    init();
}

void IntelStrataFlashJ3::init()
{
    if (config_.diagnostics >= 3)
        report(kInfo, ": init");
    block_shift = kBlockShift;
    // Locks, erases and read routing all work on whole blocks, so a partial block at the end has
    // no place in block_state.
    if (config_.size % kBlockBytes != 0)
        report(kFatal, ": size of flash device (0x" + hex(config_.size) + " bytes) must be a whole number of 0x" +
                           hex(kBlockBytes) + "-byte blocks");
    num_blocks = static_cast<uint32_t>(config_.size >> block_shift);
    // Without lock modelling the blocks start unlocked, and lockCommand() then never changes them.
    block_state.assign(num_blocks, config_.model_blocklock ? Locked : Unlocked);
    device_read_block = kNoBlock;
    edit_state = kReadArrayState;
    chip_block_size = 0x20000;
    // The flag is simply cleared, because the setAccess() calls below return reads of the whole
    // device to memory mode, including a block a command had claimed.
    device_read_active = false;
    reads_via_status_slave = false;

    slaveControl_.setFillPattern(kFillPattern[0], kFillPattern[1]);
    // Writes must come to the device, since each may be a command. Reads start in memory mode and
    // reach flashRead() only for a block that routeBlockReadsToDevice() has switched.
    slaveControl_.setAccess(0, config_.size, pv::ACCESSTYPE_WRITE, pv::ACCESSMODE_DEVICE);
    slaveControl_.setAccess(0, config_.size, pv::ACCESSTYPE_READ, pv::ACCESSMODE_MEMORY);
    // Needs num_blocks and chip_block_size, which are set above.
    buildQueryTable();
    status_register = kReadyStatus;
}

void IntelStrataFlashJ3::buildQueryTable()
{
    // Copied afresh each time, because flashRead() overwrites entry 2 in ID mode.
    std::copy(std::begin(kQueryTemplate), std::end(kQueryTemplate), query_table);
    // Finds the largest power of two not above the size. For 0x40000 the loop stops at 18 and
    // entry 0x27 gets 17, half the size, which fits flashRead() returning every entry in both
    // 16-bit halves like two chips side by side.
    uint32_t log2 = 0;
    while (log2 < 63 && (uint64_t(2) << log2) <= config_.size)
        ++log2;
    query_table[0x27] = static_cast<uint8_t>(log2 - 1);
    // The block count less one, low byte first: 256 blocks give 0xFF and 0x00.
    query_table[0x2D] = static_cast<uint8_t>(num_blocks - 1);
    query_table[0x2E] = static_cast<uint8_t>((num_blocks - 1) >> 8);
    // The block size in units of 256 bytes, low byte first: 0x20000 gives 0x200, stored as 0x00
    // and 0x02.
    query_table[0x2F] = static_cast<uint8_t>(chip_block_size >> 8);
    query_table[0x30] = static_cast<uint8_t>(chip_block_size >> 16);
}

// ---------------------------------------------------------------- bus side

uint32_t IntelStrataFlashJ3::remap(pv::RemapRequest& request)
{
    // Ties the routing decision to group_, so that setEditState() can revoke it. Otherwise a
    // remembered route could outlast the state it was made for.
    request.addRemapDecisionGroup(&group_);
    // 1 picks rmbs_ and 0 picks mbs_. Writes get 0 whatever the state.
    return config_.enable_read_status_logic && request.isReadRequest() && reads_via_status_slave ? 1 : 0;
}

pv::Tx_Result IntelStrataFlashJ3::read(pv::ReadTransaction tx)
{
    const uint64_t width = tx.getAccessByteWidth();
    const uint64_t address = tx.getAddress();
    // The zero test comes first because the remainder by a zero width would be undefined.
    if (width == 0 || address % width != 0) {
        if (config_.diagnostics >= 1)
            report(kError, ": unaligned read - aborting");
        return pv::Tx_Result::ABORT;
    }
    uint8_t* data = tx.getData();
    if (width <= 4) {
        const uint32_t v = flashRead(address, static_cast<uint32_t>(width));
        // Little-endian: a two-byte value of 0x1234 is delivered as 0x34, 0x12.
        for (uint64_t i = 0; i < width; ++i)
            data[i] = static_cast<uint8_t>(v >> (8 * i));
    } else if (width == 8) {
        // A 64-bit read is two 32-bit reads, lower address first, so in status or query mode each
        // half gets its own answer.
        const uint32_t lo = flashRead(address, 4);
        const uint32_t hi = flashRead(address + 4, 4);
        for (int i = 0; i < 4; ++i) {
            data[i] = static_cast<uint8_t>(lo >> (8 * i));
            data[4 + i] = static_cast<uint8_t>(hi >> (8 * i));
        }
    } else if (config_.diagnostics >= 2) {
        report(kWarning, ": ignoring read of >64 bits");
    }
    return pv::Tx_Result::OK;
}

pv::Tx_Result IntelStrataFlashJ3::write(pv::WriteTransaction tx)
{
    const uint64_t width = tx.getAccessByteWidth();
    const uint64_t address = tx.getAddress();
    if (width == 0 || address % width != 0) {
        if (config_.diagnostics >= 1)
            report(kError, ": unaligned write - aborting");
        return pv::Tx_Result::ABORT;
    }
    // Refused before flashWrite() is reached, so no command takes effect and the flash behaves as
    // ROM.
    if (config_.trapwrite) {
        if (config_.diagnostics >= 1)
            report(kError, ": write to flash-memory-used-as-ROM trapped");
        return pv::Tx_Result::ABORT;
    }
    const uint8_t* data = tx.getData();
    // Assembles a little-endian value from the given byte on: 0x34, 0x12 become 0x1234.
    auto word = [data](unsigned first, unsigned bytes) {
        uint32_t v = 0;
        for (unsigned i = 0; i < bytes; ++i)
            v |= uint32_t(data[first + i]) << (8 * i);
        return v;
    };
    if (width <= 4) {
        flashWrite(address, static_cast<uint32_t>(width), word(0, static_cast<unsigned>(width)));
    } else if (width == 8) {
        // The halves are separate cycles, lower address first. The first may change edit_state and
        // so decide how the second is understood.
        flashWrite(address, 4, word(0, 4));
        flashWrite(address + 4, 4, word(4, 4));
    } else if (config_.diagnostics >= 2) {
        report(kWarning, ": ignoring write of >64 bits");
    }
    return pv::Tx_Result::OK;
}

// Shares the bus path, so a debug read returns status or query data while the chip is in such a
// mode, and an array read can hand the block back to memory mode.
pv::Tx_Result IntelStrataFlashJ3::debugRead(pv::ReadTransaction tx) { return read(tx); }

// Changes the stored bytes directly: no command is interpreted, edit_state stays as it is, and
// neither locks nor trapwrite nor the rule that programming only clears bits applies.
pv::Tx_Result IntelStrataFlashJ3::debugWrite(pv::WriteTransaction tx)
{
    const uint64_t width = tx.getAccessByteWidth();
    if (width != 1 && width != 2 && width != 4 && width != 8)
        return pv::Tx_Result::ABORT;
    uint64_t end = 0;
    uint8_t* p = slaveControl_.getWriteStorage(tx.getAddress(), &end);
    // The access must fit in one contiguous region, since the pointer is good only up to end.
    if (p == nullptr || tx.getAddress() + width > end)
        return pv::Tx_Result::ABORT;
    std::copy(tx.getData(), tx.getData() + width, p);
    return pv::Tx_Result::OK;
}

uint32_t IntelStrataFlashJ3::loadFlashFile(flash_loader::FlashLoader* source)
{
    if (source == nullptr)
        return 0;
    // Filling goes through storage pointers, past locks and command state. The result is cut to 32
    // bits, so a full 4 GiB load returns 0.
    return static_cast<uint32_t>(flash_loader::loadStorage(
        *source, config_.size, [this](uint64_t a, uint64_t* end) { return slaveControl_.getWriteStorage(a, end); }));
}

uint32_t IntelStrataFlashJ3::saveFlashFile(flash_loader::FlashLoader* sink)
{
    if (sink == nullptr)
        return 0;
    // Reading storage directly keeps status or query data out of the saved image, whatever mode
    // the chip was left in.
    return static_cast<uint32_t>(flash_loader::saveStorage(
        *sink, config_.size, [this](uint64_t a, uint64_t* end) { return slaveControl_.getReadStorage(a, end); }));
}

// ---------------------------------------------------------------- storage

uint32_t IntelStrataFlashJ3::loadWord(uint64_t address, uint32_t width)
{
    uint32_t v = 0;
    uint64_t at = 0, end = 0;
    const uint8_t* p = nullptr;
    for (uint32_t i = 0; i < width; ++i) {
        // A pointer holds only up to its region's end, so a new one is fetched when the access
        // crosses it. With a region ending at 0x1002, a four-byte read at 0x1000 takes two bytes
        // from each region.
        if (p == nullptr || address + i >= end) {
            at = address + i;
            p = slaveControl_.getReadStorage(at, &end);
        }
        v |= uint32_t(p[address + i - at]) << (8 * i);
    }
    return v;
}

void IntelStrataFlashJ3::storeWord(uint64_t address, uint32_t width, uint32_t value)
{
    // Stores raw bytes. Locks and the bit-clearing rule have been dealt with by
    // programIfUnlocked() and programData() before this point.
    uint64_t at = 0, end = 0;
    uint8_t* p = nullptr;
    for (uint32_t i = 0; i < width; ++i) {
        if (p == nullptr || address + i >= end) {
            at = address + i;
            p = slaveControl_.getWriteStorage(at, &end);
        }
        p[address + i - at] = static_cast<uint8_t>(value >> (8 * i));
    }
}

void IntelStrataFlashJ3::readStorage(uint64_t offset, uint64_t count, uint64_t* bytes)
{
    // Each element of bytes carries one byte, and the walk wraps at the end: with a size of
    // 0x40000, two bytes from offset 0x3FFFF are the last byte and then byte 0. If storage runs
    // out, the remaining elements are left untouched.
    uint64_t position = offset % config_.size;
    while (count != 0) {
        uint64_t end = 0;
        const uint8_t* p = slaveControl_.getReadStorage(position, &end);
        const uint64_t n = p != nullptr && end > position ? std::min(count, end - position) : 0;
        if (n == 0)
            return;
        for (uint64_t i = 0; i < n; ++i)
            *bytes++ = p[i];
        count -= n;
        position = (position + n) % config_.size;
    }
}

void IntelStrataFlashJ3::writeStorage(uint64_t offset, uint64_t count, const uint64_t* bytes)
{
    // Wraps as readStorage() does and keeps only the low eight bits of each element. Locks and
    // command state are not consulted.
    uint64_t position = offset % config_.size;
    while (count != 0) {
        uint64_t end = 0;
        uint8_t* p = slaveControl_.getWriteStorage(position, &end);
        const uint64_t n = p != nullptr && end > position ? std::min(count, end - position) : 0;
        if (n == 0)
            return;
        for (uint64_t i = 0; i < n; ++i)
            p[i] = static_cast<uint8_t>(*bytes++);
        count -= n;
        position = (position + n) % config_.size;
    }
}

// ---------------------------------------------------------------- commands

void IntelStrataFlashJ3::flashWrite(uint64_t address, uint32_t width, uint32_t data)
{
    if (config_.diagnostics >= 4)
        report(kDebug, ": WRITE: (0x" + hex(data) + ") to address = 0x" + hex(address) +
                           " with edit_state= " + editStateName(edit_state) + " (0x" + hex(edit_state) + ")");
    const uint32_t block = static_cast<uint32_t>(address >> block_shift);
    // Only the low byte selects the state, so a command sent to both halves of the word, such as
    // 0x00400040, acts as 0x40.
    const uint8_t state = static_cast<uint8_t>(edit_state);

    // The cycle after 0x60 is taken as a lock code whatever its value or block, so this test must
    // come before the command decoding below.
    if (state == 0x60) {
        lockCommand(address, block, static_cast<uint8_t>(data));
        return;
    }
    // Program data must hit the block that received the command; a write to any other block falls
    // through and is read as a new command.
    if (block == device_read_block && (state == 0x10 || state == 0x40)) {
        if (!programIfUnlocked(block, address, width, data))
            status_register |= kLockErrorStatus;
        if (config_.diagnostics >= 3)
            report(kInfo, ": single width-" + std::to_string(width) + " write of " + hex(data) + " to " +
                              hex(address) + "done; setting edit_state to NOR_FLASH_PROGRAM_VERIFY");
        // Ends the program operation, so the next write is a command again and reads of this block
        // return status.
        setEditState(kProgramVerifyState);
        return;
    }
    // The phases are 0 for the count, 1 for the first data write and 2 for the rest. The block is
    // checked only for the count; after that the window test decides.
    if (state == 0xE8 && (buffer_phase != 0 || block == device_read_block)) {
        if (buffer_phase == 0) {
            // The low byte holds the count less one, in four-byte units: 0x000F000F gives (15 + 1)
            // * 4 = 64 bytes.
            buffer_remaining = ((data & 0xFF) + 1) * 4;
            buffer_phase = 1;
            return;
        }
        if (buffer_phase == 1) {
            // The first data address fixes the window. With a start of 0x1000, writes must lie
            // within 0x1000 to 0x107F, and one below the start counts as an overrun.
            buffer_start = static_cast<uint32_t>(address);
            buffer_phase = 2;
        }
        // The window is compared in 64 bits, so one starting in the last 128 bytes of a 4 GiB
        // flash does not wrap.
        if (buffer_start <= address && address + width <= uint64_t(buffer_start) + 128) {
            // A locked block refuses a buffered program as it refuses a single one, and the
            // status says so.
            if (!programIfUnlocked(block, address, width, data))
                status_register |= kLockErrorStatus;
            // A final write wider than the bytes left still ends the buffer.
            buffer_remaining = buffer_remaining > width ? buffer_remaining - width : 0;
            // The state stays 0xE8 until the count is used up: 64 bytes take sixteen 32-bit
            // writes.
            if (buffer_remaining != 0)
                return;
            if (config_.diagnostics >= 2)
                report(kWarning, ": block write done; setting edit_state to NOR_FLASH_PROGRAM_VERIFY");
        } else if (config_.diagnostics >= 1) {
            report(kError, ": block write overrun; setting edit_state to NOR_FLASH_PROGRAM_VERIFY");
        }
        // Reached by a finished buffer and by an overrun alike. Data has been programmed as it
        // arrived, so a confirming 0xD0 written now is merely a command that keeps reads on
        // status.
        setEditState(kProgramVerifyState);
        return;
    }

    // A command cycle.
    const uint8_t c = static_cast<uint8_t>(data);
    // The erase is carried out on this cycle, and only when the address is in the first four bytes
    // of the block. A following 0xD0 does no erasing of its own; it moves the state on to status
    // reads.
    if (c == 0x20 && (address & (kBlockBytes - 1)) < 4) {
        // A locked block keeps its data: the erase fails with the lock and erase error bits.
        if (blockState(block) == Unlocked) {
            // Widened before the shift, because the last block of a 4 GiB flash ends at
            // 0x100000000.
            const uint64_t base = uint64_t(block) << block_shift;
            eraseRange(base, base + kBlockBytes);
        } else {
            if (config_.diagnostics >= 1)
                report(kError, ": attempt to erase locked block at 0x" + hex(address));
            status_register |= kLockErrorStatus | kEraseErrorStatus;
        }
    } else if (c == 0x50) {
        // Error bits pile up over several operations and are dropped by this command or by a
        // reset.
        status_register = kReadyStatus;
    } else if (c == 0xE8) {
        // The phase is still 2 after an earlier buffer, so without this the coming count would be
        // taken as data.
        buffer_phase = 0;
    }
    if (config_.diagnostics >= 3)
        report(kInfo, ": generic write: setting edit_state to 0x" + hex(data) + " (" + editStateName(data));
    // An unknown code is reported but still becomes the state, and reads of the block then end in
    // flashRead()'s default case.
    if (commandName(c) == nullptr && config_.diagnostics >= 1)
        report(kError, ": write has set state machine to an unknown state " + hex(data));
    // From here on reads of this block must see the new state and not plain memory. This holds for
    // 0xFF too: the first array read comes through flashRead(), which then gives the block back to
    // memory.
    routeBlockReadsToDevice(block);
    setEditState(data);
}

uint32_t IntelStrataFlashJ3::flashRead(uint64_t address, uint32_t width)
{
    if (config_.diagnostics >= 4)
        report(kDebug, ": READ: address 0x" + hex(address) + " with edit_state=" + editStateName(edit_state) + " (0x" +
                           hex(edit_state) + ")");
    uint32_t value;
    switch (static_cast<uint8_t>(edit_state)) {
    case 0x70:
    case 0xD0:
    case 0xE8:
        // The status appears in both 16-bit halves: 0x80 reads as 0x00800080.
        value = status_register | (status_register << 16);
        break;
    case 0x90:
    case 0x98: {
        // In ID mode entry 2 is the lock state of the block being read, so it is refreshed on each
        // such read.
        if (static_cast<uint8_t>(edit_state) == 0x90)
            query_table[2] = static_cast<uint8_t>(blockState(static_cast<uint32_t>(address >> block_shift)));
        // The word index within the block: offset 0x9C gives entry 0x27. Query data therefore
        // repeats in every block, and words from 64 up read as 0.
        const uint16_t i = static_cast<uint16_t>((address >> 2) & ((kBlockBytes - 1) >> 2));
        value = i < 64 ? query_table[i] * 0x10001u : 0;
        break;
    }
    case 0xFF:
        // loadWord() fetches just width bytes, so this case returns without the masking below. The
        // first array read also ends the detour, and later reads of the block go straight to
        // memory.
        value = loadWord(address, width);
        if (device_read_active)
            routeBlockReadsToMemory();
        return value;
    default:
        if (config_.diagnostics >= 1)
            report(kError, ": in unknown read mode " + std::to_string(edit_state) + "(0x" + hex(edit_state) +
                               "): returning 0xdeaddead");
        value = 0xDEADDEADu;
        break;
    }
    const uint32_t result = width == 1 ? (value & 0xFF) : width == 2 ? (value & 0xFFFF) : value;
    if (config_.diagnostics >= 4)
        report(kDebug, ": data = 0x" + hex(result));
    return result;
}

bool IntelStrataFlashJ3::programIfUnlocked(uint32_t block, uint64_t address, uint32_t width, uint32_t data)
{
    // A refusal leaves the data as it was; the callers turn the false result into the lock error
    // bits.
    if (blockState(block) == Unlocked) {
        programData(address, width, data);
        return true;
    }
    if (config_.diagnostics >= 1)
        report(kError, ": attempt to write to locked block at " + hex(address));
    return false;
}

void IntelStrataFlashJ3::programData(uint64_t address, uint32_t width, uint32_t data)
{
    // Width 4 has its own case because shifting a 32-bit value by 32 is undefined. Width 2 gives
    // 0xFFFF.
    const uint32_t mask = width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
    const uint32_t old = loadWord(address, width);
    const uint32_t now = data & mask;
    if (config_.diagnostics >= 3 && (now & ~old) != 0)
        report(kInfo, ": flash write tries to set bits which are already clear: 'overwriting' 0x" + hex(old) +
                          " with 0x" + hex(now));
    // Programming can only clear bits: 0x3C written over 0xF0 leaves 0x30, and bits return to 1
    // through an erase. With unphysical_writes the result is 0x3C.
    storeWord(address, width, config_.unphysical_writes ? now : (old & now));
}

void IntelStrataFlashJ3::eraseRange(uint64_t start, uint64_t end)
{
    if (config_.diagnostics >= 3)
        report(kInfo, ": ERASE");
    uint64_t position = start;
    while (position < end) {
        uint64_t regionEnd = 0;
        uint8_t* p = slaveControl_.getWriteStorage(position, &regionEnd);
        // A region may reach past the block, so the fill stops at whichever end comes first.
        const uint64_t stop = std::min(end, regionEnd);
        if (p == nullptr || stop <= position)
            return;
        std::fill(p, p + (stop - position), 0xFF);
        position = stop;
    }
}

void IntelStrataFlashJ3::lockCommand(uint64_t address, uint32_t block, uint8_t code)
{
    const char* instruction = code == 0x01 ? "lock" : code == 0x2F ? "lockdown" : code == 0xD0 ? "unlock" : "unknown";
    const uint32_t a = static_cast<uint32_t>(address);
    if (config_.diagnostics >= 3)
        report(kInfo, std::string(": second cycle of lock command; instruction is ") + instruction + " (0x" +
                          hex(code) + ")");
    // Unlocked is also the fallback for an unknown code, but the next test catches such codes
    // before the value is used.
    const uint32_t next = code == 0x01 ? Locked : code == 0x2F ? LockedDown : Unlocked;
    if (code != 0x01 && code != 0x2F && code != 0xD0) {
        if (config_.diagnostics >= 1)
            report(kError, ": attempt to set unknown state 0x" + hex(code));
    } else if (blockState(block) == LockedDown) {
        if (config_.diagnostics >= 2)
            report(kWarning, ": attempt to change state of locked-down block at 0x" + hex(a));
        // The block stays locked down, and the guest learns of the refusal only through the status
        // register.
        status_register |= 0x10;
    } else if (config_.model_blocklock && block < block_state.size()) {
        block_state[block] = next;
        if (config_.diagnostics >= 3)
            report(kInfo, ": changing state of block at 0x" + hex(a) + " to " + blockStateName(next));
    }
    // The two-cycle sequence ends here for every outcome, a refused or unknown code included.
    setEditState(kReadStatusState);
}

void IntelStrataFlashJ3::setEditState(uint32_t value)
{
    edit_state = value;
    // Without the option the state is still recorded, but routing stays with the per-block access
    // modes alone.
    if (!config_.enable_read_status_logic)
        return;
    switch (static_cast<uint8_t>(value)) {
    case 0x10:
    case 0x20:
    case 0x40:
    case 0x50:
    case 0x60:
    case 0xE8:
    case 0xFF:
        reads_via_status_slave = false;
        break;
    case 0x70:
    case 0x90:
    case 0x98:
    case 0xD0:
        reads_via_status_slave = true;
        break;
    default:
        // An unknown code keeps the previous routing, so there is nothing to revoke.
        return;
    }
    // Revoked after the flag is set, so that the next access asks remap() again and gets the new
    // answer.
    group_.revokeAllDecisions();
}

void IntelStrataFlashJ3::routeBlockReadsToDevice(uint32_t block)
{
    if (device_read_active && device_read_block == block)
        return;
    // At most one block is in device mode at a time. The former one returns to plain memory reads,
    // so status can be polled only in the block that was last sent a command.
    if (device_read_active)
        routeBlockReadsToMemory();
    const uint64_t base = uint64_t(block) << block_shift;
    slaveControl_.setAccess(base, base + kBlockBytes, pv::ACCESSTYPE_READ, pv::ACCESSMODE_DEVICE);
    device_read_block = block;
    device_read_active = true;
}

void IntelStrataFlashJ3::routeBlockReadsToMemory()
{
    // device_read_block keeps its value, and only the active flag marks the routing as ended.
    const uint64_t base = uint64_t(device_read_block) << block_shift;
    slaveControl_.setAccess(base, base + kBlockBytes, pv::ACCESSTYPE_READ, pv::ACCESSMODE_MEMORY);
    device_read_active = false;
}

// ---------------------------------------------------------------- names and diagnostics

std::string IntelStrataFlashJ3::editStateName(uint32_t value)
{
    if (const char* name = commandName(static_cast<uint8_t>(value)))
        return name;
    char text[40];
    // The longest text, 18 characters and 8 digits with the terminator, takes 27 of the 40 bytes.
    std::snprintf(text, sizeof text, "Unknown command 0x%08x", value);
    return text;
}

const char* IntelStrataFlashJ3::blockStateName(uint32_t state)
{
    switch (state) {
    case Unlocked:
        return "unlocked";
    case Locked:
        return "locked";
    case LockedDown:
        return "locked down";
    default:
        return "invalid";
    }
}

std::string IntelStrataFlashJ3::prefix() const
{
    const std::string full = getFullName();
    // Puts the name below the top level after the full name: "top.flash" gives "top.flash: flash".
    // A name without a dot is followed by nothing.
    const size_t dot = full.find('.');
    return full + ": " + (dot == std::string::npos ? std::string() : full.substr(dot + 1));
}

void IntelStrataFlashJ3::report(int severity, const std::string& text) { message(prefix() + text, severity); }

bool IntelStrataFlashJ3::parameterValue(uint64_t id, uint64_t& value) const
{
    switch (id) {
    case 0:
        value = config_.size;
        return true;
    case 1:
        // Widened through a signed type, so a negative level keeps its sign in the 64-bit value.
        value = static_cast<uint64_t>(static_cast<int64_t>(config_.diagnostics));
        return true;
    case 2:
        value = config_.trapwrite;
        return true;
    case 3:
        value = config_.model_blocklock;
        return true;
    case 4:
        value = config_.unphysical_writes;
        return true;
    case 5:
        value = config_.enable_read_status_logic;
        return true;
    default:
        return false;
    }
}

int IntelStrataFlashJ3::setParameter(uint64_t id, uint64_t value)
{
    if (id == 1) {
        // Compared as unsigned, so a level above 4 and a negative one both become 4.
        config_.diagnostics = static_cast<uint32_t>(value) >= 5 ? 4 : static_cast<int32_t>(value);
        return 0;
    }
    return id <= 5 ? 1 : 2;
}

// ---------------------------------------------------------------- factory

void IntelStrataFlashJ3_Description::describe()
{
    setPeripheral("IntelStrataFlashJ3", "", "IntelStrataFlashJ3");
    // The last argument of each call is the number that parameterValue() and setParameter() switch
    // on, so renumbering here means changing both.
    addIntParameter("size", 0x40000, 0x100000000ll, 0x40000, false, "Memory Size", 0);
    addIntParameter("diagnostics", 0, 4, 0, true, "Diagnostic level", 1);
    addBoolParameter("trapwrite", false, false, "Generate abort on write", 2);
    addBoolParameter("model_blocklock", false, false,
                     "Model per-block locking and set all the blocks to locked state on reset", 3);
    addBoolParameter("unphysical_writes", true, false, "Writes to flash are overwrite not AND", 4);
    addBoolParameter("enable_read_status_logic", false, false,
                     "Enables logic to handle the status register reads as per the '3 Volt Intel StrataFlash Memory' "
                     "specification",
                     5);
}

// The child names are those the constructor uses to create its children and select their
// parameters; keep the two lists in step.
IntelStrataFlashJ3_Factory::IntelStrataFlashJ3_Factory()
    : PeripheralFactory({{"mbs", &pv::BusSlave_GetFactory},
                         {"rmbs", &pv::BusSlave_GetFactory},
                         {"map", &pv::PVBusMapper_GetFactory}})
{
}

} // namespace IntelStrataFlashJ3_NS

mn::ComponentFactory* IntelStrataFlashJ3_GetFactory() { return new IntelStrataFlashJ3_NS::IntelStrataFlashJ3_Factory(); }
