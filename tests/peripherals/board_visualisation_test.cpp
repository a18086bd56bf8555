// The board window component and its input recorder on a real kernel, without a display: the
// disabled layout, a recording written through the recorder and played back into the window
// component at the recorded simulated times, keys and pointer moves reaching the platform's
// keyboard, mouse and touch-screen ports, and the recorder's checks.
#include "timer_test_support.h"

#include "gen/platform/components.h"
#include "gen/platform/gui_poll.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace timertest;
using namespace Dorn_Kestr_Plxv8R_NMS;

struct NoDisplay
{
    NoDisplay()
    {
        for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "KELTRA_DETERMINISM"})
            unsetenv(v);
    }
};

std::string tempPath(const std::string& name)
{
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/kt_vis_" + std::to_string(getpid()) + "_" + name;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> linesStartingWith(const std::string& text, char letter)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] == letter)
            out.push_back(line);
    return out;
}

// The platform's side of the window's ports: what reaches them, at which simulated time.
struct Platform
{
    KeyboardStatus_39 keyboard;
    MouseStatus_39 mouse, touch;
    InstructionCount_39 core0;
    ValueState_39 userSwitches;
    uint64_t instructions = 0;
    uint64_t start = now(); // the rig's reset: the recording and playback clocks start there
    std::vector<std::string> seen;
    Platform()
    {
        keyboard.keyDown.bindBehaviour<&Platform::keyDown>(this);
        keyboard.keyUp.bindBehaviour<&Platform::keyUp>(this);
        mouse.mouseMove.bindBehaviour<&Platform::mouseMove>(this);
        mouse.mouseButton.bindBehaviour<&Platform::mouseButton>(this);
        touch.mouseMove.bindBehaviour<&Platform::touchMove>(this);
        touch.mouseButton.bindBehaviour<&Platform::touchButton>(this);
        core0.getValue.bindBehaviour<&Platform::count>(this);
        core0.getRunState.bindBehaviour<&Platform::runState>(this);
        userSwitches.setValue.bindBehaviour<&Platform::setSwitches>(this);
    }
    void note(const std::string& what) { seen.push_back(std::to_string(now() - start) + " " + what); }
    void keyDown(ATKeyCode k) { note("down " + std::to_string(uint32_t(k))); }
    void keyUp(ATKeyCode k) { note("up " + std::to_string(uint32_t(k))); }
    // A runaway move is counted, not kept.
    size_t moves = 0;
    void mouseMove(int dx, int dy)
    {
        if (++moves <= 4096)
            note("move " + std::to_string(dx) + "," + std::to_string(dy));
    }
    void mouseButton(uint8_t b, bool d) { note("button " + std::to_string(b) + (d ? " down" : " up")); }
    void touchMove(int x, int y) { note("touch " + std::to_string(x) + "," + std::to_string(y)); }
    void touchButton(uint8_t b, bool d) { note("touch button " + std::to_string(b) + (d ? " down" : " up")); }
    uint64_t count() { return instructions; }
    uint32_t runState() { return 1; }
    void setSwitches(uint32_t v) { note("switches " + std::to_string(v)); }
};

