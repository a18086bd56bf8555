// The colour LCD controller on a real kernel: a frame buffer in a real memory bus slave, read
// through the controller's own bus master, drawn into a window raster behind its "display" port
// at the rate its clock allows; the frame interrupt, the enable bit starting and stopping the
// frames, a window without visualisation, reset and the shell's cursor variant.
#include "timer_test_support.h"

#include "bus/slave/bus_slave.h"
#include "gen/platform/components.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace timertest;
using sc_core::sc_time;
using sc_core::SC_MS;
using namespace Dorn_Kestr_Plxv8R_NMS;

const uint32_t Timing0 = 0x00, Timing1 = 0x04, UpBase = 0x10, Control = 0x18, Mask = 0x1C, Ris = 0x20, Mis = 0x24;
const uint32_t kEnable = 1, kBpp24 = 5 << 1, kTft = 0x20, kPower = 0x800;
const uint64_t kMs = 1000000000ull; // picoseconds
const uint32_t kWidth = 320, kHeight = 8, kFrameBase = 0x2000;

// The window side: a 32-bit raster (red in bits 23:16) and the calls the controller made.
struct Window
{
    LCD_39 port;
    std::vector<uint32_t> pixels = std::vector<uint32_t>(kWidth * kHeight, 0xDEADBEEF);
    VisRasterLayout layout{};
    int locks = 0, unlocks = 0, updates = 0;
    std::vector<uint64_t> lockTimes;
    explicit Window(bool disabled = false)
    {
        layout.pixels = reinterpret_cast<uint8_t*>(pixels.data());
        layout.pitch = int32_t(kWidth * 4);
        layout.width = int32_t(kWidth);
        layout.height = int32_t(kHeight);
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
        return &layout;
    }
    void unlock() { ++unlocks; }
    void update(int, int, uint32_t, uint32_t) { ++updates; }
    void setPreferredLayout(uint32_t, uint32_t, uint32_t) {}
};

// Pixel (x, y) of the test picture, red in bits 7:0 as the frame buffer holds it.
uint32_t pictureWord(uint32_t x, uint32_t y) { return ((x * 7 + y * 40) & 0xFF) | ((x ^ y) & 0xFF) << 8 | (y * 31) << 16; }

struct Rig
{
    hob::scheduler_mapping* m = kernel();
    ClockSource clock;
    std::unique_ptr<pv::BusSlave> memory;
    Component_KL50x_CLCD clcd;
    Window window;
    MessageSink messages;
    BusMaster bus;
    SignalProbe irq;
    explicit Rig(bool disabledWindow = false, const char* name = "clcd")
        : clock(1000000, name),
          memory(new pv::BusSlave(std::string("top:") + name + "_mem", context(), 0x10000, 6)),
          clcd((std::string("top:") + name).c_str(), context(), {{"kl50x_behavior", "1"}}), window(disabledWindow),
          bus(*clcd.findPort("pvbus"), std::string(name) + "_bus")
    {
        clcd.controlPort().message.bindBehaviour<&MessageSink::take>(&messages);
        memory->setAccess(0, 0xFFFF, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
        clock.drive(*clcd.findPort("clk_in"));
        clcd.findPort("intr")->connect(&irq.port);
        clcd.findPort("display")->connect(&window.port);
        clcd.findPort("pvbus_m")->connect(memory->findPort("pvbus_s"));
        clock.start();
        clcd.controlPort().interconnect();
        clcd.controlPort().init();
        clcd.controlPort().reset(0);
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x)
                poke(kFrameBase + 4 * (y * kWidth + x), pictureWord(x, y));
    }
    // Memory is kept in pages of its own: one word at a time.
    void poke(uint64_t address, uint32_t word) { std::memcpy(memory->getWriteStorage(address, nullptr), &word, 4); }
    void program()
    {
        bus.write32(Timing0, (kWidth / 16 - 1) << 2);
        bus.write32(Timing1, kHeight - 1);
        bus.write32(UpBase, kFrameBase);
        bus.write32(Mask, 0x8);
        bus.write32(Control, kEnable | kBpp24 | kTft | kPower);
    }
    void expectPicture()
    {
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x) {
                const uint32_t w = pictureWord(x, y);
                const uint32_t want = (w & 0xFF) << 16 | (w & 0xFF00) | (w >> 16 & 0xFF);
                ASSERT_EQ(window.pixels[y * kWidth + x], want) << "pixel " << x << "," << y;
            }
    }
};

