/*
 * Runs the board window: drawing goes into an off-screen surface, and SDL2's events come out as
 * simulator events. Regions and the background draw into that surface and widen a single dirty
 * rectangle; poll() copies the rectangle through a texture to the window, then looks at the next
 * queued event and routes mouse events to a region. The window objects are destroyed and rebuilt
 * by configureWindow(), while regions, images and fonts live on. Tables shared by the process's
 * windows sit under liveMutex and xWindowsMutex. Without a usable SDL2 or display, enabled_ stays
 * false and the drawing and polling calls do nothing.
 */
#include "peripherals/visualisation/sdl_visualisation.h"

#include "peripherals/visualisation/bitmap_font.h"
#include "peripherals/visualisation/sdl_types.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <unistd.h>

namespace kt_vis {

namespace {

using InitFn = int32_t (*)(uint32_t);
using VoidFn = void (*)();
using CreateWindowFn = void* (*)(const char*, int32_t, int32_t, int32_t, int32_t, uint32_t);
using CreateRendererFn = void* (*)(void*, int32_t, uint32_t);
using CreateTextureFn = void* (*)(void*, uint32_t, int32_t, int32_t, int32_t);
using GetWindowPixelFormatFn = uint32_t (*)(void*);
using GetWindowSurfaceFn = SdlSurface* (*)(void*);
using DestroyFn = void (*)(void*);
using FillRectFn = int32_t (*)(SdlSurface*, const SdlRect*, uint32_t);
using UpperBlitFn = int32_t (*)(SdlSurface*, const SdlRect*, SdlSurface*, SdlRect*);
using FreeSurfaceFn = void (*)(SdlSurface*);
using CreateRGBSurfaceFn = SdlSurface* (*)(uint32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, uint32_t,
                                           uint32_t);
using RWFromFileFn = void* (*)(const char*, const char*);
using LoadBMPFn = SdlSurface* (*)(void*, int32_t);
using ConvertSurfaceFn = SdlSurface* (*)(SdlSurface*, const SdlPixelFormat*, uint32_t);
using MapRGBFn = uint32_t (*)(const SdlPixelFormat*, uint8_t, uint8_t, uint8_t);
using SetColorKeyFn = int32_t (*)(SdlSurface*, int32_t, uint32_t);
using LockSurfaceFn = int32_t (*)(SdlSurface*);
using UnlockSurfaceFn = void (*)(SdlSurface*);
using UpdateTextureFn = int32_t (*)(void*, const SdlRect*, const void*, int32_t);
using RenderCopyFn = int32_t (*)(void*, void*, const SdlRect*, const SdlRect*);
using RenderPresentFn = void (*)(void*);
using PeepEventsFn = int32_t (*)(SdlEvent*, int32_t, int32_t, uint32_t, uint32_t);
using PollEventFn = int32_t (*)(SdlEvent*);
using GetWindowIDFn = uint32_t (*)(void*);
using GetWindowFlagsFn = uint32_t (*)(void*);
using SetRelativeMouseModeFn = int32_t (*)(int32_t);
using ShowCursorFn = int32_t (*)(int32_t);
using GetCurrentVideoDriverFn = const char* (*)();
using GetWindowWMInfoFn = int32_t (*)(void*, SdlSysWmInfo*);

// (scan code, key code) pairs, ended by the code 130.
const int32_t kScanPairs[][2] = {
    {41, 1},    {58, 2},    {59, 3},    {60, 4},    {61, 5},    {62, 6},    {63, 7},   {64, 8},   {65, 9},
    {66, 10},   {67, 11},   {68, 12},   {69, 13},   {154, 14},  {71, 15},   {72, 16},  {104, 17}, {105, 18},
    {106, 19},  {53, 20},   {30, 21},   {31, 22},   {32, 23},   {33, 24},   {34, 25},  {35, 26},  {36, 27},
    {37, 28},   {38, 29},   {39, 30},   {45, 31},   {46, 32},   {42, 33},   {43, 34},  {20, 35},  {26, 36},
    {8, 37},    {21, 38},   {23, 39},   {28, 40},   {24, 41},   {12, 42},   {18, 43},  {19, 44},  {47, 45},
    {48, 46},   {49, 47},   {224, 48},  {4, 49},    {22, 50},   {7, 51},    {9, 52},   {10, 53},  {11, 54},
    {13, 55},   {14, 56},   {15, 57},   {51, 58},   {52, 59},   {40, 60},   {225, 61}, {29, 62},  {27, 63},
    {6, 64},    {25, 65},   {5, 66},    {17, 67},   {16, 68},   {54, 69},   {55, 70},  {56, 71},  {229, 72},
    {57, 73},   {226, 74},  {44, 75},   {230, 76},  {228, 77},  {73, 78},   {74, 79},  {75, 80},  {76, 81},
    {77, 82},   {78, 83},   {82, 84},   {80, 85},   {81, 86},   {79, 87},   {83, 88},  {84, 89},  {85, 90},
    {50, 91},   {95, 92},   {96, 93},   {97, 94},   {86, 95},   {92, 96},   {93, 97},  {94, 98},  {87, 99},
    {89, 100},  {90, 101},  {91, 102},  {88, 103},  {98, 104},  {99, 105},  {118, 106}, {70, 14},
    {227, 107}, {231, 108}, {0, 130},
};

// Direct lookup from SDL scan code to key code, with 0 for a scan code that no pair names. Several
// scan codes may share a key code: 154 and 70 both give 14.
struct KeyTable
{
    int32_t codes[512];
    KeyTable()
    {
        std::memset(codes, 0, sizeof codes);
        for (const auto& p : kScanPairs) {
            // The end marker's scan code is 0, so storing it would make scan code 0 answer 130
            // instead of 0.
            if (p[1] == 130)
                break;
            codes[p[0]] = p[1];
        }
    }
};

const KeyTable& keyTable()
{
    static const KeyTable table;
    return table;
}

// The SDL2 ids of the windows that belong to a live SDLVisualisation of this process.
std::mutex liveMutex;
// Guarded by liveMutex. An id enters as soon as its window is made and leaves just before the
// window is destroyed; claims() relies on this to tell another window's event from a leftover of a
// dead one.
std::set<uint32_t>& liveWindows()
{
    static std::set<uint32_t> ids;
    return ids;
}

// SDL2 is started once per window and ended by whichever SDL_Quit comes first, for every
// window at once: it is ended only when the last window that started it goes.
int& sdlUsers()
{
    // Counts the enabled windows; read and changed under liveMutex.
    static int users = 0;
    return users;
}

bool isLiveWindow(uint32_t id)
{
    std::lock_guard<std::mutex> lock(liveMutex);
    return liveWindows().count(id) != 0;
}

int32_t clampInt(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Ends SDL2's video for every window's start of it at once; the audio output's subsystem stays.
void endVideo(const SDLLibrary& sdl)
{
    // SDL2 counts the starts of a subsystem and one quit undoes one start, so quits are repeated
    // until wasInit() reports none left. The bound of 1024 keeps the loop finite whatever
    // wasInit() answers.
    for (int starts = 0; starts < 1024 && sdl.wasInit(sdl::kInitVideo) != 0; ++starts)
        sdl.quitSubSystem(sdl::kInitVideo);
}

} // namespace

int32_t atKeyCodeOfScanCode(int32_t scanCode)
{
    // The range check protects the 512-entry table. Scan code 41 gives 1, 200 gives 0 because no
    // pair names it, and 512 gives 0 by this check.
    if (scanCode < 0 || scanCode >= 512)
        return 0;
    return keyTable().codes[scanCode];
}

// ---- images ----

VisBitmap::VisBitmap(Shared* shared, int32_t x_, int32_t y_, int32_t w, int32_t h)
    : x(x_), y(y_), width(w), height(h), shared_(shared)
{
    // Each VisBitmap on a record counts as one use. newImage() starts a record at 0, so the first
    // bitmap brings it to 1; a bitmap without a record is an empty image.
    if (shared_)
        ++shared_->uses;
}

VisBitmap::VisBitmap(const VisBitmap& other)
    : x(other.x), y(other.y), width(other.width), height(other.height), shared_(other.shared_)
{
    if (shared_)
        ++shared_->uses;
}

VisBitmap& VisBitmap::operator=(const VisBitmap& other)
{
    if (this != &other) {
        // The new use is counted before the old one is dropped, so a record that both sides share
        // never nears zero: 2 goes to 3 and back to 2.
        if (other.shared_)
            ++other.shared_->uses;
        drop();
        shared_ = other.shared_;
        x = other.x;
        y = other.y;
        width = other.width;
        height = other.height;
    }
    return *this;
}

VisBitmap::~VisBitmap() { drop(); }

// Gives up this bitmap's use, and the last one out disposes of the record. While the window lives,
// it frees the surface and forgets the record. After the window's destructor has cleared owner,
// the surface is already freed and only the record is left to delete.
void VisBitmap::drop()
{
    if (!shared_)
        return;
    if (--shared_->uses == 0) {
        if (shared_->owner) {
            shared_->owner->freeSurface(shared_->surface);
            shared_->owner->forgetImage(shared_);
        }
        delete shared_;
    }
    shared_ = nullptr;
}

// ---- window ----

Visualisation* createVisualisation(const char* processorName, const char* titleTemplate)
{
    std::string title = titleTemplate ? titleTemplate : "";
    // Only the first marker is replaced. With the processor name "X", "Board %cpu%" becomes "Board
    // X"; a null name just removes the marker, and a null template gives an empty title.
    const std::string::size_type at = title.find("%cpu%");
    if (title.size() >= 5 && at != std::string::npos)
        title.replace(at, 5, processorName ? processorName : "");
    return new SDLVisualisation(title);
}

namespace {

// The display's server gone (closed, killed, the session ended): the display library cannot go on
// and ends the process from inside the call that met it. Its own way is exit(), which runs the
// program's static destructors under a simulation still running on the stack; the run is ended
// with its output flushed and exit status 1 instead, and says why.
extern "C" int displayLost(void*)
{
    // _exit() flushes no stdio buffers, so pending output has to leave here, before the message is
    // written straight to descriptor 2.
    std::fflush(nullptr);
    static const char text[] = "Board window: the display's server went away; the run ends\n";
    (void)!::write(2, text, sizeof text - 1);
    ::_exit(1);
}

// Once the display library is loaded (by SDL2, for its X11 driver).
void takeDisplayLoss()
{
    // Set only once the handler is really in place, so an attempt made while libX11 is absent is
    // repeated by the next window.
    static bool done = false;
    if (done)
        return;
    // RTLD_NOLOAD gives a handle only when libX11 is already in the process: a video driver that
    // does without X11 does not get it loaded from here.
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (!x11)
        return;
    using Handler = int (*)(void*);
    using SetHandler = Handler (*)(Handler);
    if (auto set = reinterpret_cast<SetHandler>(dlsym(x11, "XSetIOErrorHandler"))) {
        set(displayLost);
        done = true;
    }
    dlclose(x11); // still loaded by SDL2: the reference taken here is given back
}

// Errors the display's server reports for windows of ours that someone else destroyed (a tool
// or a window manager closing the window by force). The display library would end the process
// on them; they end the run in order instead, as a close does. Xlib's error record, as far as read.
struct XErrorRecord
{
    // The leading fields of Xlib's XErrorEvent, in its order and types. The record is only reached
    // through Xlib's pointer, so the fields after errorCode need not be declared.
    int type;
    void* display;
    unsigned long resourceId;
    unsigned long serial;
    unsigned char errorCode;
};
const unsigned char kBadWindow = 3, kBadDrawable = 9;
using XErrorHandler = int (*)(void*, XErrorRecord*);
// Receives the errors that windowErrors() does not take itself. It must never hold windowErrors,
// which would then call itself without end.
XErrorHandler previousXErrorHandler = nullptr;

// The server's ids of every window made here, and of those found gone. Their own lock: the error
// handler runs inside display calls, some of which are made under liveMutex.
std::mutex xWindowsMutex;
// Ids are added and never removed, so an error that arrives late for a window already destroyed is
// still recognised as one of ours.
std::set<unsigned long>& xWindowsMade()
{
    static std::set<unsigned long> ids;
    return ids;
}
std::set<unsigned long>& xWindowsGone()
{
    static std::set<unsigned long> ids;
    return ids;
}

extern "C" int windowErrors(void* display, XErrorRecord* e)
{
    if (e->errorCode == kBadWindow || e->errorCode == kBadDrawable) {
        // A window that is gone: ours ends the run in order. The display library's own requests
        // around a window destroyed under it can name an id it never had (seen with a window
        // closed by force); nothing is lost by leaving those alone, while the default handler
        // would end the process.
        std::lock_guard<std::mutex> lock(xWindowsMutex);
        // Xlib allows no requests to the server from inside an error handler, so the id is only
        // recorded here; windowGone() finds it later, and poll() turns it into a Quit event.
        if (xWindowsMade().count(e->resourceId))
            xWindowsGone().insert(e->resourceId);
        return 0;
    }
    return previousXErrorHandler ? previousXErrorHandler(display, e) : 0;
}

// After every start of SDL2's video, which may put its own handler in place.
void takeWindowErrors()
{
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (!x11)
        return;
    using SetHandler = XErrorHandler (*)(XErrorHandler);
    if (auto set = reinterpret_cast<SetHandler>(dlsym(x11, "XSetErrorHandler"))) {
        const XErrorHandler previous = set(windowErrors);
        // On a repeated call the handler replaced may be windowErrors itself; the one saved
        // earlier is then kept.
        if (previous != windowErrors)
            previousXErrorHandler = previous;
    }
    dlclose(x11);
}

// Waits for the server to have answered every request sent so far.
void syncDisplay(void* display)
{
    // Without an X11 display there is nothing to wait for. XSync with 0 keeps the queued events,
    // and errors for earlier requests reach windowErrors() before it returns, so windowGone() is
    // up to date afterwards.
    void* x11 = display ? dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD) : nullptr;
    if (!x11)
        return;
    using SyncFn = int (*)(void*, int);
    if (auto sync = reinterpret_cast<SyncFn>(dlsym(x11, "XSync")))
        sync(display, 0);
    dlclose(x11);
}

} // namespace

SDLVisualisation::SDLVisualisation(const std::string& title) : title_(title)
{
    keyTable();
    // SDL2 takes over the interrupt and termination signals when their action is the default
    // one; a placeholder handler during its start-up keeps the simulator's own handling.
    struct sigaction empty = {}, previous[2] = {};
    bool installed[2] = {false, false};
    const int signals[2] = {SIGINT, SIGTERM};
    empty.sa_handler = +[](int) {};
    sigemptyset(&empty.sa_mask);
    for (int i = 0; i < 2; ++i) {
        // Only a plain default action is replaced. The SA_SIGINFO flag is tested too, because a
        // handler of that kind may share its storage with sa_handler, which then says nothing by
        // itself.
        if (sigaction(signals[i], nullptr, &previous[i]) == 0 && previous[i].sa_handler == SIG_DFL &&
            !(previous[i].sa_flags & SA_SIGINFO))
            installed[i] = sigaction(signals[i], &empty, nullptr) == 0;
    }
    if (sdl_.loaded())
        sdl_.reportMissingFunctions();
    // Every entry point the window calls must be there: a partly resolved library would be
    // called through a null pointer later.
    if (sdl_.loaded() && sdl_.hasWindowEntries()) {
        // A failed start may leave parts of SDL2 running: they are ended as well.
        if (sdl_.fn<InitFn>(SDLLibrary::Init)(sdl::kInitVideo) == 0)
            enabled_ = onAScreen() && probe(title_.c_str());
        // The probe has made a window by now, so an X11 driver has its library loaded and both
        // handlers can be installed.
        if (enabled_) {
            takeDisplayLoss();
            takeWindowErrors();
        }
        // An enabled window counts as a user. A failed one ends the video only when nobody else
        // uses it, since endVideo() undoes every start; otherwise its own start stays counted
        // until the last user ends them together.
        std::lock_guard<std::mutex> lock(liveMutex);
        if (enabled_)
            ++sdlUsers();
        else if (sdlUsers() == 0)
            endVideo(sdl_);
    }
    // Only signals that received the placeholder go back to the default action. A handler the
    // simulator had installed was not replaced and needs no restoring.
    for (int i = 0; i < 2; ++i) {
        if (installed[i]) {
            struct sigaction dfl = {};
            dfl.sa_handler = SIG_DFL;
            sigemptyset(&dfl.sa_mask);
            sigaction(signals[i], &dfl, nullptr);
        }
    }
    haveFontCache_ = enabled_;
}

// The order matters. The background and fonts go first, while SDL2 can still free what they hold
// and before images_ is walked. Regions are then told to forget this window, so that their own
// destructors do not call into it, and the window objects go before the video ends.
SDLVisualisation::~SDLVisualisation()
{
    if (captured_ && enabled_) {
        sdl_.fn<SetRelativeMouseModeFn>(SDLLibrary::SetRelativeMouseMode)(0);
        sdl_.fn<ShowCursorFn>(SDLLibrary::ShowCursor)(1);
    }
    background_.reset();
    fonts_.clear();
    // Images the callers still hold lose their surface now, while the library is loaded.
    for (VisBitmap::Shared* s : images_) {
        // The bitmaps that callers hold still point to this record, so it is not deleted here. The
        // null surface makes drawImage() skip them, and the null owner tells the last drop() to
        // delete just the record.
        freeSurface(s->surface);
        s->surface = nullptr;
        s->owner = nullptr;
    }
    images_.clear();
    for (SDLRenderRegion* r : renderRegions_)
        r->forgetWindow();
    for (SDLPushButtonRegion* r : buttonRegions_)
        r->forgetWindow();
    // A disabled window is not counted: either it never was, or recreateWindow() took it off the
    // count when its restart failed.
    if (enabled_) {
        destroyWindowObjects();
        std::lock_guard<std::mutex> lock(liveMutex);
        if (--sdlUsers() == 0)
            endVideo(sdl_);
    }
}

bool SDLVisualisation::onAScreen() const
{
    // A display that cannot be opened (its server gone or not yet there) makes SDL2 fall back on
    // a video driver that draws nowhere; the run is told, unless that driver was asked for.
    const char* driver = sdl_.fn<GetCurrentVideoDriverFn>(SDLLibrary::GetCurrentVideoDriver)();
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    // Only an unrequested "offscreen" or "dummy" driver counts as no screen. With SDL_VIDEODRIVER
    // set to anything non-empty the choice is the user's, and even a driver that shows nothing is
    // accepted.
    if (!driver || (asked && *asked) || (std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0))
        return true;
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        display = std::getenv("WAYLAND_DISPLAY");
    std::fprintf(stderr, "Display '%s' could not be opened: SDL2 fell back on its '%s' video driver, which shows "
                         "nothing\n", display ? display : "", driver);
    return false;
}

// Builds a hidden 1x1 window with all its parts and takes it down again, which shows at start-up
// whether a real one can be made. The clean-up also runs after a failure, because a failed build
// leaves the parts it had made.
bool SDLVisualisation::probe(const char* title)
{
    const bool ok = createWindowObjects(title, 1, 1, false);
    destroyWindowObjects();
    return ok;
}

// Stops at the first part that fails and leaves the earlier ones in the members: probe() destroys
// them at once, after configureWindow() they wait for the next destroyWindowObjects(). The
// previous objects must be gone before the call, since the members are overwritten. Code that
// draws therefore tests surface_, not only enabled_.
bool SDLVisualisation::createWindowObjects(const char* title, int32_t width, int32_t height, bool shown)
{
    window_ = sdl_.fn<CreateWindowFn>(SDLLibrary::CreateWindow)(
        title, sdl::kWindowPosUndefined, sdl::kWindowPosUndefined, width, height,
        shown ? (sdl::kWindowShown | sdl::kWindowInputFocus) : sdl::kWindowHidden);
    if (!window_) {
        std::fprintf(stderr, "Window could not be created! SDL Error: %s\n", sdl_.getError());
        return false;
    }
    {
        // The id is registered before anything else is built, so another window that polls leaves
        // this one's events in the queue.
        std::lock_guard<std::mutex> lock(liveMutex);
        liveWindows().insert(sdl_.fn<GetWindowIDFn>(SDLLibrary::GetWindowID)(window_));
    }
    renderer_ = sdl_.fn<CreateRendererFn>(SDLLibrary::CreateRenderer)(window_, -1, sdl::kRendererSoftware);
    if (!renderer_) {
        std::fprintf(stderr, "Renderer could not be created! SDL Error: %s\n", sdl_.getError());
        return false;
    }
    const uint32_t format = sdl_.fn<GetWindowPixelFormatFn>(SDLLibrary::GetWindowPixelFormat)(window_);
    texture_ = sdl_.fn<CreateTextureFn>(SDLLibrary::CreateTexture)(renderer_, format, sdl::kTextureAccessStreaming,
                                                                   width, height);
    if (!texture_) {
        std::fprintf(stderr, "Texture could not be created! SDL Error: %s\n", sdl_.getError());
        return false;
    }
    // The window's own surface is the renderer's and goes whenever the window's size changes:
    // the picture is drawn in a surface of ours in its format, and shown through the texture.
    SdlSurface* windowSurface = sdl_.fn<GetWindowSurfaceFn>(SDLLibrary::GetWindowSurface)(window_);
    const SdlPixelFormat* f = windowSurface ? windowSurface->format : nullptr;
    // The surface copies the depth and masks of the window's surface, so colours from mapRGB() and
    // the layout given to renderers match what is shown. Without a window surface there is no
    // format to copy, and the build fails below.
    if (f)
        surface_ = sdl_.fn<CreateRGBSurfaceFn>(SDLLibrary::CreateRGBSurface)(0, width, height, f->bitsPerPixel, f->rMask,
                                                                           f->gMask, f->bMask, f->aMask);
    if (!surface_) {
        std::fprintf(stderr, "Window surface could not be returned! SDL Error: %s\n", sdl_.getError());
        return false;
    }
    // The texture takes the surface's pixels as they are: on a 16-bit display the surface can
    // still be 32-bit, and a texture in the window's format would show every row garbled.
    if (surface_->format && surface_->format->format != format) {
        sdl_.fn<DestroyFn>(SDLLibrary::DestroyTexture)(texture_);
        texture_ = sdl_.fn<CreateTextureFn>(SDLLibrary::CreateTexture)(renderer_, surface_->format->format,
                                                                       sdl::kTextureAccessStreaming, width, height);
        if (!texture_) {
            std::fprintf(stderr, "Texture could not be created! SDL Error: %s\n", sdl_.getError());
            return false;
        }
    }
    // A null rectangle fills the whole surface, so a new window starts at pixel value 0.
    sdl_.fn<FillRectFn>(SDLLibrary::FillRect)(surface_, nullptr, 0);
    noteServerWindow();
    return true;
}

// Records the X11 id that windowErrors() and windowGone() compare. The id stays 0 when the entry
// point is missing or the window is not an X11 one, and windowGone() then answers false.
void SDLVisualisation::noteServerWindow()
{
    // Asked once the renderer is there: making one may give the window a new one on the server.
    xWindow_ = 0;
    if (!sdl_.has(SDLLibrary::GetWindowWMInfo))
        return;
    SdlSysWmInfo info{};
    info.major = 2;
    info.minor = 0;
    info.patch = 10;
    if (sdl_.fn<GetWindowWMInfoFn>(SDLLibrary::GetWindowWMInfo)(window_, &info) && info.subsystem == sdl::kSysWmX11) {
        xWindow_ = info.info.x11.window;
        xDisplay_ = info.info.x11.display;
    }
    std::lock_guard<std::mutex> lock(xWindowsMutex);
    if (xWindow_) {
        xWindowsMade().insert(xWindow_);
        xWindowsGone().erase(xWindow_); // a new connection may give out an old id again
    }
}

// Takes down whatever exists, so it also serves a half-built window or none. The surface is
// unlocked before it is freed, the texture goes before its renderer, and the renderer before the
// window.
void SDLVisualisation::destroyWindowObjects()
{
    if (surfaceLocked_ && surface_)
        sdl_.fn<UnlockSurfaceFn>(SDLLibrary::UnlockSurface)(surface_);
    surfaceLocked_ = false;
    if (surface_)
        sdl_.fn<FreeSurfaceFn>(SDLLibrary::FreeSurface)(surface_);
    surface_ = nullptr;
    if (texture_)
        sdl_.fn<DestroyFn>(SDLLibrary::DestroyTexture)(texture_);
    if (renderer_)
        sdl_.fn<DestroyFn>(SDLLibrary::DestroyRenderer)(renderer_);
    if (window_) {
        {
            // The id can only be asked while the window exists, so it leaves the live set before
            // DestroyWindow.
            std::lock_guard<std::mutex> lock(liveMutex);
            liveWindows().erase(sdl_.fn<GetWindowIDFn>(SDLLibrary::GetWindowID)(window_));
        }
        sdl_.fn<DestroyFn>(SDLLibrary::DestroyWindow)(window_);
        // The server's answer to destroying a window someone else destroyed must come while the
        // errors are still taken here, not when SDL2 has put the display library's handler back.
        syncDisplay(xDisplay_);
        // Found gone only now, it still ends the run when a new window follows.
        if (windowGone() && !quit_)
            closeKept_ = true;
    }
    // Cleared only now, because the windowGone() test above still needs the id.
    xWindow_ = 0;
    xDisplay_ = nullptr;
    texture_ = renderer_ = window_ = nullptr;
}

void SDLVisualisation::keepCloseOfOldWindow()
{
    // The new window has new ids: a close the server has passed on for the old one would reach
    // SDL2 for a window it no longer knows, or wait in the queue under an id no longer ours, and
    // the run would go on in the new window. What the server sent so far is read into the queue
    // and a close found there is kept; nothing is taken from the queue.
    if (!window_ || quit_ || closeKept_)
        return;
    syncDisplay(xDisplay_);
    // Moves what the server has sent into SDL2's queue, where the peeks below can see it.
    sdl_.fn<VoidFn>(SDLLibrary::PumpEvents)();
    const PeepEventsFn peep = sdl_.fn<PeepEventsFn>(SDLLibrary::PeepEvents);
    // With a null buffer the call only counts the events of types 0x100 to 0x200; the second call
    // copies them. Both peek, so the queue stays as it was for the other windows.
    const int32_t count = peep(nullptr, 0, sdl::kPeekEvent, sdl::kQuit, sdl::kWindowEvent);
    if (count <= 0)
        return;
    std::vector<SdlEvent> events(static_cast<size_t>(count));
    const int32_t n = peep(events.data(), count, sdl::kPeekEvent, sdl::kQuit, sdl::kWindowEvent);
    // The old window's id, which is why this method must run before destroyWindowObjects().
    const uint32_t mine = windowId();
    for (int32_t i = 0; i < n && !closeKept_; ++i) {
        const SdlEvent& e = events[static_cast<size_t>(i)];
        closeKept_ = e.type == sdl::kQuit || (e.type == sdl::kWindowEvent && e.window.windowID == mine &&
                                              e.window.event == sdl::kWindowEventClose);
    }
}

// Replaces the window by one of the new size. A size of zero or less, or a failed build, leaves no
// usable picture and the configuration pending; drawing calls then do nothing until a later call
// succeeds.
void SDLVisualisation::configureWindow(int32_t width, int32_t height, int32_t bitsPerPixel)
{
    if (!enabled_)
        return;
    width_ = width;
    height_ = height;
    bitsPerPixel_ = bitsPerPixel;
    configPending_ = true;
    keepCloseOfOldWindow();
    destroyWindowObjects();
    if (width <= 0 || height <= 0) {
        std::fprintf(stderr, "Window could not be created! SDL Error: %s\n", "window size is not positive");
        return;
    }
    if (createWindowObjects(title_.c_str(), width, height, true))
        refresh();
}

// Completes a configuration once the new surface exists. With nothing pending it returns at once,
// which is why poll(), lockSurface() and the regions can call it freely.
void SDLVisualisation::refresh()
{
    if (!enabled_ || !configPending_)
        return;
    // Only two depths are kept: 8 or 15 bits become 16, while 24 becomes 32.
    bitsPerPixel_ = bitsPerPixel_ < 24 ? 16 : 32;
    layout_.width = width_;
    layout_.height = height_;
    // The old rectangle described the previous surface. The background and the regions mark their
    // areas again.
    dirty_ = false;
    if (background_)
        restoreBackground(backgroundX_, backgroundY_, background_->width, background_->height);
    for (SDLRenderRegion* r : renderRegions_)
        r->requestFullRedraw();
    configPending_ = false;
}

void SDLVisualisation::freeSurface(SdlSurface* surface) const
{
    if (surface && enabled_)
        sdl_.fn<FreeSurfaceFn>(SDLLibrary::FreeSurface)(surface);
}

// Puts the record in images_, so the window's destructor can free the surface of an image a caller
// still holds. The caller owns the returned bitmap and gives it back through releaseImage().
VisBitmap* SDLVisualisation::newImage(SdlSurface* surface)
{
    auto* shared = new VisBitmap::Shared{this, 0, surface};
    images_.insert(shared);
    return new VisBitmap(shared, 0, 0, surface ? surface->w : 0, surface ? surface->h : 0);
}

// Copies width x height pixels into a new 32-bit surface with the window's colour masks, so the
// values must already be in that layout. The result is null without a window surface, and an empty
// bitmap when the size is not positive, pixels is null or the surface cannot be made.
VisBitmap* SDLVisualisation::createImageFromPixels(int32_t width, int32_t height, const uint32_t* pixels)
{
    if (!surface_ || !enabled_)
        return nullptr;
    const SdlPixelFormat* f = surface_->format;
    SdlSurface* s = nullptr;
    if (width > 0 && height > 0 && pixels)
        s = sdl_.fn<CreateRGBSurfaceFn>(SDLLibrary::CreateRGBSurface)(0, width, height, 32, f->rMask, f->gMask,
                                                                      f->bMask, f->aMask);
    if (!s)
        return new VisBitmap();
    const FillRectFn fill = sdl_.fn<FillRectFn>(SDLLibrary::FillRect);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            // Rows are packed without padding: in an image 10 wide, pixel (3, 2) is element 23.
            // Filling a 1x1 rectangle leaves the target's row pitch to SDL2.
            const SdlRect r{x, y, 1, 1};
            fill(s, &r, pixels[static_cast<size_t>(width) * y + x]);
        }
    return newImage(s);
}