struct WindowRig
{
    NoDisplay noDisplay;
    hob::scheduler_mapping* m = kernel();
    ClockSource c50;
    Platform platform;
    MessageSink messages;
    std::unique_ptr<Component_VxVisualisation> vis;
    explicit WindowRig(mn::Params params, const std::function<void(Component_VxVisualisation&)>& connect = {})
        : c50(50, "vis50")
    {
        FactoryHold f(VxVisualisation_GetFactory());
        vis.reset(dynamic_cast<Component_VxVisualisation*>(f->instantiate("vis", context(), params)));
        if (connect)
            connect(*vis);
        EXPECT_TRUE(vis->findPort("keyboard")->connect(&platform.keyboard));
        EXPECT_TRUE(vis->findPort("mouse")->connect(&platform.mouse));
        EXPECT_TRUE(vis->findPort("touch_screen")->connect(&platform.touch));
        EXPECT_TRUE(platform.core0.connect(vis->findPort("cluster0_ticks[0]")));
        EXPECT_TRUE(platform.userSwitches.connect(vis->findPort("user_switches")));
        c50.drive(*vis->findPort("clock_50Hz"));
        c50.start();
        vis->controlPort().message.bindBehaviour<&MessageSink::take>(&messages);
        vis->control_configure({});
        vis->control_interconnect();
        vis->control_init();
        vis->control_reset(0);
    }
    Component_VisEventRecorder& recorder() { return childAs<Component_VisEventRecorder>(*vis, "recorder"); }
    ~WindowRig()
    {
        if (vis)
            vis->control_terminate();
    }
    bool said(const std::string& part) const
    {
        for (const auto& t : messages.texts())
            if (t.find(part) != std::string::npos)
                return true;
        return false;
    }
};

mn::Params paramsWith(std::initializer_list<std::pair<const char*, std::string>> values)
{
    mn::Params p;
    for (const auto& v : values)
        mn::ParameterValue(p, v.first).assign(v.second);
    return p;
}

TEST(BoardVisualisation, DisabledWindowHandsOutTheDisabledLayoutAndStopsThePoll)
{
    WindowRig rig(paramsWith({{"disable_visualisation", "1"},
                              {"shutdown_pixel_enable", "1"},
                              {"shutdown_pixel_x", "3"},
                              {"shutdown_pixel_rgb", "0x00FF00"}}));
    EXPECT_TRUE(rig.said("vis: shutdown pixel: position = (3,0) ENABLED with RGB = 0x00FF00\n"));
    auto* lcd = new LCD_39();
    std::unique_ptr<LCD_39> hold(lcd);
    ASSERT_TRUE(lcd->connect(rig.vis->findPort("lcd")));
    const int32_t width = rig.vis->lcdWidth(), height = rig.vis->lcdHeight();
    const VisRasterLayout* layout = lcd->lock();
    ASSERT_NE(layout, nullptr);
    EXPECT_TRUE(layout->visualisationDisabled);
    EXPECT_EQ(layout->width, 0);
    EXPECT_EQ(layout->height, 0);
    EXPECT_EQ(layout->pixels, nullptr);
    lcd->update(0, 0, 640, 480);
    lcd->unlock();
    EXPECT_EQ(rig.vis->lcdWidth(), width);
    EXPECT_EQ(rig.vis->lcdHeight(), height);
    // The layout still follows the LCD, so that a played click finds the panel where a window
    // had it; nothing is drawn.
    lcd->setPreferredLayout(320, 240, 24);
    rig.vis->processRecordedEvents();
    EXPECT_EQ(rig.vis->lcdWidth(), 320);
    EXPECT_EQ(rig.vis->lcdHeight(), 240);
    EXPECT_TRUE(lcd->lock()->visualisationDisabled);
    lcd->unlock();
    auto* idler = dynamic_cast<GUIPoll*>(rig.vis->subInstance("idler"));
    ASSERT_NE(idler, nullptr);
    EXPECT_FALSE(idler->hasGui());
    EXPECT_FALSE(idler->threadRunning());
    // Nothing was drawn, so nothing was sampled.
    rig.vis->control_terminate();
    EXPECT_TRUE(rig.said("vis: shutdown pixel: position = (3,0) TERMINATE no sample : 0x00FF00\n"));
    rig.vis.reset();
}

