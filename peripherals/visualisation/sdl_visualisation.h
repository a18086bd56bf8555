// The board window over SDL2 loaded at run time, with its render and push-button regions.
// Several windows may live in one process; they share SDL2's event queue and each takes only
// the events of its own window id. An event whose window is no live window of ours is dropped,
// so it never holds up the queue.
#pragma once

#include "peripherals/visualisation/sdl_library.h"
#include "peripherals/visualisation/visualisation.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace kt_vis {

class SDLBitmapFont;
class SDLVisualisation;
struct SdlPixelFormat;
struct SdlSurface;

class SDLRenderRegion : public VisRenderRegion
{
public:
    explicit SDLRenderRegion(SDLVisualisation* window) : window_(window) {}
    ~SDLRenderRegion() override;

    void setVisible(bool visible) override;
    void setArea(int32_t x, int32_t y, int32_t width, int32_t height) override;
    const VisRasterLayout* lock() override;
    void unlock() override;
    void update(int32_t x, int32_t y, int32_t width, int32_t height) override;
    int32_t drawString(uint32_t foreground, uint32_t background, const char* text, int32_t x, int32_t y) override;
    int32_t getStringWidth(const char* text) override;
    void blit(const VisBitmap* image, int32_t x, int32_t y) override;
    uint32_t mapRGB(uint8_t r, uint8_t g, uint8_t b) override;
    void fillRect(uint32_t colour, int32_t x, int32_t y, int32_t width, int32_t height) override;

    bool contains(int32_t px, int32_t py) const { return px >= x_ && px < x_ + w_ && py >= y_ && py < y_ + h_; }
    void requestFullRedraw() { fullRedraw_ = true; }
    void forgetWindow() { window_ = nullptr; }
    int32_t x() const { return x_; }
    int32_t y() const { return y_; }
    int32_t width() const { return w_; }
    int32_t height() const { return h_; }

private:
    SDLVisualisation* window_;
    int32_t x_ = 0, y_ = 0, w_ = 0, h_ = 0;
    bool visible_ = false;
    bool fullRedraw_ = true;
    bool locked_ = false;
    VisRasterLayout layout_{};
};

class SDLPushButtonRegion : public VisPushButtonRegion
{
public:
    explicit SDLPushButtonRegion(SDLVisualisation* window) : window_(window) {}
    ~SDLPushButtonRegion() override;

    void setVisible(bool visible) override;
    void setArea(int32_t x, int32_t y, int32_t width, int32_t height) override;
    void setNormalImage(const VisBitmap* image) override { setImage(0, image); }
    void setPressedImage(const VisBitmap* image) override { setImage(2, image); }
    void setHoverImage(const VisBitmap* image) override { setImage(1, image); }
    void setKeysym(int32_t code) override { keysym_ = code; }

    int32_t keysym() const { return keysym_; }
    int32_t state() const { return state_; }
    // 0 normal, 1 pointer over the button, 2 pressed; a change redraws the button.
    void setState(int32_t state);
    bool contains(int32_t px, int32_t py) const { return px >= x_ && px < x_ + w_ && py >= y_ && py < y_ + h_; }
    void forgetWindow() { window_ = nullptr; }

private:
    void setImage(int state, const VisBitmap* image);
    void draw();

    int32_t x_ = 0, y_ = 0, w_ = 0, h_ = 0;
    bool visible_ = false;
    SDLVisualisation* window_;
    int32_t keysym_ = 0;
    std::unique_ptr<VisBitmap> images_[3];
    int32_t state_ = 0;
};

class SDLVisualisation : public Visualisation
{
public:
    explicit SDLVisualisation(const std::string& title);
    ~SDLVisualisation() override;

    void configureWindow(int32_t width, int32_t height, int32_t bitsPerPixel) override;
    VisBitmap* createImageFromPixels(int32_t width, int32_t height, const uint32_t* pixels) override;
    VisBitmap* loadImage(const char* fileName) override;
    VisBitmap* loadImageWithColourKey(const char* fileName, uint8_t r, uint8_t g, uint8_t b) override;
    VisBitmap* createSubImage(const VisBitmap* image, int32_t x, int32_t y, int32_t width, int32_t height) override;
    void releaseImage(VisBitmap* image) override;
    void setBackground(const VisBitmap* image, int32_t x, int32_t y) override;
    VisRenderRegion* createRenderRegion() override;
    VisPushButtonRegion* createPushButtonRegion() override;
    bool poll(VisEvent* event) override;
    bool lockMouse(VisRegion* region) override;
    void unlockMouse() override;
    bool hasQuit() override { return quit_; }
    bool isEnabled() override { return enabled_; }
    void recreateWindow() override;

