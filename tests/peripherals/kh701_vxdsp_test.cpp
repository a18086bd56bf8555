// The HD display controller on a real kernel: a frame buffer in a real memory bus slave, read
// through the controller's own bus master and drawn into a window raster behind its "display"
// port. Pixel formats of 1 to 4 bytes in both byte orders against colours computed here, the
// frame period (forced rate, programmed timings, the fifty-a-second floor), unchanged frames,
// unreadable frame buffers, windows that cannot be drawn into, and reset.
#include "timer_test_support.h"

#include "bus/slave/bus_slave.h"
#include "gen/platform/components.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace timertest;
using sc_core::sc_time;
using sc_core::SC_MS;
using namespace Dorn_Kestr_Plxv8R_NMS;

const uint32_t IntRawStat = 0x10, IntClear = 0x14, IntMask = 0x18, IntStatus = 0x1C, FbBase = 0x100,
               FbLineCount = 0x108, BusOptions = 0x110, VSync = 0x200, VData = 0x208, HSync = 0x210,
               HData = 0x218, Polarities = 0x220, Command = 0x230, PixelFormat = 0x240, RedSelect = 0x244,
               GreenSelect = 0x248, BlueSelect = 0x24C;
const uint64_t kMs = 1000000000ull; // picoseconds
const uint32_t kWidth = 40, kHeight = 6, kFrameBase = 0x1000;

struct Window
{
    LCD_39 port;
    uint32_t width, height;
    std::vector<uint32_t> pixels;
    VisRasterLayout layout{};
    bool noRaster;
    int locks = 0, unlocks = 0, updates = 0;
    std::vector<uint64_t> lockTimes;
    std::vector<uint32_t> preferred;
    Window(uint32_t w, uint32_t h, bool disabled, bool none)
        : width(w), height(h), pixels(w * h, 0xDEADBEEF), noRaster(none)
    {
        layout.pixels = reinterpret_cast<uint8_t*>(pixels.data());
        layout.pitch = int32_t(w * 4);
        layout.width = int32_t(w);
        layout.height = int32_t(h);
        layout.redBits = layout.greenBits = layout.blueBits = 8;
        layout.redShift = 16, layout.greenShift = 8, layout.blueShift = 0;
        layout.bytesPerPixel = 4;
        layout.visualisationDisabled = disabled;
        port.lock.bindBehaviour<&Window::lock>(this);
        port.unlock.bindBehaviour<&Window::unlock>(this);
        port.update.bindBehaviour<&Window::update>(this);
        port.setPreferredLayout.bindBehaviour<&Window::setPreferredLayout>(this);
    }
    const VisRasterLayout* lock()
    {
        ++locks;
        lockTimes.push_back(now());
        return noRaster ? nullptr : &layout;
    }
    void unlock() { ++unlocks; }
    void update(int, int, uint32_t, uint32_t) { ++updates; }
    void setPreferredLayout(uint32_t w, uint32_t h, uint32_t bpp) { preferred = {w, h, bpp}; }
    uint32_t at(uint32_t x, uint32_t y) const { return pixels[y * width + x]; }
};