// The status panel at LCD widths from 16 to 1920 pixels, with and without daughter-board
// switches and LEDs, one to four clusters of 1 to 36 cores: no two of its pieces share a pixel,
// and every piece lies inside the panel, which is never narrower than the LCD.
TEST(BoardVisualisation, ThePanelNeverOverlapsItselfAtAnyWidth)
{
    struct Board
    {
        const char* what;
        const char* daughterLeds;
        const char* daughterSwitches;
        std::vector<uint32_t> cores; // per cluster
    };
    const Board boards[] = {
        {"one core", "0", "0", {1}},
        {"daughter board", "32", "32", {4}},
        {"daughter LEDs only", "9", "0", {2}},
        {"unequal clusters", "0", "3", {8, 1}},
        {"four full clusters", "32", "32", {36, 36, 36, 36}},
    };
    // A core the window counts: its instruction count and run state answered.
    struct Core
    {
        InstructionCount_39 port;
        Core()
        {
            port.getValue.bindBehaviour<&Core::count>(this);
            port.getRunState.bindBehaviour<&Core::runState>(this);
        }
        uint64_t count() { return 0; }
        uint32_t runState() { return 1; }
    };
    for (const Board& b : boards) {
        std::vector<std::unique_ptr<Core>> ticks;
        WindowRig rig(paramsWith({{"disable_visualisation", "1"},
                                  {"daughter_led_count", b.daughterLeds},
                                  {"daughter_user_switch_count", b.daughterSwitches},
                                  {"cluster1_name", "the second cluster of the board"}}),
                      [&](Component_VxVisualisation& vis) {
                          for (size_t c = 0; c < b.cores.size(); ++c)
                              for (uint32_t k = c == 0 ? 1 : 0; k < b.cores[c]; ++k) {
                                  ticks.emplace_back(new Core());
                                  const std::string port =
                                      "cluster" + std::to_string(c) + "_ticks[" + std::to_string(k) + "]";
                                  EXPECT_TRUE(ticks.back()->port.connect(vis.findPort(port))) << port;
                              }
                      });
        ASSERT_EQ(rig.vis->clustersInUse(), b.cores.size()) << b.what;
        LCD_39 lcd;
        ASSERT_TRUE(lcd.connect(rig.vis->findPort("lcd")));
        for (uint32_t width : {16u, 240u, 320u, 480u, 599u, 640u, 800u, 1024u, 1920u}) {
            lcd.setPreferredLayout(width, 160, 24);
            rig.vis->processRecordedEvents();
            ASSERT_EQ(rig.vis->lcdWidth(), static_cast<int32_t>(width));
            const int32_t panel = rig.vis->statusWidth(), height = rig.vis->statusHeight();
            EXPECT_GE(panel, static_cast<int32_t>(width));
            struct Box
            {
                int32_t x0, y0, x1, y1;
            };
            std::vector<Box> boxes;
            for (const auto& w : rig.vis->panelWidgets()) {
                Box box{w->x, w->y, w->x + w->width, w->y + w->height};
                // A row of core icons draws only its icons, 6 pixels square, inside its box.
                if (const auto* d = dynamic_cast<const kt_vis::ClusterStateDisplay*>(w.get()))
                    box = Box{d->x + 2, d->y + 4, d->x + 8 * static_cast<int32_t>(d->coreCount), d->y + 10};
                EXPECT_TRUE(box.x0 >= 0 && box.y0 >= 0 && box.x1 <= panel && box.y1 <= height)
                    << b.what << " at " << width << ": piece at (" << box.x0 << "," << box.y0 << ")-(" << box.x1
                    << "," << box.y1 << ") outside the " << panel << " x " << height << " panel";
                boxes.push_back(box);
            }
            for (size_t i = 0; i < boxes.size(); ++i)
                for (size_t j = i + 1; j < boxes.size(); ++j) {
                    const Box &p = boxes[i], &q = boxes[j];
                    EXPECT_FALSE(p.x0 < q.x1 && q.x0 < p.x1 && p.y0 < q.y1 && q.y0 < p.y1)
                        << b.what << " at " << width << ": (" << p.x0 << "," << p.y0 << ")-(" << p.x1 << ","
                        << p.y1 << ") and (" << q.x0 << "," << q.y0 << ")-(" << q.x1 << "," << q.y1 << ") overlap";
                }
        }
    }
}