    // What the regions use.
    const std::string& title() const { return title_; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    void drawImage(const VisBitmap* image, int32_t x, int32_t y, int32_t w, int32_t h);
    void fillWindowRect(uint32_t colour, int32_t x, int32_t y, int32_t w, int32_t h);
    uint32_t mapRGB(uint8_t r, uint8_t g, uint8_t b) const;
    const VisRasterLayout* lockSurface();
    void unlockSurface();
    void restoreBackground(int32_t x, int32_t y, int32_t w, int32_t h);
    void markDirty(int32_t x, int32_t y, int32_t w, int32_t h);
    void refresh();
    int32_t drawText(uint32_t foreground, uint32_t background, const char* text, int32_t x, int32_t y);
    int32_t textWidth(const char* text) const;
    void removeRegion(VisRegion* region);
    void forgetImage(VisBitmap::Shared* shared) { images_.erase(shared); }
    void freeSurface(SdlSurface* surface) const;

    // For tests and the board window: the dirty rectangle (left, top, right, bottom), the
    // window's SDL2 id (0 without a window) and the surface the picture is drawn in.
    bool dirty() const { return dirty_; }
    void dirtyRect(int32_t out[4]) const;
    uint32_t windowId() const;
    SdlSurface* surface() const { return surface_; }

private:
    bool createWindowObjects(const char* title, int32_t width, int32_t height, bool shown);
    void destroyWindowObjects();
    // Before the window is made again: keeps a close already asked for it for the next poll.
    void keepCloseOfOldWindow();
    // Whether SDL2, once started, draws on a screen rather than on a stand-in for none.
    bool onAScreen() const;
    bool probe(const char* title);
    void present();
    // Whether the display's server reported the window destroyed by someone else.
    bool windowGone() const;
    // Takes the display server's id of the window, when the window is on an X11 display.
    void noteServerWindow();
    void markAllDirty();
    bool claims(const union SdlEvent& e) const;
    void routeMouse(const union SdlEvent& e, VisEvent* event);
    VisBitmap* newImage(SdlSurface* surface);

    SDLLibrary sdl_;
    std::string title_;
    std::vector<SDLRenderRegion*> renderRegions_;
    std::vector<SDLPushButtonRegion*> buttonRegions_;
    std::unique_ptr<VisBitmap> background_;
    int32_t backgroundX_ = 0, backgroundY_ = 0;
    VisRegion* captured_ = nullptr;
    bool capturedIsButton_ = false;
    VisRegion* pressed_ = nullptr;
    bool pressedIsButton_ = false;
    SDLPushButtonRegion* hovered_ = nullptr;
    bool enabled_ = false;
    bool quit_ = false;
    // A close of a window made again since (asked for, or the window destroyed from outside),
    // which the next poll reports.
    bool closeKept_ = false;
    bool dirty_ = true;
    bool configPending_ = true;
    int32_t width_ = 640, height_ = 20, bitsPerPixel_ = 32;
    int32_t dirtyLeft_ = 0, dirtyTop_ = 0, dirtyRight_ = 640, dirtyBottom_ = 20;
    std::map<std::tuple<uint32_t, uint32_t, bool>, std::unique_ptr<SDLBitmapFont>> fonts_;
    bool haveFontCache_ = false;
    void* window_ = nullptr;
    unsigned long xWindow_ = 0; // the display server's id of the window, 0 when not known
    void* xDisplay_ = nullptr;  // and SDL2's connection to that server
    void* renderer_ = nullptr;
    void* texture_ = nullptr;
    SdlSurface* surface_ = nullptr;
    bool surfaceLocked_ = false;
    VisRasterLayout layout_{};
    std::set<VisBitmap::Shared*> images_;
};

} // namespace kt_vis
