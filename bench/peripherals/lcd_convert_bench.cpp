// Colour LCD pictures into a 32-bit raster, in ns per megapixel, each beside its peer in the
// same run: the line converters (8-bit palette, 5:6:5, 24-bit) beside a loop that copies each
// line with memcpy and converts it per pixel through a table of the same size; a forced
// 640x480 frame from a bus memory, an unchanged one and one after a core's store beside the
// forced one; the HD controller's line converter at 1920x1080, 4 bytes a pixel, beside the same
// kind of loop.
#include "bus/master/bus_master.h"
#include "bus/master/streaming_generator.h"
#include "bus/slave/bus_slave.h"
#include "peripherals/board/clcd_frame_renderer.h"
#include "peripherals/board/vxdsp_registers.h"
#include "peripherals/visualisation/lcd_pixel_pipeline.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

// The SystemC library asks for sc_main; the kernel is not started here.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char*[]) { return 0; }

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kWidth = 640, kHeight = 480;
constexpr uint64_t kBase = 0x80000000;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

std::vector<uint8_t> randomBytes(size_t n)
{
    std::vector<uint8_t> b(n);
    std::mt19937 rng(1);
    for (auto& x : b)
        x = static_cast<uint8_t>(rng());
    return b;
}

// Source bytes per pixel for mode 0 (8-bit palette), 2 (5:6:5) and 4 (24-bit).
uint32_t sourceBytes(int mode) { return mode == 0 ? 1 : mode == 2 ? 2 : 4; }

// Times convertLcdLine over a whole frame, then the table loop over the same frame, with the same
// tables and into the same raster. The argument is the pipeline mode; lines are 640, 1280 and 2560
// bytes for modes 0, 2 and 4.
void BM_ConverterBesideTableLoop(benchmark::State& state)
{
    const int mode = static_cast<int>(state.range(0));
    const uint32_t unit = sourceBytes(mode), lineBytes = kWidth * unit;
    auto pipe = std::make_unique<kt_vis::LcdPixelPipeline>();
    std::mt19937 rng(2);
    // The tables are filled directly with random values. The colours mean nothing, but both loops
    // look up the same tables, so their times can still be compared.
    for (size_t i = 0; i < sizeof pipe->expansion; i += 4)
    {
        uint32_t v = rng();
        std::memcpy(pipe->expansion + i, &v, 4);
    }
    for (auto& t : pipe->channel)
        for (auto& e : t)
            e = rng();
    pipe->mode = mode;
    const std::vector<uint8_t> frame = randomBytes(size_t(lineBytes) * kHeight);
    std::vector<uint32_t> raster(size_t(kWidth) * kHeight);
    std::vector<uint8_t> line(lineBytes);
    double convertTime = 0, peerTime = 0;
    uint64_t checksum = 0;
    for (auto _ : state)
    {
        Clock::time_point t0 = Clock::now();
        for (uint32_t y = 0; y < kHeight; ++y)
            kt_vis::convertLcdLine(*pipe, reinterpret_cast<uint8_t*>(raster.data() + size_t(y) * kWidth),
                                   frame.data() + size_t(y) * lineBytes, lineBytes, 4);
        Clock::time_point t1 = Clock::now();
        // Reads the first pixel of row 240, so that the stored picture has a use and the
        // conversion cannot be dropped as dead work. It comes after t1, so this single read counts
        // towards the peer.
        checksum += raster[kWidth * kHeight / 2];
        // The peer: the line copied out, then one lookup a pixel in a table of the same size.
        const uint32_t* wide = pipe->wideEntries();
        for (uint32_t y = 0; y < kHeight; ++y)
        {
            std::memcpy(line.data(), frame.data() + size_t(y) * lineBytes, lineBytes);
            uint32_t* out = raster.data() + size_t(y) * kWidth;
            // Mode 0 uses every eighth entry, so byte 3 reads entry 24. Mode 2 joins two bytes
            // with the low one first, so 0x34, 0x12 reads entry 0x1234. Mode 4 ORs one entry from
            // each channel table and skips the fourth byte.
            if (mode == 0)
                for (uint32_t x = 0; x < kWidth; ++x)
                    out[x] = wide[line[x] * 8];
            else if (mode == 2)
                for (uint32_t x = 0; x < kWidth; ++x)
                    out[x] = wide[line[2 * x] | line[2 * x + 1] << 8];
            else
                for (uint32_t x = 0; x < kWidth; ++x)
                    out[x] = pipe->channel[0][line[4 * x]] | pipe->channel[1][line[4 * x + 1]] |
                             pipe->channel[2][line[4 * x + 2]];
        }
        Clock::time_point t2 = Clock::now();
        checksum += raster[kWidth * kHeight / 2];
        convertTime += seconds(t0, t1);
        peerTime += seconds(t1, t2);
    }
    benchmark::DoNotOptimize(checksum);
    // A frame is 0.3072 megapixels, so ten frames converted in 3.072 ms give 1,000,000 ns per
    // megapixel. A ratio below 1 means the converter is faster than the table loop.
    const double megapixels = double(state.iterations()) * kWidth * kHeight / 1e6;
    state.counters["ns_per_MP"] = convertTime * 1e9 / megapixels;
    state.counters["peer_ns_per_MP"] = peerTime * 1e9 / megapixels;
    state.counters["ratio"] = convertTime / peerTime;
}
BENCHMARK(BM_ConverterBesideTableLoop)->Arg(0)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