TEST(BoardVisualisation, WithoutADisplayTheRunGoesOnAndSaysSoOnce)
{
    WindowRig rig(mn::Params{});
    EXPECT_FALSE(rig.vis->hasWindow());
    int said = 0;
    for (const auto& t : rig.messages.texts())
        said += t.find("running without the board window") != std::string::npos;
    EXPECT_EQ(said, 1);
    auto* idler = dynamic_cast<GUIPoll*>(rig.vis->subInstance("idler"));
    ASSERT_NE(idler, nullptr);
    EXPECT_TRUE(idler->hasGui());
    EXPECT_EQ(idler->delayMs(), 50u);
}

// Input recorded in one run plays back in another at the same simulated times, and a recording
// made during the playback holds the same E records.
TEST(BoardVisualisation, RecordedInputPlaysBackAtTheRecordedTimes)
{
    const std::string first = tempPath("first.txt"), second = tempPath("second.txt");
    std::vector<std::string> recorded;
    {
        WindowRig rig(paramsWith({{"recorder.recordingFileName", first}}));
        ASSERT_TRUE(rig.recorder().recording());
        auto put = [&](int32_t type, int32_t key, int32_t x, int32_t y, int32_t button) {
            VisEvent e{};
            e.eventType = type;
            e.keysym = key;
            e.abs_x = x;
            e.abs_y = y;
            e.button = button;
            rig.recorder().putEvent(&e);
        };
        runFor(sc_core::sc_time(3, sc_core::SC_MS));
        rig.platform.instructions = 1000;
        put(VisEvent::KeyDown, 30, 0, 0, 0);
        put(VisEvent::KeyUp, 30, 0, 0, 0);
        runFor(sc_core::sc_time(1500, sc_core::SC_US));
        rig.platform.instructions = 2000;
        put(VisEvent::None, 0, 0, 0, 0); // not recorded
        rig.recorder().putEvent(nullptr);
        put(VisEvent::KeyDown, 48, 0, 0, 0);
    }
    const std::string text = readFile(first);
    recorded = linesStartingWith(text, 'E');
    ASSERT_EQ(recorded.size(), 3u) << text;
    EXPECT_NE(text.find("T 100000000 # timebase"), std::string::npos);
    EXPECT_EQ(linesStartingWith(text, 'H').size(), 1u);
    ASSERT_EQ(linesStartingWith(text, 'Z').size(), 1u);
    // 3 ms at 10 ns a tick.
    EXPECT_EQ(recorded[0], "E     300000       1000 KEYDOWN         0x1e    0    0    0    0 0 NULL");
    EXPECT_EQ(recorded[2].substr(0, 24), "E     450000       2000 ");

    std::vector<std::string> delivered;
    {
        WindowRig rig(paramsWith({{"recorder.playbackFileName", first}, {"recorder.recordingFileName", second}}));
        EXPECT_TRUE(rig.recorder().playing());
        rig.platform.instructions = 1000;
        runFor(sc_core::sc_time(4, sc_core::SC_MS));
        rig.platform.instructions = 2000;
        runFor(sc_core::sc_time(2, sc_core::SC_MS));
        delivered = rig.platform.seen;
        EXPECT_FALSE(rig.recorder().playing());
        EXPECT_FALSE(rig.said("differ by")) << "the counts matched";
    }
    // Played at tick t of 10 ns: the event reaches the keyboard at 10 t ns.
    const std::vector<std::string> want = {"3000000000 down 30", "3000000000 up 30", "4500000000 down 48"};
    EXPECT_EQ(delivered, want);
    // The recording made meanwhile equals the first one, time stamps included.
    EXPECT_EQ(linesStartingWith(readFile(second), 'E'), recorded);
    std::remove(first.c_str());
    std::remove(second.c_str());
}