struct Rig
{
    hob::scheduler_mapping* m = kernel();
    ClockSource clock;
    std::unique_ptr<pv::BusSlave> memory;
    Component_KH701_VXDSP lcd;
    Window window;
    MessageSink messages;
    BusMaster bus;
    SignalProbe irq;
    Rig(const char* name, mn::Params params = {}, uint32_t windowWidth = kWidth, bool disabled = false,
        bool noRaster = false)
        : clock(1000000, name),
          memory(new pv::BusSlave(std::string("top:") + name + "_mem", context(), 0x10000, 6)),
          lcd((std::string("top:") + name).c_str(), context(), params), window(windowWidth, kHeight, disabled, noRaster),
          bus(*lcd.findPort("pvbus"), std::string(name) + "_bus")
    {
        lcd.controlPort().message.bindBehaviour<&MessageSink::take>(&messages);
        memory->setAccess(0, 0xFFFF, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
        clock.drive(*lcd.findPort("clk_in"));
        lcd.findPort("intr")->connect(&irq.port);
        lcd.findPort("display")->connect(&window.port);
        lcd.findPort("pvbus_m")->connect(memory->findPort("pvbus_s"));
        clock.start();
        lcd.controlPort().interconnect();
        lcd.controlPort().init();
        lcd.controlPort().reset(0);
        // Reset looks at the display once; the frames are what the tests count.
        window.locks = window.unlocks = 0;
        window.lockTimes.clear();
    }
    void pokeBytes(uint64_t address, const std::vector<uint8_t>& bytes)
    {
        // Memory is kept in pages of its own: one byte at a time.
        for (size_t i = 0; i < bytes.size(); ++i)
            *memory->getWriteStorage(address + i, nullptr) = bytes[i];
    }
    // Geometry and format; COMMAND left to the caller.
    void program(uint32_t format, uint32_t red, uint32_t green, uint32_t blue, uint32_t base = kFrameBase)
    {
        bus.write32(HData, kWidth - 1);
        bus.write32(VData, kHeight - 1);
        bus.write32(FbLineCount, kHeight - 1);
        bus.write32(FbBase, base);
        bus.write32(PixelFormat, format);
        bus.write32(RedSelect, red);
        bus.write32(GreenSelect, green);
        bus.write32(BlueSelect, blue);
        bus.write32(IntMask, 0x4);
    }
};

// A field of `size` bits widened to 8 by repeating its bits from the top (all ones is 0xFF).
uint32_t widen(uint32_t v, uint32_t size)
{
    if (size >= 8)
        return v >> (size - 8);
    uint32_t out = 0;
    for (int filled = 0; filled < 8; filled += int(size))
        out = out << size | v;
    return out >> (((8 + size - 1) / size) * size - 8);
}

// Times between frames, and the first frame within a microsecond of the start.
std::vector<uint64_t> periods(const std::vector<uint64_t>& times, uint64_t start)
{
    std::vector<uint64_t> out;
    EXPECT_FALSE(times.empty());
    if (!times.empty()) {
        EXPECT_LE(times[0] - start, 1000000u);
    }
    for (size_t i = 1; i < times.size(); ++i)
        out.push_back(times[i] - times[i - 1]);
    return out;
}

uint32_t select(uint32_t offset, uint32_t size, uint32_t fallback = 0) { return fallback << 16 | size << 8 | offset; }

struct FormatCase
{
    const char* name;
    uint32_t format, bytes;
    bool bigEndian;
    uint32_t ro, rs, go, gs, bo, bs, fallback; // channel offsets and sizes; default of a 0-bit blue
};

TEST(KH701Vxdsp, EachPixelFormatShowsTheColoursItsSelectsGive)
{
    Rig r("formats");
    const FormatCase cases[] = {
        {"4 bytes 8:8:8", 0x18, 4, false, 16, 8, 8, 8, 0, 8, 0},
        {"4 bytes, blue first, 10-bit fields", 0x18, 4, false, 20, 10, 10, 10, 0, 10, 0},
        {"4 bytes big-endian", 0x80000018, 4, true, 16, 8, 8, 8, 0, 8, 0},
        {"3 bytes packed", 0x10, 3, false, 0, 8, 8, 8, 16, 8, 0},
        {"3 bytes big-endian", 0x80000010, 3, true, 16, 8, 8, 8, 0, 8, 0},
        {"2 bytes 5:6:5", 0x08, 2, false, 11, 5, 5, 6, 0, 5, 0},
        {"2 bytes 5:6:5 big-endian", 0x80000008, 2, true, 11, 5, 5, 6, 0, 5, 0},
        {"2 bytes 4:4:4 with a default blue", 0x08, 2, false, 8, 4, 4, 4, 0, 0, 0x5A},
        {"1 byte 3:3:2", 0x00, 1, false, 5, 3, 2, 3, 0, 2, 0},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> fb(kWidth * kHeight * c.bytes);
        std::vector<uint32_t> want(kWidth * kHeight);
        for (uint32_t i = 0; i < kWidth * kHeight; ++i) {
            const uint32_t word = (i * 2654435761u) >> (32 - 8 * c.bytes) & (c.bytes == 4 ? ~0u : (1u << (8 * c.bytes)) - 1);
            for (uint32_t b = 0; b < c.bytes; ++b)
                fb[i * c.bytes + b] = uint8_t(word >> (8 * (c.bigEndian ? c.bytes - 1 - b : b)));
            auto ch = [&](uint32_t o, uint32_t s) { return s == 0 ? c.fallback : widen(word >> o & ((1u << s) - 1), s); };
            want[i] = ch(c.ro, c.rs) << 16 | ch(c.go, c.gs) << 8 | ch(c.bo, c.bs);
        }
        r.pokeBytes(kFrameBase, fb);
        r.program(c.format, select(c.ro, c.rs), select(c.go, c.gs), select(c.bo, c.bs, c.fallback));
        r.bus.write32(Command, 1);
        sc_core::sc_start(sc_time(10, SC_MS));
        r.bus.write32(Command, 0);
        for (uint32_t i = 0; i < kWidth * kHeight; ++i)
            ASSERT_EQ(r.window.pixels[i], want[i]) << "pixel " << i % kWidth << "," << i / kWidth;
    }
    EXPECT_EQ(r.window.preferred, (std::vector<uint32_t>{kWidth, kHeight, 24}));
    EXPECT_EQ(r.messages.texts(), std::vector<std::string>{});
    EXPECT_EQ(r.window.unlocks, r.window.locks);
}

TEST(KH701Vxdsp, FramesComeAtTheForcedRateOrTheTimingsNeverAboveFiftyASecond)
{
    {
        // Forced 50 a second of the 1 MHz clock: every 20 ms.
        Rig r("forced");
        r.program(0x18, select(16, 8), select(8, 8), select(0, 8));
        const uint64_t start = now();
        r.bus.write32(Command, 1);
        sc_core::sc_start(sc_time(50, SC_MS));
        EXPECT_EQ(periods(r.window.lockTimes, start), (std::vector<uint64_t>{20 * kMs, 20 * kMs}));
        // Each frame raises DMA end and vertical sync; vertical sync is enabled.
        EXPECT_EQ(r.bus.read32(IntRawStat), 0x5u);
        EXPECT_EQ(r.bus.read32(IntStatus), 0x4u);
        EXPECT_TRUE(r.irq.asserted());
        r.bus.write32(IntClear, 0x4);
        EXPECT_FALSE(r.irq.asserted());
        sc_core::sc_start(sc_time(20, SC_MS));
        EXPECT_TRUE(r.irq.asserted());
    }
    {
        // The programmed timings: (96 + 6) x (360 + 40) = 40800 pixel clocks, 40.8 ms at 1 MHz.
        Rig r("timed", {{"force_frame_rate", "0"}});
        r.program(0x18, select(16, 8), select(8, 8), select(0, 8));
        r.bus.write32(VSync, 96);
        r.bus.write32(HSync, 360);
        const uint64_t start = now();
        r.bus.write32(Command, 1);
        sc_core::sc_start(sc_time(90, SC_MS));
        EXPECT_EQ(periods(r.window.lockTimes, start), (std::vector<uint64_t>{40800000000ull, 40800000000ull}));
        // A frame of 240 clocks would be 4000 a second: held to 50 a second of the clock.
        r.bus.write32(VSync, 0);
        r.bus.write32(HSync, 0);
        const size_t before = r.window.lockTimes.size();
        sc_core::sc_start(sc_time(80, SC_MS));
        ASSERT_GE(r.window.lockTimes.size(), before + 3);
        for (size_t i = before; i + 1 < r.window.lockTimes.size(); ++i)
            EXPECT_EQ(r.window.lockTimes[i + 1] - r.window.lockTimes[i], 20 * kMs);
    }
}

TEST(KH701Vxdsp, UnchangedFramesDrawNothingAndChangedLinesShowNextFrame)
{
    Rig r("unchanged");
    std::vector<uint8_t> fb(kWidth * kHeight * 4, 0x40);
    r.pokeBytes(kFrameBase, fb);
    r.program(0x18, select(16, 8), select(8, 8), select(0, 8));
    r.bus.write32(Command, 1);
    sc_core::sc_start(sc_time(10, SC_MS));
    ASSERT_EQ(r.window.at(3, 2), 0x404040u);
    const int updates = r.window.updates;
    r.window.pixels[2 * kWidth + 3] = 0x111111; // drawn over by someone else: left alone
    sc_core::sc_start(sc_time(40, SC_MS));
    EXPECT_EQ(r.window.updates, updates);
    EXPECT_EQ(r.window.at(3, 2), 0x111111u);
    // One changed pixel: its line is drawn again and the window told.
    r.pokeBytes(kFrameBase + 4 * (kWidth * 4 + 5), {0x01, 0x02, 0x03, 0x00});
    sc_core::sc_start(sc_time(20, SC_MS));
    EXPECT_EQ(r.window.at(5, 4), 0x030201u);
    EXPECT_EQ(r.window.updates, updates + 1);
    EXPECT_EQ(r.window.at(3, 2), 0x111111u);
    // A register change redraws the whole frame.
    r.bus.write32(RedSelect, select(16, 8));
    sc_core::sc_start(sc_time(20, SC_MS));
    EXPECT_EQ(r.window.at(3, 2), 0x404040u);
}

TEST(KH701Vxdsp, FramesThatCannotBeDrawnStillInterrupt)
{
    {
        // A frame buffer whose third line is where memory aborts: one warning per frame, the
        // lines read before it drawn.
        Rig r("unmapped");
        r.memory->setAccess(0x8000, 0xFFFF, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_ABORT);
        r.program(0x18, select(16, 8), select(8, 8), select(0, 8), 0x8000 - 2 * 4 * kWidth);
        r.bus.write32(Command, 1);
        sc_core::sc_start(sc_time(30, SC_MS));
        EXPECT_EQ(r.messages.texts(), (std::vector<std::string>{"unmapped: DMA failed in VXDSP blit (fb_base=0x00007ec0)\n",
                                                                "unmapped: DMA failed in VXDSP blit (fb_base=0x00007ec0)\n"}))
            << "two frames";
        for (uint32_t y = 0; y < kHeight; ++y)
            ASSERT_EQ(r.window.at(kWidth - 1, y), y < 2 ? 0u : 0xDEADBEEFu) << "line " << y;
        EXPECT_TRUE(r.irq.asserted());
        EXPECT_EQ(r.window.unlocks, r.window.locks);
    }
    for (int kind = 0; kind < 2; ++kind) {
        // No raster (an unselected display source) or a window without visualisation.
        Rig r(kind == 0 ? "noraster" : "novis", {}, kWidth, kind == 1, kind == 0);
        r.program(0x18, select(16, 8), select(8, 8), select(0, 8));
        r.bus.write32(Command, 1);
        sc_core::sc_start(sc_time(30, SC_MS));
        EXPECT_EQ(r.window.locks, 2);
        EXPECT_EQ(r.window.unlocks, kind == 0 ? 0 : 2);
        EXPECT_EQ(r.window.updates, 0);
        EXPECT_EQ(r.window.at(0, 0), 0xDEADBEEFu);
        EXPECT_TRUE(r.irq.asserted());
    }
}

TEST(KH701Vxdsp, NarrowRasterAndCountedLinesBoundTheDrawing)
{
    Rig r("narrow", {}, kWidth / 2);
    std::vector<uint8_t> fb(kWidth * kHeight * 4, 0x22);
    r.pokeBytes(kFrameBase, fb);
    r.program(0x18, select(16, 8), select(8, 8), select(0, 8));
    r.bus.write32(FbLineCount, 2); // three lines drawn of six read
    r.bus.write32(Command, 1);
    sc_core::sc_start(sc_time(10, SC_MS));
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth / 2; ++x)
            ASSERT_EQ(r.window.at(x, y), y < 3 ? 0x222222u : 0xDEADBEEFu) << x << "," << y;
    EXPECT_EQ(r.messages.texts(), std::vector<std::string>{});
}