VisBitmap* SDLVisualisation::loadImage(const char* fileName)
{
    // A disabled window gives an empty bitmap, so callers can go on without a display; null is
    // kept for a missing name or a file that does not load.
    if (!enabled_)
        return new VisBitmap();
    if (!fileName)
        return nullptr;
    auto load = [this](const std::string& path) -> SdlSurface* {
        void* rw = sdl_.fn<RWFromFileFn>(SDLLibrary::RWFromFile)(path.c_str(), "rb");
        if (!rw)
            return nullptr;
        // The 1 makes SDL2 close the stream itself, whether or not the load succeeds.
        return sdl_.fn<LoadBMPFn>(SDLLibrary::LoadBMP_RW)(rw, 1);
    };
    SdlSurface* loaded = nullptr;
    // A relative name is tried beside the program first and then as given, against the current
    // directory. An absolute path is used only as given.
    if (fileName[0] != '/' && !sdl_.programDirectory().empty())
        loaded = load(sdl_.programDirectory() + "/" + fileName);
    if (!loaded)
        loaded = load(fileName);
    if (!loaded)
        return nullptr;
    SdlSurface* copy = sdl_.fn<ConvertSurfaceFn>(SDLLibrary::ConvertSurface)(loaded, loaded->format, 0);
    // If the conversion fails, the surface as loaded is kept; either way exactly one surface is
    // handed on.
    if (copy) {
        sdl_.fn<FreeSurfaceFn>(SDLLibrary::FreeSurface)(loaded);
        loaded = copy;
    }
    return newImage(loaded);
}

