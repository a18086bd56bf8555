// The remote proxy's answer decoders: a peer on 127.0.0.1 answers each call with the right header
// and a body from the input. Input: a call selector byte, then the body. Every caller array is
// exactly as large as the call allows, so a write past it is caught; a list is never longer
// than asked for and texts end within their fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZumoTools/Vistrel/GUI/connection/zdi_client.h"
#include "tests/debugger/connection/connection_test_support.h"

namespace {

using namespace rezoza;
using connection_test::ScriptedPeer;
using connection_test::words;

// Guards body, which the entry point replaces for each input and answer() reads for the peer. A
// case that makes two calls gets the same bytes in both replies.
std::mutex bodyLock;
std::vector<uint8_t> body;

// Word i of a frame, least significant byte first, or 0 when the frame ends before it: word 3
// needs 16 bytes. A short frame thus gives type 0 instead of a read past its end.
uint32_t word(const std::vector<uint8_t>& f, size_t i)
{
    return f.size() < 4 * i + 4 ? 0
                                : uint32_t(f[4 * i]) | uint32_t(f[4 * i + 1]) << 8 | uint32_t(f[4 * i + 2]) << 16
                                      | uint32_t(f[4 * i + 3]) << 24;
}

// The call's own header (wrapped with its sequence number once the version is announced),
// then the input's body; the version bypass gets a plain status.
std::vector<std::vector<uint8_t>> answer(const std::vector<uint8_t>& f)
{
    // A first word of 3 marks a wrapped call, with its sequence number in word 1 and its type in
    // word 3; a bare call has the type in word 1. The reply repeats these values in its own
    // header.
    const bool wrapped = word(f, 0) == 3;
    const uint32_t type = wrapped ? word(f, 3) : word(f, 1);
    std::vector<uint8_t> out = wrapped ? words({3, word(f, 1), 0, type}) : words({0, type});
    // Only the bare bypass is spared the input, so that announcing the version in proxy() does not
    // depend on it. Once calls are wrapped, the bypass of case 2 gets the input's body.
    if (type == QODI_XFACE_BYPASS && !wrapped) {
        connection_test::append(out, words({0}));
    } else {
        std::lock_guard<std::mutex> lock(bodyLock);
        connection_test::append(out, body);
    }
    return {out};
}

// Connects on the first call and keeps the one connection for all inputs. Neither the peer nor the
// proxy is deleted, so the peer is there for as long as the proxy calls it. What the proxy learns
// from one answer can carry over into later inputs.
ZDIClientEnh& proxy()
{
    static ZDIClientEnh* p = [] {
        ::setenv("CLIENT_ZUMO_TIMEOUT", "2000", 1);
        auto* peer = new ScriptedPeer(answer);
        auto* proxy = new ZDIClientEnh();
        if (!proxy->Initialize(static_cast<uint32_t>(peer->port()), "127.0.0.1", "top.cpu0"))
            std::abort();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        proxy->AnnounceVersion();
        return proxy;
    }();
    return *p;
}

// N comes from the array's own type, so this takes fields but not pointers; case 1 calls strnlen
// itself for its heap buffer. A 4-byte field holding abcd gives 4 and aborts, abc with its zero
// gives 3 and passes.
template <size_t N> void terminated(const char (&field)[N])
{
    if (strnlen(field, N) == N)
        std::abort();
}

// A list call's postcondition: success never claims more than was asked for.
void bounded(ZumoReturn_t status, uint32_t actual, uint32_t desired)
{
    // After a failure the count is not looked at.
    if (status == ZUMO_STATUS_OK && actual > desired)
        std::abort();
}

// Heap memory for exactly n elements, freed when the case ends. Plain types are left unset, so a
// case must clear what the call reads and look at results only when the call has filled them.
template <class T> std::unique_ptr<T[]> room(size_t n)
{
    return std::unique_ptr<T[]>(new T[n]);
}

// Takes what the disassembler hands back and reads each text to its end; a null text aborts. Only
// ReceiveDisassembly adds to count.
struct Results : ZumoDisassemblerCB
{
    CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    void ReceiveModeName(uint32_t, const char* name) override { text(name); }
    void ReceiveSourceReference(ZumoLocation_t, const char* file, uint32_t) override { text(file); }
    void ReceiveDisassembly(ZumoLocation_t, const char* opcodes, const char* text_) override
    {
        text(opcodes);
        text(text_);
        ++count;
    }
    void text(const char* s)
    {
        if (!s)
            std::abort();
        // volatile keeps the strlen from being optimised away along with its unused result.
        volatile size_t n = std::strlen(s); // ASan checks the whole text is in bounds
        (void)n;
    }
    uint32_t count = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // Comes before body is replaced, so on the first input the connection is set up while body is
    // still empty.
    ZDIClientEnh& p = proxy();
    {
        std::lock_guard<std::mutex> lock(bodyLock);
        body.assign(data + 1, data + size);
    }
    const uint32_t d = 2; // every list asks for two entries
    uint32_t n = 0;
    ZumoAddress_t address{};
    ZumoReturn_t s = ZUMO_STATUS_OK;
    // Selector 40 is case 4. The modulus has to match the number of cases, the default being 35;
    // changing it gives stored inputs another meaning, as 40 % 37 is 3.
    switch (data[0] % 36) {
    case 0: {
        auto f = room<ZumoTargetFeatures_t>(1);
        if (p.ZumoXfaceGetFeatures(f.get()) == ZUMO_STATUS_OK) {
            terminated(f[0].targetName);
            terminated(f[0].canonicalMemoryDescription);
        }
        break;
    }
    case 1: {
        auto text = room<char>(16);
        if (p.ZumoXfaceGetError(16, &n, text.get()) == ZUMO_STATUS_OK && strnlen(text.get(), 16) == 16)
            std::abort();
        break;
    }
    case 2: {
        auto response = room<char>(8);
        p.ZumoXfaceBypass(4, "ping", 8, response.get());
        break;
    }
    case 3: {
        auto t = room<ZumoTargetInfo_t>(1);
        if (p.ZumoGetTargetInfo(t.get()) == ZUMO_STATUS_OK)
            terminated(t[0].systemDescription);
        break;
    }
    case 4: {
        // Room, request and limit all use d, here and in the other lists; a larger room would hide
        // an overrun.
        auto a = room<ZumoParameterInfo_t>(d);
        bounded(p.ZumoGetParameters(0, d, &n, a.get()), n, d);
        break;
    }
    case 5: {
        auto a = room<ZumoParameterInfo_t>(1);
        p.ZumoGetParameterInfo("x", a.get());
        break;
    }
    case 6: {
        auto a = room<ZumoParameterValue_t>(d);
        bounded(p.ZumoGetParameterValues(d, &n, a.get()), n, d);
        break;
    }
    case 7: {
        ZumoParameterValue_t v{};
        auto e = room<ZumoFactoryErrorMessage_t>(1);
        // Here the text matters on failure. room leaves e unset, so the check relies on the proxy
        // filling message whatever made the call fail.
        if (p.ZumoSetParameters(1, &v, e.get()) != ZUMO_STATUS_OK)
            terminated(e[0].message);
        break;
    }
    case 8: {
        auto a = room<ZumoExecMode_t>(d);
        bounded(p.ZumoExecGetModes(0, d, &n, a.get()), n, d);
        break;
    }
    case 9: {
        auto a = room<ZumoResetLevel_t>(d);
        bounded(p.ZumoExecGetResetLevels(0, d, &n, a.get()), n, d);
        break;
    }
    case 10:
        p.ZumoExecGetMode(&n);
        break;
    case 11: {
        auto a = room<ZumoException_t>(d);
        bounded(p.ZumoExecGetExceptions(0, d, &n, a.get()), n, d);
        break;
    }
    case 12: {
        auto a = room<ZumoPipeStage_t>(d);
        bounded(p.ZumoExecGetPipeStages(0, d, &n, a.get()), n, d);
        break;
    }
    case 13: {
        auto a = room<ZumoPipeStageField_t>(d);
        bounded(p.ZumoExecGetPipeStageFields(0, d, &n, a.get()), n, d);
        break;
    }
    case 14: {
        // 8 and 4 are the widths of one entry, so the buffers hold 16 and 8 bytes.
        auto names = room<char>(d * 8), params = room<char>(d * 4);
        bounded(p.ZumoExecGetLoadedApplications(0, d, &n, names.get(), 8, params.get(), 4), n, d);
        break;
    }
    case 15: {
        uint64_t c = 0;
        p.ZumoGetInstructionCount(c);
        p.ZumoGetCycleCount(c, true);
        break;
    }
    case 16: {
        auto a = room<ZumoRegGroup_t>(d);
        bounded(p.ZumoRegGetGroups(0, d, &n, a.get()), n, d);
        break;
    }
    case 17: {
        auto a = room<ZumoRegInfo_t>(d);
        // The status is kept for the loop, which must not read entries a failed call left unset.
        s = p.ZumoRegGetMap(0, 0, d, &n, a.get());
        bounded(s, n, d);
        for (uint32_t i = 0; s == ZUMO_STATUS_OK && i < n; ++i) {
            terminated(a[i].name);
            const ZumoRegSymbols_t& table = a[i].symbols;
            // A null table means no symbols; otherwise each of the numSymbols entries has to be a
            // readable text.
            for (uint32_t k = 0; table.symbols && k < table.numSymbols; ++k) {
                if (!table.symbols[k])
                    std::abort();
                volatile size_t length = std::strlen(table.symbols[k]);
                (void)length;
            }
        }
        break;
    }
    case 18: {
        auto a = room<uint32_t>(d);
        bounded(p.ZumoRegGetCompound(0, 0, d, &n, a.get()), n, d);
        break;
    }
    case 19: {
        auto a = room<ZumoReg_t>(d);
        // The entries are passed in as well, and room would leave them unset.
        std::memset(a.get(), 0, sizeof(ZumoReg_t) * d);
        bounded(p.ZumoRegRead(d, a.get(), &n, 0), n, d);
        break;
    }
    case 20: {
        auto a = room<ZumoReg_t>(d);
        std::memset(a.get(), 0, sizeof(ZumoReg_t) * d);
        bounded(p.ZumoRegWrite(d, a.get(), &n, 0), n, d);
        break;
    }
    case 21: {
        bool v = false;
        p.ZumoGetPC(&v);
        p.ZumoGetPC();
        break;
    }
    case 22: {
        auto a = room<uint64_t>(d);
        bounded(p.ZumoGetCommitedPCs(0, d, &n, a.get()), n, d);
        break;
    }
    case 23: {
        auto a = room<ZumoMemSpaceInfo_t>(d);
        bounded(p.ZumoMemGetSpaces(0, d, &n, a.get()), n, d);
        break;
    }
    case 24: {
        auto a = room<ZumoMemBlockInfo_t>(d);
        bounded(p.ZumoMemGetBlocks(0, 0, d, &n, a.get()), n, d);
        break;
    }
    case 25: {
        auto a = room<uint8_t>(8); // 8 units of one byte
        bounded(p.ZumoMemRead(address, 8, 1, a.get(), &n, 0), n, 8);
        break;
    }
    case 26: {
        auto a = room<uint8_t>(8); // 2 units of four bytes
        // Counted in units: the room is 8 bytes as in case 25, but the limit is 2.
        bounded(p.ZumoMemRead(address, 2, 4, a.get(), &n, 0), n, 2);
        break;
    }
    case 27: {
        auto a = room<uint32_t>(d);
        bounded(p.ZumoMemGetOverlays(0, d, &n, a.get()), n, d);
        break;
    }
    case 28: {
        auto a = room<ZumoBptDescription_t>(d);
        bounded(p.ZumoBptGetList(0, d, &n, a.get()), n, d);
        break;
    }
    case 29: {
        auto r = room<ZumoBptRequest_t>(1);
        if (p.ZumoBptRead(1, r.get()) == ZUMO_STATUS_OK)
            terminated(r[0].conditions);
        break;
    }
    case 30: {
        auto c = room<ZumoCacheInfo_t>(1);
        // Asked first, so that the read below can meet a line size taken from the same body.
        p.ZumoGetCacheInfo(0, c.get());
        // Room for the largest line size the proxy may have learned.
        auto lines = room<uint8_t>(size_t(d) * 65535);
        auto tags = room<uint8_t>(d);
        // Sized by hand: both need at least d entries.
        bool dirty[2], valid[2];
        bounded(p.ZumoCacheRead(ZumoLocation_t{0, 0}, d, lines.get(), tags.get(), dirty, valid, &n, 0), n, d);
        break;
    }
    case 31:
        p.ZumoVirtualToPhysical(address);
        p.ZumoPhysicalToVirtual(address);
        break;
    case 32: {
        ZumoDisassembler* dis = p.ZumoGetDisassembler();
        if (!dis)
            break;
        Results r;
        ZumoLocation_t next{};
        dis->GetDisassembly(&r, ZumoLocation_t{0, 0}, &next, 0, d);
        // Each delivered entry adds one, so a count above d means more was passed on than was
        // asked for.
        if (r.count > d)
            std::abort();
        dis->GetModeNames(&r);
        dis->GetSourceReferenceForAddress(&r, ZumoLocation_t{0, 0});
        uint32_t type = 0;
        dis->GetInstructionType(ZumoLocation_t{0, 0}, &type);
        dis->GetAddressForSourceReference("main.c", 3, &next);
        dis->GetType();
        break;
    }
    case 33: {
        auto a = room<ZumoProfileExecution_t>(d);
        uint32_t total = 0;
        // This call has no separate argument for the size of the array: n carries it in and the
        // count out.
        n = d;
        bounded(p.ProfileGetExecution(&total, 0, 0, &n, a.get()), n, d);
        break;
    }
    case 34: {
        auto a = room<ZumoProfileTraceEntry_t>(d);
        n = d;
        bounded(p.ProfileGetTrace(0, 0, &n, a.get()), n, d);
        break;
    }
    default: {
        uint16_t count = 0;
        p.XfaceAddRef(&count);
        auto a = room<uint64_t>(d);
        n = d;
        bounded(p.ProfileGetAddrExecutionFrequency(0, 0, a.get(), &n), n, d);
        break;
    }
    }
    return 0;
}
