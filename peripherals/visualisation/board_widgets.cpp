#include "peripherals/visualisation/board_widgets.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

namespace kt_vis {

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

VisPatternImage::VisPatternImage(Visualisation* vis, uint32_t width, uint32_t height, uint32_t setColour,
                                 uint32_t blankColour, const char* const* rows)
    : vis_(vis), width_(width), height_(height)
{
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

const uint8_t* rasterPixelAddress(const VisRasterLayout& layout, uint32_t x, uint32_t y)
{
    if (!layout.pixels || x >= static_cast<uint32_t>(layout.width) || y >= static_cast<uint32_t>(layout.height) ||
        layout.bytesPerPixel < 1 || layout.bytesPerPixel > 4)
        return nullptr;
    return layout.pixels + static_cast<size_t>(x) * layout.bytesPerPixel + static_cast<size_t>(y) * layout.pitch;
}

uint32_t rasterPixelRGB(const VisRasterLayout& layout, const uint8_t* at)
{
    // Only the pixel's own bytes are read: a 16-bit raster's neighbour never takes part.
    uint32_t raw = 0;
    std::memcpy(&raw, at, static_cast<size_t>(layout.bytesPerPixel));
    auto channel = [raw](int32_t bits, int32_t shift) -> uint32_t {
        if (bits <= 0 || bits > 8 || shift < 0 || shift > 31)
            return 0;
        return ((raw >> shift) & ((1u << bits) - 1)) << (8 - bits);
    };
    return channel(layout.redBits, layout.redShift) << 16 | channel(layout.greenBits, layout.greenShift) << 8 |
           channel(layout.blueBits, layout.blueShift);
}

std::string formatElapsed(uint64_t seconds)
{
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
    slack_ = slack_ - static_cast<int32_t>(hostMs > 1000 ? 1000 : hostMs) + 100;
    if (slack_ < -1000)
        slack_ = -1000;
    if (slack_ > 500) {
        slack_ = 500;
        return 500;
    }
    return slack_ > 0 ? static_cast<uint32_t>(slack_) : 0;
}

} // namespace kt_vis
