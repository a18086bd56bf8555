// The board window on a virtual X display with the real SDL2: what reaches the screen is read
// back through Xlib (text cells against the font table, pixels written through a locked region,
// push-button images), input is driven with xdotool and Xlib, and the window's event routing
// is checked with events of windows that are gone. A second suite runs without any display.
// The platform headers come before Xlib, whose macros (Bool, Status) would rename their names.
#include "tests/peripherals/timer_test_support.h"
#include "gen/platform/components.h"

#include "tests/peripherals/virtual_display.h"

#include "peripherals/visualisation/audio_buffer.h"
#include "peripherals/visualisation/bitmap_font.h"
#include "peripherals/visualisation/board_widgets.h"
#include "peripherals/visualisation/sdl_types.h"
#include "peripherals/visualisation/sdl_visualisation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <sstream>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace kt_vis;

// The display libraries SDL2 loads keep memory at exit inside the system bus library and the
// software GL driver it probes; nothing of ours.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\nleak:swrast_dri.so\nleak:libGLX_mesa.so\n";
}

// The leak check's record of the thread-local blocks those libraries get at run time takes some
// blocks of this C library for those of an old one and reads a size from before them: its scan at
// exit then walks off into unmapped memory and the check ends in a crash after a passed test,
// whenever a block happens to fall at such an address (a matter of the program's layout and its
// environment). The record is left off; the threads' stacks and static blocks are still scanned.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options()
{
    return "intercept_tls_get_addr=0";
}

namespace {

vdisplay::VirtualDisplay* display()
{
    // SDL drops a click it takes for the one that gave its window the input focus, unless its
    // click-through hint is set. Here the focus follows the pointer, and a click that came just
    // as the window took the focus was lost for good: the test waited out its bound in about
    // one run in sixteen on a loaded host. With the hint, a click is a click.
    static const bool clickThrough = setenv("SDL_MOUSE_FOCUS_CLICKTHROUGH", "1", 1) == 0;
    (void)clickThrough;
    static vdisplay::VirtualDisplay* d = new vdisplay::VirtualDisplay();
    // SDL2 stays loaded between the windows, so what its display libraries keep at exit is
    // seen with their names.
    static const bool kept = [] {
        for (const char* name : {SDLLibrary::kLibraryName, "libdbus-1.so.3", "libXcursor.so.1", "libXi.so.6",
                                 "libXrandr.so.2", "libXss.so.1", "libXext.so.6", "libxkbcommon.so.0",
                                 "libXfixes.so.3", "libGLX_mesa.so.0", "libGL.so.1",
                                 "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
            dlopen(name, RTLD_NOW);
        return true;
    }();
    (void)kept;
    return d;
}

// Everything a child process printed, up to its end.
std::string readAll(FILE* child)
{
    std::string out;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, child))
        out += buffer;
    return out;
}

std::unique_ptr<SDLVisualisation> makeWindow(const char* title)
{
    return std::unique_ptr<SDLVisualisation>(static_cast<SDLVisualisation*>(createVisualisation("cpu0", title)));
}

// Polls until an event satisfies want (true) or the test program's bound runs out (false); other
// events are kept.
bool pollFor(SDLVisualisation& w, const std::function<bool(const VisEvent&)>& want, std::vector<VisEvent>* seen)
{
    while (kt_test::WithinProgramBound()) {
        VisEvent e;
        while (w.poll(&e)) {
            if (seen)
                seen->push_back(e);
            if (want(e))
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Presents what was drawn and waits until the server shows the pixel at (x, y) as colour.
bool shows(SDLVisualisation& w, Window x11, int x, int y, uint32_t colour)
{
    return kt_test::WaitUntil([&] {
        VisEvent e;
        while (w.poll(&e)) {
        }
        XSync(display()->display(), False);
        return display()->pixel(x11, x, y) == colour;
    });
}

Window mapped(const std::string& title)
{
    Window w = 0;
    kt_test::WaitUntil([&] { return (w = display()->find(title)) != 0; });
    return w;
}

class BoardWindow : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!display()->ok())
            GTEST_SKIP() << "no virtual display (Xvfb)";
    }
};

TEST_F(BoardWindow, TheTitleTakesTheProcessorNameOnce)
{
    struct Case
    {
        const char* templ;
        const char* title;
    } cases[] = {{"Board (%cpu%)", "Board (cpu0)"},
                 {"%cpu% and %cpu%", "cpu0 and %cpu%"},
                 {"%cpu", "%cpu"},
                 {"", ""}};
    for (const Case& c : cases)
        EXPECT_EQ(makeWindow(c.templ)->title(), c.title) << c.templ;
}

TEST_F(BoardWindow, TextReachesTheScreenCellByCellAsTheFontTableSays)
{
    auto w = makeWindow("text %cpu%");
    ASSERT_TRUE(w->isEnabled());
    w->configureWindow(640, 480, 32);
    const Window x11 = mapped("text cpu0");
    ASSERT_NE(x11, 0u);
    std::unique_ptr<VisRenderRegion> r(w->createRenderRegion());
    r->setArea(100, 0, 300, 100);
    EXPECT_EQ(r->getStringWidth("abc"), 0) << "no font before the first text";
    const uint32_t fg = r->mapRGB(0xFF, 0xFF, 0x00), bg = r->mapRGB(0x00, 0x00, 0x80);
    const char text[] = "A~0 %!";
    const int32_t end = r->drawString(fg, bg, text, 10, 20);
    EXPECT_EQ(end, 110 + 6 * 6);
    EXPECT_EQ(r->getStringWidth("abc"), 18);
    r->update(0, 0, 300, 100);
    ASSERT_TRUE(shows(*w, x11, 110, 21, 0x000080));
    for (size_t i = 0; i < sizeof text - 1; ++i) {
        const int c = text[i];
        for (int row = 0; row < 8; ++row)
            for (int col = 0; col < 6; ++col) {
                const int x = 110 + 6 * static_cast<int>(i) + col, y = 21 + row;
                uint32_t want = 0x000080;
                if (c > 32)
                    want = (kFontGlyphs[c - 32][row] >> (6 - col)) & 1 ? 0xFFFF00 : 0x000080;
                else // a space draws nothing: the cell before it reaches into its first column
                    want = col == 0 && i > 0 && text[i - 1] > 32 ? 0x000080 : 0x000000;
                ASSERT_EQ(display()->pixel(x11, x, y), want) << "'" << text[i] << "' row " << row << " col " << col;
            }
    }
}

TEST_F(BoardWindow, PixelsWrittenThroughALockedRegionAreShownAndCutAtTheWindowEdge)
{
    auto w = makeWindow("lock");
    ASSERT_TRUE(w->isEnabled());
    w->configureWindow(640, 480, 32);
    const Window x11 = mapped("lock");
    ASSERT_NE(x11, 0u);
    std::unique_ptr<VisRenderRegion> corner(w->createRenderRegion()), left(w->createRenderRegion());
    corner->setArea(600, 470, 100, 50);
    left->setArea(-1, 0, 10, 10);
    const VisRasterLayout* l = corner->lock();
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->width, 40);
    EXPECT_EQ(l->height, 10);
    EXPECT_TRUE(l->fullRedraw) << "first lock after the configuration";
    ASSERT_EQ(l->bytesPerPixel, 4);
    for (int y = 0; y < l->height; ++y)
        for (int x = 0; x < l->width; ++x) {
            const uint32_t r = (x * 6) & 0xFF, g = (y * 25) & 0xFF, b = 0x5A;
            const uint32_t p = (r >> (8 - l->redBits)) << l->redShift | (g >> (8 - l->greenBits)) << l->greenShift |
                               (b >> (8 - l->blueBits)) << l->blueShift;
            std::memcpy(l->pixels + y * l->pitch + x * 4, &p, 4);
        }
    corner->unlock();
    corner->update(0, 0, 100, 50);
    int32_t d[4];
    w->dirtyRect(d);
    EXPECT_EQ(std::vector<int32_t>(d, d + 4), (std::vector<int32_t>{600, 470, 640, 480}));
    ASSERT_TRUE(shows(*w, x11, 639, 479, (39 * 6) << 16 | (9 * 25) << 8 | 0x5A));
    for (int y : {0, 5, 9})
        for (int x : {0, 17, 39})
            EXPECT_EQ(display()->pixel(x11, 600 + x, 470 + y), uint32_t((x * 6) << 16 | (y * 25) << 8 | 0x5A));
    const VisRasterLayout* again = corner->lock();
    ASSERT_NE(again, nullptr);
    EXPECT_FALSE(again->fullRedraw);
    corner->unlock();