VisBitmap* SDLVisualisation::loadImageWithColourKey(const char* fileName, uint8_t r, uint8_t g, uint8_t b)
{
    VisBitmap* image = loadImage(fileName);
    if (!image)
        return nullptr;
    // The empty bitmap of a disabled window has no surface to set a key on, so unlike loadImage()
    // this method answers null for it.
    if (!image->surface()) {
        delete image;
        return nullptr;
    }
    SdlSurface* s = image->surface();
    // The key is compared with the image's raw pixels, so the colour is mapped in the image's own
    // format, not the window's.
    sdl_.fn<SetColorKeyFn>(SDLLibrary::SetColorKey)(s, 1, sdl_.fn<MapRGBFn>(SDLLibrary::MapRGB)(s->format, r, g, b));
    return image;
}

VisBitmap* SDLVisualisation::createSubImage(const VisBitmap* image, int32_t x, int32_t y, int32_t width,
                                            int32_t height)
{
    if (!image)
        return nullptr;
    // No pixels are copied: the part shares the record and keeps the surface alive after the whole
    // image is released. Offsets add up, so a part at (10, 5) of an image that itself starts at
    // (20, 0) starts at (30, 5).
    return new VisBitmap(image->shared(), image->x + x, image->y + y, width, height);
}

void SDLVisualisation::releaseImage(VisBitmap* image) { delete image; }

