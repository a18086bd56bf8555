#include "outside/hobframework/zumo_server_calls.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace hob {

using namespace rezoza;
using W = ZumoWire;

namespace {

// What one answer may hold; larger requests are cut to it (lists) or refused (blocks).
constexpr uint64_t kMaxAnswerBytes = 16u << 20;
constexpr uint32_t kMaxErrorText = 65536;

template <class T> uint32_t clampCount(uint32_t desired)
{
    return static_cast<uint32_t>(std::min<uint64_t>(desired, kMaxAnswerBytes / sizeof(T)));
}

// Arguments of one call: every read stays in the frame, and the call is made only when they
// were read whole and nothing follows them.
struct Args
{
    ZumoWire& codec;
    WireIn& in;
    uint32_t u32()
    {
        uint32_t v = 0;
        W::ReadU32(in, v);
        return v;
    }
    uint8_t u8()
    {
        uint8_t v = 0;
        W::ReadU8(in, v);
        return v;
    }
    uint64_t addr()
    {
        uint64_t v = 0;
        codec.ReadAddressValue(in, v);
        return v;
    }
    std::string text()
    {
        std::string s;
        W::ReadCountedString(in, s);
        return s;
    }
    bool complete() const { return in.ok() && in.remaining() == 0; }
};

// The status that ends every answer.
void status(WireOut& out, ZumoReturn_t s)
{
    W::WriteU32(out, s);
}

ZumoReturn_t orNoTarget(Zumo* target, bool complete)
{
    if (!complete)
        return ZUMO_STATUS_IllegalArgument;
    return target ? ZUMO_STATUS_OK : ZUMO_STATUS_TargetNotResponding;
}

// A list call ([start][desired] → [n][n records][status]); fetch fills the records.
template <class T, class Fetch, class Write>
void listCall(Args& a, Zumo* target, WireOut& out, Fetch&& fetch, Write&& write)
{
    const uint32_t start = a.u32();
    const uint32_t desired = clampCount<T>(a.u32());
    ZumoReturn_t s = orNoTarget(target, a.complete());
    std::vector<T> records;
    uint32_t n = 0;
    if (s == ZUMO_STATUS_OK) {
        records.resize(desired);
        s = fetch(start, desired, &n, records.data());
        n = std::min(n, desired);
    }
    W::WriteU32(out, n);
    for (uint32_t i = 0; i < n; ++i)
        write(out, records[i]);
    status(out, s);
}

// Collects what a disassembler reports during one call.
class DisassemblyCollector : public ZumoDisassemblerCB
{
public:
    explicit DisassemblyCollector(uint32_t limit) : limit_(limit) {}
    CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override
    {
        if (!ifName || minRev != 0 || std::strcmp(ifName, "rezoza.ZumoDisassemblerCB2") != 0)
            return nullptr;
        if (actualRev)
            *actualRev = 0;
        return this;
    }
    void ReceiveModeName(uint32_t mode, const char* name) override
    {
        if (modes.size() < limit_)
            modes.emplace_back(mode, name ? name : "");
    }
    void ReceiveSourceReference(ZumoLocation_t address, const char* file, uint32_t line) override
    {
        sourceSeen = true;
        sourceAddress = address;
        sourceFile = file ? file : "";
        sourceLine = line;
    }
    void ReceiveDisassembly(ZumoLocation_t address, const char* opcodes, const char* text) override
    {
        if (instructions.size() < limit_)
            instructions.push_back({address, opcodes ? opcodes : "", text ? text : ""});
    }