    EXPECT_EQ(left->lock(), nullptr) << "a region left of the window does not lock";

    // Dirty marks are clamped to the window.
    w->markDirty(-10, -10, 20, 20);
    VisEvent e;
    w->poll(&e);
    w->markDirty(-10, -10, 20, 20);
    w->dirtyRect(d);
    EXPECT_EQ(std::vector<int32_t>(d, d + 4), (std::vector<int32_t>{0, 0, 10, 10}));
}

TEST_F(BoardWindow, ClicksOnAPushButtonBecomeKeysAndShowItsImages)
{
    auto w = makeWindow("buttons");
    ASSERT_TRUE(w->isEnabled());
    w->configureWindow(320, 200, 32);
    const Window x11 = mapped("buttons");
    ASSERT_NE(x11, 0u);
    const uint32_t red = w->mapRGB(255, 0, 0), green = w->mapRGB(0, 255, 0), blue = w->mapRGB(0, 0, 255);
    std::vector<uint32_t> px(20 * 10);
    auto image = [&](uint32_t c) {
        std::fill(px.begin(), px.end(), c);
        return std::unique_ptr<VisBitmap>(w->createImageFromPixels(20, 10, px.data()));
    };
    auto normal = image(red), hover = image(green), pressed = image(blue);
    std::unique_ptr<VisPushButtonRegion> b(w->createPushButtonRegion());
    std::unique_ptr<VisRenderRegion> area(w->createRenderRegion());
    area->setArea(0, 100, 320, 100);
    b->setArea(50, 20, 20, 10);
    b->setKeysym(77);
    b->setVisible(true);
    b->setNormalImage(normal.get());
    b->setHoverImage(hover.get());
    b->setPressedImage(pressed.get());
    ASSERT_TRUE(shows(*w, x11, 55, 25, 0xFF0000)) << "state 0 shows the normal image at once";

    ASSERT_TRUE(display()->xdotool("mousemove --sync --window " + std::to_string(x11) + " 60 25"));
    ASSERT_TRUE(shows(*w, x11, 55, 25, 0x00FF00)) << "hovering shows the hover image";
    std::vector<VisEvent> seen;
    ASSERT_TRUE(display()->xdotool("mousedown 1"));
    ASSERT_TRUE(pollFor(*w, [](const VisEvent& e) { return e.eventType == VisEvent::KeyDown; }, &seen));
    EXPECT_EQ(seen.back().keysym, 77);
    EXPECT_EQ(seen.back().region, nullptr);
    ASSERT_TRUE(shows(*w, x11, 55, 25, 0x0000FF));
    ASSERT_TRUE(display()->xdotool("mouseup 1"));
    ASSERT_TRUE(pollFor(*w, [](const VisEvent& e) { return e.eventType == VisEvent::KeyUp; }, &seen));
    EXPECT_EQ(seen.back().keysym, 77);

    // Moving off the button turns it back to normal and reports motion in the render region.
    seen.clear();
    ASSERT_TRUE(display()->xdotool("mousemove --sync --window " + std::to_string(x11) + " 30 150"));
    ASSERT_TRUE(pollFor(*w, [](const VisEvent& e) { return e.eventType == VisEvent::MouseMotion; }, &seen));
    EXPECT_EQ(seen.back().region, area.get());
    EXPECT_EQ(seen.back().abs_x, 30);
    EXPECT_EQ(seen.back().abs_y, 50);
    ASSERT_TRUE(shows(*w, x11, 55, 25, 0xFF0000));

    // A drag that leaves the region stays with it, clamped to its edges.
    ASSERT_TRUE(display()->xdotool("mousedown 3"));
    ASSERT_TRUE(pollFor(*w, [](const VisEvent& e) { return e.eventType == VisEvent::MouseButtonDown; }, &seen));
    EXPECT_EQ(seen.back().button, 3);
    EXPECT_EQ(seen.back().region, area.get());
    ASSERT_TRUE(display()->xdotool("mousemove --sync --window " + std::to_string(x11) + " 55 25"));
    ASSERT_TRUE(pollFor(
        *w, [](const VisEvent& e) { return e.eventType == VisEvent::MouseMotion && e.abs_y == 0; }, &seen));
    EXPECT_EQ(seen.back().region, area.get());
    EXPECT_EQ(seen.back().abs_x, 55);
    ASSERT_TRUE(display()->xdotool("mouseup 3"));
    ASSERT_TRUE(pollFor(*w, [](const VisEvent& e) { return e.eventType == VisEvent::MouseButtonUp; }, &seen));
}