void SDLVisualisation::setBackground(const VisBitmap* image, int32_t x, int32_t y)
{
    // A bitmap of our own on the same record, so the caller may release its image right away.
    background_.reset(image ? new VisBitmap(*image) : nullptr);
    backgroundX_ = x;
    backgroundY_ = y;
    // With a configuration pending, refresh() draws the new background together with the rest;
    // otherwise the whole window is restored from it.
    if (configPending_)
        refresh();
    else
        restoreBackground(0, 0, width_, height_);
}

VisRenderRegion* SDLVisualisation::createRenderRegion()
{
    // The window keeps a plain pointer. A region that goes first takes itself off through
    // removeRegion(), and a window that goes first makes its regions forget it, so either order
    // works.
    auto* r = new SDLRenderRegion(this);
    renderRegions_.push_back(r);
    return r;
}

VisPushButtonRegion* SDLVisualisation::createPushButtonRegion()
{
    auto* r = new SDLPushButtonRegion(this);
    buttonRegions_.push_back(r);
    return r;
}

void SDLVisualisation::removeRegion(VisRegion* region)
{
    renderRegions_.erase(std::remove(renderRegions_.begin(), renderRegions_.end(), region), renderRegions_.end());
    buttonRegions_.erase(std::remove(buttonRegions_.begin(), buttonRegions_.end(), region), buttonRegions_.end());
    // The mouse state may still point to the region, and routeMouse() would otherwise use it after
    // its destruction.
    if (captured_ == region)
        captured_ = nullptr;
    if (pressed_ == region)
        pressed_ = nullptr;
    if (hovered_ == region)
        hovered_ = nullptr;
}