TEST(KH701Vxdsp, ResetStopsTheFramesAndRestoresTheRegisters)
{
    Rig r("reset");
    r.program(0x18, select(16, 8), select(8, 8), select(0, 8));
    r.bus.write32(Polarities, 0);
    r.bus.write32(Command, 1);
    sc_core::sc_start(sc_time(30, SC_MS));
    ASSERT_EQ(r.window.locks, 2);
    ASSERT_TRUE(r.irq.asserted());
    const int locks = r.window.locks;
    r.lcd.controlPort().reset(0);
    EXPECT_FALSE(r.irq.asserted());
    EXPECT_EQ(r.bus.read32(HData), 0u);
    EXPECT_EQ(r.bus.read32(FbLineCount), 0u);
    EXPECT_EQ(r.bus.read32(BusOptions), 0x408u);
    EXPECT_EQ(r.bus.read32(Polarities), 7u);
    EXPECT_EQ(r.bus.read32(Command), 0u);
    sc_core::sc_start(sc_time(100, SC_MS));
    EXPECT_EQ(r.window.locks, locks + 1); // reset's own look at the display, then no frames
    // Enabling before the size is set is refused with both reasons.
    r.bus.write32(Command, 1);
    EXPECT_EQ(r.messages.texts(),
              (std::vector<std::string>{"reset: VXDSP_ENABLE: not enabling because v_data uninitialised\n",
                                        "reset: VXDSP_ENABLE: not enabling because h_data uninitialised\n"}));
    sc_core::sc_start(sc_time(40, SC_MS));
    EXPECT_EQ(r.window.locks, locks + 1);
}