TEST_F(BoardWindow, KeysArriveAsKeyPositionCodes)
{
    auto w = makeWindow("keys");
    ASSERT_TRUE(w->isEnabled());
    w->configureWindow(200, 100, 32);
    const Window x11 = mapped("keys");
    ASSERT_NE(x11, 0u);
    ASSERT_TRUE(display()->xdotool("windowfocus --sync " + std::to_string(x11)));
    struct Case
    {
        const char* key;
        int32_t code;
    } cases[] = {{"a", 49}, {"Escape", 1}, {"F12", 13}, {"Return", 60}, {"space", 75}, {"Control_L", 48},
                 {"KP_Enter", 103}, {"Up", 84}, {"0", 30}, {"Print", 14}, {"Super_L", 107}};
    for (const Case& c : cases) {
        std::vector<VisEvent> seen;
        ASSERT_TRUE(display()->xdotool(std::string("key ") + c.key));
        ASSERT_TRUE(pollFor(*w, [](const VisEvent& e) { return e.eventType == VisEvent::KeyUp; }, &seen)) << c.key;
        std::vector<std::pair<int32_t, int32_t>> keys;
        for (const VisEvent& e : seen)
            if (e.eventType == VisEvent::KeyDown || e.eventType == VisEvent::KeyUp)
                keys.emplace_back(e.eventType, e.keysym);
        EXPECT_EQ(keys, (std::vector<std::pair<int32_t, int32_t>>{{1, c.code}, {2, c.code}})) << c.key;
    }
    EXPECT_EQ(atKeyCodeOfScanCode(512), 0);
    EXPECT_EQ(atKeyCodeOfScanCode(1), 0) << "an unlisted scan code";
    EXPECT_EQ(atKeyCodeOfScanCode(118), 106);
    // xdotool types the right GUI key with the left one held: its code is looked at directly.
    EXPECT_EQ(atKeyCodeOfScanCode(231), 108);
}