// Copies into the off-screen surface only and does not touch the dirty rectangle; the callers mark
// the area themselves. UpperBlit writes the clipped rectangle back into dst, hence the local copy.
void SDLVisualisation::drawImage(const VisBitmap* image, int32_t x, int32_t y, int32_t w, int32_t h)
{
    if (!image || !enabled_ || !surface_ || !image->surface())
        return;
    const SdlRect src{image->x, image->y, w, h};
    SdlRect dst{x, y, w, h};
    sdl_.fn<UpperBlitFn>(SDLLibrary::UpperBlit)(image->surface(), &src, surface_, &dst);
}

// Leaves the dirty rectangle alone, as does the region's fillRect(): the fill shows once update()
// or another change marks that area.
void SDLVisualisation::fillWindowRect(uint32_t colour, int32_t x, int32_t y, int32_t w, int32_t h)
{
    if (!enabled_ || !surface_)
        return;
    const SdlRect r{static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<uint16_t>(w),
                    static_cast<uint16_t>(h)};
    sdl_.fn<FillRectFn>(SDLLibrary::FillRect)(surface_, &r, colour);
}

uint32_t SDLVisualisation::mapRGB(uint8_t r, uint8_t g, uint8_t b) const
{
    if (!enabled_ || !surface_)
        return 0;
    return sdl_.fn<MapRGBFn>(SDLLibrary::MapRGB)(surface_->format, r, g, b);
}

// Returns the window's layout with the surface locked, to be paired with unlockSurface(). The
// result points to a member that the next lock rewrites, and its pixel pointer holds only while
// the lock does. Null means that nothing stays locked.
const VisRasterLayout* SDLVisualisation::lockSurface()
{
    if (!enabled_)
        return nullptr;
    // A pending configuration has to be finished first, or the caller would draw and the
    // background would then cover it.
    refresh();
    if (!surface_ || sdl_.fn<LockSurfaceFn>(SDLLibrary::LockSurface)(surface_) != 0)
        return nullptr;
    const SdlPixelFormat* f = surface_->format;
    if (!f->palette) {
        // SDL2 gives the bits each channel loses from 8: in a 5-6-5 format the losses 3, 2 and 3
        // become 5, 6 and 5 bits.
        layout_.redBits = 8 - f->rLoss;
        layout_.greenBits = 8 - f->gLoss;
        layout_.blueBits = 8 - f->bLoss;
        layout_.redShift = f->rShift;
        layout_.greenShift = f->gShift;
        layout_.blueShift = f->bShift;
        layout_.bytesPerPixel = f->bytesPerPixel;
    } else if (f->bitsPerPixel < 8) {
        // Pixels smaller than a byte cannot be addressed through this layout, so the lock just
        // taken is given back before refusing.
        sdl_.fn<UnlockSurfaceFn>(SDLLibrary::UnlockSurface)(surface_);
        return nullptr;
    }
    layout_.pixels = static_cast<uint8_t*>(surface_->pixels);
    layout_.pitch = surface_->pitch;
    layout_.width = width_;
    layout_.height = height_;
    surfaceLocked_ = true;
    return &layout_;
}

