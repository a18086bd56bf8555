#include "GUI/utils/xpm_image.h"

XpmImage::XpmImage(int width, int height, const std::vector<std::pair<char, std::string>>& palette,
                   const std::function<char(int x, int y)>& pixel)
{
    lines.push_back(std::to_string(width) + " " + std::to_string(height) + " "
                    + std::to_string(palette.size()) + " 1");
    for (const auto& colour : palette)
        lines.push_back(std::string(1, colour.first) + " c " + colour.second);
    for (int y = 0; y < height; ++y) {
        std::string row(static_cast<size_t>(width), ' ');
        for (int x = 0; x < width; ++x)
            row[static_cast<size_t>(x)] = pixel(x, y);
        lines.push_back(row);
    }
    for (const std::string& l : lines)
        pointers.push_back(l.c_str());
}
