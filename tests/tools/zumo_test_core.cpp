#include "tests/tools/zumo_test_core.h"

#include <cstdio>
#include <cstring>
#include <algorithm>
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

namespace {

const char* const kStageNames[ZumoTestCore::kMaxStages] = {"IF",   "ID",   "RR",  "EX1", "EX2", "EX3",
                                                           "MEM1", "MEM2", "WB",  "RET", "CMT", "DONE"};
const char* const kStageFieldNames[4] = {"PC", "opcode", "result", "valid"};

} // namespace

const char* ZumoTestCore::StageName(int stage)
{
    return stage >= 0 && stage < kMaxStages ? kStageNames[stage] : "";
}

const char* const kStateHeader = "zumo test core state 1";

// The adapter with what the plain one does not offer: pipeline stages, profiling, saved states.
class ZumoTestCore::Adapter : public mn::ZumoBase
{
public:
    Adapter(ZumoTestCore* core, const char* name, mn::SimulationEngine* engine) : ZumoBase(name, engine), core_(core) {}
    ZumoReturn_t ZumoXfaceGetFeatures(ZumoTargetFeatures_t* f) override
    {
        const ZumoReturn_t s = ZumoBase::ZumoXfaceGetFeatures(f);
        if (s == ZUMO_STATUS_OK && f) {
            f->nrPipeStages = static_cast<uint32_t>(core_->options.stages);
            f->fProfilingAvailable = core_->options.profilingDirectory.empty() ? 0 : 1;
        }
        return s;
    }
    ZumoReturn_t ZumoExecGetPipeStages(uint32_t start, uint32_t desired, uint32_t* actual,
                                       ZumoPipeStage_t* out) override
    {
        if (!actual || !out)
            return ZUMO_STATUS_IllegalArgument;
        uint32_t n = 0;
        for (uint32_t k = start; n < desired && k < static_cast<uint32_t>(core_->options.stages); ++k, ++n) {
            ZumoPipeStage_t& r = out[n];
            std::memset(&r, 0, sizeof r);
            r.id = 50 + k;
            rezoza::copyZumoText(r.name, sizeof r.name, kStageNames[k]);
            r.reserved = StageRegister(static_cast<int>(k), 0);
            r.contentInfoRegisterId = StageRegister(static_cast<int>(k), 3);
        }
        *actual = n;
        return ZUMO_STATUS_OK;
    }
    // Every stage but the last has the fields PC, opcode (its group) and result (its latch).
    ZumoReturn_t ZumoExecGetPipeStageFields(uint32_t start, uint32_t desired, uint32_t* actual,
                                            ZumoPipeStageField_t* out) override
    {
        if (!actual || !out)
            return ZUMO_STATUS_IllegalArgument;
        const uint32_t total = core_->options.stages > 1 ? 3 * static_cast<uint32_t>(core_->options.stages - 1) : 0;
        uint32_t n = 0;
        for (uint32_t i = start; n < desired && i < total; ++i, ++n)
            out[n] = ZumoPipeStageField_t{50 + i / 3, StageRegister(static_cast<int>(i / 3), static_cast<int>(i % 3))};
        *actual = n;
        return ZUMO_STATUS_OK;
    }
    ZumoReturn_t ZumoXfaceBypassImpl(uint32_t length, const char* command, uint32_t max, char* response) override
    {
        const std::string dir = core_->options.profilingDirectory;
        const std::string c = command ? std::string(command, strnlen(command, length)) : std::string();
        if (!dir.empty() && response && max > 0) {
            auto answer = [&](const std::string& text) {
                if (text.size() + 1 > max)
                    return ZUMO_STATUS_BufferSize;
                std::memcpy(response, text.c_str(), text.size() + 1);
                return ZUMO_STATUS_OK;
            };
            if (c == "GetFeatures")
                return answer(":SUPPORTS_RESOURCE_PROFILING::SUPPORTS_INSTRUCTION_PROFILING:"
                              ":SUPPORTS_APPLICATION_PROFILING:");
            if (c == "GetProfilingResultsDirectory")
                return answer(dir);
        }
        if (!dir.empty() && c == "UpdateProfilingFiles")
            return core_->writeProfilingFiles() ? ZUMO_STATUS_OK : ZUMO_STATUS_GeneralError;
        if (core_->options.savesState) {
            auto answer = [&](const std::string& text, ZumoReturn_t status) {
                if (response && max > 0) {
                    const size_t n = std::min<size_t>(text.size(), max - 1);
                    std::memcpy(response, text.data(), n);
                    response[n] = '\0';
                }
                return status;
            };
            if (c == "SupportsSaveRestore")
                return answer("1", ZUMO_STATUS_OK);
            if (c.rfind("SaveState:", 0) == 0 && core_->options.refusesSave)
                return answer("this core's state cannot be saved", ZUMO_STATUS_GeneralError);
            if (c.rfind("SaveState:", 0) == 0) {
                std::ofstream out(c.substr(10), std::ios::trunc);
                out << kStateHeader << '\n' << core_->pc << ' ' << core_->instructions;
                for (uint64_t r : core_->regs)
                    out << ' ' << r;
                out << '\n';
                out.close();
                return out ? answer("", ZUMO_STATUS_OK) : answer("cannot write " + c.substr(10), ZUMO_STATUS_GeneralError);
            }
            if (c.rfind("RestoreState:", 0) == 0) {
                std::ifstream in(c.substr(13));
                std::string header;
                uint64_t pc = 0, instructions = 0, regs[4] = {};
                bool ok = std::getline(in, header) && header == kStateHeader && (in >> pc >> instructions);
                for (uint64_t& r : regs)
                    ok = ok && (in >> r);
                if (!ok)
                    return answer("not a saved state of this core: " + c.substr(13), ZUMO_STATUS_GeneralError);
                core_->pc = pc;
                core_->instructions = instructions;
                std::copy(regs, regs + 4, core_->regs);
                return answer("", ZUMO_STATUS_OK);
            }
        }
        return ZumoBase::ZumoXfaceBypassImpl(length, command, max, response);
    }
    // The extended features name the halt register.
    AccessFuncResult RegisterReadString(uint32_t registerId, std::string& text, bool sideEffects) override
    {
        if (core_->options.haltCore && registerId == core_->haltRegister() + 1) {
            text = ":HALT_CORE=" + std::to_string(core_->haltRegister()) + ":";
            return 0;
        }
        return ZumoBase::RegisterReadString(registerId, text, sideEffects);
    }
    ZumoReturn_t ZumoRegReadImpl(uint32_t count, ZumoReg_t* regs, uint32_t* read, int8_t sideEffects) override
    {
        core_->updatePipeline();
        return ZumoBase::ZumoRegReadImpl(count, regs, read, sideEffects);
    }

private:
    ZumoTestCore* core_;
};

