// The host window through which the board's display components show pixels, images and board
// controls and take keyboard and mouse input. The window is divided into render regions (drawn
// by a component: an LCD controller locks one and writes pixels into the window surface) and
// push-button regions (one of three images by state; a click becomes a key event). Drawing
// changes an off-screen surface; the next poll copies what changed to the screen.
#pragma once

#include <cstdint>

// The three records the platform's port protocols carry (the LCD, the recorder's control) are
// declared at namespace scope, where the protocols name them; the window library uses them
// under its own namespace too.
class VisRegion;

// One input event as the window's users and the event recorder see it.
struct VisEvent
{
    enum Type : int32_t
    {
        None = 0,
        KeyDown = 1,
        KeyUp = 2,
        MouseButtonDown = 3,
        MouseButtonUp = 4,
        MouseMotion = 5,
        Quit = 6
    };
    int32_t eventType;
    int32_t keysym; // key code (ATKeyCode), or a push button's key code
    int32_t rel_x, rel_y;
    int32_t abs_x, abs_y; // relative to the region's corner, clamped into it
    int32_t button;       // 1 left, 2 middle, 3 right
    VisRegion* region;    // render region of a mouse event; null otherwise
};

// What a lock of a render region gives: where its pixels lie in the window surface and how a
// colour is packed. A pixel is (r >> (8 - redBits)) << redShift | ... in bytesPerPixel bytes.
struct VisRasterLayout
{
    uint8_t* pixels;
    int32_t pitch;
    int32_t width;
    int32_t height;
    int32_t redBits, greenBits, blueBits;
    int32_t redShift, greenShift, blueShift;
    int32_t bytesPerPixel;
    bool fullRedraw;
    // Set in the layout a display hands out when it has no window: nothing is to be drawn.
    bool visualisationDisabled;
};

class VisRegion
{
public:
    virtual ~VisRegion() = default;
    virtual void setVisible(bool visible) = 0;
    virtual void setArea(int32_t x, int32_t y, int32_t width, int32_t height) = 0;

    void* user = nullptr; // free for the region's owner
};

namespace kt_vis {

using ::VisEvent;
using ::VisRasterLayout;
using ::VisRegion;

class SDLVisualisation;
struct SdlSurface;

// The key codes key events carry, numbered by key position; 0 is an unlisted key.
constexpr int32_t kATKeyCodeCount = 130;
// The code of an SDL2 scan code; 0 for unlisted codes and for codes outside 0 to 511.
int32_t atKeyCodeOfScanCode(int32_t scanCode);

// An image: a rectangle of a surface shared by every copy.
class VisBitmap
{
public:
    struct Shared
    {
        SDLVisualisation* owner; // null once the window has gone
        int32_t uses;
        SdlSurface* surface;
    };

    VisBitmap() = default;
    VisBitmap(Shared* shared, int32_t x, int32_t y, int32_t width, int32_t height);
    VisBitmap(const VisBitmap& other);
    VisBitmap& operator=(const VisBitmap& other);
    ~VisBitmap();

    SdlSurface* surface() const { return shared_ ? shared_->surface : nullptr; }
    Shared* shared() const { return shared_; }
    int32_t x = 0, y = 0, width = 0, height = 0;

private:
    void drop();
    Shared* shared_ = nullptr;
};

class VisRenderRegion : public VisRegion
{
public:
    virtual const VisRasterLayout* lock() = 0;
    virtual void unlock() = 0;
    virtual void update(int32_t x, int32_t y, int32_t width, int32_t height) = 0;
    virtual int32_t drawString(uint32_t foreground, uint32_t background, const char* text, int32_t x, int32_t y) = 0;
    virtual int32_t getStringWidth(const char* text) = 0;
    virtual void blit(const VisBitmap* image, int32_t x, int32_t y) = 0;
    virtual uint32_t mapRGB(uint8_t r, uint8_t g, uint8_t b) = 0;
    virtual void fillRect(uint32_t colour, int32_t x, int32_t y, int32_t width, int32_t height) = 0;
};

class VisPushButtonRegion : public VisRegion
{
public:
    virtual void setNormalImage(const VisBitmap* image) = 0;
    virtual void setPressedImage(const VisBitmap* image) = 0;
    virtual void setHoverImage(const VisBitmap* image) = 0;
    virtual void setKeysym(int32_t code) = 0;
};

class Visualisation
{
public:
    virtual ~Visualisation() = default;
    virtual void configureWindow(int32_t width, int32_t height, int32_t bitsPerPixel) = 0;
    virtual VisBitmap* createImageFromPixels(int32_t width, int32_t height, const uint32_t* pixels) = 0;
    virtual VisBitmap* loadImage(const char* fileName) = 0;
    virtual VisBitmap* loadImageWithColourKey(const char* fileName, uint8_t r, uint8_t g, uint8_t b) = 0;
    virtual VisBitmap* createSubImage(const VisBitmap* image, int32_t x, int32_t y, int32_t width,
                                      int32_t height) = 0;
    virtual void releaseImage(VisBitmap* image) = 0;
    virtual void setBackground(const VisBitmap* image, int32_t x, int32_t y) = 0;
    virtual VisRenderRegion* createRenderRegion() = 0;
    virtual VisPushButtonRegion* createPushButtonRegion() = 0;
    virtual bool poll(VisEvent* event) = 0;
    virtual bool lockMouse(VisRegion* region) = 0;
    virtual void unlockMouse() = 0;
    virtual bool hasQuit() = 0;
    virtual bool isEnabled() = 0;
    virtual void recreateWindow() = 0;
};

// A new window titled by the template, whose first "%cpu%" becomes the processor name. The
// caller owns it. Without SDL2 or a display it is disabled but fully usable.
Visualisation* createVisualisation(const char* processorName, const char* titleTemplate);

} // namespace kt_vis
