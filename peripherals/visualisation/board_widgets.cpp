/*
 * Paints the small widgets of a status panel into a render region and holds its helpers for
 * reading raster pixels, formatting times and pacing. A widget's constructor fixes its rectangle
 * and maps its colours through the region. Its redraw paints, hands the whole rectangle to the
 * region's update and sets drawn. Setters that take a state or a count return early when the
 * widget is drawn and the value is unchanged, so a cleared drawn flag forces the next paint.
 */
#include "peripherals/visualisation/board_widgets.h"

#include <cstddef>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace kt_vis {

// The position in the table is the run state, so entries cannot be reordered. Rows have the form
// VisPatternImage takes.
const RunStateIcon kRunStateIcons[kRunStateCount] = {
    {{" ###  ", "#   # ", "   #  ", "  #   ", "      ", "  #   "}, 255, 255, 255},
    {{" #    ", " ##   ", " ###  ", " ##   ", " #    ", "      "}, 0, 255, 0},
    {{"      ", "## ## ", "## ## ", "## ## ", "## ## ", "      "}, 160, 160, 160},
    {{" #### ", " #    ", " ###  ", " #    ", " #### ", "      "}, 255, 192, 0},
    {{" ###  ", "  #   ", "  #   ", "  #   ", " ###  ", "      "}, 255, 128, 0},
    {{"      ", " #### ", " #### ", " #### ", " #### ", "      "}, 160, 160, 160},
    {{" #### ", "##  ##", "#    #", "######", "######", "      "}, 224, 64, 32},
    {{" #### ", "##  ##", "#    #", "#    #", "######", "      "}, 255, 0, 0},
    {{"##### ", "#   ##", "##### ", "#   ##", "#   ##", "##### "}, 0, 0, 255},
};

// Needs height row pointers, each to at least width characters, as no terminator is looked for.
// The Visualisation is not owned and must outlive this object, whose destructor calls it.
VisPatternImage::VisPatternImage(Visualisation* vis, uint32_t width, uint32_t height, uint32_t setColour,
                                 uint32_t blankColour, const char* const* rows)
    : vis_(vis), width_(width), height_(height)
{
    // Widened before multiplying, so that the product is not cut to 32 bits.
    std::vector<uint32_t> pixels(static_cast<std::size_t>(width) * height);
    for (uint32_t i = 0; i < height; ++i)
        for (uint32_t j = 0; j < width; ++j)
            pixels[static_cast<std::size_t>(i) * width + j] = rows[i][j] == ' ' ? blankColour : setColour;
    image_ = vis_->createImageFromPixels(static_cast<int32_t>(width), static_cast<int32_t>(height), pixels.data());
}

VisPatternImage::~VisPatternImage()
{
    if (image_)
        vis_->releaseImage(image_);
    image_ = nullptr;
}

// The images array is kept by pointer and read at each redraw, so it must outlive the display; the
// enabled flags are copied. Four cores give a width of 33.
ClusterStateDisplay::ClusterStateDisplay(VisRenderRegion* region_, int32_t x_, int32_t y_, uint32_t cores,
                                         const VisBitmap* const* images, const uint8_t* enabled)
    : Cui(region_, x_, y_), coreCount(cores), images_(images)
{
    height = 13;
    width = static_cast<int32_t>(8 * cores + 1);
    foreground = region->mapRGB(255, 255, 255);
    background = region->mapRGB(0, 0, 0);
    for (int i = 0; i < kCells; ++i) {
        coreState[i] = 0;
        cellEnabled[i] = enabled && enabled[i];
    }
}

void ClusterStateDisplay::redraw()
{
    // n counts enabled cells only, so icons close up to the left. With cells 0 and 2 enabled and
    // two cores, cell 2 is drawn at x + 10.
    uint32_t n = 0;
    for (int cell = 0; cell < kCells && n < coreCount; ++cell) {
        if (!cellEnabled[cell])
            continue;
        // A run state outside the icon table draws nothing but keeps its cell.
        const int32_t state = coreState[cell];
        if (images_ && state >= 0 && state < kRunStateCount && images_[state])
            region->blit(images_[state], x + 2 + 8 * static_cast<int32_t>(n), y + 4);
        ++n;
    }
    region->update(x, y, width, height);
    drawn = true;
}