TEST(KL50xClcd, DrawsTheFrameBufferFiftyTimesASecondOfItsClock)
{
    Rig r;
    EXPECT_EQ(r.bus.read32(0xFE0), 0x11u); // the board's controller, with the cursor
    r.program();
    sc_core::sc_start(sc_time(50, SC_MS));
    EXPECT_EQ(r.messages.texts(), std::vector<std::string>{});
    r.expectPicture();
    // At 1 MHz a frame of this small panel is shorter than a fiftieth of a second: frames at
    // 0, 20 and 40 ms, each window lock undone.
    EXPECT_EQ(r.window.lockTimes, (std::vector<uint64_t>{0, 20 * kMs, 40 * kMs}));
    EXPECT_EQ(r.window.unlocks, r.window.locks);
    EXPECT_GT(r.window.updates, 0);
    EXPECT_TRUE(r.irq.asserted());
    EXPECT_EQ(r.bus.read32(Mis) & 0x8, 0x8u);
    // Cleared, it comes back with the next frame.
    r.bus.write32(0x28, 0x8);
    EXPECT_FALSE(r.irq.asserted());
    sc_core::sc_start(sc_time(20, SC_MS));
    EXPECT_TRUE(r.irq.asserted());

    // A changed frame buffer shows from the next frame.
    r.poke(kFrameBase, 0x563412);
    sc_core::sc_start(sc_time(20, SC_MS));
    EXPECT_EQ(r.window.pixels[0], 0x123456u);

    // Disabled: no more frames; enabled again: drawing resumes.
    r.bus.write32(Control, kBpp24 | kTft | kPower);
    const int locks = r.window.locks;
    sc_core::sc_start(sc_time(100, SC_MS));
    EXPECT_EQ(r.window.locks, locks);
    r.bus.write32(Control, kEnable | kBpp24 | kTft | kPower);
    sc_core::sc_start(sc_time(30, SC_MS));
    EXPECT_EQ(r.window.locks, locks + 2);
}

TEST(KL50xClcd, WithoutVisualisationFramesRunAndDrawNothing)
{
    Rig r(true, "headless");
    r.program();
    sc_core::sc_start(sc_time(50, SC_MS));
    EXPECT_EQ(r.window.locks, 3);
    EXPECT_EQ(r.window.unlocks, 3);
    EXPECT_EQ(r.window.updates, 0);
    for (uint32_t p : r.window.pixels)
        ASSERT_EQ(p, 0xDEADBEEFu);
    // Software waiting for the frame interrupt still gets it.
    EXPECT_TRUE(r.irq.asserted());
}

TEST(KL50xClcd, ResetStopsTheFramesAndClearsTheRegisters)
{
    Rig r(false, "reset");
    r.program();
    sc_core::sc_start(sc_time(30, SC_MS));
    ASSERT_EQ(r.window.locks, 2);
    r.clcd.controlPort().reset(0);
    for (uint32_t reg : {Timing0, Timing1, UpBase, Control, Mask})
        EXPECT_EQ(r.bus.read32(reg), 0u) << reg;
    EXPECT_FALSE(r.irq.asserted());
    sc_core::sc_start(sc_time(100, SC_MS));
    EXPECT_EQ(r.window.locks, 2);
    // Programmed again after reset, it draws the whole picture again.
    std::fill(r.window.pixels.begin(), r.window.pixels.end(), 0);
    r.program();
    sc_core::sc_start(sc_time(10, SC_MS));
    r.expectPicture();
}