void SDLVisualisation::unlockSurface()
{
    // Destroying the window objects clears the flag, so an unlock that comes after a rebuild does
    // not touch the new surface.
    if (surfaceLocked_ && surface_)
        sdl_.fn<UnlockSurfaceFn>(SDLLibrary::UnlockSurface)(surface_);
    surfaceLocked_ = false;
}

void SDLVisualisation::restoreBackground(int32_t x, int32_t y, int32_t w, int32_t h)
{
    if (background_) {
        // Turns the window position into one in the image: with the background at (10, 10),
        // restoring (30, 40) reads from (20, 30), plus the bitmap's own offset in its surface.
        // Without a background the area is only marked.
        const VisBitmap part(background_->shared(), background_->x + x - backgroundX_,
                             background_->y + y - backgroundY_, w, h);
        drawImage(&part, x, y, w, h);
    }
    markDirty(x, y, w, h);
}

void SDLVisualisation::markDirty(int32_t x, int32_t y, int32_t w, int32_t h)
{
    if (w == 0 || h == 0 || !enabled_)
        return;
    // The far edges are summed in 64 bits, so a large x plus w cannot overflow before it is cut to
    // the window. In a window 100 wide, x 90 with w 20 gives the edges 90 and 100.
    const int64_t right64 = int64_t(x) + w, bottom64 = int64_t(y) + h;
    const int32_t left = clampInt(x, 0, width_), top = clampInt(y, 0, height_);
    const int32_t right = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(right64, 0), width_));
    const int32_t bottom = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(bottom64, 0), height_));
    if (!dirty_) {
        dirtyLeft_ = left;
        dirtyTop_ = top;
        dirtyRight_ = right;
        dirtyBottom_ = bottom;
    } else {
        // There is one rectangle, not a list: marking columns 0 to 10 and then 90 to 100 makes 0
        // to 100 travel at the next present().
        dirtyLeft_ = std::min(dirtyLeft_, left);
        dirtyTop_ = std::min(dirtyTop_, top);
        dirtyRight_ = std::max(dirtyRight_, right);
        dirtyBottom_ = std::max(dirtyBottom_, bottom);
    }
    dirty_ = true;
}

void SDLVisualisation::dirtyRect(int32_t out[4]) const
{
    // The right and bottom edges lie one past the last dirty pixel. The values stay behind after
    // present() and mean something only while dirty_ is set.
    out[0] = dirtyLeft_;
    out[1] = dirtyTop_;
    out[2] = dirtyRight_;
    out[3] = dirtyBottom_;
}

uint32_t SDLVisualisation::windowId() const
{
    // 0 stands for no window. claims() and poll() test for it, so that an event carrying id 0 is
    // not taken for ours.
    return window_ ? sdl_.fn<GetWindowIDFn>(SDLLibrary::GetWindowID)(window_) : 0;
}

int32_t SDLVisualisation::drawText(uint32_t foreground, uint32_t background, const char* text, int32_t x, int32_t y)
{
    if (!haveFontCache_ || !surface_ || !text)
        return x;
    // One font per colour pair, built at its first use in the surface's format and then kept. When
    // nothing can be drawn, x comes back unchanged.
    auto key = std::make_tuple(foreground, background, false);
    auto it = fonts_.find(key);
    if (it == fonts_.end())
        it = fonts_.emplace(key, std::unique_ptr<SDLBitmapFont>(
                                     new SDLBitmapFont(&sdl_, foreground, background, surface_->format)))
                 .first;
    return it->second->drawText(surface_, text, static_cast<uint16_t>(x), static_cast<uint16_t>(y));
}

int32_t SDLVisualisation::textWidth(const char* text) const
{
    if (!haveFontCache_ || fonts_.empty() || !text)
        return 0;
    // Every character has the same advance, and the first cached font stands for all: 5 characters
    // at an advance of 8 give 40. Until some text has been drawn no font exists, and the width is
    // 0.
    return static_cast<int32_t>(std::strlen(text)) * fonts_.begin()->second->getAdvance();
}

void SDLVisualisation::present()
{
    // A window the server has destroyed gets no more drawing, which would only raise further
    // errors.
    if (!dirty_ || !texture_ || !surface_ || windowGone())
        return;
    // Only the dirty rectangle's pixels travel: into the texture, then onto the window.
    const int32_t left = clampInt(dirtyLeft_, 0, surface_->w), top = clampInt(dirtyTop_, 0, surface_->h);
    // Cut again to the surface's real size. Right and bottom are clamped from left and top
    // upwards, so the width and height cannot become negative.
    const SdlRect r{left, top, clampInt(dirtyRight_, left, surface_->w) - left,
                    clampInt(dirtyBottom_, top, surface_->h) - top};
    if (r.w > 0 && r.h > 0) {
        // The address of the rectangle's first pixel: with a pitch of 400 and 4 bytes per pixel,
        // (10, 2) lies at byte 840. UpdateTexture then steps from row to row by the same pitch.
        const uint8_t* pixels = static_cast<const uint8_t*>(surface_->pixels) + int64_t(r.y) * surface_->pitch +
                                int64_t(r.x) * surface_->format->bytesPerPixel;
        sdl_.fn<UpdateTextureFn>(SDLLibrary::UpdateTexture)(texture_, &r, pixels, surface_->pitch);
        sdl_.fn<RenderCopyFn>(SDLLibrary::RenderCopy)(renderer_, texture_, &r, &r);
        sdl_.fn<RenderPresentFn>(SDLLibrary::RenderPresent)(renderer_);
    }
    dirty_ = false;
}

bool SDLVisualisation::windowGone() const
{
    if (!xWindow_)
        return false;
    std::lock_guard<std::mutex> lock(xWindowsMutex);
    return xWindowsGone().count(xWindow_) != 0;
}

void SDLVisualisation::markAllDirty()
{
    dirty_ = false;
    markDirty(0, 0, width_, height_);
}

bool SDLVisualisation::claims(const SdlEvent& e) const
{
    const uint32_t mine = windowId();
    switch (e.type) {
    case sdl::kWindowEvent:
    case sdl::kKeyDown:
    case sdl::kKeyUp:
    case sdl::kMouseMotion:
    case sdl::kMouseButtonDown:
    case sdl::kMouseButtonUp:
        // The window id sits at the same place in each of these. Another live window's event
        // waits for it; one of no live window is taken here and dropped.
        return (mine != 0 && e.window.windowID == mine) || !isLiveWindow(e.window.windowID);
    default:
        // Quit requests and other types are not tied to one window here, so whichever window polls
        // first takes them.
        return true;
    }
}

