#include "tests/tools/zumo_test_core.h"

#include <cstdio>
#include <cstring>
#include <fstream>

#include "framework/component/component_factory.h"

namespace kt_test {

using namespace rezoza;

namespace {

AccessFuncResult readRam(void* self, uint32_t, uint32_t, uint64_t offset, uint32_t count, void* buffer, bool,
                         mn::MemoryAccessRequest* request)
{
    auto* core = static_cast<ZumoTestCore*>(self);
    if (request->mauCount > 1) {
        std::memcpy(buffer, core->ram.data() + offset, request->mauCount);
        request->mausDone = request->mauCount;
        return 0;
    }
    uint64_t* values = static_cast<uint64_t*>(buffer);
    for (uint32_t i = 0; i < count; ++i)
        values[i] = core->ram.at(offset + i);
    return 0;
}

AccessFuncResult writeRam(void* self, uint32_t, uint32_t, uint64_t offset, uint32_t count, void* buffer, bool,
                          mn::MemoryAccessRequest* request)
{
    auto* core = static_cast<ZumoTestCore*>(self);
    if (request->mauCount > 1) {
        std::memcpy(core->ram.data() + offset, buffer, request->mauCount);
        request->mausDone = request->mauCount;
        return 0;
    }
    const uint64_t* values = static_cast<const uint64_t*>(buffer);
    for (uint32_t i = 0; i < count; ++i)
        core->ram.at(offset + i) = static_cast<uint8_t>(values[i]);
    return 0;
}

const ZumoParameterInfo_t kParameters[2] = {
    {0, "speed", ZUMO_PARAM_INT, "instructions per tick", 0, 1, 100, 1, ""},
    {1, "label", ZUMO_PARAM_STRING, "a name to show", 0, 0, 0, 0, "core"},
};

} // namespace

// Names each RAM word as "op" followed by its value; two modes.
class ZumoTestCore::Disassembler : public ZumoDisassembler
{
public:
    explicit Disassembler(ZumoTestCore* core) : core_(core) {}
    CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override
    {
        if (!ifName || minRev != 0 || std::strcmp(ifName, ZumoDisassembler::IFNAME()) != 0)
            return nullptr;
        if (actualRev)
            *actualRev = 0;
        return this;
    }
    uint32_t GetType() override { return 1; }
    uint32_t GetModeCount() override { return 2; }
    void GetModeNames(ZumoDisassemblerCB* cb) override
    {
        cb->ReceiveModeName(0, "words");
        cb->ReceiveModeName(1, "bytes");
    }
    uint32_t GetCurrentMode() override { return 0; }
    uint32_t GetSourceReferenceForAddress(ZumoDisassemblerCB* cb, ZumoLocation_t address) override
    {
        cb->ReceiveSourceReference(address, "program.s", static_cast<uint32_t>(address.addr / 4 + 1));
        return ZUMO_DISASSEMBLER_STATUS_OK;
    }
    uint32_t GetAddressForSourceReference(const char* file, uint32_t line, ZumoLocation_t* address) override
    {
        if (!file || std::strcmp(file, "program.s") != 0 || line == 0)
            return ZUMO_DISASSEMBLER_STATUS_ILLEGAL_ADDRESS;
        address->spaceId = kRamSpace;
        address->addr = uint64_t(line - 1) * 4;
        return ZUMO_DISASSEMBLER_STATUS_OK;
    }
    uint32_t GetDisassembly(ZumoDisassemblerCB* cb, ZumoLocation_t address, ZumoLocation_t* next, uint32_t,
                            uint32_t desired) override
    {
        ++core_->disassemblyCalls;
        for (uint32_t i = 0; i < desired && address.addr <= kRamSize - 4; ++i, address.addr += 4) {
            char opcodes[16], text[32];
            const uint32_t w = core_->word(address.addr);
            std::snprintf(opcodes, sizeof opcodes, "%08x", w);
            std::snprintf(text, sizeof text, "op%u %u", w & 0xFF, w >> 8);
            cb->ReceiveDisassembly(address, opcodes, text);
        }
        if (next)
            *next = address;
        return ZUMO_DISASSEMBLER_STATUS_OK;
    }
    uint32_t GetInstructionType(ZumoLocation_t address, uint32_t* type) override
    {
        *type = (core_->word(address.addr) & 0xFF) == 0x05 ? 1 : 0;
        return ZUMO_DISASSEMBLER_STATUS_OK;
    }

private:
    ZumoTestCore* core_;
};

ZumoTestCore::ZumoTestCore(const std::string& instanceName, mn::SimulationEngine* engine)
    : ram(kRamSize, 0)
{
    adapter_.reset(new mn::ZumoBase(instanceName.c_str(), engine));
    disassembler_.reset(new Disassembler(this));
    mn::ZumoBase& a = *adapter_;
    const char* names[5] = {"R0", "R1", "R2", "R3", "PC"};
    for (uint32_t i = 0; i < 5; ++i) {
        mn::RegisterTableEntry e;
        e.name = names[i];
        e.groups = "Core";
        e.registerId = i;
        e.bitsWide = 64;
        e.display = i == kPcRegister ? ZUMO_REGTYPE_PC : ZUMO_REGTYPE_HEX;
        e.description = i == kPcRegister ? "program counter" : "general register";
        mn::RegisterAccessFunctions f;
        f.storage = i == kPcRegister ? &pc : &regs[i];
        a.AddRegister(e, f);
    }
    a.features().nPCRegNum = kPcRegister;
    a.features().handledBreakpoints = ZUMO_TARGET_FEATURE_BPT_PROGRAM;
    a.features().nrBreakpointsAvailable = 16;
    rezoza::copyZumoText(a.features().targetName, sizeof a.features().targetName, "TestCore");
    a.AddMemorySpace("ram", "test RAM", kRamSpace, 8, kRamSize - 1, 1, 1, 0, 0, 0);
    const uint32_t sizes[32] = {1, 2, 4, 8};
    mn::MemoryBlockEntry* block =
        a.AddMemoryBlock(kRamSpace, "ram", "the RAM", 0xFFFF, 0, kRamSize, 1, ZUMO_MEM_ReadWrite, sizes, nullptr, 1, 0);
    block->readMaus = {this, readRam};
    block->writeMaus = {this, writeRam};

    userPort_.ZumoGetDisassembler.bindFunction(this, [](void* self) -> ZumoDisassembler* {
        return static_cast<ZumoTestCore*>(self)->disassembler_.get();
    });
    userPort_.ZumoGetInstructionCount.bindFunction(this, [](void* self, uint64_t& count) -> ZumoReturn_t {
        count = static_cast<ZumoTestCore*>(self)->instructions;
        return ZUMO_STATUS_OK;
    });
    a.userImplementationPort().connect(&userPort_);
    zumoPort_.LoadApplicationFile.bindFunction(this, [](void* self, const std::string& file) {
        std::string error;
        if (!static_cast<ZumoTestCore*>(self)->loadRam(file, &error))
            std::fprintf(stderr, "test core: %s\n", error.c_str());
    });
    a.parameterPort().connect(&zumoPort_);
    mn::FactoryEntry entry;
    entry.parameterCount = 2;
    entry.parameterInfos = kParameters;
    a.setTargetInfo(entry, mn::Params());
}

ZumoTestCore::~ZumoTestCore() = default;

bool ZumoTestCore::loadRam(const std::string& file, std::string* error)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        *error = "cannot open '" + file + "'";
        return false;
    }
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() > ram.size()) {
        *error = "'" + file + "' is larger than the RAM";
        return false;
    }
    std::fill(ram.begin(), ram.end(), 0);
    std::memcpy(ram.data(), bytes.data(), bytes.size());
    return true;
}