// The limit of 1 to 4 bytes per pixel also protects rasterPixelRGB, which copies that many bytes
// into a 32-bit value.
const uint8_t* rasterPixelAddress(const VisRasterLayout& layout, uint32_t x, uint32_t y)
{
    if (!layout.pixels || x >= static_cast<uint32_t>(layout.width) || y >= static_cast<uint32_t>(layout.height) ||
        layout.bytesPerPixel < 1 || layout.bytesPerPixel > 4)
        return nullptr;
    // The pitch is the byte distance between rows. With 2 bytes per pixel and a pitch of 640,
    // pixel (3, 2) lies at 6 + 1280 = 1286.
    return layout.pixels + static_cast<size_t>(x) * layout.bytesPerPixel + static_cast<size_t>(y) * layout.pitch;
}

uint32_t rasterPixelRGB(const VisRasterLayout& layout, const uint8_t* at)
{
    // Only the pixel's own bytes are read: a 16-bit raster's neighbour never takes part.
    uint32_t raw = 0;
    // A copy works at any alignment, which 3-byte pixels need. The bytes it does not fill stay
    // zero.
    std::memcpy(&raw, at, static_cast<size_t>(layout.bytesPerPixel));
    auto channel = [raw](int32_t bits, int32_t shift) -> uint32_t {
        // Keeps both shifts below within their defined range; a channel the raster lacks reads as
        // 0.
        if (bits <= 0 || bits > 8 || shift < 0 || shift > 31)
            return 0;
        // The value moves to the top of its byte and the low bits stay zero: six green bits at
        // shift 5 in 0x07E0 give 0x3F, then 0xFC.
        return ((raw >> shift) & ((1u << bits) - 1)) << (8 - bits);
    };
    return channel(layout.redBits, layout.redShift) << 16 | channel(layout.greenBits, layout.greenShift) << 8 |
           channel(layout.blueBits, layout.blueShift);
}

std::string formatElapsed(uint64_t seconds)
{
    // Days are unbounded, the rest wrap: 93784 seconds give 1, 2, 3 and 4. The largest non-zero
    // unit picks the form, so 60 shows as "1m 00s".
    const uint64_t d = seconds / 86400, h = seconds / 3600 % 24, m = seconds / 60 % 60, s = seconds % 60;
    char text[64];
    if (d != 0)
        std::snprintf(text, sizeof text, "%llud, %llu:%llu:%llu", static_cast<unsigned long long>(d),
                      static_cast<unsigned long long>(h), static_cast<unsigned long long>(m),
                      static_cast<unsigned long long>(s));
    else if (h != 0)
        std::snprintf(text, sizeof text, "%2llu:%02llu:%02llu", static_cast<unsigned long long>(h),
                      static_cast<unsigned long long>(m), static_cast<unsigned long long>(s));
    else if (m != 0)
        std::snprintf(text, sizeof text, "%llum %02llus", static_cast<unsigned long long>(m),
                      static_cast<unsigned long long>(s));
    else
        std::snprintf(text, sizeof text, "%llus", static_cast<unsigned long long>(s));
    return text;
}

uint32_t RateLimiter::tick(uint32_t hostMs)
{
    // Slack is how many milliseconds simulated time is ahead. The sleep is not subtracted here,
    // because it shows up in the next hostMs: 30 ms of work gives slack 70, then 70 asleep plus 30
    // of work keeps it at 70. Limiting hostMs first keeps the cast from turning negative.
    slack_ = slack_ - static_cast<int32_t>(hostMs > 1000 ? 1000 : hostMs) + 100;
    // After a long stall at most 1000 ms of lag is made up without sleeping.
    if (slack_ < -1000)
        slack_ = -1000;
    // The stored slack is cut too, so a lead beyond 500 ms is forgotten rather than slept off
    // later.
    if (slack_ > 500) {
        slack_ = 500;
        return 500;
    }
    return slack_ > 0 ? static_cast<uint32_t>(slack_) : 0;
}