ZumoTestCore::ZumoTestCore(const std::string& instanceName, mn::SimulationEngine* engine)
    : ZumoTestCore(instanceName, engine, Options())
{
}

ZumoTestCore::ZumoTestCore(const std::string& instanceName, mn::SimulationEngine* engine, const Options& o)
    : ram(kRamSize, 0), options([&o] {
          Options clamped = o;
          clamped.stages = std::max(0, std::min(o.stages, kMaxStages));
          return clamped;
      }())
{
    adapter_.reset(new Adapter(this, instanceName.c_str(), engine));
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
    const int stageCount = options.stages;
    for (int k = 0; k < stageCount; ++k)
        for (int f = 0; f < 4; ++f) {
            // The latch holds the result; the others are the stage's own group.
            static std::string groupNames[kMaxStages][2];
            groupNames[k][0] = kStageNames[k];
            groupNames[k][1] = std::string("LATCH_") + kStageNames[k];
            mn::RegisterTableEntry e;
            e.name = kStageFieldNames[f];
            e.groups = groupNames[k][f == 2 ? 1 : 0].c_str();
            e.registerId = StageRegister(k, f);
            e.bitsWide = f == 1 ? 32 : 64;
            e.display = ZUMO_REGTYPE_HEX;
            e.description = "pipeline stage field";
            e.attribute = f == 0 ? ZUMO_REG_READ_WRITE : ZUMO_REG_READ_ONLY;
            e.isPipeStageField = 1;
            e.groupIsPseudo = 1;
            mn::RegisterAccessFunctions fn;
            uint64_t* fields[4] = {&stages[k].pc, &stages[k].opcode, &stages[k].result, &stages[k].valid};
            fn.storage = fields[f];
            a.AddRegister(e, fn);
        }
    if (options.haltCore) {
        mn::RegisterTableEntry e;
        e.name = "HALT_CORE";
        e.groups = "Control";
        e.registerId = haltRegister();
        e.bitsWide = 32;
        e.display = ZUMO_REGTYPE_HEX;
        e.description = "1 stops the core";
        mn::RegisterAccessFunctions fn;
        fn.storage = &halted;
        a.AddRegister(e, fn);
        mn::RegisterTableEntry features;
        features.name = "ExtendedTargetFeatures";
        features.groups = "Control";
        features.registerId = haltRegister() + 1;
        features.bitsWide = 256;
        features.display = ZUMO_REGTYPE_STRING;
        features.description = "what the core offers beyond its features record";
        features.attribute = ZUMO_REG_READ_ONLY;
        a.AddRegister(features, mn::RegisterAccessFunctions());
    }
    updatePipeline();
    a.features().nPCRegNum = kPcRegister;
    a.features().handledBreakpoints = ZUMO_TARGET_FEATURE_BPT_PROGRAM;
    a.features().nrBreakpointsAvailable = 16;
    a.features().targetName = "TestCore";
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
    updatePipeline();
    return true;
}

void ZumoTestCore::updatePipeline()
{
    for (int k = 0; k < std::min(options.stages, kMaxStages); ++k) {
        StageState& s = stages[k];
        const uint64_t behind = 4 * static_cast<uint64_t>(k);
        s.valid = pc >= behind ? 3 : 0;
        s.pc = pc >= behind ? pc - behind : 0;
        s.opcode = word(s.pc);
        s.result = regs[0] + static_cast<uint64_t>(k);
    }
}

bool ZumoTestCore::writeProfilingFiles() const
{
    std::ofstream out(options.profilingDirectory + "/main.html", std::ios::trunc);
    out << "<html><head><title>Profiling results</title></head><body>\n<h1>Profiling results</h1>\n"
        << "<p>Instructions executed: " << instructions << "</p>\n</body></html>\n";
    return static_cast<bool>(out);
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
    if (halted == 1)
        return Step::next; // the core is stopped: it keeps its pc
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
    updatePipeline();
    return Step::next;
}

} // namespace kt_test