uint32_t ZumoTestCore::word(uint64_t address) const
{
    if (ram.size() < 4 || address > ram.size() - 4)
        return 0x02; // beyond the RAM the core halts
    return uint32_t(ram[address]) | uint32_t(ram[address + 1]) << 8 | uint32_t(ram[address + 2]) << 16
           | uint32_t(ram[address + 3]) << 24;
}

ZumoTestCore::Step ZumoTestCore::step(bool checkBreakpoints)
{
    ZumoBptDescription_t bpts[16];
    uint32_t n = 0;
    if (checkBreakpoints && adapter_->ZumoBptGetList(0, 16, &n, bpts) == ZUMO_STATUS_OK)
        for (uint32_t i = 0; i < n; ++i)
            if (bpts[i].bptInfo.type == ZUMO_BPT_PROGRAM && bpts[i].bptInfo.enabled
                && bpts[i].bptInfo.address.location.addr == pc) {
                adapter_->signalBreakpointHit(bpts[i].bptNumber);
                return Step::breakpoint;
            }
    const uint32_t w = word(pc);
    ++instructions;
    pc += 4;
    switch (w & 0xFF) {
    case 0x01: {
        const char c = static_cast<char>(w >> 8);
        uint32_t actual = 0;
        if (adapter_->getCallbackObj().anyEnabled(ZUMO_CB_AppliOutput))
            adapter_->getCallbackObj().appliOutput(1, 1, &actual, &c);
        else
            output += c;
        break;
    }
    case 0x02:
        pc -= 4;
        return Step::halted;
    case 0x03: {
        char c = 0;
        uint32_t actual = 0;
        if (adapter_->getCallbackObj().anyEnabled(ZUMO_CB_AppliInput))
            adapter_->getCallbackObj().appliInput(0, 1, &actual, &c);
        regs[0] = actual ? static_cast<uint8_t>(c) : 0;
        break;
    }
    case 0x04:
        regs[0] += w >> 8;
        break;
    case 0x05:
        pc = w >> 8;
        break;
    default:
        break;
    }
    return Step::next;
}

} // namespace kt_test