namespace {

struct Rgb
{
    uint8_t r, g, b;
};

// Bright and dim shades of a button's colour argument.
Rgb buttonShade(unsigned colour, bool on)
{
    static const Rgb kOn[] = {{255, 0, 0}, {255, 255, 0}, {255, 128, 64}, {0, 255, 0}, {255, 255, 255}};
    static const Rgb kOff[] = {{63, 0, 0}, {63, 63, 0}, {63, 32, 16}, {0, 63, 0}, {63, 63, 63}};
    // Every colour number from 4 up shares the white entry, which keeps the index inside both
    // tables.
    unsigned k = colour < 4 ? colour : 4;
    return on ? kOn[k] : kOff[k];
}

void setDefaultColours(Cui& ui)
{
    ui.foreground = ui.region->mapRGB(255, 255, 255);
    ui.background = ui.region->mapRGB(0, 0, 0);
}

void finishRedraw(Cui& ui)
{
    ui.region->update(ui.x, ui.y, ui.width, ui.height);
    ui.drawn = true;
}

} // namespace

// Does not paint. As drawn is still false, the first setState paints even when the state is the
// same.
Cbutton::Cbutton(VisRenderRegion* region_, int x_, int y_, int width_, int height_, bool state_, unsigned colour)
    : Cui(region_, x_, y_), state(state_)
{
    width = width_;
    height = height_;
    Rgb on = buttonShade(colour, true), off = buttonShade(colour, false);
    foreground = region->mapRGB(on.r, on.g, on.b);
    background = region->mapRGB(off.r, off.g, off.b);
}

void Cbutton::redraw()
{
    region->fillRect(state ? foreground : background, x, y, width, height);
    finishRedraw(*this);
}

bool Cbutton::setState(bool state_)
{
    if (drawn && state_ == state)
        return false;
    state = state_;
    redraw();
    return true;
}

// Paints at once, unlike Cbutton and Cled. Knobs sit size + 1 apart: eight of size 6 make a bank
// 57 wide and 12 high.
Cdipswitch::Cdipswitch(VisRenderRegion* region_, int x_, int y_, unsigned count_, unsigned state_, unsigned size_)
    : Cui(region_, x_, y_), count(count_), state(state_), size(size_)
{
    width = static_cast<int32_t>(count * (size + 1) + 1);
    height = static_cast<int32_t>(2 * size);
    foreground = region->mapRGB(200, 200, 200);
    background = region->mapRGB(0, 0, 0);
    redraw();
}

void Cdipswitch::redraw()
{
    region->fillRect(background, x, y, width, height);
    for (uint32_t i = 0; i < count; ++i) {
        // Shifting a 32-bit value by 32 or more is undefined, so switches past the mask's bits
        // show as down.
        bool up = i < 32 && (state >> i) & 1u;
        int32_t kx = x + static_cast<int32_t>(i * (size + 1));
        region->fillRect(foreground, kx, up ? y : y + static_cast<int32_t>(size), static_cast<int32_t>(size),
                         static_cast<int32_t>(size));
    }
    finishRedraw(*this);
}

bool Cdipswitch::setState(unsigned mask)
{
    if (drawn && mask == state)
        return false;
    state = mask;
    redraw();
    return true;
}

bool Cdipswitch::isHit(int px, int py)
{
    // Computed in 64 bits: a point far outside must not wrap around into the bank.
    int64_t dx = int64_t(px) - x, dy = int64_t(py) - y;
    if (dx < 0 || dx > width || dy < 0 || dy > height)
        return false;
    // A click sets rather than toggles: the upper half turns the switch on, the lower half off.
    // With size 6, a click at (15, 3) inside the bank finds switch 15 / 7 = 2 and sets bit 2. A
    // hit answers true even if nothing changed.
    uint32_t index = static_cast<uint32_t>(dx / (int64_t(size) + 1));
    uint32_t bit = 1u << (index % 32);
    uint32_t next = dy < int64_t(size) ? state | bit : state & ~bit;
    if (!drawn || next != state) {
        state = next;
        redraw();
    }
    return true;
}

Cled::Cled(VisRenderRegion* region_, int x_, int y_, unsigned count_, unsigned state_, unsigned size_)
    : Cui(region_, x_, y_), count(count_), state(state_), size(size_)
{
    width = static_cast<int32_t>(count * (size + 1) + 1);
    height = static_cast<int32_t>(2 * size);
    setDefaultColours(*this);
}