// The board's controller in the debugger: 415 registers (control, palette, cursor image, cursor,
// identification) in offset order, each read equal to a bus read in its width, a write seen by
// the bus; the core alone lists none.
TEST(KL50xClcd, BoardControllerListsEveryRegisterToTheDebugger)
{
    hob::scheduler_mapping* m = kernel();
    (void)m;
    Component_KL501_CLCD shell("top:shell", context(), {});
    BusMaster bus(*shell.findPort("pvbus"), "shell_bus");
    shell.controlPort().interconnect();
    shell.controlPort().init();
    shell.controlPort().reset(0);
    shell.control_configure({});
    mn::ZumoBase& z = *shell.debugAdapter();
    std::string etfr;
    const std::vector<ListedRegister> listed = listedRegisters(z, &etfr);
    ASSERT_EQ(listed.size(), 415u);
    EXPECT_EQ(etfr, "ExtendedTargetFeatureRegisterGroup 415");
    EXPECT_EQ(listed[6], (ListedRegister{"LCDControl", 16, 0}));
    EXPECT_EQ(listed[13], (ListedRegister{"LCDPalette[0]", 32, 0}));
    EXPECT_EQ(listed[140], (ListedRegister{"LCDPalette[127]", 32, 0}));
    EXPECT_EQ(listed[141], (ListedRegister{"CursorImage[0]", 32, 0}));
    EXPECT_EQ(listed[396], (ListedRegister{"CursorImage[255]", 32, 0}));
    EXPECT_EQ(listed[397], (ListedRegister{"ClcdCrsrCtrl", 32, 0}));
    EXPECT_EQ(listed[414], (ListedRegister{"CLCDTAYMID3", 8, 0}));
    // Distinct words in the palette and the cursor image, a programmed timing.
    for (uint32_t i = 0; i < 128; ++i)
        bus.write32(0x200 + 4 * i, 0x01010101u * i ^ 0x5A5A0000u);
    for (uint32_t j = 0; j < 256; ++j)
        bus.write32(0x800 + 4 * j, 0x00FF00FFu * j ^ 0xA5000000u);
    bus.write32(Timing1, 0x12345678);
    std::vector<uint32_t> offsets;
    for (uint32_t o = 0; o <= 0x30; o += 4)
        offsets.push_back(o);
    for (uint32_t o = 0x200; o < 0x400; o += 4)
        offsets.push_back(o);
    for (uint32_t o = 0x800; o < 0xC00; o += 4)
        offsets.push_back(o);
    for (uint32_t o : {0xC00, 0xC04, 0xC08, 0xC0C, 0xC10, 0xC14, 0xC20, 0xC24, 0xC28, 0xC2C})
        offsets.push_back(o);
    for (uint32_t o = 0xFE0; o < 0x1000; o += 4)
        offsets.push_back(o);
    ASSERT_EQ(offsets.size(), 415u);
    for (uint32_t i = 0; i < 415; ++i) {
        const uint64_t mask = listed[i].bits == 32 ? 0xFFFFFFFFu : (1u << listed[i].bits) - 1;
        ASSERT_EQ(debugRead(z, i), bus.read32(offsets[i]) & mask) << listed[i].name;
    }
    EXPECT_EQ(debugRead(z, 407), 0x11u); // identification as the bus reads it
    // A debugger write of a palette word reaches the bus's view.
    EXPECT_EQ(debugWrite(z, 13 + 5, 0xCAFEF00D), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(bus.read32(0x200 + 4 * 5), 0xCAFEF00Du);

    Component_KL50x_CLCD core("top:core", context(), {{"kl50x_behavior", "1"}});
    core.controlPort().interconnect();
    core.controlPort().init();
    core.control_configure({});
    EXPECT_EQ(listedRegisters(*core.debugAdapter()).size(), 0u);
}

} // namespace