// Returns true when an event was taken or a close is reported, even if it means nothing to the
// caller: a resize, for example, returns true with the event still zeroed. False means that
// nothing was taken: the queue is empty or unreadable, its first event waits for another window,
// or this one is disabled.
bool SDLVisualisation::poll(VisEvent* event)
{
    std::memset(event, 0, sizeof *event);
    if (!enabled_)
        return false;
    refresh();
    present();
    sdl_.fn<VoidFn>(SDLLibrary::PumpEvents)();
    SdlEvent e;
    std::memset(&e, 0, sizeof e);
    // Peeks without removing, because the first event may belong to another window and must stay
    // for it. This window then gets nothing until the other one has polled.
    const int32_t n = sdl_.fn<PeepEventsFn>(SDLLibrary::PeepEvents)(&e, 1, sdl::kPeekEvent, 0, sdl::kLastEvent);
    // quit_ makes such a close come out once; without it every later poll would report it again.
    const bool closed = (closeKept_ || windowGone()) && !quit_;
    if (n == 0 && !closed)
        return false;
    if (n < 0) {
        std::fprintf(stderr, "Error reading the event queue: %s\n", sdl_.getError());
        return false;
    }
    // A window destroyed under us is closed: the run ends as after a close request; so does a
    // close of the window made again since.
    if (closed) {
        // The event peeked above stays in the queue for a later poll.
        quit_ = true;
        closeKept_ = false;
        event->eventType = VisEvent::Quit;
        return true;
    }
    if (!claims(e))
        return false;
    if (sdl_.fn<PollEventFn>(SDLLibrary::PollEvent)(&e) == 0)
        return false;
    const uint32_t mine = windowId();
    // claims() also lets events of dead windows through; they leave the queue here and are ignored
    // because own is false.
    const bool own = mine != 0 && e.window.windowID == mine;
    switch (e.type) {
    case sdl::kQuit:
        quit_ = true;
        event->eventType = VisEvent::Quit;
        break;
    case sdl::kWindowEvent:
        if (own && e.window.event == sdl::kWindowEventClose) {
            quit_ = true;
            event->eventType = VisEvent::Quit;
        } else if (own) {
            switch (e.window.event) {
            case sdl::kWindowEventShown:
            case sdl::kWindowEventExposed:
            case sdl::kWindowEventResized:
            case sdl::kWindowEventSizeChanged:
            case sdl::kWindowEventMaximized:
            case sdl::kWindowEventRestored:
                // What the window showed may be gone (a new size gives it a new surface).
                markAllDirty();
                break;
            default:
                break;
            }
        }
        break;
    case sdl::kKeyDown:
    case sdl::kKeyUp: {
        if (!own)
            break;
        const int32_t s = e.key.scancode;
        // 0 is SDL2's unknown scan code, dropped without a warning.
        if (s == 0)
            break;
        if (s < 0 || s >= 512) {
            std::fprintf(stderr, "Warning! Undefined scan symbol: '%d'. Event will be discarded!\n", s);
            break;
        }
        event->eventType = e.type == sdl::kKeyDown ? VisEvent::KeyDown : VisEvent::KeyUp;
        // A scan code without a pair still produces the event, with keysym 0.
        event->keysym = keyTable().codes[s];
        break;
    }
    case sdl::kMouseMotion:
    case sdl::kMouseButtonDown:
    case sdl::kMouseButtonUp:
        if (!own)
            break;
        event->eventType = e.type == sdl::kMouseMotion ? VisEvent::MouseMotion
                           : e.type == sdl::kMouseButtonDown ? VisEvent::MouseButtonDown
                                                              : VisEvent::MouseButtonUp;
        // May change the type set above: a button turns a click into a key event, and an event
        // that hits no region becomes None.
        routeMouse(e, event);
        break;
    default:
        break;
    }
    return true;
}

void SDLVisualisation::routeMouse(const SdlEvent& e, VisEvent* event)
{
    const bool press = e.type == sdl::kMouseButtonDown, release = e.type == sdl::kMouseButtonUp;
    const int32_t px = e.type == sdl::kMouseMotion ? e.motion.x : e.button.x;
    const int32_t py = e.type == sdl::kMouseMotion ? e.motion.y : e.button.y;
    VisRegion* target = nullptr;
    bool isButton = false;
    // A press picks a target and keeps it until the release, so a drag that leaves the region
    // still reports to it. Otherwise the order is: a captured button, the button under the
    // pointer, the captured region, the render region under the pointer. Among overlapping regions
    // the one created first wins.
    if (press || !pressed_) {
        if (captured_ && capturedIsButton_) {
            target = captured_;
            isButton = true;
        } else {
            for (SDLPushButtonRegion* b : buttonRegions_)
                if (b->contains(px, py)) {
                    target = b;
                    isButton = true;
                    break;
                }
            if (!target) {
                if (captured_) {
                    target = captured_;
                } else {
                    for (SDLRenderRegion* r : renderRegions_)
                        if (r->contains(px, py)) {
                            target = r;
                            break;
                        }
                }
            }
        }
        if (press) {
            pressed_ = target;
            pressedIsButton_ = isButton;
        }
    } else {
        target = pressed_;
        isButton = pressedIsButton_;
    }
    // Cleared after the target is chosen, so the release still goes to the pressed region and the
    // next motion is matched afresh.
    if (release)
        pressed_ = nullptr;
    if (hovered_ && hovered_ != target) {
        // Only buttons are ever stored in hovered_. State 0 is the idle picture, 1 the one under
        // the pointer, 2 the pressed one.
        hovered_->setState(0);
        hovered_ = nullptr;
    }
    if (!target) {
        event->eventType = VisEvent::None;
        return;
    }
    if (isButton) {
        // The cast depends on isButton, which is why pressedIsButton_ and capturedIsButton_ are
        // stored beside their pointers.
        auto* b = static_cast<SDLPushButtonRegion*>(target);
        if (e.type == sdl::kMouseMotion) {
            event->eventType = VisEvent::None;
            // The picture changes only on entering: once hovered_ is set, further motion leaves it
            // alone, the pressed one included.
            if (hovered_ != b) {
                b->setState(1);
                hovered_ = b;
            }
        } else if (press) {
            event->keysym = b->keysym();
            event->eventType = VisEvent::KeyDown;
            b->setState(2);
        } else {
            event->keysym = b->keysym();
            event->eventType = VisEvent::KeyUp;
            b->setState(1);
        }
        return;
    }
    auto* r = static_cast<SDLRenderRegion*>(target);
    event->region = r;
    // Positions are relative to the region and held inside it, which matters for drags: for a
    // region at 100 with width 50, a pointer at 160 gives 49 and one at 90 gives 0. The inner
    // maximum keeps the range valid for an empty region.
    event->abs_x = clampInt(px - r->x(), 0, std::max(r->width() - 1, 0));
    event->abs_y = clampInt(py - r->y(), 0, std::max(r->height() - 1, 0));
    if (e.type == sdl::kMouseMotion) {
        // Taken from SDL2 unclamped, so a captured mouse goes on reporting movement when the
        // position is stuck at an edge.
        event->rel_x = e.motion.xrel;
        event->rel_y = e.motion.yrel;
    } else {
        event->button = e.button.button;
    }
}

bool SDLVisualisation::lockMouse(VisRegion* region)
{
    if (enabled_) {
        sdl_.fn<ShowCursorFn>(SDLLibrary::ShowCursor)(0);
        sdl_.fn<SetRelativeMouseModeFn>(SDLLibrary::SetRelativeMouseMode)(1);
    }
    captured_ = region;
    // routeMouse() needs to know which class the captured pointer has. A region not found among
    // the buttons is treated as a render region.
    capturedIsButton_ = std::find(buttonRegions_.begin(), buttonRegions_.end(), region) != buttonRegions_.end();
    return capturedIsButton_;
}

void SDLVisualisation::unlockMouse()
{
    if (enabled_) {
        sdl_.fn<SetRelativeMouseModeFn>(SDLLibrary::SetRelativeMouseMode)(0);
        sdl_.fn<ShowCursorFn>(SDLLibrary::ShowCursor)(1);
    }
    captured_ = nullptr;
    capturedIsButton_ = false;
}