// A frame buffer in a bus memory, read by the controller's own bus master through the
// streaming generator, written by a core's bus master with direct access.
struct BusMemory
{
    // The ports are connected before the generators are made, because each generator comes from a
    // control that must already be joined to its master. The access is set before any transfer
    // reaches the memory.
    BusMemory()
        : memory(new pv::BusSlave("bench.dram", nullptr, 0, 6, 0, 0)),
          lcdMaster(new pv::BusMasterImpl("bench.clcd.busmaster", nullptr)),
          coreMaster(new pv::BusMasterImpl("bench.core.pvbusmaster", nullptr))
    {
        memory->setAccess(0, 0, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
        lcdMaster->pvbus_m.connect(memory->findPort("pvbus_s"));
        coreMaster->pvbus_m.connect(memory->findPort("pvbus_s"));
        lcdControl.connect(lcdMaster->findPort("control"));
        coreControl.connect(coreMaster->findPort("control"));
        stream.reset(lcdControl.createStreamingTransactionGenerator());
        core.reset(coreControl.createRandomContextTransactionGenerator());
        core->enableDirectAccess();
    }
    // Takes the pieces down from the users to the used: the generators, then the masters behind
    // them, then the memory both masters are connected to. The two controls are plain members and
    // are destroyed after this body.
    ~BusMemory()
    {
        stream.reset();
        core.reset();
        lcdMaster.reset();
        coreMaster.reset();
        memory.reset();
    }
    // Writes one 32-bit word through the core's master, not the display's, so the renderer meets a
    // change made by another master on the same memory.
    void store(uint64_t address, uint32_t value)
    {
        pv::MemoryAttributes a;
        core->writeBeat(&a, address, reinterpret_cast<uint8_t*>(&value), 2);
    }

    std::unique_ptr<pv::BusSlave> memory;
    std::unique_ptr<pv::BusMasterImpl> lcdMaster, coreMaster;
    pv::TransactionMasterControl lcdControl, coreControl;
    std::unique_ptr<pv::StreamingTransactionGenerator> stream;
    std::unique_ptr<pv::RandomContextTransactionGenerator> core;
};

// A forced frame (the renderer reset), an unchanged frame and a frame after a core stored one
// pixel, against the peer of the forced frame: the frame buffer copied line by line and
// converted per pixel through the channel tables.
void BM_FrameForcedAndUnchanged(benchmark::State& state)
{
    board::ClcdRegisters regs;
    regs.reset();
    // The width is written as 16-pixel groups less one, shifted left by 2: 640 gives 39 and the
    // written value 156. The width must therefore be a multiple of 16.
    regs.write(0x00, (kWidth / 16 - 1) << 2);
    regs.write(0x04, kHeight - 1);
    regs.write(0x10, uint32_t(kBase));
    regs.write(0x18, 1 | 0x20 | 5 << 1);
    regs.applyPendingChanges();
    board::ClcdFrameRenderer renderer(regs);
    BusMemory bus;
    const size_t frameBytes = size_t(regs.bytesPerLine) * kHeight;
    const std::vector<uint8_t> initial = randomBytes(frameBytes);
    // Bus memory and initial start out equal. Later stores change bus memory alone, so the peer
    // goes on converting the first picture, at the same cost per pixel.
    for (size_t i = 0; i < frameBytes; i += 4)
    {
        uint32_t v;
        std::memcpy(&v, initial.data() + i, 4);
        bus.store(kBase + i, v);
    }
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
    VisRasterLayout layout{};
    layout.pixels = pixels.data();
    layout.pitch = int32_t(kWidth * 4);
    layout.width = int32_t(kWidth);
    layout.height = int32_t(kHeight);
    layout.redBits = layout.greenBits = layout.blueBits = 8;
    // Red 0x12, green 0x34 and blue 0x56 give the raster word 0x123456.
    layout.redShift = 16, layout.greenShift = 8, layout.blueShift = 0;
    layout.bytesPerPixel = 4;
    board::ClcdDisplay display;
    // Hands out the address of the local layout, which in turn points into pixels. Both must stay
    // alive, and pixels must not be resized, while frames are rendered.
    display.lock = [&]() -> const VisRasterLayout* { return &layout; };
    double forcedTime = 0, unchangedTime = 0, storedTime = 0, peerTime = 0;
    std::vector<uint8_t> copy(frameBytes);
    uint32_t n = 0;
    for (auto _ : state)
    {
        Clock::time_point t0 = Clock::now();
        // The reset is inside the first interval, so its cost belongs to the forced frame. It also
        // makes the renderer draw everything again after the peer has overwritten the raster.
        renderer.reset();
        renderer.renderFrame(bus.stream.get(), display);
        Clock::time_point t1 = Clock::now();
        renderer.renderFrame(bus.stream.get(), display);
        Clock::time_point t2 = Clock::now();
        ++n;
        bus.store(kBase + (uint64_t(n) * 4099 * 4) % frameBytes, n);
        Clock::time_point t3 = Clock::now();
        renderer.renderFrame(bus.stream.get(), display);
        Clock::time_point t4 = Clock::now();
        // The peer of the forced frame, from host memory.
        const auto& p = renderer.pipeline();
        const size_t lineBytes = regs.bytesPerLine;
        for (uint32_t y = 0; y < kHeight; ++y)
        {
            std::memcpy(copy.data() + y * lineBytes, initial.data() + y * lineBytes, lineBytes);
            const uint8_t* s = copy.data() + y * lineBytes;
            uint32_t* out = reinterpret_cast<uint32_t*>(pixels.data()) + size_t(y) * kWidth;
            for (uint32_t x = 0; x < kWidth; ++x)
                out[x] = p.channel[0][s[4 * x]] | p.channel[1][s[4 * x + 1]] | p.channel[2][s[4 * x + 2]];
        }
        Clock::time_point t5 = Clock::now();
        forcedTime += seconds(t0, t1);
        unchangedTime += seconds(t1, t2);
        storedTime += seconds(t3, t4);
        peerTime += seconds(t4, t5);
    }
    benchmark::DoNotOptimize(pixels.data());
    const double frames = double(state.iterations());
    state.counters["forced_us"] = forcedTime * 1e6 / frames;
    state.counters["unchanged_us"] = unchangedTime * 1e6 / frames;
    state.counters["one_store_us"] = storedTime * 1e6 / frames;
    // The forced time includes fetching the lines over the bus, which the peer does not pay for.
    state.counters["forced_vs_peer"] = forcedTime / peerTime;
    state.counters["unchanged_vs_forced"] = unchangedTime / forcedTime;
}
BENCHMARK(BM_FrameForcedAndUnchanged)->Unit(benchmark::kMillisecond);

} // namespace

