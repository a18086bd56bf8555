// Small drawing pieces of the board window's status panel: two-colour pattern images, the
// core-state icons, and the row of per-core state icons of one processor cluster.
#pragma once

#include "peripherals/visualisation/visualisation.h"

#include <cstdint>
#include <string>

namespace kt_vis {

// A two-colour image from rows of text: a blank is background, anything else foreground.
class VisPatternImage
{
public:
    VisPatternImage(Visualisation* vis, uint32_t width, uint32_t height, uint32_t setColour, uint32_t blankColour,
                    const char* const* rows);
    ~VisPatternImage();
    VisPatternImage(const VisPatternImage&) = delete;
    VisPatternImage& operator=(const VisPatternImage&) = delete;

    const VisBitmap* image() const { return image_; }
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }

private:
    Visualisation* vis_;
    VisBitmap* image_ = nullptr;
    uint32_t width_, height_;
};

// The 6 by 6 icons of a core's run state 0 to 8, with their colours.
constexpr int kRunStateCount = 9;
struct RunStateIcon
{
    const char* rows[6];
    uint8_t r, g, b;
};
extern const RunStateIcon kRunStateIcons[kRunStateCount];

// The widget base: a rectangle of a render region with two colours.
class Cui
{
public:
    Cui(VisRenderRegion* region, int32_t x, int32_t y) : region(region), x(x), y(y) {}
    virtual ~Cui() = default;
    virtual void redraw() {}

    VisRenderRegion* region;
    int32_t x, y;
    int32_t width = 0, height = 0;
    uint32_t background = 0, foreground = 0;
    bool drawn = false;
};

// The status panel's widgets are exported from the simulator program so that components loaded
// beside it can draw with them.
#define KT_VIS_EXPORT __attribute__((visibility("default")))

// A lamp-like rectangle: lit in its colour set's bright shade, otherwise the dim one.
class KT_VIS_EXPORT Cbutton : public Cui
{
public:
    Cbutton(VisRenderRegion* region, int x, int y, int width, int height, bool state, unsigned colour);
    void redraw() override;
    bool setState(bool state);

    bool state;
};

// A bank of switches, each knob up (bit set) or down (bit clear); flipped with the mouse.
class KT_VIS_EXPORT Cdipswitch : public Cui
{
public:
    Cdipswitch(VisRenderRegion* region, int x, int y, unsigned count, unsigned state, unsigned size);
    void redraw() override;
    bool setState(unsigned mask);
    unsigned getState() const { return state; }
    bool isHit(int px, int py);

    uint32_t count, state, size;
};

// A row of LEDs, coloured red, yellow, orange, green in turn; dimmed when off.
class KT_VIS_EXPORT Cled : public Cui
{
public:
    Cled(VisRenderRegion* region, int x, int y, unsigned count, unsigned state, unsigned size);
    void redraw() override;
    bool setState(unsigned mask);

    uint32_t count, state, size;
};

// A fixed-width text field in the built-in font (6 pixels a character).
class KT_VIS_EXPORT Clabel : public Cui
{
public:
    Clabel(VisRenderRegion* region, int length, int x, int y);
    Clabel(VisRenderRegion* region, const char* text, int x, int y);
    ~Clabel() override;
    Clabel(const Clabel&) = delete;
    Clabel& operator=(const Clabel&) = delete;
    void redraw() override;
    void setLabel(const char* text);
    void setLabelChar(unsigned position, char c);
    unsigned getLength() const { return length; }
    void setLeftJustify() { rightJustify = false; }
    void setRightJustify() { rightJustify = true; }

    bool rightJustify = false;
    char* text;
    uint32_t length;

private:
    void init(uint32_t textLength);
};

// A decimal counter with thousands separators, showing at most its digit count's lowest digits.
class KT_VIS_EXPORT Cicount : public Clabel
{
public:
    Cicount(VisRenderRegion* region, int x, int y, int digits);
    bool setCount(uint64_t value);

    uint64_t value = 0;
    int32_t digits;
};

// A plain bar in the foreground colour.
class KT_VIS_EXPORT Cseparateline : public Cui
{
public:
    Cseparateline(VisRenderRegion* region, int x, int y, int width, int height);
    void redraw() override;
};

// One 8-pixel cell per enabled core, showing the icon of the core's run state.
class ClusterStateDisplay : public Cui
{
public:
    static constexpr int kCells = 36;

    // images: kRunStateCount entries (null entries draw nothing); enabled: 36 flags, all cells
    // disabled when null.
    ClusterStateDisplay(VisRenderRegion* region, int32_t x, int32_t y, uint32_t coreCount,
                        const VisBitmap* const* images, const uint8_t* enabled = nullptr);
    void redraw() override;

    uint32_t coreCount;
    int32_t coreState[kCells];
    bool cellEnabled[kCells];

private:
    const VisBitmap* const* images_;
};

// The pixel (x, y) of a locked raster: its address, or null when (x, y) lies outside it.
const uint8_t* rasterPixelAddress(const VisRasterLayout& layout, uint32_t x, uint32_t y);
// The colour of the pixel at that address as 0xRRGGBB, read with the raster's bytes per pixel
// and widened from its channel sizes (a 5-bit channel 0x1F reads as 0xF8).
uint32_t rasterPixelRGB(const VisRasterLayout& layout, const uint8_t* at);

// Elapsed seconds as the status panel shows them: "1d, 1:1:1", " 2:03:04", "5m 06s", "7s".
std::string formatElapsed(uint64_t seconds);

// Keeps simulated time from running ahead of host time: called every 100 ms of simulated time
// with the host milliseconds since the last call; answers how long to sleep.
class RateLimiter
{
public:
    uint32_t tick(uint32_t hostMs);
    int32_t slack() const { return slack_; }
    void reset() { slack_ = 0; }

private:
    int32_t slack_ = 0;
};

} // namespace kt_vis
