// The disassembly window over a code space from 0 to 2^64 - 1 of 2- and 4-byte instructions,
// offscreen, beside the engine's own DisassembleLines of the rows a page shows: page down (goal:
// within 1.5x the raw lines of a page), page up and 1,000 jumps to scattered addresses (goal:
// within 3x). Each reports its target disassembler calls per page. The same again with the core
// served over loopback by the export layer's server.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QAbstractSlider>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "bench/debugger/stepping_rig.h"
#include "ZumoTools/Vistrel/GUI/connection/zdi_client.h"
#include "outside/hobframework/zumo_server.h"
#include "ZumoTools/Vistrel/GUI/disassembly_frame.h"
#include "ZumoTools/Vistrel/GUI/disassembly_list_view.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "ZumoTools/Vistrel/GUI/target_list.h"
#include "ZumoTools/Vistrel/GUI/u64_scroll_bar.h"
#include "debug/zumo/zumo_interface.h"

namespace {

using namespace rezoza;

// The instruction at an address: 4 bytes where a mix of its address says so, else 2.
uint64_t Length(uint64_t a)
{
    // Dropping bit 0 gives both addresses of an even/odd pair the same length; the top bit of the
    // wrapped product then chooses it. Addresses 0, 2, 4 and 6 give 2, 4, 2 and 4. As the result
    // depends on the address alone, each visit to an address finds the same instruction there.
    return ((a >> 1) * 0x9E3779B97F4A7C15ull) >> 63 ? 4 : 2;
}

// A disassembler of the whole 64-bit space: every address starts an instruction.
class WideDisassembler : public ZumoDisassembler
{
public:
    CAInterface* ObtainInterface(const char* name, uint32_t, uint32_t* actual) override
    {
        // Any other name gets null, which WideCore relies on to pass the request to its base
        // class.
        if (!name || std::strcmp(name, IFNAME()) != 0)
            return nullptr;
        if (actual)
            *actual = 0;
        return this;
    }
    uint32_t GetType() override { return 1; }
    uint32_t GetModeCount() override { return 1; }
    void GetModeNames(ZumoDisassemblerCB* cb) override { cb->ReceiveModeName(0, "mixed"); }
    uint32_t GetCurrentMode() override { return 0; }
    uint32_t GetSourceReferenceForAddress(ZumoDisassemblerCB*, ZumoLocation_t) override
    {
        return ZUMO_DISASSEMBLER_STATUS_ILLEGAL_ADDRESS;
    }
    uint32_t GetAddressForSourceReference(const char*, uint32_t, ZumoLocation_t*) override
    {
        return ZUMO_DISASSEMBLER_STATUS_ILLEGAL_ADDRESS;
    }
    // Emits up to desired lines and stops early at the end of the space. next is set to the
    // address after the last line, or to the address that could not be decoded.
    uint32_t GetDisassembly(ZumoDisassemblerCB* cb, ZumoLocation_t address, ZumoLocation_t* next, uint32_t,
                            uint32_t desired) override
    {
        // Counts calls, not lines: a request for 1 line and one for 40 weigh the same in
        // calls/page.
        ++calls;
        for (uint32_t i = 0; i < desired; ++i) {
            const uint64_t n = Length(address.addr);
            // Written as a subtraction because address + n could wrap. The last valid start is
            // 2^64 - 2 for a 2-byte instruction and 2^64 - 4 for a 4-byte one.
            if (address.addr > ~0ull - (n - 1))
                break; // the instruction would run past the end of the space
            char opcodes[24], text[48];
            // The opcode digits are just the low 32 or 16 bits of the address, 8 or 4 digits to
            // match the instruction's length.
            std::snprintf(opcodes, sizeof opcodes, n == 4 ? "%08llx" : "%04llx",
                          static_cast<unsigned long long>(address.addr & (n == 4 ? 0xFFFFFFFFull : 0xFFFFull)));
            std::snprintf(text, sizeof text, "op%u 0x%llx", unsigned(n), static_cast<unsigned long long>(address.addr));
            cb->ReceiveDisassembly(address, opcodes, text);
            address.addr += n;
            // An instruction that ends exactly at 2^64 wraps the address to 0; going on would list
            // the bottom of the space after its top.
            if (address.addr == 0)
                break;
        }
        if (next)
            *next = address;
        return ZUMO_DISASSEMBLER_STATUS_OK;
    }
    uint32_t GetInstructionType(ZumoLocation_t, uint32_t* type) override
    {
        *type = 0;
        return ZUMO_DISASSEMBLER_STATUS_OK;
    }
    // Atomic, so the benchmark can read the count even if the disassembler is called on another
    // thread.
    std::atomic<uint64_t> calls{0};
};

// The stepping core with one program memory over the whole space and the disassembler above.
class WideCore : public stepping_rig::SteppingCore
{
public:
    CAInterface* ObtainInterface(const char* name, uint32_t revision, uint32_t* actual) override
    {
        // The disassembler is asked first; names it does not know fall through to the stepping
        // core.
        if (CAInterface* d = disassembler.ObtainInterface(name, revision, actual))
            return d;
        return SteppingCore::ObtainInterface(name, revision, actual);
    }
    ZumoDisassembler* ZumoGetDisassembler() override { return &disassembler; }
    ZumoReturn_t ZumoXfaceGetFeatures(ZumoTargetFeatures_t* f) override
    {
        const ZumoReturn_t s = SteppingCore::ZumoXfaceGetFeatures(f);
        // Set after the base call so that it overrides what the base filled in; it must agree with
        // the single space that ZumoMemGetSpaces reports.
        f->nrMemSpaces = 1;
        return s;
    }
    ZumoReturn_t ZumoMemGetSpaces(uint32_t start, uint32_t desired, uint32_t* actual, ZumoMemSpaceInfo_t* s) override
    {
        *actual = 0;
        // There is one space, at index 0, so a request starting further on succeeds with a count
        // of 0.
        if (start > 0 || desired == 0)
            return ZUMO_STATUS_OK;
        std::memset(static_cast<void*>(s), 0, sizeof *s);
        std::snprintf(s->name, sizeof s->name, "code");
        s->bitsPerMau = 8;
        // The address is inclusive: the last byte of the 64-bit space belongs to this memory.
        s->maxAddress = ~0ull;
        s->isProgramMemory = 1;
        s->dwarfMemSpaceId = -1;
        *actual = 1;
        return ZUMO_STATUS_OK;
    }
    WideDisassembler disassembler;
};

struct Rig {
    // The order matters: the engine gets its target and target info before the frame is given an
    // interface to it, and the window is shown and its events processed before the first jump, so
    // that the list has its real size by then.
    explicit Rig(bool loopback)
    {
        vistrel::ResetProcessSwitches();
        OrielKernel::RegisterVerboseClasses(false);
        engine.reset(new DebugEngine(nullptr, "top.cpu0"));
        if (loopback) {
            hob::zumo_server_target t;
            t.instance_name = "top.cpu0";
            // The server exports the same core object, so calls arriving over loopback are counted
            // in the same counter as direct ones.
            t.zumo = &core;
            t.info = ZumoTargetInfo_t(0, "WideCore", "top.cpu0", "1.0", "a wide core", "Core", 0, true, 0, "bench", 0,
                                      "", false);
            hob::zumo_server_options options;
            options.first_port = options.last_port = 0;
            server.reset(new hob::zumo_server(options, {t}, &owner));
            std::string error;
            // start comes first because the port is read from the running server. A rig that
            // cannot connect has nothing to measure, so the process ends.
            if (!server->start(&error) ||
                !proxy.Initialize(static_cast<uint32_t>(server->port()), "127.0.0.1", "top.cpu0"))
                std::abort();
            proxy.AnnounceVersion();
            engine->SetZumo(&proxy);
        } else {
            engine->SetZumo(&core);
        }
        engine->targetInfo = &info;
        frame.reset(new OrielFrame("DO_NOT_SETUP_VIEWS"));
        frame->SetDebugEngineInterface(engine->CreateInterface());
        window = new DisassemblyWindow(frame.get(), "DisassemblyWindow");
        frame->setCentralWidget(window);
        frame->resize(800, 600);
        frame->show();
        QApplication::processEvents();
        list = window->View()->List();
        window->SlotGoToCurrentPosition();
    }
    // Declared before the server, the proxy and the engine, which reach it through pointers, so it
    // is constructed before them and would be destroyed after them.
    WideCore core;
    stepping_rig::Owner owner;
    std::unique_ptr<hob::zumo_server> server;
    ZDIClientEnh proxy;
    TargetInfo info{"WideCore", true};
    std::unique_ptr<DebugEngine> engine;
    std::unique_ptr<OrielFrame> frame;
    DisassemblyWindow* window = nullptr;
    DisassemblyListView* list = nullptr;
};

// Keeps one rig for direct access and one for loopback, each built on first use and then shared by
// the benchmarks. They are never deleted, so no widget is destroyed during static destruction at
// exit.
Rig& rig(bool loopback = false)
{
    static int argc = 1;
    static char name[8] = "bench";
    static char* argv[2] = {name, nullptr};
    // The comma expression sets the platform before the application is constructed, which is when
    // Qt reads it. argc and argv are static because QApplication keeps referring to them.
    static QApplication* app = (qputenv("QT_QPA_PLATFORM", "offscreen"), new QApplication(argc, argv));
    static Rig* local = nullptr;
    static Rig* remote = nullptr;
    static_cast<void>(app);
    // A reference to the static pointer, so that the assignment below is remembered by the next
    // call.
    Rig*& r = loopback ? remote : local;
    if (!r)
        r = new Rig(loopback);
    return *r;
}

// The rig's counter runs on across benchmarks, so only the difference from callsBefore counts: 120
// new calls over 40 pages give 3 calls/page. Zero pages divide by 1 instead.
void Report(benchmark::State& state, Rig& r, uint64_t callsBefore, uint64_t pages)
{
    state.counters["rows"] = r.list->RowCount();
    state.counters["calls/page"] = double(r.core.disassembler.calls - callsBefore) / double(pages ? pages : 1);
    state.SetItemsProcessed(static_cast<int64_t>(pages));
}

// The engine's lines for as many rows as the window shows, page after page.
void BM_RawLinesOfAPage(benchmark::State& state)
{
    Rig& r = rig(state.range(0) != 0);
    // The row count comes from the window itself, so the raw lines and a page of the view cover
    // the same number of rows.
    const uint32_t rows = static_cast<uint32_t>(r.list->RowCount());
    const uint32_t space = r.list->MemorySpaceId();
    uint64_t address = 0x1000, next = 0;
    std::vector<DebugEngine::DisassemblyLine> lines;
    const uint64_t before = r.core.disassembler.calls;
    for (auto _ : state) {
        // Fresh entries for each page; the cost of resetting them is part of the measured time.
        lines.assign(rows, DebugEngine::DisassemblyLine());
        r.engine->DisassembleLines(address, space, 0, rows, &next, &lines);
        address = next;
        benchmark::DoNotOptimize(lines.data());
    }
    Report(state, r, before, state.iterations());
}
BENCHMARK(BM_RawLinesOfAPage)->UseRealTime()->ArgName("loopback")->Arg(0)->Arg(1);

void BM_PageDown(benchmark::State& state)
{
    Rig& r = rig(state.range(0) != 0);
    r.list->SlotGoToRealAddress(0x1000, 0);
    // Read after the jump to the start address, so the calls of that jump are not counted.
    const uint64_t before = r.core.disassembler.calls;
    for (auto _ : state)
        r.window->View()->ScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
    Report(state, r, before, state.iterations());
}
BENCHMARK(BM_PageDown)->UseRealTime()->ArgName("loopback")->Arg(0)->Arg(1);

// Upwards from the top of the space: every page searches back for instruction starts.
void BM_PageUp(benchmark::State& state)
{
    Rig& r = rig(state.range(0) != 0);
    // Starts at 0xFFFFFFFFFFFFF000, 4096 bytes below the end, leaving almost the whole space to
    // page up through.
    r.list->SlotGoToRealAddress(~0ull - 0xFFF, 0);
    const uint64_t before = r.core.disassembler.calls;
    for (auto _ : state)
        r.window->View()->ScrollBar()->triggerAction(QAbstractSlider::SliderPageStepSub);
    Report(state, r, before, state.iterations());
}
BENCHMARK(BM_PageUp)->UseRealTime()->ArgName("loopback")->Arg(0)->Arg(1);

// 1,000 jumps to addresses over the whole space, both ends included.
void BM_ThousandJumps(benchmark::State& state)
{
    Rig& r = rig(state.range(0) != 0);
    // The fixed seed gives the direct and the loopback run the same targets.
    std::mt19937_64 random(81);
    std::vector<uint64_t> targets(1000);
    for (size_t i = 0; i < targets.size(); ++i)
        targets[i] = i % 10 == 0 ? 0 : i % 10 == 1 ? ~0ull - 1 : random() & ~1ull;
    const uint64_t before = r.core.disassembler.calls;
    for (auto _ : state)
        for (uint64_t a : targets)
            r.list->SlotGoToRealAddress(a, 0);
    // Each jump counts as a page, so calls/page is per jump while the reported time is for all
    // 1,000.
    Report(state, r, before, state.iterations() * targets.size());
}
BENCHMARK(BM_ThousandJumps)->Unit(benchmark::kMillisecond)->UseRealTime()->ArgName("loopback")->Arg(0)->Arg(1);

} // namespace

// The SystemC library the engine links asks for an sc_main; the benchmark never runs it.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

// The standard main is enough here, because rig() creates the QApplication when a benchmark first
// asks for it.
BENCHMARK_MAIN();
