// The SDL2 records and constants the window uses, laid out as the loaded library (SDL 2.0.10 and
// later, 64-bit hosts) passes them. Nothing here comes from SDL2's own headers: the library is
// loaded at run time and only these fields are read or written.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kt_vis {

struct SdlRect
{
    int32_t x, y, w, h;
};

struct SdlPixelFormat
{
    uint32_t format;
    void* palette;
    uint8_t bitsPerPixel;
    uint8_t bytesPerPixel;
    uint8_t padding[2];
    uint32_t rMask, gMask, bMask, aMask;
    uint8_t rLoss, gLoss, bLoss, aLoss;
    uint8_t rShift, gShift, bShift, aShift;
    int32_t refcount;
    SdlPixelFormat* next;
};

struct SdlSurface
{
    uint32_t flags;
    SdlPixelFormat* format;
    int32_t w, h;
    int32_t pitch;
    void* pixels;
    void* userdata;
    int32_t locked;
    void* listBlitmap;
    SdlRect clipRect;
    void* map;
    int32_t refcount;
};

struct SdlWindowEvent
{
    uint32_t type, timestamp, windowID;
    uint8_t event, padding1, padding2, padding3;
    int32_t data1, data2;
};

struct SdlKeyboardEvent
{
    uint32_t type, timestamp, windowID;
    uint8_t state, repeat, padding2, padding3;
    int32_t scancode, sym;
    uint16_t mod;
    uint32_t unused;
};

struct SdlMouseMotionEvent
{
    uint32_t type, timestamp, windowID, which, state;
    int32_t x, y, xrel, yrel;
};

struct SdlMouseButtonEvent
{
    uint32_t type, timestamp, windowID, which;
    uint8_t button, state, clicks, padding1;
    int32_t x, y;
};

union SdlEvent
{
    uint32_t type;
    SdlWindowEvent window;
    SdlKeyboardEvent key;
    SdlMouseMotionEvent motion;
    SdlMouseButtonEvent button;
    uint8_t padding[56];
};

static_assert(sizeof(SdlEvent) == 56, "SDL2 events are 56 bytes");

// What SDL_GetWindowWMInfo tells of a window: its X11 display and window when the subsystem is
// X11. The version is filled in by the caller.
struct SdlSysWmInfo
{
    uint8_t major, minor, patch;
    int32_t subsystem;
    union
    {
        struct
        {
            void* display;
            unsigned long window;
        } x11;
        uint8_t dummy[64];
    } info;
};
static_assert(offsetof(SdlSurface, pixels) == 32, "SDL2 surface layout");
static_assert(offsetof(SdlPixelFormat, rLoss) == 36, "SDL2 pixel format layout");

namespace sdl {
constexpr uint32_t kInitVideo = 0x20;
constexpr int32_t kWindowPosUndefined = 0x1FFF0000;
constexpr uint32_t kWindowShown = 0x4, kWindowHidden = 0x8, kWindowInputFocus = 0x200, kWindowMouseFocus = 0x400;
constexpr uint32_t kRendererSoftware = 1;
constexpr int32_t kTextureAccessStreaming = 1;
constexpr int32_t kPeekEvent = 1;
constexpr uint32_t kQuit = 0x100, kWindowEvent = 0x200, kKeyDown = 0x300, kKeyUp = 0x301, kMouseMotion = 0x400,
                   kMouseButtonDown = 0x401, kMouseButtonUp = 0x402, kLastEvent = 0xFFFF;
constexpr uint8_t kWindowEventShown = 1, kWindowEventExposed = 3, kWindowEventResized = 5,
                  kWindowEventSizeChanged = 6, kWindowEventMaximized = 8, kWindowEventRestored = 9,
                  kWindowEventClose = 14;
constexpr int32_t kSysWmX11 = 2;
} // namespace sdl

} // namespace kt_vis
