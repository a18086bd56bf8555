// The window's built-in text font: 95 glyphs (space to '~') of 5 by 7 pixels in 7 by 8 cells,
// painted once per colour pair into a glyph sheet from which each character is blitted.
#pragma once

#include <cstdint>

namespace kt_vis {

class SDLLibrary;
struct SdlPixelFormat;
struct SdlSurface;

// Row bytes of glyph c (32 to 126) from the top: bit 6 is the leftmost cell column, bit 0 the
// rightmost.
extern const uint8_t kFontGlyphs[95][8];

class SDLBitmapFont
{
public:
    static constexpr uint16_t kAdvance = 6, kLineHeight = 10, kGlyphWidth = 7, kGlyphHeight = 8;
    static constexpr int32_t kSheetWidth = 4 * kGlyphWidth, kSheetHeight = 24 * kGlyphHeight;

    // Paints the sheet in the pixel format's masks; foreground where a glyph bit is set,
    // background elsewhere. Without a sheet (creation failed) drawing only advances.
    SDLBitmapFont(const SDLLibrary* sdl, uint32_t foreground, uint32_t background, const SdlPixelFormat* format);
    ~SDLBitmapFont();
    SDLBitmapFont(const SDLBitmapFont&) = delete;
    SDLBitmapFont& operator=(const SDLBitmapFont&) = delete;

    uint16_t getAdvance() const { return kAdvance; }
    uint16_t getLineHeight() const { return kLineHeight; }
    // Draws the text with its cells' top-left corner at (x, y + 1); returns the x after it.
    uint16_t drawText(SdlSurface* target, const char* text, uint16_t x, uint16_t y) const;

private:
    const SDLLibrary* sdl_;
    SdlSurface* surface_ = nullptr;
};

} // namespace kt_vis