void Cled::redraw()
{
    static const Rgb kColours[4] = {{255, 0, 0}, {255, 255, 0}, {255, 128, 64}, {0, 255, 0}};
    region->fillRect(background, x, y, width, height);
    for (uint32_t i = 0; i < count; ++i) {
        Rgb c = kColours[i % 4];
        // An unlit LED gets a quarter of each channel: 255 becomes 63 and 128 becomes 32.
        if (!(i < 32 && (state >> i) & 1u))
            c = {uint8_t(c.r >> 2), uint8_t(c.g >> 2), uint8_t(c.b >> 2)};
        region->fillRect(region->mapRGB(c.r, c.g, c.b), x + static_cast<int32_t>(i * (size + 1)), y,
                         static_cast<int32_t>(size), static_cast<int32_t>(size));
    }
    finishRedraw(*this);
}

bool Cled::setState(unsigned mask)
{
    if (drawn && mask == state)
        return false;
    state = mask;
    redraw();
    return true;
}

// Call once per label, as it allocates the buffer the destructor frees. The extra zeroed character
// is the terminator; setLabel and setLabelChar write only below length, so it survives them.
void Clabel::init(uint32_t textLength)
{
    length = textLength;
    text = new char[length + 1]();
    width = static_cast<int32_t>(6 * length);
    height = 14;
    foreground = region->mapRGB(192, 192, 192);
    background = region->mapRGB(0, 0, 0);
}

Clabel::Clabel(VisRenderRegion* region_, int length_, int x_, int y_) : Cui(region_, x_, y_)
{
    init(length_ > 0 ? static_cast<uint32_t>(length_) : 0);
    redraw();
}

Clabel::Clabel(VisRenderRegion* region_, const char* text_, int x_, int y_) : Cui(region_, x_, y_)
{
    size_t n = text_ ? strlen(text_) : 0;
    init(static_cast<uint32_t>(n));
    if (n)
        memcpy(text, text_, n);
    redraw();
}

Clabel::~Clabel() { delete[] text; }

void Clabel::redraw()
{
    region->fillRect(background, x, y, width, height);
    int32_t at = x;
    // Measured from the current text, not the field: "42" in a field of 10 starts at 60 - 12 = 48
    // from x.
    if (rightJustify)
        at = x + width - 6 * static_cast<int32_t>(strlen(text));
    region->drawString(foreground, background, text, at, y);
    finishRedraw(*this);
}

// Text longer than the field loses its end, and null empties it. It repaints on every call,
// without comparing.
void Clabel::setLabel(const char* text_)
{
    size_t n = text_ ? strnlen(text_, length) : 0;
    memcpy(text, text_ ? text_ : "", n);
    // Clears what a longer earlier text left behind.
    memset(text + n, 0, length - n);
    redraw();
}

// Only stores the character; call redraw to show it. A position outside the field is ignored.
void Clabel::setLabelChar(unsigned position, char c)
{
    if (position < length)
        text[position] = c;
}

// The field has room for the separators: 7 digits need 7 + 2 = 9 characters.
Cicount::Cicount(VisRenderRegion* region_, int x_, int y_, int digits_)
    : Clabel(region_, digits_ > 0 ? digits_ + (digits_ - 1) / 3 : 0, x_, y_), digits(digits_)
{
    // The Clabel constructor has already painted an empty field and set drawn. Without this, a
    // first setCount(0) would match the initial value and show nothing.
    drawn = false;
}

bool Cicount::setCount(uint64_t value_)
{
    if (drawn && value_ == value)
        return false;
    value = value_;
    char decimal[24];
    snprintf(decimal, sizeof decimal, "%llu", static_cast<unsigned long long>(value));
    size_t n = strlen(decimal);
    // The high digits are dropped: 1234567 in a 4-digit counter keeps 4567.
    size_t keep = digits > 0 ? std::min(n, static_cast<size_t>(digits)) : 0;
    const char* low = decimal + (n - keep);
    std::string shown;
    for (size_t i = 0; i < keep; ++i) {
        // A comma goes in wherever a multiple of three digits remains: for 4567 that is before the
        // 5, giving "4,567".
        if (i > 0 && (keep - i) % 3 == 0)
            shown += ',';
        shown += low[i];
    }
    setLabel(shown.c_str());
    return true;
}

// Nothing appears until redraw is called.
Cseparateline::Cseparateline(VisRenderRegion* region_, int x_, int y_, int width_, int height_)
    : Cui(region_, x_, y_)
{
    width = width_;
    height = height_;
    setDefaultColours(*this);
}

void Cseparateline::redraw()
{
    region->fillRect(foreground, x, y, width, height);
    finishRedraw(*this);
}

} // namespace kt_vis