// A recording keeps its times at any time base its T record can carry, down to a few ticks a
// second, where the recording clock's period of 2^30 ticks would end past the latest simulated
// time; a time base no T record can carry ends the run before anything is written.
TEST(BoardVisualisation, RecordingsKeepTheirTimesAtEveryPlayableTimeBase)
{
    for (const uint64_t base : {7u, 58u, 1000u, 4294967295u}) {
        SCOPED_TRACE(base);
        const std::string file = tempPath("base.txt");
        {
            WindowRig rig(paramsWith({{"recorder.recordingFileName", file},
                                      {"recorder.recordingTimeBase", std::to_string(base)}}));
            ASSERT_TRUE(rig.recorder().recording());
            runFor(sc_core::sc_time(3, sc_core::SC_SEC));
            VisEvent e{};
            e.eventType = VisEvent::KeyDown;
            e.keysym = 30;
            rig.recorder().putEvent(&e);
        }
        const std::vector<std::string> recorded = linesStartingWith(readFile(file), 'E');
        ASSERT_EQ(recorded.size(), 1u);
        EXPECT_EQ(std::stoull(recorded[0].substr(2)), 3 * base) << recorded[0];
        std::vector<std::string> delivered;
        {
            WindowRig rig(paramsWith({{"recorder.playbackFileName", file}, {"recorder.checkInstructionCount", "0"}}));
            runFor(sc_core::sc_time(4, sc_core::SC_SEC));
            delivered = rig.platform.seen;
        }
        // Played at 3 s, but for the picoseconds a tick of a base that does not divide them loses.
        ASSERT_EQ(delivered.size(), 1u);
        const uint64_t at = std::stoull(delivered[0]);
        EXPECT_LE(std::max(at, uint64_t(3000000000000)) - std::min(at, uint64_t(3000000000000)), 1000000000000 / base)
            << delivered[0];
        EXPECT_NE(delivered[0].find(" down 30"), std::string::npos) << delivered[0];
        std::remove(file.c_str());
    }
    for (const char* base : {"0", "-1", "4294967296"}) {
        SCOPED_TRACE(base);
        const std::string file = tempPath("refused.txt");
        WindowRig rig(paramsWith({{"recorder.recordingFileName", file}, {"recorder.recordingTimeBase", base}}));
        EXPECT_FALSE(rig.recorder().recording());
        EXPECT_TRUE(rig.said(std::string("recordingTimeBase ") + base + " is outside 1 to 4294967295"));
        EXPECT_EQ(readFile(file), "");
        EXPECT_NE(access(file.c_str(), F_OK), 0) << "nothing is written";
    }
}

// Played pointer input: relative moves in steps of at most 100, absolute positions to the touch
// screen, buttons to both; a click on user switch 3's upper half (the panel keeps its places
// without a window) turns it on; other status clicks and events of no region go nowhere.
TEST(BoardVisualisation, PlayedPointerInputReachesMouseAndTouchScreen)
{
    const std::string file = tempPath("pointer.txt");
    {
        std::ofstream out(file);
        out << "T 1000\n"
               "E 1 0 MOUSEMOTION 0 0 0 250 -30 0 render_lcd\n"
               "E 2 0 MOUSEMOTION 0 0 0 250 -30 0 render_lcd\n"
               "E 3 0 MOUSEBUTTONDOWN 0 0 0 250 -30 1 render_lcd\n"
               "E 3 0 MOUSEBUTTONUP 0 0 0 250 -30 1 render_lcd\n"
               "E 4 0 MOUSEBUTTONDOWN 0 0 0 5 5 1 render_status\n"
               "E 4 0 MOUSEBUTTONDOWN 0 0 0 125 2 1 render_status\n"
               "E 4 0 MOUSEMOTION 0 0 0 7 7 0 NULL\n"
               "E 5 0 KEYDOWN 200 0 0 0 0 0 NULL\n";
    }
    WindowRig rig(paramsWith({{"recorder.playbackFileName", file}, {"recorder.checkInstructionCount", "0"}}));
    runFor(sc_core::sc_time(10, sc_core::SC_MS));
    const std::vector<std::string> want = {
        "1000000000 move 100,-30", "1000000000 move 100,0",         "1000000000 move 50,0",
        "1000000000 touch 250,-30", "2000000000 touch 250,-30",     "3000000000 touch 250,-30",
        "3000000000 button 1 down", "3000000000 touch button 1 down", "3000000000 touch 250,-30",
        "3000000000 button 1 up",   "3000000000 touch button 1 up",   "4000000000 switches 8",
    };
    EXPECT_EQ(rig.platform.seen, want);
    EXPECT_TRUE(rig.said("key code 200 outside 0 to 129"));
    std::remove(file.c_str());
}