TEST_F(BoardWindow, ClusterRowsShowOneStateIconPerEnabledCore)
{
    auto w = makeWindow("cluster");
    ASSERT_TRUE(w->isEnabled());
    w->configureWindow(400, 100, 24);
    const Window x11 = mapped("cluster");
    ASSERT_NE(x11, 0u);
    std::unique_ptr<VisRenderRegion> r(w->createRenderRegion());
    r->setArea(0, 0, 400, 100);
    const uint32_t black = r->mapRGB(0, 0, 0);
    r->fillRect(black, 0, 0, 400, 100);
    std::vector<std::unique_ptr<VisPatternImage>> icons;
    const VisBitmap* images[kRunStateCount];
    for (int s = 0; s < kRunStateCount; ++s) {
        const RunStateIcon& i = kRunStateIcons[s];
        icons.emplace_back(new VisPatternImage(w.get(), 6, 6, r->mapRGB(i.r, i.g, i.b), black, i.rows));
        images[s] = icons.back()->image();
    }
    // Cells 0 and 2 are not present; six cores shown in cells 1, 3, 4, 5, 6, 7.
    uint8_t enabled[36] = {0, 1, 0, 1, 1, 1, 1, 1, 1, 1};
    ClusterStateDisplay d(r.get(), 100, 40, 6, images, enabled);
    EXPECT_EQ(d.width, 49);
    EXPECT_EQ(d.height, 13);
    const int32_t states[36] = {0, 1, 5, 8, 9, -1, 6, 7, 3};
    std::copy(states, states + 36, d.coreState);
    d.redraw();
    EXPECT_TRUE(d.drawn);
    ASSERT_TRUE(shows(*w, x11, 102 + 1, 44 + 0, 0x00FF00)) << "cell 1 (state 1) is the first icon";
    auto colour = [](const RunStateIcon& i) { return uint32_t(i.r) << 16 | uint32_t(i.g) << 8 | i.b; };
    struct Shown
    {
        int column; // icon column on screen, 0 = first cell
        int state;  // -1: blank cell
    } shown[] = {{0, 1}, {1, 8}, {2, -1}, {3, -1}, {4, 6}, {5, 7}};
    for (const Shown& c : shown)
        for (int row = 0; row < 6; ++row)
            for (int col = 0; col < 8; ++col) {
                const int x = 100 + 2 + 8 * c.column + col, y = 44 + row;
                uint32_t want = 0;
                if (c.state >= 0 && col < 6 && kRunStateIcons[c.state].rows[row][col] != ' ')
                    want = colour(kRunStateIcons[c.state]);
                ASSERT_EQ(display()->pixel(x11, x, y), want) << "column " << c.column << " row " << row << " col "
                                                             << col;
            }
    EXPECT_EQ(display()->pixel(x11, 100 + 2 + 8 * 6 + 1, 45), 0u) << "nothing past the sixth core";
}

// SDL2's own event entry, to queue events no window of ours would make.
using PushEventFn = int (*)(SdlEvent*);
PushEventFn pushEvent()
{
    void* lib = dlopen(SDLLibrary::kLibraryName, RTLD_NOW | RTLD_NOLOAD);
    return lib ? reinterpret_cast<PushEventFn>(dlsym(lib, "SDL_PushEvent")) : nullptr;
}

