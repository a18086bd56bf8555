// Instructions per second of a RISC-V program on the program cores: a two-instruction loop and a
// loop printing two million characters through a UART, run three ways: on the platform's
// cluster behind a decoder with RAM and a UART (SystemC kernel, bus master, grants, slices), on
// the core alone with the same slices and flat memory, and on the emulator driven directly with
// no counting at all. The program marks the end of each part with a write the UARTs time.
#include "bus/bus_decoder.h"
#include "bus/pvbusslave.h"
#include "framework/connect/clock_ports.h"
#include "framework/component/component.h"
#include "gen/platform/processor_model_loader.h"
#include "tests/platform/program_ram.h"
#include "loaders/object_loader.h"
#include "outside/qelctmodel/program_core.h"
#include "tests/simcontrol/kernel_fixture.h"

#include <benchmark/benchmark.h>
#include <unicorn/unicorn.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" __attribute__((visibility("default"))) int sc_main(int, char*[]) { return 0; }

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint64_t kRamSize = 0x200000;
constexpr uint64_t kUart = 0x9c090000;
constexpr uint64_t kSlice = 10000;
const std::string kImage = std::string(KT_BENCH_PROGRAMS) + "/loops.elf";

// The times of the marks 1, 2 and 3, and the instructions run by then where known.
struct Marks
{
    Clock::time_point at[4];
    uint64_t instructions[4] = {};
    void mark(uint64_t phase, uint64_t executed)
    {
        if (phase < 4) {
            at[phase] = Clock::now();
            instructions[phase] = executed;
        }
    }
    double seconds(int phase) const { return std::chrono::duration<double>(at[phase + 1] - at[phase]).count(); }
};

struct Image : ObjectLoaderInterface
{
    explicit Image(uint8_t* ram) : ram(ram)
    {
        ObjectLoader loader(nullptr, this);
        loader.setLoaderParameter("ObjectLoader", "putPacketChunks", "1");
        loader.load(kImage.c_str());
    }
    void putPacket(uint32_t, uint64_t a, const unsigned char* d, uint32_t n, int32_t, int32_t) override
    {
        if (a < kRamSize && n <= kRamSize - a)
            std::memcpy(ram + a, d, n);
    }
    void putSymbol(uint32_t, const char*, uint64_t, uint64_t, int32_t, int32_t) override {}
    void putProgramExecutionStartAddress(uint64_t a) override { entry = a; }
    void putSourceReference(uint32_t, uint64_t, const char*, int32_t) override {}
    uint8_t* ram;
    uint64_t entry = 0;
};

// The core alone: flat memory, the UART as a device window.
struct Flat : qelct::CoreMemory
{
    bool directMemory(uint64_t a, qelct::DirectMemory& out) override
    {
        if (a >= kRamSize)
            return false;
        out.pointer = ram.data();
        out.low = 0;
        out.high = kRamSize - 1;
        out.readable = out.writable = true;
        return true;
    }
    bool deviceRead(uint64_t a, uint32_t, uint64_t& v) override
    {
        v = 0;
        return a - kUart < 0x1000;
    }
    bool deviceWrite(uint64_t a, uint32_t, uint64_t v) override
    {
        if (a == kUart + 0x100)
            marks.mark(v, done + core->executedInSlice());
        return a - kUart < 0x1000;
    }
    std::vector<uint8_t> ram = std::vector<uint8_t>(kRamSize);
    qelct::ProgramCore* core = nullptr;
    uint64_t done = 0;
    Marks marks;
};

Marks runAlone()
{
    Flat flat;
    Image image(flat.ram.data());
    qelct::ProgramCore core(flat, 0, true);
    flat.core = &core;
    core.reset(image.entry);
    for (;;) {
        const qelct::SliceResult r = core.run(kSlice);
        flat.done += r.executed;
        if (r.end == qelct::SliceEnd::Exit || r.end == qelct::SliceEnd::Failed)
            break;
    }
    return flat.marks;
}

// The emulator alone, no hooks but the UART's: instructions are not counted.
Marks runUncounted()
{
    static Marks marks;
    std::vector<uint8_t> ram(kRamSize + 0x1000);
    uint8_t* base = ram.data() + (0x1000 - reinterpret_cast<uintptr_t>(ram.data()) % 0x1000) % 0x1000;
    Image image(base);
    uc_engine* uc = nullptr;
    uc_open(UC_ARCH_RISCV, UC_MODE_RISCV64, &uc);
    uc_mem_map_ptr(uc, 0, kRamSize, UC_PROT_ALL, base);
    auto read = [](uc_engine*, uint64_t, unsigned, void*) -> uint64_t { return 0; };
    auto write = [](uc_engine*, uint64_t offset, unsigned, uint64_t value, void*) {
        if (offset == 0x100)
            marks.mark(value, 0);
    };
    uc_mmio_map(uc, kUart, 0x1000, read, nullptr, write, nullptr);
    uint64_t pc = image.entry;
    // ebreak (semihosting) answers -1 and goes on, until the last mark.
    while (uc_emu_start(uc, pc, ~uint64_t(0), 0, 0) == UC_ERR_INSN_INVALID && marks.at[3] == Clock::time_point()) {
        uint64_t minusOne = ~uint64_t(0);
        uc_reg_read(uc, UC_RISCV_REG_PC, &pc);
        uc_reg_write(uc, UC_RISCV_REG_A0, &minusOne);
        pc += 4;
    }
    uc_close(uc);
    return marks;
}