// The debugger's view: 32 registers in offset order, each read equal to a 32-bit bus read (the
// identification bytes in their 8 bits), a write with a bus write's effect.
TEST(KH701Vxdsp, DebuggerSeesWhatTheBusSees)
{
    Rig r("debugview");
    r.program(0x18, select(16, 8), select(8, 8), select(0, 8));
    r.bus.write32(Command, 1);
    sc_core::sc_start(sc_time(10, SC_MS));
    ASSERT_TRUE(r.irq.asserted());
    r.lcd.control_configure({});
    mn::ZumoBase& z = *r.lcd.debugAdapter();
    std::string etfr;
    const std::vector<ListedRegister> listed = listedRegisters(z, &etfr);
    ASSERT_EQ(listed.size(), 32u);
    EXPECT_EQ(etfr, "ExtendedTargetFeatureRegisterGroup 32");
    EXPECT_EQ(listed[0], (ListedRegister{"VXDSP_VERSION", 32, 0}));
    EXPECT_EQ(listed[9], (ListedRegister{"VXDSP_BUS_OPTIONS", 32, 0}));
    EXPECT_EQ(listed[23], (ListedRegister{"VXDSP_BLUESELECT", 32, 0}));
    EXPECT_EQ(listed[31], (ListedRegister{"VXDSPTAYMID3", 8, 0}));
    const uint32_t offsets[] = {0x000, 0x010, 0x014, 0x018, 0x01C, 0x100, 0x104, 0x108, 0x10C, 0x110, 0x200,
                                0x204, 0x208, 0x20C, 0x210, 0x214, 0x218, 0x21C, 0x220, 0x230, 0x240, 0x244,
                                0x248, 0x24C, 0xFE0, 0xFE4, 0xFE8, 0xFEC, 0xFF0, 0xFF4, 0xFF8, 0xFFC};
    for (uint32_t i = 0; i < 32; ++i) {
        const uint64_t mask = listed[i].bits == 32 ? 0xFFFFFFFFu : 0xFFu;
        EXPECT_EQ(debugRead(z, i), r.bus.read32(offsets[i]) & mask) << listed[i].name;
    }
    EXPECT_EQ(debugRead(z, 0), 0x1CDC0000u);
    EXPECT_EQ(debugRead(z, 5), kFrameBase);
    EXPECT_EQ(debugRead(z, 24), 0x70u);
    // A debugger write of INT_CLEAR clears the vertical sync as a bus write does.
    EXPECT_EQ(debugWrite(z, 2, 0x4), rezoza::ZUMO_STATUS_OK);
    EXPECT_FALSE(r.irq.asserted());
    EXPECT_EQ(r.bus.read32(IntRawStat), 0x1u);
}

} // namespace