// A played position as far off as a record can hold, and back: each move reaches the mouse in at
// most 256 steps of 100 (the mouse's queue takes a few dozen), and the touch screen gets the
// positions themselves. A grabbed pointer's relative move is bounded alike.
TEST(BoardVisualisation, AFarOffPlayedPositionMovesTheMouseInBoundedSteps)
{
    const std::string file = tempPath("far.txt");
    auto motion = [](int t, int64_t x, int64_t y, int64_t relX, int64_t relY) {
        return "E " + std::to_string(t) + " 0 MOUSEMOTION 0 " + std::to_string(relX) + " " + std::to_string(relY) +
               " " + std::to_string(x) + " " + std::to_string(y) + " 0 render_lcd\n";
    };
    const std::string grab = "E 3 0 KEYDOWN 48 0 0 0 0 0 NULL\nE 3 0 KEYDOWN 74 0 0 0 0 0 NULL\n"
                             "E 3 0 KEYUP 74 0 0 0 0 0 NULL\nE 3 0 KEYUP 48 0 0 0 0 0 NULL\n";
    std::ofstream(file) << "T 1000\n"
                        << motion(1, INT32_MAX, INT32_MIN, 0, 0) << motion(2, INT32_MIN, INT32_MAX, 0, 0) << grab
                        << motion(4, 5, 5, INT32_MAX, INT32_MIN);
    WindowRig rig(paramsWith({{"recorder.playbackFileName", file}, {"recorder.checkInstructionCount", "0"}}));
    runFor(sc_core::sc_time(10, sc_core::SC_MS));
    EXPECT_TRUE(rig.vis->mouseGrabbed());
    EXPECT_EQ(rig.platform.moves, 3u * 256u);
    std::map<std::string, int> steps;
    std::vector<std::string> touches;
    for (const std::string& s : rig.platform.seen) {
        if (s.find(" move ") != std::string::npos)
            ++steps[s];
        else if (s.find(" touch ") != std::string::npos)
            touches.push_back(s);
    }
    const std::map<std::string, int> wantSteps = {
        {"1000000000 move 100,-100", 256}, {"2000000000 move -100,100", 256}, {"4000000000 move 100,-100", 256}};
    EXPECT_EQ(steps, wantSteps);
    const std::vector<std::string> wantTouches = {"1000000000 touch 2147483647,-2147483648",
                                                  "2000000000 touch -2147483648,2147483647", "4000000000 touch 5,5"};
    EXPECT_EQ(touches, wantTouches);
    std::remove(file.c_str());
}

