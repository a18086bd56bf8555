// A picture in XPM form made at run time from a palette and a pixel function, for the built-in
// icons and pictures of the debugger.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

class XpmImage
{
public:
    // palette: one character per colour with its colour text ("#rrggbb" or "None").
    XpmImage(int width, int height, const std::vector<std::pair<char, std::string>>& palette,
             const std::function<char(int x, int y)>& pixel);
    XpmImage(const XpmImage&) = delete;
    XpmImage& operator=(const XpmImage&) = delete;

    // Valid as long as the image lives.
    const char* const* Data() const { return pointers.data(); }

private:
    std::vector<std::string> lines;
    std::vector<const char*> pointers;
};
