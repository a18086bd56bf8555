#include "peripherals/visualisation/board_widgets.h"

#include <cstddef>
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

} // namespace kt_vis