// Characters go nowhere, as to /dev/null; the scratch register times the marks.
struct Uart : mn::Component, pv::pvbusslave_t::device_if
{
    explicit Uart(mn::SimulationContext* context) : mn::Component("uart", context)
    {
        publishPort("pvbus_s", &port);
        port.init(context, 0, "pvbus_s", 0x1000, this, this, false, pv::slave_config_t(), nullptr);
    }
    pv::Tx_Result read(int32_t, pv::ReadTransaction tx) override
    {
        std::memset(tx.getData(), 0, tx.getAccessByteWidth());
        return pv::Tx_Result::OK;
    }
    pv::Tx_Result write(int32_t, pv::WriteTransaction tx) override
    {
        if (tx.address == 0x100) {
            uint64_t v = 0;
            std::memcpy(&v, tx.getData(), tx.getAccessByteWidth());
            marks.mark(v, 0);
        }
        return pv::Tx_Result::OK;
    }
    pv::Tx_Result debugRead(int32_t i, pv::ReadTransaction tx) override { return read(i, tx); }
    pv::Tx_Result debugWrite(int32_t i, pv::WriteTransaction tx) override { return write(i, tx); }
    uint32_t remapPage(int32_t, pv::MemoryAttributes*, uint64_t, bool) override { return 0; }
    pv::pvbusslave_t port;
    Marks marks;
};

Marks runOnThePlatform()
{
    simtest::setUpKernel();
    mn::SimulationContext* context = hob::hob_get_simulation_context();
    simtest::ProgramRam ram(context, kRamSize);
    Uart uart(context);
    pv::BusDecoder decoder("decoder");
    decoder.mapRange(0, kRamSize - 1, 0, kRamSize - 1)->connect(ram.findPort("pvbus_s"));
    decoder.mapRange(kUart, kUart + 0xFFF, 0, 0xFFF)->connect(uart.findPort("pvbus_s"));
    mn::ComponentFactory* f = Dorn_Kestr_Plxv8R_NMS::getProcessorModelFactory("QEL_Plxv8-R_MP");
    std::unique_ptr<mn::ComponentBase> cluster(f->instantiate(
        "cluster0", context,
        {{"core_kind", "program"}, {"PERIPHBASE", "0xAC000000"}, {"slice_instructions", std::to_string(kSlice)}}));
    f->release();
    cluster->findPort("pvbus_m0")->connect(decoder.findPort("pvbus_s"));
    mn::MNControlProtocol control;
    struct Quit
    {
        void quit() { sc_core::sc_stop(); }
    } quit;
    control.quit.bindBehaviour(&quit, &Quit::quit);
    control.connect(cluster->findPort("$control"));
    control.init();
    control.loadApplicationFile(kImage);
    control.reset(0);
    sc_core::sc_start();
    return uart.marks;
}

void BM_ProgramCoreLoops(benchmark::State& state)
{
    Marks alone, uncounted, platform;
    for (auto _ : state) {
        alone = runAlone();
        uncounted = runUncounted();
        platform = runOnThePlatform();
        state.SetIterationTime(platform.seconds(1) + platform.seconds(2));
    }
    // The instructions of each part, counted on the core alone; the same run on every way.
    const double tight = double(alone.instructions[2] - alone.instructions[1]);
    const double print = double(alone.instructions[3] - alone.instructions[2]);
    state.counters["tight_Mips_platform"] = tight / platform.seconds(1) / 1e6;
    state.counters["tight_Mips_core_alone"] = tight / alone.seconds(1) / 1e6;
    state.counters["tight_Mips_uncounted"] = tight / uncounted.seconds(1) / 1e6;
    state.counters["tight_ratio"] = alone.seconds(1) / platform.seconds(1);
    state.counters["print_Mips_platform"] = print / platform.seconds(2) / 1e6;
    state.counters["print_Mips_core_alone"] = print / alone.seconds(2) / 1e6;
    state.counters["print_Mips_uncounted"] = print / uncounted.seconds(2) / 1e6;
    state.counters["print_ratio"] = alone.seconds(2) / platform.seconds(2);
}
BENCHMARK(BM_ProgramCoreLoops)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