// The window and the audio output each end only their own part of SDL2: a window made anew (as
// at a reset) and the last window closed leave the audio device playing, and the audio output's
// end leaves the window's video running.
TEST_F(BoardWindow, WindowAndAudioOutputEndOnlyTheirOwnPartOfSdl)
{
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    void* lib = dlopen(SDLLibrary::kLibraryName, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    auto audioStatus = reinterpret_cast<int (*)()>(dlsym(lib, "SDL_GetAudioStatus"));
    auto wasInit = reinterpret_cast<uint32_t (*)(uint32_t)>(dlsym(lib, "SDL_WasInit"));
    ASSERT_NE(audioStatus, nullptr);
    ASSERT_NE(wasInit, nullptr);
    const int kPlaying = 1;
    {
        auto w = makeWindow("with audio");
        ASSERT_TRUE(w->isEnabled());
        auto audio = std::make_unique<PVSdlAudioBuffer>();
        audio->start();
        ASSERT_EQ(audioStatus(), kPlaying);
        w->recreateWindow();
        ASSERT_TRUE(w->isEnabled());
        EXPECT_EQ(audioStatus(), kPlaying) << "a window made anew";
        w.reset();
        EXPECT_EQ(audioStatus(), kPlaying) << "the last window closed";
    }
    {
        auto w = makeWindow("audio goes first");
        ASSERT_TRUE(w->isEnabled());
        auto audio = std::make_unique<PVSdlAudioBuffer>();
        ASSERT_TRUE(audio->deviceOpen());
        audio.reset();
        EXPECT_NE(wasInit(sdl::kInitVideo), 0u) << "the audio output's end";
        w->configureWindow(64, 32, 32);
        EXPECT_NE(mapped("audio goes first"), 0u);
    }
    unsetenv("SDL_AUDIODRIVER");
}

TEST_F(BoardWindow, EventsOfAWindowThatIsGoneNeverHoldUpTheQueue)
{
    auto a = makeWindow("first"), b = makeWindow("second");
    ASSERT_TRUE(a->isEnabled());
    a->configureWindow(100, 100, 32);
    b->configureWindow(100, 100, 32);
    ASSERT_NE(mapped("first"), 0u);
    ASSERT_NE(mapped("second"), 0u);
    // Whatever the server still sends about the two windows is taken first.
    VisEvent e;
    for (auto quiet = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() - quiet <
                                                         std::chrono::milliseconds(300);) {
        if (a->poll(&e) || b->poll(&e))
            quiet = std::chrono::steady_clock::now();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    PushEventFn push = pushEvent();
    ASSERT_NE(push, nullptr);
    // Motion of a window that no longer exists, then a close request for the second window.
    SdlEvent gone = {};
    gone.motion.type = sdl::kMouseMotion;
    gone.motion.windowID = 4000;
    gone.motion.x = 5;
    ASSERT_EQ(push(&gone), 1);
    SdlEvent close = {};
    close.window.type = sdl::kWindowEvent;
    close.window.windowID = b->windowId();
    close.window.event = sdl::kWindowEventClose;
    ASSERT_EQ(push(&close), 1);

    // The stale motion is at the head of the queue: the second window takes it and drops it,
    // and reaches its close request behind it.
    ASSERT_TRUE(pollFor(*b, [](const VisEvent& ev) { return ev.eventType == VisEvent::Quit; }, nullptr));
    EXPECT_TRUE(b->hasQuit());

    // A close request for the second window is left for it by the first.
    ASSERT_EQ(push(&close), 1);
    for (int i = 0; i < 20; ++i) {
        while (a->poll(&e))
            EXPECT_NE(e.eventType, VisEvent::Quit);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(a->hasQuit());
    ASSERT_TRUE(pollFor(*b, [](const VisEvent& ev) { return ev.eventType == VisEvent::Quit; }, nullptr));

    // A key past the scan-code table is taken, warned about and dropped.
    SdlEvent key = {};
    key.key.type = sdl::kKeyDown;
    key.key.windowID = a->windowId();
    key.key.scancode = 600;
    ASSERT_EQ(push(&key), 1);
    testing::internal::CaptureStderr();
    bool keyEvent = false;
    for (int i = 0; i < 50; ++i) {
        while (a->poll(&e))
            keyEvent |= e.eventType != VisEvent::None;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Undefined scan symbol: '600'"), std::string::npos);
    EXPECT_FALSE(keyEvent);
}

TEST_F(BoardWindow, AWindowManagerCloseEndsTheWindow)
{
    auto w = makeWindow("closing");
    w->configureWindow(100, 50, 32);
    const Window x11 = mapped("closing");
    ASSERT_NE(x11, 0u);
    display()->requestClose(x11);
    ASSERT_TRUE(pollFor(*w, [](const VisEvent& e) { return e.eventType == VisEvent::Quit; }, nullptr));
    EXPECT_TRUE(w->hasQuit());
}

// The window is made again, under new ids, for a new picture size and at a reset: a close the
// server has passed on, or the window destroyed from outside, just before that is not lost with
// the old window but ends the new one.
TEST_F(BoardWindow, AClosedWindowMadeAgainStillEnds)
{
    struct Case
    {
        const char* title;
        bool destroyed; // from outside, else a window manager's close message
        bool reset;     // made again at a reset, else for a new size
    } cases[] = {{"closed then resized", false, false},
                 {"destroyed then resized", true, false},
                 {"closed then reset", false, true},
                 {"destroyed then reset", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        auto w = makeWindow(c.title);
        w->configureWindow(100, 50, 32);
        const Window x11 = mapped(c.title);
        ASSERT_NE(x11, 0u);
        const uint32_t first = w->windowId();
        if (c.destroyed)
            XDestroyWindow(display()->display(), x11);
        else
            display()->requestClose(x11);
        // The server has dealt with it before the window is made again.
        XSync(display()->display(), False);
        if (c.reset)
            w->recreateWindow();
        w->configureWindow(200, 80, 32);
        ASSERT_TRUE(w->isEnabled());
        EXPECT_NE(w->windowId(), first);
        EXPECT_FALSE(w->hasQuit());
        ASSERT_TRUE(pollFor(*w, [](const VisEvent& e) { return e.eventType == VisEvent::Quit; }, nullptr));
        EXPECT_TRUE(w->hasQuit());
    }
}

TEST_F(BoardWindow, ImagesOutliveTheirWindowWithoutTheirSurface)
{
    auto w = makeWindow("images");
    w->configureWindow(100, 50, 32);
    const uint32_t px[4] = {1, 2, 3, 4};
    std::unique_ptr<VisBitmap> image(w->createImageFromPixels(2, 2, px));
    ASSERT_NE(image->surface(), nullptr);
    std::unique_ptr<VisBitmap> sub(w->createSubImage(image.get(), 1, 1, 1, 1));
    EXPECT_EQ(sub->surface(), image->surface());
    EXPECT_EQ(sub->x, 1);
    EXPECT_EQ(w->loadImage("no such file.bmp"), nullptr);
    w.reset();
    EXPECT_EQ(image->surface(), nullptr);
    EXPECT_EQ(sub->surface(), nullptr);
}

// Without a display the window is disabled but every operation is safe.
TEST(BoardWindowWithoutDisplay, EveryOperationIsSafeAndDrawsNothing)
{
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("SDL_VIDEODRIVER", "x11", 1);
    testing::internal::CaptureStderr();
    auto w = makeWindow("none");
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(w->isEnabled());
    w->configureWindow(640, 480, 32);
    std::unique_ptr<VisBitmap> image(w->loadImage("x.bmp"));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->surface(), nullptr);
    EXPECT_EQ(image->width, 0);
    EXPECT_EQ(w->loadImageWithColourKey("x.bmp", 1, 2, 3), nullptr);
    const uint32_t px = 0;
    EXPECT_EQ(w->createImageFromPixels(1, 1, &px), nullptr);
    std::unique_ptr<VisRenderRegion> r(w->createRenderRegion());
    r->setArea(10, 10, 100, 100);
    EXPECT_EQ(r->lock(), nullptr);
    EXPECT_EQ(r->drawString(1, 2, "hello", 5, 5), 15);
    EXPECT_EQ(r->getStringWidth("hello"), 0);
    EXPECT_EQ(r->mapRGB(1, 2, 3), 0u);
    r->fillRect(0, 0, 0, 10, 10);
    r->update(0, 0, 10, 10);
    VisEvent e;
    e.eventType = 3;
    EXPECT_FALSE(w->poll(&e));
    EXPECT_EQ(e.eventType, 0);
    EXPECT_FALSE(w->lockMouse(r.get()));
    w->unlockMouse();
}

// A display that no server answers (one that went away, or never came up) leaves SDL2 on a video
// driver that shows nothing: the window is disabled and says why, unless that driver was asked for.
// The display libraries that SDL2 tries and unloads again keep memory the leak check cannot name,
// so each case runs in a child process of this program that does not look for leaks.
TEST(BoardWindowWithoutDisplay, ADisplayNoServerAnswersDisablesTheWindowUnlessItsStandInWasAskedFor)
{
    if (getenv("KT_IN_UNANSWERED_CHILD")) {
        auto w = makeWindow("unanswered");
        w->configureWindow(64, 48, 32);
        std::unique_ptr<VisRenderRegion> r(w->createRenderRegion());
        r->setArea(0, 0, 10, 10);
        const bool locked = r->lock() != nullptr;
        r->unlock();
        std::printf("enabled=%d locked=%d\n", w->isEnabled() ? 1 : 0, locked ? 1 : 0);
        return;
    }
    struct Case
    {
        const char* driver; // SDL_VIDEODRIVER, or null for none
        bool enabled;
    } cases[] = {{nullptr, false}, {"", false}, {"offscreen", true}};
    const char* asan = getenv("ASAN_OPTIONS");
    for (const Case& c : cases) {
        const std::string name = c.driver ? std::string("'") + c.driver + "'" : "none";
        const std::string command =
            std::string("env -u WAYLAND_DISPLAY ") + (c.driver ? std::string("SDL_VIDEODRIVER=") + c.driver : "-u SDL_VIDEODRIVER") +
            " KT_IN_UNANSWERED_CHILD=1 DISPLAY=:9999 ASAN_OPTIONS=" + (asan && *asan ? asan + std::string(":") : "") +
            "detect_leaks=0 /proc/" + std::to_string(getpid()) +
            "/exe --gtest_filter=BoardWindowWithoutDisplay.ADisplayNoServerAnswers* 2>&1";
        FILE* child = popen(command.c_str(), "r");
        ASSERT_NE(child, nullptr);
        const std::string out = readAll(child);
        EXPECT_EQ(pclose(child), 0) << name << ": " << out;
        const std::string want = c.enabled ? "enabled=1 locked=1\n" : "enabled=0 locked=0\n";
        EXPECT_NE(out.find(want), std::string::npos) << name << ": " << out;
        EXPECT_EQ(out.find("Display ':9999' could not be opened") != std::string::npos, !c.enabled) << name << ": " << out;
    }
}

// With an SDL2 library that lacks entry points the window reports each one, never starts SDL2
// and runs windowless. The library is found through the search path, so the case runs in a
// child process of this program.
TEST(BoardWindowWithPartialLibrary, EachMissingEntryIsReportedAndTheWindowIsDisabled)
{
    if (getenv("KT_IN_PARTIAL_SDL_CHILD")) {
        auto w = makeWindow("partial");
        std::printf("enabled=%d\n", w->isEnabled() ? 1 : 0);
        w->configureWindow(640, 480, 32);
        std::unique_ptr<VisRenderRegion> r(w->createRenderRegion());
        r->setArea(0, 0, 10, 10);
        std::printf("lock=%p\n", static_cast<const void*>(r->lock()));
        VisEvent e;
        std::printf("poll=%d\n", w->poll(&e) ? 1 : 0);
        return;
    }
    const std::string command = std::string("KT_IN_PARTIAL_SDL_CHILD=1 LD_LIBRARY_PATH=") + KT_PARTIAL_SDL_DIR +
                                " DISPLAY=:9999 /proc/" + std::to_string(getpid()) +
                                "/exe --gtest_filter=BoardWindowWithPartialLibrary.* 2>&1";
    FILE* child = popen(command.c_str(), "r");
    ASSERT_NE(child, nullptr);
    const std::string out = readAll(child);
    EXPECT_EQ(pclose(child), 0) << out;
    EXPECT_NE(out.find("enabled=0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("lock=(nil)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("poll=0\n"), std::string::npos) << out;
    for (int e = 0; e < SDLLibrary::EntryCount; ++e) {
        const std::string name = SDLLibrary::kEntryNames[e];
        const bool present = name == "SDL_Init" || name == "SDL_Quit" || name == "SDL_GetError" ||
                             name == "SDL_CreateWindow";
        const std::string line = "##########----- Error loading sdl function " + name + "()\n";
        size_t count = 0;
        for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1))
            ++count;
        EXPECT_EQ(count, present || name == "SDL_GetWindowWMInfo" ? 0u : 1u) << name;
    }
}


// ---- the board window component on the platform's ports ----

namespace platformside {

using namespace timertest;
using namespace Dorn_Kestr_Plxv8R_NMS;

// What the platform sees of the window: keys, switch values, quit; and the LEDs it shows.
struct Board
{
    KeyboardStatus_39 keyboard;
    ValueState_39 leds, userSwitches;
    InstructionCount_39 core0;
    uint32_t ledValue = 0, switchValue = 0;
    std::vector<uint32_t> switchWrites;
    std::vector<std::string> keys;
    uint64_t start = now();
    Board()
    {
        keyboard.keyDown.bindBehaviour<&Board::keyDown>(this);
        keyboard.keyUp.bindBehaviour<&Board::keyUp>(this);
        leds.getValue.bindBehaviour<&Board::getLeds>(this);
        userSwitches.getValue.bindBehaviour<&Board::getSwitches>(this);
        userSwitches.setValue.bindBehaviour<&Board::setSwitches>(this);
        core0.getValue.bindBehaviour<&Board::count>(this);
    }
    void keyDown(ATKeyCode k) { keys.push_back(std::to_string(now() - start) + " down " + std::to_string(uint32_t(k))); }
    void keyUp(ATKeyCode k) { keys.push_back(std::to_string(now() - start) + " up " + std::to_string(uint32_t(k))); }
    uint32_t getLeds() { return ledValue; }
    uint32_t getSwitches() { return switchValue; }
    void setSwitches(uint32_t v)
    {
        switchValue = v;
        switchWrites.push_back(v);
    }
    uint64_t count() { return 0; }
};

struct ComponentRig
{
    hob::scheduler_mapping* m = kernel();
    ClockSource c50;
    Board board;
    LCD_39 lcd;
    std::unique_ptr<Component_VxVisualisation> vis;
    explicit ComponentRig(mn::Params params) : c50(50, "board50")
    {
        FactoryHold f(VxVisualisation_GetFactory());
        vis.reset(dynamic_cast<Component_VxVisualisation*>(f->instantiate("vis", context(), params)));
        EXPECT_TRUE(vis->findPort("keyboard")->connect(&board.keyboard));
        EXPECT_TRUE(board.leds.connect(vis->findPort("leds")));
        EXPECT_TRUE(board.userSwitches.connect(vis->findPort("user_switches")));
        EXPECT_TRUE(board.core0.connect(vis->findPort("cluster0_ticks[0]")));
        EXPECT_TRUE(lcd.connect(vis->findPort("lcd")));
        c50.drive(*vis->findPort("clock_50Hz"));
        c50.start();
        vis->control_configure({});
        vis->control_interconnect();
        vis->control_init();
        vis->control_reset(0);
    }
    ~ComponentRig() { vis->control_terminate(); }
    // Runs the kernel (the poll's calls arrive meanwhile) until done holds; false on time-out.
    bool until(const std::function<bool()>& done, double seconds = 10) { return runUntil(done, seconds); }
};

mn::Params params(std::initializer_list<std::pair<const char*, std::string>> values)
{
    mn::Params p;
    for (const auto& v : values)
        mn::ParameterValue(p, v.first).assign(v.second);
    return p;
}

std::vector<std::string> eRecords(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] == 'E')
            out.push_back(line);
    return out;
}

// Status panel places (window coordinates): user switch k's upper half and LED i's middle.
int switchX(int k) { return 108 + 5 * k + 2; }
int ledX(int i) { return 173 + 7 * i + 3; }
const int kStatusHeight = 49; // one cluster: 15 * 3 + 4

TEST_F(BoardWindow, TheComponentShowsTheBoardAndForwardsItsInput)
{
    setenv("DISPLAY", display()->name().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    char dir[] = "/tmp/kt_board_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string recording = std::string(dir) + "/input.txt";
    const std::string again = std::string(dir) + "/again.txt";
    std::vector<std::string> liveKeys;
    sc_core::sc_time length;
    {
        ComponentRig rig(params({{"cpu_name", "cpuA"}, {"recorder.recordingFileName", recording}}));
        const sc_core::sc_time start = sc_core::sc_time_stamp();
        ASSERT_TRUE(rig.vis->hasWindow());
        Window x11 = 0;
        ASSERT_TRUE(rig.until([&] { return (x11 = display()->find("Keltra - CLCD cpuA")) != 0; }));
        XWindowAttributes a;
        XGetWindowAttributes(display()->display(), x11, &a);
        EXPECT_EQ(a.width, 640);
        EXPECT_EQ(a.height, 40 + kStatusHeight);

        // LEDs follow the register value: lit in their colour, dim (a quarter) when off.
        rig.board.ledValue = 0x5;
        const uint32_t kLit[4] = {0xFF0000, 0xFFFF00, 0xFF8040, 0x00FF00};
        ASSERT_TRUE(rig.until([&] { return display()->pixel(x11, ledX(0), 20) == kLit[0]; }));
        for (int i = 0; i < 8; ++i) {
            const uint32_t c = kLit[i % 4];
            const uint32_t want = (0x5 >> i) & 1 ? c : (c >> 2) & 0x3F3F3F;
            EXPECT_EQ(display()->pixel(x11, ledX(i), 20), want) << "LED " << i;
        }

        // Pixels an LCD controller writes are shown under the panel.
        const VisRasterLayout* l = rig.lcd.lock();
        ASSERT_NE(l, nullptr);
        ASSERT_FALSE(l->visualisationDisabled);
        ASSERT_EQ(l->width, 640);
        ASSERT_EQ(l->height, 40);
        const uint32_t blue = 0xFFu << l->blueShift;
        std::memcpy(l->pixels + 5 * l->pitch + 10 * l->bytesPerPixel, &blue, l->bytesPerPixel);
        rig.lcd.unlock();
        rig.lcd.update(10, 5, 1, 1);
        ASSERT_TRUE(rig.until([&] { return display()->pixel(x11, 10, kStatusHeight + 5) == 0x0000FF; }));

        // Clicking user switch 3's upper half turns it on at the system registers.
        ASSERT_TRUE(display()->xdotool("mousemove --sync --window " + std::to_string(x11) + " " +
                                       std::to_string(switchX(3)) + " 2"));
        ASSERT_TRUE(display()->xdotool("click 1"));
        ASSERT_TRUE(rig.until([&] { return !rig.board.switchWrites.empty(); }));
        EXPECT_EQ(rig.board.switchWrites.back(), 1u << 3);

        // Keys reach the keyboard as key-position codes; left Ctrl with the trap key (left Alt)
        // grabs the mouse and the same again releases it.
        ASSERT_TRUE(display()->xdotool("windowfocus --sync " + std::to_string(x11)));
        ASSERT_TRUE(display()->xdotool("key a"));
        ASSERT_TRUE(rig.until([&] { return rig.board.keys.size() >= 2; }));
        EXPECT_NE(rig.board.keys[0].find(" down 49"), std::string::npos);
        EXPECT_NE(rig.board.keys[1].find(" up 49"), std::string::npos);
        ASSERT_TRUE(display()->xdotool("keydown Control_L keydown Alt_L keyup Alt_L keyup Control_L"));
        ASSERT_TRUE(rig.until([&] { return rig.vis->mouseGrabbed(); }));
        ASSERT_TRUE(display()->xdotool("keydown Control_L keydown Alt_L keyup Alt_L keyup Control_L"));
        ASSERT_TRUE(rig.until([&] { return !rig.vis->mouseGrabbed() && rig.board.keys.size() >= 10; }));

        ASSERT_TRUE(rig.until([&] { return rig.board.keys.size() >= 10; }));
        liveKeys = rig.board.keys;
        length = sc_core::sc_time_stamp() - start;
    }
    const std::vector<std::string> recorded = eRecords(recording);
    int keyRecords = 0;
    for (const auto& e : recorded)
        keyRecords += e.find("KEYDOWN") != std::string::npos || e.find("KEYUP") != std::string::npos;
    EXPECT_EQ(keyRecords, 10);

    // The recording replayed without a window: the same keys at the same simulated times, the
    // same switch write (the panel keeps its places without a window). A recording made
    // meanwhile, ended at the same simulated time, is the first one line for line but its H line
    // (the date and the file name).
    unsetenv("DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
    {
        ComponentRig rig(params({{"recorder.playbackFileName", recording},
                                 {"recorder.checkInstructionCount", "0"},
                                 {"recorder.recordingFileName", again}}));
        const sc_core::sc_time start = sc_core::sc_time_stamp();
        EXPECT_FALSE(rig.vis->hasWindow());
        ASSERT_TRUE(rig.until([&] { return rig.board.keys.size() >= liveKeys.size(); }, 30));
        EXPECT_EQ(rig.board.keys, liveKeys);
        EXPECT_EQ(rig.board.switchWrites, std::vector<uint32_t>{1u << 3});
        ASSERT_LE(sc_core::sc_time_stamp() - start, length);
        sc_core::sc_start(start + length - sc_core::sc_time_stamp());
    }
    std::vector<std::string> first, second;
    for (auto* f : {&first, &second}) {
        std::ifstream in(f == &first ? recording : again);
        for (std::string line; std::getline(in, line);)
            f->push_back(line);
    }
    ASSERT_EQ(first.size(), second.size());
    int differing = 0;
    for (size_t i = 0; i < first.size(); ++i)
        if (first[i] != second[i]) {
            ++differing;
            EXPECT_EQ(first[i].compare(0, 2, "H "), 0) << "line " << i + 1 << ": " << second[i];
        }
    EXPECT_EQ(differing, 1);
    std::remove(recording.c_str());
    std::remove(again.c_str());
    rmdir(dir);

    // Closing the window ends the run: the kernel stops (so this comes last of the kernel's
    // users in this program).
    setenv("DISPLAY", display()->name().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    ComponentRig rig(params({{"cpu_name", "cpuB"}}));
    Window x11 = 0;
    ASSERT_TRUE(rig.until([&] { return (x11 = display()->find("Keltra - CLCD cpuB")) != 0; }));
    display()->requestClose(x11);
    ASSERT_TRUE(rig.until([&] { return rig.vis->quitRequests() != 0; }));
    EXPECT_EQ(sc_core::sc_get_status(), sc_core::SC_STOPPED);
}

} // namespace platformside

} // namespace