// With the mouse grabbed (left Ctrl with the trap key) the pointer stays inside the window and its
// position stops at the edges: the mouse moves by the host's relative moves, the touch screen
// still gets the position. Released, the mouse follows the position again.
TEST(BoardVisualisation, GrabbedPointerMovesTheMouseByTheHostsMoves)
{
    const std::string file = tempPath("grabbed.txt");
    {
        std::ofstream out(file);
        out << "T 1000\n"
               "E 1 0 MOUSEMOTION 0 0 0 100 50 0 render_lcd\n"
               "E 2 0 KEYDOWN 48 0 0 0 0 0 NULL\n"
               "E 2 0 KEYDOWN 74 0 0 0 0 0 NULL\n"
               "E 2 0 KEYUP 74 0 0 0 0 0 NULL\n"
               "E 2 0 KEYUP 48 0 0 0 0 0 NULL\n"
               "E 3 0 MOUSEMOTION 0 80 -20 180 30 0 render_lcd\n"
               "E 4 0 MOUSEMOTION 0 150 0 180 30 0 render_lcd\n"
               "E 5 0 KEYDOWN 48 0 0 0 0 0 NULL\n"
               "E 5 0 KEYDOWN 74 0 0 0 0 0 NULL\n"
               "E 5 0 KEYUP 74 0 0 0 0 0 NULL\n"
               "E 5 0 KEYUP 48 0 0 0 0 0 NULL\n"
               "E 6 0 MOUSEMOTION 0 500 0 190 30 0 render_lcd\n";
    }
    WindowRig rig(paramsWith({{"recorder.playbackFileName", file}, {"recorder.checkInstructionCount", "0"}}));
    runFor(sc_core::sc_time(10, sc_core::SC_MS));
    std::vector<std::string> pointer;
    for (const std::string& s : rig.platform.seen)
        if (s.find(" move ") != std::string::npos || s.find(" touch ") != std::string::npos)
            pointer.push_back(s);
    const std::vector<std::string> want = {
        "1000000000 move 100,50", "1000000000 touch 100,50",
        "3000000000 move 80,-20", "3000000000 touch 180,30",
        "4000000000 move 100,0",  "4000000000 move 50,0", "4000000000 touch 180,30",
        "6000000000 move 10,0",   "6000000000 touch 190,30",
    };
    EXPECT_EQ(pointer, want);
    EXPECT_FALSE(rig.vis->mouseGrabbed());
    std::remove(file.c_str());
}

// The recorder's own checks: a count drifting from the recording is reported once per new
// extreme; bad files are reported with their line and leave playback off or skip the record.
TEST(BoardVisualisation, RecorderReportsDriftAndBadFiles)
{
    const std::string file = tempPath("drift.txt");
    {
        std::ofstream out(file);
        out << "T 1000\n"
               "E 1 1301 KEYDOWN 1 0 0 0 0 0 NULL\n"
               "E 2 1301 KEYDOWN 2 0 0 0 0 0 NULL\n"
               "E 3 1000 KEYDOWN 3 0 0 0 0 0 NULL\n"
               "E 4 1302 KEYDOWN 4 0 0 0 0 0 NULL\n"
               "Q nonsense\n"
               "E 5 1000 KEYDOWN 5 0 0 0 0 0 nowhere\n";
    }
    {
    WindowRig rig(paramsWith({{"recorder.playbackFileName", file}}));
    rig.platform.instructions = 1000;
    runFor(sc_core::sc_time(10, sc_core::SC_MS));
    int drift = 0;
    for (const auto& t : rig.messages.texts())
        drift += t.find("instruction counts differ by") != std::string::npos;
    EXPECT_EQ(drift, 2); // 301 once, then 302; the second 301 and the 0 are not reported
    EXPECT_TRUE(rig.said("differ by 301 instructions"));
    EXPECT_TRUE(rig.said("differ by 302 instructions"));
    EXPECT_TRUE(rig.said(file + ":6: unknown 'Q'-record (ASCII 0x51)"));
    EXPECT_TRUE(rig.said(file + ":7: unknown region name 'nowhere'"));
    EXPECT_EQ(rig.platform.seen.size(), 5u); // the unknown region plays with none
    }
    std::remove(file.c_str());

    WindowRig missing(paramsWith({{"recorder.playbackFileName", tempPath("absent.txt")}}));
    EXPECT_TRUE(missing.said("initPlayback(): error while opening file"));
    EXPECT_FALSE(missing.recorder().playing());
}

} // namespace