    struct Instruction
    {
        ZumoLocation_t address;
        std::string opcodes, text;
    };
    std::vector<std::pair<uint32_t, std::string>> modes;
    std::vector<Instruction> instructions;
    bool sourceSeen = false;
    ZumoLocation_t sourceAddress{};
    std::string sourceFile;
    uint32_t sourceLine = 0;

private:
    uint32_t limit_;
};

void serveDisassembler(ZumoWire& codec, uint32_t type, Args& a, Zumo* target, WireOut& out)
{
    switch (type) {
    case ZUMODISASM_GetType:
    case ZUMODISASM_GetModeCount:
    case ZUMODISASM_GetCurrentMode: {
        ZumoDisassembler* d = target && a.complete() ? target->ZumoGetDisassembler() : nullptr;
        uint32_t v = type == ZUMODISASM_GetType ? 0 : 0xFFFFFFFFu;
        if (d)
            v = type == ZUMODISASM_GetType ? d->GetType()
                                           : (type == ZUMODISASM_GetModeCount ? d->GetModeCount() : d->GetCurrentMode());
        W::WriteU32(out, v);
        return;
    }
    case ZUMODISASM_GetModeNames: {
        ZumoDisassembler* d = target && a.complete() ? target->ZumoGetDisassembler() : nullptr;
        DisassemblyCollector c(4096);
        if (d)
            d->GetModeNames(&c);
        W::WriteU32(out, static_cast<uint32_t>(c.modes.size()));
        for (auto& m : c.modes) {
            W::WriteU32(out, m.first);
            W::WriteCountedString(out, m.second);
        }
        return;
    }
    case ZUMODISASM_GetSourceReferenceForAddress: {
        ZumoLocation_t at{};
        codec.ReadLocation(a.in, at);
        ZumoDisassembler* d = target && a.complete() ? target->ZumoGetDisassembler() : nullptr;
        DisassemblyCollector c(1);
        uint32_t s = ZUMO_DISASSEMBLER_STATUS_ERROR;
        if (d)
            s = d->GetSourceReferenceForAddress(&c, at);
        codec.WriteLocation(out, c.sourceSeen ? c.sourceAddress : at);
        W::WriteCountedString(out, c.sourceFile);
        W::WriteU32(out, c.sourceLine);
        W::WriteU32(out, s);
        return;
    }
    case ZUMODISASM_GetAddressForSourceReference: {
        const std::string file = a.text();
        const uint32_t line = a.u32();
        ZumoDisassembler* d = target && a.complete() ? target->ZumoGetDisassembler() : nullptr;
        ZumoLocation_t at{};
        uint32_t s = ZUMO_DISASSEMBLER_STATUS_ERROR;
        if (d)
            s = d->GetAddressForSourceReference(file.c_str(), line, &at);
        codec.WriteLocation(out, at);
        W::WriteU32(out, s);
        return;
    }
    case ZUMODISASM_GetDisassembly: {
        ZumoLocation_t at{};
        codec.ReadLocation(a.in, at);
        const uint32_t mode = a.u32();
        const uint32_t desired = std::min<uint32_t>(a.u32(), 65536);
        ZumoDisassembler* d = target && a.complete() ? target->ZumoGetDisassembler() : nullptr;
        DisassemblyCollector c(desired);
        ZumoLocation_t next = at;
        uint32_t s = ZUMO_DISASSEMBLER_STATUS_ERROR;
        if (d)
            s = d->GetDisassembly(&c, at, &next, mode, desired);
        W::WriteU32(out, static_cast<uint32_t>(c.instructions.size()));
        for (auto& i : c.instructions) {
            codec.WriteLocation(out, i.address);
            W::WriteCountedString(out, i.opcodes);
            W::WriteCountedString(out, i.text);
        }
        codec.WriteLocation(out, next);
        W::WriteU32(out, s);
        return;
    }
    case ZUMODISASM_GetInstructionType: {
        ZumoLocation_t at{};
        codec.ReadLocation(a.in, at);
        ZumoDisassembler* d = target && a.complete() ? target->ZumoGetDisassembler() : nullptr;
        uint32_t kind = 0, s = ZUMO_DISASSEMBLER_STATUS_ERROR;
        if (d)
            s = d->GetInstructionType(at, &kind);
        W::WriteU32(out, kind);
        W::WriteU32(out, s);
        return;
    }
    }
}

// The profiling calls: this system has no profiling; each is answered "not supported" with
// empty results in its layout.
void serveProfiling(uint32_t type, WireOut& out)
{
    switch (type) {
    case QODI_PROFILE_GETEXECUTION:
    case QODI_PROFILE_GETMEMORY:
        W::WriteU32(out, 0);
        W::WriteU32(out, 0);
        break;
    case QODI_PROFILE_SETUP:
    case QODI_PROFILE_CONTROL:
    case QODI_PROFILE_TRACECONTROL:
        break;
    default: // a count or a result word
        W::WriteU32(out, 0);
        break;
    }
    status(out, ZUMO_STATUS_CmdNotSupported);
}

} // namespace

uint32_t announced_version(const uint8_t* args, size_t size)
{
    WireIn in(args, size);
    uint32_t length = 0;
    if (!W::ReadU32(in, length) || length < 14 || length > in.remaining())
        return 0;
    const char* text = reinterpret_cast<const char*>(in.take(length));
    if (std::strncmp(text, "QODI_VERSION ", 13) != 0)
        return 0;
    const std::string rest(text + 13, strnlen(text + 13, length - 13));
    unsigned major = 0, minor = 0;
    char tail = 0;
    if (std::sscanf(rest.c_str(), "%u.%u%c", &major, &minor, &tail) != 2)
        return 0;
    const uint32_t v = (major << 16) | (minor & 0xFFFF);
    if (major > 0xFFFF || minor > 0xFFFF || v < 0x20000 || v > ZUMO_WIRE_VERSION_CURRENT)
        return 0;
    return v;
}