// Both loops turn the same random frame of 8,294,400 bytes into the same raster. The converter
// takes its pixel format from the registers, so they are written and applied before the first line
// is converted.
void BM_HdConverterBesideTableLoop(benchmark::State& state)
{
    constexpr uint32_t width = 1920, height = 1080, lineBytes = width * 4;
    board::VxdspRegisters regs;
    regs.reset();
    regs.write(board::VxdspRegisters::PixelFormat, 0x18);
    regs.write(board::VxdspRegisters::RedSelect, 0x810);
    regs.write(board::VxdspRegisters::GreenSelect, 0x808);
    regs.write(board::VxdspRegisters::BlueSelect, 0x800);
    regs.applyPendingChanges();
    uint32_t table[3][256];
    // The peer's tables hold each channel value already shifted, so a pixel stored as bytes 0x56,
    // 0x34, 0x12 becomes 0x123456. The fourth byte is skipped.
    for (uint32_t v = 0; v < 256; ++v)
        table[0][v] = v << 16, table[1][v] = v << 8, table[2][v] = v;
    const std::vector<uint8_t> frame = randomBytes(size_t(lineBytes) * height);
    std::vector<uint32_t> raster(size_t(width) * height);
    std::vector<uint8_t> line(lineBytes);
    double convertTime = 0, peerTime = 0;
    uint64_t checksum = 0;
    for (auto _ : state)
    {
        Clock::time_point t0 = Clock::now();
        for (uint32_t y = 0; y < height; ++y)
            board::vxdspConvertLine(raster.data() + size_t(y) * width, frame.data() + size_t(y) * lineBytes,
                                    lineBytes, width, 4, regs, board::VxdspRasterLayout{});
        Clock::time_point t1 = Clock::now();
        checksum += raster[width * height / 2];
        for (uint32_t y = 0; y < height; ++y)
        {
            std::memcpy(line.data(), frame.data() + size_t(y) * lineBytes, lineBytes);
            uint32_t* out = raster.data() + size_t(y) * width;
            for (uint32_t x = 0; x < width; ++x)
                out[x] = table[0][line[4 * x + 2]] | table[1][line[4 * x + 1]] | table[2][line[4 * x]];
        }
        Clock::time_point t2 = Clock::now();
        checksum += raster[width * height / 2];
        convertTime += seconds(t0, t1);
        peerTime += seconds(t1, t2);
    }
    benchmark::DoNotOptimize(checksum);
    // A frame is 2.0736 megapixels; dividing by the pixel count lets these figures stand beside
    // those of the 640x480 converters.
    const double megapixels = double(state.iterations()) * width * height / 1e6;
    state.counters["ns_per_MP"] = convertTime * 1e9 / megapixels;
    state.counters["peer_ns_per_MP"] = peerTime * 1e9 / megapixels;
    state.counters["ratio"] = convertTime / peerTime;
}
BENCHMARK(BM_HdConverterBesideTableLoop)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
