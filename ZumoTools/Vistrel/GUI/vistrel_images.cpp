#include "ZumoTools/Vistrel/GUI/vistrel_images.h"

#include "GUI/utils/xpm_image.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Sixteen shades from dark to light of one hue, as palette characters 'a' to 'p', plus white.
std::vector<std::pair<char, std::string>> shades(int r, int g, int b)
{
    std::vector<std::pair<char, std::string>> palette;
    for (int i = 0; i < 16; ++i) {
        char colour[8];
        auto scale = [i](int c) { return std::min(255, c * (6 + i) / 12); };
        std::snprintf(colour, sizeof colour, "#%02x%02x%02x", scale(r), scale(g), scale(b));
        palette.emplace_back(static_cast<char>('a' + i), colour);
    }
    palette.emplace_back('W', "#ffffff");
    return palette;
}

// Whether (x, y) lies on the two strokes of a "V" spanning the box, stroke width w.
bool onV(double x, double y, double left, double top, double width, double height, double w)
{
    if (y < top || y > top + height)
        return false;
    double t = (y - top) / height;
    double half = width / 2;
    double l = left + t * half, r = left + width - t * half;
    return std::fabs(x - l) < w || std::fabs(x - r) < w;
}

XpmImage* splash(int width, int height, int r, int g, int b)
{
    return new XpmImage(width, height, shades(r, g, b), [=](int x, int y) {
        if (x < 3 || y < 3 || x >= width - 3 || y >= height - 3)
            return 'W';
        if (onV(x, y, width * 0.3, height * 0.2, width * 0.4, height * 0.5, width * 0.02))
            return 'W';
        int shade = 15 - 15 * y / height;
        return static_cast<char>('a' + shade);
    });
}

} // namespace

const char* const* VistrelIconXpm()
{
    static XpmImage* icon = new XpmImage(32, 32, shades(40, 90, 200), [](int x, int y) {
        if (onV(x, y, 5, 5, 22, 22, 2.2))
            return 'W';
        return static_cast<char>('a' + 15 - y / 2);
    });
    return icon->Data();
}

const char* const* StandardSplashXpm()
{
    static XpmImage* picture = splash(640, 480, 40, 90, 200);
    return picture->Data();
}

const char* const* PellanSplashXpm()
{
    static XpmImage* picture = splash(625, 430, 40, 160, 110);
    return picture->Data();
}