zumo_call_outcome serve_zumo_call(ZumoWire& codec, uint32_t type, WireIn& in, Zumo* target, bool broker,
                                  zumo_call_context& ctx, WireOut& out)
{
    Args a{codec, in};
    switch (type) {
    case QODI_XFACE_ADDREF:
    case QODI_XFACE_RELEASE: {
        const ZumoReturn_t s = orNoTarget(target, a.complete());
        W::WriteU16(out, s == ZUMO_STATUS_OK ? ctx.reference(type == QODI_XFACE_ADDREF ? 1 : -1) : 0);
        status(out, s);
        break;
    }
    case QODI_XFACE_GETFEATURES: {
        ZumoTargetFeatures_t f;
        codec.ReadTargetFeatures(in, f);
        ZumoReturn_t s = orNoTarget(target, a.complete());
        std::memset(&f, 0, sizeof f);
        if (s == ZUMO_STATUS_OK)
            s = target->ZumoXfaceGetFeatures(&f);
        codec.WriteTargetFeatures(out, f);
        status(out, s);
        break;
    }
    case QODI_XFACE_GETERROR: {
        const uint32_t max = std::min(a.u32(), kMaxErrorText);
        ZumoReturn_t s = orNoTarget(target, a.complete());
        std::vector<char> text(size_t(max) + 1, 0);
        uint32_t length = 0;
        if (s == ZUMO_STATUS_OK)
            s = target->ZumoXfaceGetError(max, &length, text.data());
        const size_t kept = max ? strnlen(text.data(), max - 1) : 0;
        W::WriteU32(out, static_cast<uint32_t>(std::min<size_t>(length, kept)));
        W::WriteLimitedText(out, text.data(), max ? max : 1);
        status(out, s);
        break;
    }
    case QODI_XFACE_ADDCALLBACK: {
        char flags[16] = {};
        W::ReadBytes(in, flags, 16);
        ZumoReturn_t s = orNoTarget(target, a.complete());
        if (s == ZUMO_STATUS_OK)
            s = ctx.add_callback(target, flags);
        status(out, s);
        break;
    }
    case QODI_XFACE_REMOVECALLBACK: {
        ZumoReturn_t s = orNoTarget(target, a.complete());
        if (s == ZUMO_STATUS_OK)
            s = ctx.remove_callback(target);
        status(out, s);
        break;
    }
    case QODI_XFACE_BYPASS: {
        const uint32_t length = a.u32();
        const uint8_t* command = length <= in.remaining() ? in.take(length) : (in.fail(), nullptr);
        const uint32_t maxResponse = a.u32();
        // The client reads exactly maxResponse bytes; a length no answer can carry is hostile.
        if (!in.ok() || maxResponse > kMaxAnswerBytes) {
            status(out, ZUMO_STATUS_IllegalArgument);
            break;
        }
        std::string text(reinterpret_cast<const char*>(command), strnlen(reinterpret_cast<const char*>(command), length));
        const bool version = text.compare(0, 13, "QODI_VERSION ") == 0;
        if (version) {
            // The version itself was taken when the frame arrived; only the status goes back.
            status(out, a.complete() && announced_version(command - 4, 4 + size_t(length)) ? ZUMO_STATUS_OK
                                                                                              : ZUMO_STATUS_ArgNotSupported);
            break;
        }
        ZumoReturn_t s = orNoTarget(target, a.complete());
        std::vector<char> response(size_t(maxResponse) + 1, 0);
        if (s == ZUMO_STATUS_OK)
            s = target->ZumoXfaceBypass(static_cast<uint32_t>(text.size() + 1), text.c_str(), maxResponse,
                                        response.data());
        W::WriteBytes(out, response.data(), maxResponse);
        status(out, s);
        break;
    }
    case QODI_BPT_GETLIST:
        listCall<ZumoBptDescription_t>(
            a, target, out,
            [&](uint32_t s, uint32_t d, uint32_t* n, ZumoBptDescription_t* r) { return target->ZumoBptGetList(s, d, n, r); },
            [&](WireOut& o, const ZumoBptDescription_t& r) { codec.WriteBptDescription(o, r); });
        break;
    case QODI_BPT_SET: {
        ZumoBptRequest_t r;
        codec.ReadBptRequest(in, r);
        ZumoReturn_t s = orNoTarget(target, a.complete());
        uint32_t id = 0;
        if (s == ZUMO_STATUS_OK)
            s = target->ZumoBptSet(&r, &id);
        W::WriteU32(out, id);
        status(out, s);
        break;
    }
    case QODI_BPT_CLEAR: {
        const uint32_t id = a.u32();
        ZumoReturn_t s = orNoTarget(target, a.complete());
        status(out, s == ZUMO_STATUS_OK ? target->ZumoBptClear(id) : s);
        break;
    }
    case QODI_BPT_CONFIGURE: {
        const uint32_t id = a.u32();
        const uint32_t how = a.u32();
        ZumoReturn_t s = orNoTarget(target, a.complete());
        status(out, s == ZUMO_STATUS_OK ? target->ZumoBptConfigure(id, static_cast<ZumoBptConfigure_t>(how)) : s);
        break;
    }
    case ZUMO_BPT_READ: {
        const uint32_t id = a.u32();
        ZumoReturn_t s = orNoTarget(target, a.complete());
        ZumoBptRequest_t r;
        std::memset(&r, 0, sizeof r);
        if (s == ZUMO_STATUS_OK)
            s = target->ZumoBptRead(id, &r);
        codec.WriteBptRequest(out, r);
        status(out, s);
        break;
    }
    case QODI_EXEC_GETMODES:
        listCall<ZumoExecMode_t>(
            a, target, out,
            [&](uint32_t s, uint32_t d, uint32_t* n, ZumoExecMode_t* r) { return target->ZumoExecGetModes(s, d, n, r); },
            [&](WireOut& o, const ZumoExecMode_t& r) { codec.WriteExecMode(o, r); });
        break;
    case QODI_EXEC_GETRESETLEVELS:
        listCall<ZumoResetLevel_t>(
            a, target, out,
            [&](uint32_t s, uint32_t d, uint32_t* n, ZumoResetLevel_t* r) {
                return target->ZumoExecGetResetLevels(s, d, n, r);
            },
            [&](WireOut& o, const ZumoResetLevel_t& r) { codec.WriteResetLevel(o, r); });
        break;
    case QODI_EXEC_GETEXCEPTIONS:
        listCall<ZumoException_t>(
            a, target, out,
            [&](uint32_t s, uint32_t d, uint32_t* n, ZumoException_t* r) {
                return target->ZumoExecGetExceptions(s, d, n, r);
            },
            [&](WireOut& o, const ZumoException_t& r) { codec.WriteException(o, r); });
        break;
    case QODI_EXEC_GETPIPESTAGES:
        listCall<ZumoPipeStage_t>(
            a, target, out,
            [&](uint32_t s, uint32_t d, uint32_t* n, ZumoPipeStage_t* r) {
                return target->ZumoExecGetPipeStages(s, d, n, r);
            },
            [&](WireOut& o, const ZumoPipeStage_t& r) { codec.WritePipeStage(o, r); });
        break;
    case QODI_EXEC_GET_PIPE_STAGE_FIELDS:
        listCall<ZumoPipeStageField_t>(
            a, target, out,
            [&](uint32_t s, uint32_t d, uint32_t* n, ZumoPipeStageField_t* r) {
                return target->ZumoExecGetPipeStageFields(s, d, n, r);
            },
            [&](WireOut& o, const ZumoPipeStageField_t& r) { codec.WritePipeStageField(o, r); });
        break;
    case QODI_MEM_GETSPACES:
        listCall<ZumoMemSpaceInfo_t>(
            a, target, out,
            [&](uint32_t s, uint32_t d, uint32_t* n, ZumoMemSpaceInfo_t* r) {
                return target->ZumoMemGetSpaces(s, d, n, r);
            },
            [&](WireOut& o, const ZumoMemSpaceInfo_t& r) { codec.WriteMemSpaceInfo(o, r); });
        break;
    case QODI_GET_PARAMETERS:
        listCall<ZumoParameterInfo_t>(
            a, target, out,
            [&](uint32_t s, uint32_t d, uint32_t* n, ZumoParameterInfo_t* r) {
                return target->ZumoGetParameters(s, d, n, r);
            },
            [&](WireOut& o, const ZumoParameterInfo_t& r) { codec.WriteParameterInfo(o, r); });
        break;
    case QODI_MEM_GETOVERLAYS:
        listCall<uint32_t>(
            a, target, out,
            [&](uint32_t s, uint32_t d, uint32_t* n, uint32_t* r) { return target->ZumoMemGetOverlays(s, d, n, r); },
            [](WireOut& o, const uint32_t& r) { W::WriteU32(o, r); });
        break;
    case ZUMO_GET_COMMITED_PCS:
        listCall<uint64_t>(
            a, target, out,
            [&](uint32_t s, uint32_t d, uint32_t* n, uint64_t* r) { return target->ZumoGetCommitedPCs(s, d, n, r); },
            [&](WireOut& o, const uint64_t& r) { codec.WriteAddressValue(o, r); });
        break;
    case QODI_EXEC_SETMODE: {
        const uint32_t mode = a.u32();
        ZumoReturn_t s = orNoTarget(target, a.complete());
        status(out, s == ZUMO_STATUS_OK ? target->ZumoExecSetMode(mode) : s);
        break;
    }
    case QODI_EXEC_GETMODE: {
        ZumoReturn_t s = orNoTarget(target, a.complete());
        uint32_t mode = 0;
        if (s == ZUMO_STATUS_OK)
            s = target->ZumoExecGetMode(&mode);
        W::WriteU32(out, mode);
        status(out, s);
        break;
    }
    case QODI_EXEC_SINGLESTEP: {
        const uint32_t count = a.u32();
        const int8_t cycle = static_cast<int8_t>(a.u8());
        const int8_t over = static_cast<int8_t>(a.u8());
        ZumoReturn_t s = orNoTarget(target, a.complete());
        status(out, s == ZUMO_STATUS_OK ? target->ZumoExecSingleStep(count, cycle, over) : s);
        break;
    }
    case QODI_EXEC_RESET: {
        const uint32_t level = a.u32();
        ZumoReturn_t s = orNoTarget(target, a.complete());
        status(out, s == ZUMO_STATUS_OK ? target->ZumoExecReset(level) : s);
        break;
    }
    case QODI_EXEC_CONTINUE:
    case QODI_EXEC_STOP: {
        ZumoReturn_t s = orNoTarget(target, a.complete());
        if (s == ZUMO_STATUS_OK)
            s = type == QODI_EXEC_CONTINUE ? target->ZumoExecContinue() : target->ZumoExecStop();
        status(out, s);
        break;
    }
    case QODI_EXEC_ASSERTEXCEPTION: {
        const uint32_t exception = a.u32();
        const uint32_t action = a.u32();
        ZumoReturn_t s = orNoTarget(target, a.complete());
        status(out, s == ZUMO_STATUS_OK ? target->ZumoExecAssertException(exception, action) : s);
        break;
    }
    case QODI_MEM_GETBLOCKS: {
        const uint32_t space = a.u32();
        const uint32_t index = a.u32();
        const uint32_t desired = clampCount<ZumoMemBlockInfo_t>(a.u32());
        ZumoReturn_t s = orNoTarget(target, a.complete());
        std::vector<ZumoMemBlockInfo_t> blocks;
        uint32_t n = 0;
        if (s == ZUMO_STATUS_OK) {
            blocks.resize(desired);
            s = target->ZumoMemGetBlocks(space, index, desired, &n, blocks.data());
            n = std::min(n, desired);
        }
        W::WriteU32(out, n);
        for (uint32_t i = 0; i < n; ++i)
            codec.WriteMemBlockInfo(out, blocks[i]);
        status(out, s);
        break;
    }
    case QODI_MEM_WRITE: {
        ZumoAddress_t at{};
        codec.ReadAddress(in, at);
        const uint32_t units = a.u32();
        const uint32_t size = a.u32();
        const uint64_t bytes = uint64_t(units) * size;
        const uint8_t* data = bytes <= in.remaining() ? in.take(static_cast<size_t>(bytes)) : (in.fail(), nullptr);
        const int8_t side = static_cast<int8_t>(a.u8());
        ZumoReturn_t s = orNoTarget(target, a.complete());
        uint32_t written = 0;
        if (s == ZUMO_STATUS_OK)
            s = target->ZumoMemWrite(at, units, size, data, &written, side);
        W::WriteU32(out, std::min(written, units));
        status(out, s);
        break;
    }
    case QODI_MEM_READ: {
        ZumoAddress_t at{};
        codec.ReadAddress(in, at);
        const uint32_t units = a.u32();
        const uint32_t size = a.u32();
        const int8_t side = static_cast<int8_t>(a.u8());
        ZumoReturn_t s = orNoTarget(target, a.complete());
        const uint64_t bytes = uint64_t(units) * size;
        if (s == ZUMO_STATUS_OK && bytes > kMaxAnswerBytes)
            s = ZUMO_STATUS_BufferSize;
        // Read straight into the answer (zero-filled by growing it), then cut to what was read.
        const size_t countAt = out.size();
        W::WriteU32(out, 0);
        uint32_t n = 0;
        if (s == ZUMO_STATUS_OK) {
            uint8_t* data = out.grow(static_cast<size_t>(bytes));
            s = target->ZumoMemRead(at, units, size, data, &n, side);
            n = std::min(n, units);
            out.buffer().resize(out.front() + countAt + 4 + size_t(n) * size);
            out.patchU32(countAt, n);
        }
        status(out, s);
        break;
    }
    case QODI_REG_GETGROUPS: {
        const uint32_t index = a.u32();
        const uint32_t desired = clampCount<ZumoRegGroup_t>(a.u32());
        ZumoReturn_t s = orNoTarget(target, a.complete());
        std::vector<ZumoRegGroup_t> groups;
        uint32_t n = 0;
        if (s == ZUMO_STATUS_OK) {
            groups.resize(desired);
            s = target->ZumoRegGetGroups(index, desired, &n, groups.data());
            n = std::min(n, desired);
        }
        W::WriteU32(out, n);
        status(out, s);
        for (uint32_t i = 0; i < n; ++i)
            codec.WriteRegGroup(out, groups[i]);
        break;
    }
    case QODI_REG_GETMAP: {
        const uint32_t group = a.u32();
        const uint32_t start = a.u32();
        const uint32_t desired = clampCount<ZumoRegInfo_t>(a.u32());
        ZumoReturn_t s = orNoTarget(target, a.complete());
        std::vector<ZumoRegInfo_t> regs;
        uint32_t n = 0;
        if (s == ZUMO_STATUS_OK) {
            regs.resize(desired);
            s = target->ZumoRegGetMap(group, start, desired, &n, regs.data());
            n = std::min(n, desired);
        }
        W::WriteU32(out, n);
        status(out, s);
        for (uint32_t i = 0; i < n; ++i)
            codec.WriteRegInfo(out, regs[i]);
        break;
    }
    case QODI_REG_GETCOMPOUND: {
        const uint32_t reg = a.u32();
        const uint32_t index = a.u32();
        const uint32_t desired = clampCount<uint32_t>(a.u32());
        ZumoReturn_t s = orNoTarget(target, a.complete());
        std::vector<uint32_t> parts;
        uint32_t n = 0;
        if (s == ZUMO_STATUS_OK) {
            parts.resize(desired);
            s = target->ZumoRegGetCompound(reg, index, desired, &n, parts.data());
            n = std::min(n, desired);
        }
        W::WriteU32(out, n);
        for (uint32_t i = 0; i < n; ++i)
            W::WriteU32(out, parts[i]);
        status(out, s);
        break;
    }
    case QODI_REG_WRITE:
    case QODI_REG_READ: {
        const uint32_t count = a.u32();
        // Each record takes 20 bytes or more (the oldest version's: number and value): a count
        // beyond the frame cannot be honest.
        if (count > in.remaining() / 20 + 1)
            in.fail();
        std::vector<ZumoReg_t> regs(in.ok() ? count : 0);
        for (ZumoReg_t& r : regs)
            codec.ReadReg(in, r);
        const int8_t side = static_cast<int8_t>(a.u8());
        ZumoReturn_t s = orNoTarget(target, a.complete());
        uint32_t n = 0;
        if (s == ZUMO_STATUS_OK) {
            s = type == QODI_REG_WRITE ? target->ZumoRegWrite(count, regs.data(), &n, side)
                                       : target->ZumoRegRead(count, regs.data(), &n, side);
            n = std::min(n, count);
        }
        W::WriteU32(out, n);
        if (type == QODI_REG_READ)
            for (uint32_t i = 0; i < n; ++i)
                codec.WriteReg(out, regs[i]);
        status(out, s);
        break;
    }
    case QODI_CACHE_GETINFO: {
        const uint32_t space = a.u32();
        ZumoReturn_t s = orNoTarget(target, a.complete());
        ZumoCacheInfo_t info{};
        if (s == ZUMO_STATUS_OK)
            s = target->ZumoGetCacheInfo(space, &info);
        codec.WriteCacheInfo(out, info);
        status(out, s);
        break;
    }
    case QODI_CACHE_READ:
    case QODI_CACHE_WRITE: {
        ZumoLocation_t at{};
        codec.ReadLocation(in, at);
        const uint32_t lines = a.u32();
        // The line size gives the layout of the data: it comes from the target.
        ZumoCacheInfo_t info{};
        ZumoReturn_t s = target && in.ok() ? target->ZumoGetCacheInfo(at.spaceId, &info) : ZUMO_STATUS_OK;
        const uint64_t bytes = uint64_t(lines) * info.cacheLineSize;
        const bool writing = type == QODI_CACHE_WRITE;
        const uint8_t* data = nullptr;
        const uint8_t* flags = nullptr;
        if (writing && s == ZUMO_STATUS_OK) {
            data = bytes <= in.remaining() ? in.take(static_cast<size_t>(bytes)) : (in.fail(), nullptr);
            flags = uint64_t(lines) * 3 <= in.remaining() ? in.take(size_t(lines) * 3) : (in.fail(), nullptr);
        }
        const uint32_t side = writing && s != ZUMO_STATUS_OK ? 0 : a.u32();
        if (writing && s != ZUMO_STATUS_OK) {
            W::WriteU32(out, 0);
            status(out, s);
            break;
        }
        if (s == ZUMO_STATUS_OK)
            s = orNoTarget(target, a.complete());
        if (s == ZUMO_STATUS_OK && bytes > kMaxAnswerBytes)
            s = ZUMO_STATUS_BufferSize;
        uint32_t n = 0;
        std::vector<uint8_t> buffer;
        std::vector<uint8_t> tags;
        std::unique_ptr<bool[]> dirty, valid;
        if (s == ZUMO_STATUS_OK) {
            tags.assign(lines, 0);
            dirty.reset(new bool[lines ? lines : 1]());
            valid.reset(new bool[lines ? lines : 1]());
            if (writing) {
                for (uint32_t i = 0; i < lines; ++i) {
                    tags[i] = flags[3 * i];
                    dirty[i] = flags[3 * i + 1] != 0;
                    valid[i] = flags[3 * i + 2] != 0;
                }
                s = target->ZumoCacheWrite(at, lines, data, tags.data(), dirty.get(), valid.get(), &n,
                                           static_cast<int8_t>(side));
            } else {
                buffer.assign(static_cast<size_t>(bytes), 0);
                s = target->ZumoCacheRead(at, lines, buffer.data(), tags.data(), dirty.get(), valid.get(), &n,
                                          static_cast<int8_t>(side));
            }
            n = std::min(n, lines);
        }
        W::WriteU32(out, n);
        if (!writing) {
            W::WriteBytes(out, buffer.data(), size_t(n) * info.cacheLineSize);
            for (uint32_t i = 0; i < n; ++i) {
                W::WriteU8(out, tags[i]);
                W::WriteU8(out, dirty[i] ? 1 : 0);
                W::WriteU8(out, valid[i] ? 1 : 0);
            }
        }
        status(out, s);
        break;
    }
    case QODI_SET_PARAMETERS: {
        const uint32_t count = a.u32();
        if (count > in.remaining() / 13 + 1)
            in.fail();
        std::vector<ZumoParameterValue_t> values(in.ok() ? count : 0);
        for (ZumoParameterValue_t& v : values)
            codec.ReadParameterValue(in, v);
        ZumoReturn_t s = orNoTarget(target, a.complete());
        std::unique_ptr<ZumoFactoryErrorMessage_t> error(new ZumoFactoryErrorMessage_t());
        std::memset(error.get(), 0, sizeof *error);
        if (s == ZUMO_STATUS_OK)
            s = target->ZumoSetParameters(count, values.data(), error.get());
        codec.WriteFactoryErrorMessage(out, *error);
        status(out, s);
        break;
    }
    case QODI_CONSOLE_NOTIFY_INPUT: {
        a.u32();
        ZumoReturn_t s = orNoTarget(target, a.complete());
        if (s == ZUMO_STATUS_OK)
            ctx.console_input_notified();
        status(out, s);
        break;
    }
    case QODI_EXEC_GET_INSTRUCTION_COUNT:
    case QODI_EXEC_GET_CYCLE_COUNT: {
        const bool system = type == QODI_EXEC_GET_CYCLE_COUNT ? a.u8() != 0 : false;
        ZumoReturn_t s = orNoTarget(target, a.complete());
        uint64_t count = 0;
        if (s == ZUMO_STATUS_OK)
            s = type == QODI_EXEC_GET_CYCLE_COUNT ? target->ZumoGetCycleCount(count, system)
                                                  : target->ZumoGetInstructionCount(count);
        codec.WriteAddressValue(out, count);
        status(out, s);
        break;
    }
    case QODI_GET_PC:
    case QODI_GET_PC2: {
        // No status in these answers: a target that cannot answer gives 1, as the client does.
        const bool ok = target && a.complete();
        bool isVirtual = false;
        const uint64_t pc = !ok ? 1 : (type == QODI_GET_PC2 ? target->ZumoGetPC(&isVirtual) : target->ZumoGetPC());
        if (type == QODI_GET_PC2)
            W::WriteU8(out, isVirtual ? 1 : 0);
        codec.WriteAddressValue(out, pc);
        break;
    }
    case QODI_VIRTUAL_TO_PHYSICAL:
    case QODI_PHYSICAL_TO_VIRTUAL: {
        ZumoAddress_t at{};
        codec.ReadAddress(in, at);
        ZumoAddress_t result{};
        result.overlay = 1;
        if (target && a.complete())
            result = type == QODI_VIRTUAL_TO_PHYSICAL ? target->ZumoVirtualToPhysical(at)
                                                      : target->ZumoPhysicalToVirtual(at);
        codec.WriteAddress(out, result);
        break;
    }
    case QODI_GET_DISASSEMBLER: {
        ZumoReturn_t s = orNoTarget(target, a.complete());
        W::WriteU8(out, s == ZUMO_STATUS_OK && target->ZumoGetDisassembler() ? 1 : 0);
        status(out, s);
        break;
    }
    case ZUMO_EXEC_GET_LOADED_APPLICATIONS: {
        const uint32_t start = a.u32();
        uint32_t desired = a.u32();
        const uint32_t nameLength = a.u32();
        const uint32_t paramLength = a.u32();
        ZumoReturn_t s = orNoTarget(target, a.complete());
        const uint64_t each = uint64_t(nameLength) + paramLength;
        if (each)
            desired = static_cast<uint32_t>(std::min<uint64_t>(desired, kMaxAnswerBytes / each));
        uint32_t n = 0;
        std::vector<char> names, params;
        if (s == ZUMO_STATUS_OK) {
            names.assign(size_t(desired) * nameLength + 1, 0);
            params.assign(size_t(desired) * paramLength + 1, 0);
            s = target->ZumoExecGetLoadedApplications(start, desired, &n, names.data(), nameLength, params.data(),
                                                       paramLength);
            n = std::min(n, desired);
        }
        W::WriteU32(out, n);
        W::WriteBytes(out, names.data(), size_t(n) * nameLength);
        W::WriteBytes(out, params.data(), size_t(n) * paramLength);
        status(out, s);
        break;
    }
    case ZUMO_EXEC_LOAD_APPLICATION: {
        const std::string file = a.text();
        const bool load = a.u8() != 0;
        const bool verbose = a.u8() != 0;
        const std::string parameters = a.text();
        ZumoReturn_t s = orNoTarget(target, a.complete());
        if (s == ZUMO_STATUS_OK)
            s = target->ZumoExecLoadApplication(file.c_str(), load, verbose,
                                                parameters.empty() ? nullptr : parameters.c_str());
        status(out, s);
        break;
    }
    case ZUMO_EXEC_UNLOAD_APPLICATION: {
        const std::string file = a.text();
        ZumoReturn_t s = orNoTarget(target, a.complete());
        status(out, s == ZUMO_STATUS_OK ? target->ZumoExecUnloadApplication(file.c_str()) : s);
        break;
    }
    case ZUMO_GET_PARAMETER_INFO: {
        const std::string name = a.text();
        ZumoReturn_t s = orNoTarget(target, a.complete());
        ZumoParameterInfo_t info;
        if (s == ZUMO_STATUS_OK)
            s = target->ZumoGetParameterInfo(name.c_str(), &info);
        codec.WriteParameterInfo(out, info);
        status(out, s);
        break;
    }
    case ZUMO_GET_PARAMETER_VALUES: {
        const uint32_t count = a.u32();
        const size_t each = codec.GetVersion() >= 0x60000 ? 8 : 4;
        if (count > in.remaining() / each)
            in.fail();
        std::vector<ZumoParameterValue_t> values(in.ok() ? count : 0);
        for (ZumoParameterValue_t& v : values) {
            std::memset(&v, 0, sizeof v);
            v.parameterID = a.u32();
            codec.ReadU32FromV6(in, v.dataType);
        }
        ZumoReturn_t s = orNoTarget(target, a.complete());
        uint32_t n = 0;
        if (s == ZUMO_STATUS_OK) {
            s = target->ZumoGetParameterValues(count, &n, values.data());
            n = std::min(n, count);
        }
        W::WriteU32(out, n);
        for (uint32_t i = 0; i < n; ++i)
            codec.WriteParameterValue(out, values[i]);
        status(out, s);
        break;
    }
    case ZUMO_GET_TARGET_INFO: {
        ZumoReturn_t s = orNoTarget(target, a.complete());
        ZumoTargetInfo_t info;
        if (s == ZUMO_STATUS_OK)
            s = target->ZumoGetTargetInfo(&info);
        codec.WriteTargetInfo(out, info);
        status(out, s);
        break;
    }
    case ZUMODISASM_GetType:
    case ZUMODISASM_GetModeCount:
    case ZUMODISASM_GetModeNames:
    case ZUMODISASM_GetCurrentMode:
    case ZUMODISASM_GetSourceReferenceForAddress:
    case ZUMODISASM_GetAddressForSourceReference:
    case ZUMODISASM_GetDisassembly:
    case ZUMODISASM_GetInstructionType:
        serveDisassembler(codec, type, a, target, out);
        break;
    case QODI_PROFILE_SETUP:
    case QODI_PROFILE_CONTROL:
    case QODI_PROFILE_TRACECONTROL:
    case QODI_PROFILE_GETEXECUTION:
    case QODI_PROFILE_GETMEMORY:
    case QODI_PROFILE_GETTRACE:
    case QODI_PROFILE_GET_REG_ACCESSES:
    case QODI_PROFILE_SET_REG_ACCESSES:
    case QODI_PROFILE_GET_MEM_ACCESSES:
    case QODI_PROFILE_SET_MEM_ACCESSES:
    case QODI_PROFILE_GET_ADDR_EXECUTION_FREQUENCY:
    case QODI_PROFILE_SET_ADDR_EXECUTION_FREQUENCY:
    case QODI_GET_NUMBER_OF_INSTRUCTIONS:
    case QODI_PROFILE_INIT_INSTRUCTION_RESULT_ARRAY:
    case QODI_PROFILE_GET_INSTRUCTION_EXECUTION_FREQUENCY:
    case QODI_PROFILE_SET_INSTRUCTION_EXECUTION_FREQUENCY:
        serveProfiling(type, out);
        break;
    case ZUMO_SHUTDOWN: {
        const uint32_t flag = a.u32();
        if (a.complete())
            ctx.shutdown((flag & 0xFF) != 0);
        return zumo_call_outcome::not_answered;
    }
    case ZumoBroker_SelectSimulation: {
        const uint32_t id = a.u32();
        const uint64_t errorHandle = a.addr();
        const uint64_t simulationHandle = a.addr();
        uint8_t enable[3] = {a.u8(), a.u8(), a.u8()};
        uint64_t handle = 0;
        if (broker && a.complete())
            handle = ctx.select_simulation(id, errorHandle, simulationHandle, enable);
        codec.WriteAddressValue(out, handle);
        break;
    }
    case ZumoSimulation_GetTargetInfos: {
        const uint64_t handle = a.addr();
        const uint32_t start = a.u32();
        const uint32_t desired = a.u32();
        ZumoReturn_t s = a.complete() ? ZUMO_STATUS_OK : ZUMO_STATUS_IllegalArgument;
        if (s == ZUMO_STATUS_OK && !(broker && ctx.simulation_handle(handle)))
            s = ZUMO_STATUS_IllegalArgument;
        std::vector<ZumoTargetInfo_t> all;
        if (s == ZUMO_STATUS_OK)
            all = ctx.target_infos();
        const uint32_t n = start < all.size() ? static_cast<uint32_t>(std::min<size_t>(desired, all.size() - start)) : 0;
        status(out, s);
        W::WriteU32(out, n);
        for (uint32_t i = 0; i < n; ++i)
            codec.WriteTargetInfo(out, all[start + i]);
        break;
    }
    case ZumoSimulation_Release: {
        const uint64_t handle = a.addr();
        const uint8_t flag = a.u8();
        ZumoReturn_t s = a.complete() && broker && ctx.simulation_handle(handle) ? ZUMO_STATUS_OK
                                                                                 : ZUMO_STATUS_IllegalArgument;
        status(out, s);
        if (s == ZUMO_STATUS_OK)
            ctx.shutdown(flag != 0);
        break;
    }
    case ZumoSimulationFactory_GetParameterInfos: {
        a.addr();
        a.u32();
        a.u32();
        // This server offers no factories: no handle names one.
        status(out, ZUMO_STATUS_IllegalArgument);
        W::WriteU32(out, 0);
        break;
    }
    case ZumoSimulationFactory_Instantiate:
        codec.WriteAddressValue(out, 0);
        break;
    default:
        status(out, ZUMO_STATUS_UnknownCommand);
        break;
    }
    return zumo_call_outcome::answered;
}

} // namespace hob