// Takes the window down and restarts SDL2's video, but opens no new window: drawing does nothing
// until configureWindow() builds one.
void SDLVisualisation::recreateWindow()
{
    if (!enabled_)
        return;
    // Ending SDL2's video below also empties its event queue.
    keepCloseOfOldWindow();
    destroyWindowObjects();
    {
        std::lock_guard<std::mutex> lock(liveMutex);
        // Ending the video would destroy the other windows too, so it happens only when this is
        // the sole user.
        if (sdlUsers() == 1)
            endVideo(sdl_);
    }
    if (sdl_.fn<InitFn>(SDLLibrary::Init)(sdl::kInitVideo) == 0) {
        takeWindowErrors();
        return;
    }
    // The start failed, yet another window may be keeping the video running, so a probe decides
    // whether this one can go on. If not, it leaves the count here, and the destructor skips it
    // because enabled_ is false.
    enabled_ = probe("");
    if (!enabled_) {
        std::lock_guard<std::mutex> lock(liveMutex);
        --sdlUsers();
    }
    haveFontCache_ = enabled_;
    if (!enabled_)
        fonts_.clear();
}

// ---- regions ----

SDLRenderRegion::~SDLRenderRegion()
{
    // Null once the window has gone first. A lock still held is given back before the region
    // leaves the window's list.
    if (window_) {
        unlock();
        window_->removeRegion(this);
    }
}

void SDLRenderRegion::setVisible(bool visible)
{
    visible_ = visible;
    if (window_)
        window_->refresh();
}

void SDLRenderRegion::setArea(int32_t x, int32_t y, int32_t width, int32_t height)
{
    x_ = x;
    y_ = y;
    w_ = width;
    h_ = height;
    if (visible_ && window_)
        window_->refresh();
}

const VisRasterLayout* SDLRenderRegion::lock()
{
    if (!window_)
        return nullptr;
    // From here the whole window's surface is locked, so each way out must either keep that lock
    // for unlock() or give it back.
    const VisRasterLayout* whole = window_->lockSurface();
    if (!whole)
        return nullptr;
    layout_ = *whole;
    const int64_t ww = window_->width(), wh = window_->height();
    // The origin must lie inside the window or on its far edge, and a region reaching past that
    // edge is cut: x 80 with width 40 in a window of 100 leaves 20. At (10, 5), with 4 bytes per
    // pixel and a pitch of 400, the pixel pointer moves 2040 bytes.
    if (int64_t(x_) + w_ >= 0 && int64_t(y_) + h_ >= 0 && x_ >= 0 && y_ >= 0 && x_ <= ww && y_ <= wh) {
        layout_.pixels += int64_t(x_) * layout_.bytesPerPixel + int64_t(y_) * layout_.pitch;
        layout_.width = int64_t(x_) + w_ > ww ? static_cast<int32_t>(ww - x_) : w_;
        layout_.height = int64_t(y_) + h_ > wh ? static_cast<int32_t>(wh - y_) : h_;
        // A region of negative size has nothing to draw.
        layout_.width = std::max(layout_.width, 0);
        layout_.height = std::max(layout_.height, 0);
        // The request for a full redraw is passed on once and then cleared, so the renderer must
        // act on it during this lock.
        layout_.fullRedraw = fullRedraw_;
        fullRedraw_ = false;
        locked_ = true;
        return &layout_;
    }
    layout_.width = layout_.height = 0;
    layout_.fullRedraw = false;
    fullRedraw_ = false;
    locked_ = false;
    // The region lies outside, but the window was locked above. With locked_ false, a later
    // unlock() does nothing.
    window_->unlockSurface();
    return nullptr;
}

void SDLRenderRegion::unlock()
{
    if (!locked_)
        return;
    if (window_)
        window_->unlockSurface();
    locked_ = false;
}

void SDLRenderRegion::update(int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (!window_)
        return;
    // Cut to the region in its own coordinates before moving to the window's, so an update cannot
    // mark a neighbour's area: in a region 100 wide, x -5 with width 20 becomes 0 to 15.
    int64_t left = std::max<int64_t>(x, 0), top = std::max<int64_t>(y, 0);
    int64_t right = std::min<int64_t>(int64_t(x) + width, w_), bottom = std::min<int64_t>(int64_t(y) + height, h_);
    if (right <= left || bottom <= top)
        return;
    window_->markDirty(static_cast<int32_t>(x_ + left), static_cast<int32_t>(y_ + top),
                       static_cast<int32_t>(right - left), static_cast<int32_t>(bottom - top));
}

int32_t SDLRenderRegion::drawString(uint32_t foreground, uint32_t background, const char* text, int32_t x,
                                    int32_t y)
{
    // The position passed on is in window coordinates, and so is the one returned when there is no
    // window.
    if (!window_)
        return x_ + x;
    return window_->drawText(foreground, background, text, x_ + x, y_ + y);
}

int32_t SDLRenderRegion::getStringWidth(const char* text) { return window_ ? window_->textWidth(text) : 0; }

void SDLRenderRegion::blit(const VisBitmap* image, int32_t x, int32_t y)
{
    if (!image || !window_ || x > w_ || y > h_)
        return;
    // Cuts the image at the region's right and bottom edges: one 50 wide at x 80 in a region of
    // 100 draws 20 columns. The same size is then marked dirty.
    const int32_t w = std::min(image->width, w_ - x), h = std::min(image->height, h_ - y);
    if (w <= 0 || h <= 0)
        return;
    window_->drawImage(image, x_ + x, y_ + y, w, h);
    window_->markDirty(x_ + x, y_ + y, w, h);
}

uint32_t SDLRenderRegion::mapRGB(uint8_t r, uint8_t g, uint8_t b) { return window_ ? window_->mapRGB(r, g, b) : 0; }

void SDLRenderRegion::fillRect(uint32_t colour, int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (window_)
        window_->fillWindowRect(colour, x_ + x, y_ + y, width, height);
}

SDLPushButtonRegion::~SDLPushButtonRegion()
{
    if (window_)
        window_->removeRegion(this);
}

void SDLPushButtonRegion::setVisible(bool visible)
{
    visible_ = visible;
    if (window_)
        window_->refresh();
}

void SDLPushButtonRegion::setArea(int32_t x, int32_t y, int32_t width, int32_t height)
{
    x_ = x;
    y_ = y;
    w_ = width;
    h_ = height;
    if (visible_ && window_)
        window_->refresh();
}

void SDLPushButtonRegion::setImage(int state, const VisBitmap* image)
{
    // Keeps a bitmap of its own on the shared pixels, so the caller may release its image. The
    // state must be a valid index of images_; a null image clears that state's picture.
    images_[state].reset(image ? new VisBitmap(*image) : nullptr);
    if (visible_ && state_ == state)
        draw();
}

void SDLPushButtonRegion::setState(int32_t state)
{
    // Avoids drawing the same picture again when the state has not changed.
    if (state == state_)
        return;
    state_ = state;
    draw();
}

void SDLPushButtonRegion::draw()
{
    if (!window_)
        return;
    // An image is drawn at its own size, not the region's. A state without one restores the
    // background over the region's area, which removes the picture of the state before.
    if (const VisBitmap* image = images_[state_].get()) {
        window_->drawImage(image, x_, y_, image->width, image->height);
        window_->markDirty(x_, y_, image->width, image->height);
    } else {
        window_->restoreBackground(x_, y_, w_, h_);
    }
}

} // namespace kt_vis
