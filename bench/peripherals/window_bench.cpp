// A full 640x480 picture shown by the board window (an LCD writes it through a locked region,
// updates the whole region, and the next poll shows it) beside the least SDL2 does for the same
// picture (a streaming texture updated from a pixel buffer, copied and presented), in the same
// run on a virtual X display of its own with the x11 driver: time per frame of both and their
// ratio (the goal is at most 1.2).
#include "peripherals/visualisation/sdl_library.h"
#include "peripherals/visualisation/sdl_types.h"
#include "peripherals/visualisation/visualisation.h"
#include "tests/peripherals/virtual_display.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

// The SystemC library asks for sc_main; the kernel is not started here.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char*[]) { return 0; }

namespace {

using Clock = std::chrono::steady_clock;
using namespace kt_vis;

const int32_t kWidth = 640, kHeight = 480;

// The same picture for both: a gradient that changes every frame, painted by the same code
// (a pixel size known when compiled, as an LCD's converter has it).
template <int32_t BytesPerPixel>
void paintRows(uint8_t* pixels, int32_t pitch, uint32_t frame)
{
    for (int32_t y = 0; y < kHeight; ++y) {
        uint8_t* row = pixels + y * pitch;
        const uint32_t v = (frame + static_cast<uint32_t>(y)) * 0x010203u;
        for (int32_t x = 0; x < kWidth; ++x)
            std::memcpy(row + x * BytesPerPixel, &v, BytesPerPixel);
    }
}

void paint(uint8_t* pixels, int32_t pitch, int32_t bytesPerPixel, uint32_t frame)
{
    switch (bytesPerPixel) {
    case 4: paintRows<4>(pixels, pitch, frame); break;
    case 3: paintRows<3>(pixels, pitch, frame); break;
    default: paintRows<2>(pixels, pitch, frame); break;
    }
}

using CreateWindowFn = void* (*)(const char*, int32_t, int32_t, int32_t, int32_t, uint32_t);
using CreateRendererFn = void* (*)(void*, int32_t, uint32_t);
using CreateTextureFn = void* (*)(void*, uint32_t, int32_t, int32_t, int32_t);
using GetWindowPixelFormatFn = uint32_t (*)(void*);
using GetWindowSurfaceFn = SdlSurface* (*)(void*);
using UpdateTextureFn = int32_t (*)(void*, const SdlRect*, const void*, int32_t);
using RenderCopyFn = int32_t (*)(void*, void*, const SdlRect*, const SdlRect*);
using RenderPresentFn = void (*)(void*);
using PumpEventsFn = void (*)();
using DestroyFn = void (*)(void*);

void BM_FullFrameBesideTexturePresentLoop(benchmark::State& state)
{
    // Xvfb on a free display for the life of the program; DISPLAY points at it.
    static vdisplay::VirtualDisplay display;
    if (!display.ok()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    std::unique_ptr<Visualisation> window;
    // The server may still be settling its first client in.
    for (int attempt = 0; attempt < 5 && !(window && window->isEnabled()); ++attempt) {
        if (attempt)
            usleep(200000);
        window.reset(createVisualisation("bench", "window bench %cpu%"));
    }
    if (!window->isEnabled()) {
        state.SkipWithError("no SDL2 window");
        return;
    }
    window->configureWindow(kWidth, kHeight, 24);
    std::unique_ptr<VisRenderRegion> lcd(window->createRenderRegion());
    lcd->setArea(0, 0, kWidth, kHeight);
    lcd->setVisible(true);
    VisEvent e;
    while (window->poll(&e)) {
    }

    // The peer: its own window, renderer and texture as the board window makes them.
    SDLLibrary sdl;
    // Side by side, neither covering the other: the server draws all of both.
    XMoveWindow(display.display(), display.find("window bench bench"), kWidth, 0);
    XSync(display.display(), False);
    void* peerWindow = sdl.fn<CreateWindowFn>(SDLLibrary::CreateWindow)("peer", 0, 0, kWidth, kHeight,
                                                                        sdl::kWindowShown);
    void* renderer = peerWindow ? sdl.fn<CreateRendererFn>(SDLLibrary::CreateRenderer)(peerWindow, -1,
                                                                                       sdl::kRendererSoftware)
                                : nullptr;
    // In the format of the window's surface, as the board window takes it: no conversion on copy.
    uint32_t format = peerWindow ? sdl.fn<GetWindowPixelFormatFn>(SDLLibrary::GetWindowPixelFormat)(peerWindow) : 0;
    if (SdlSurface* shown = renderer ? sdl.fn<GetWindowSurfaceFn>(SDLLibrary::GetWindowSurface)(peerWindow) : nullptr)
        format = shown->format->format;
    void* texture = renderer ? sdl.fn<CreateTextureFn>(SDLLibrary::CreateTexture)(
                                   renderer, format, sdl::kTextureAccessStreaming, kWidth, kHeight)
                             : nullptr;
    if (!texture) {
        state.SkipWithError("peer texture");
        return;
    }
    std::vector<uint8_t> buffer(static_cast<size_t>(kWidth) * kHeight * 4);
    const SdlRect all{0, 0, kWidth, kHeight};

    double ours = 0, peer = 0;
    uint32_t frame = 0;
    auto showOurs = [&]() {
        const VisRasterLayout* l = lcd->lock();
        if (!l || l->width != kWidth || l->height != kHeight)
            return false;
        paint(l->pixels, l->pitch, l->bytesPerPixel, frame);
        lcd->unlock();
        lcd->update(0, 0, kWidth, kHeight);
        while (window->poll(&e)) {
        }
        return true;
    };
    auto showPeer = [&]() {
        paint(buffer.data(), kWidth * 4, 4, frame);
        sdl.fn<UpdateTextureFn>(SDLLibrary::UpdateTexture)(texture, nullptr, buffer.data(), kWidth * 4);
        sdl.fn<RenderCopyFn>(SDLLibrary::RenderCopy)(renderer, texture, &all, &all);
        sdl.fn<RenderPresentFn>(SDLLibrary::RenderPresent)(renderer);
        sdl.fn<PumpEventsFn>(SDLLibrary::PumpEvents)();
    };
    for (auto _ : state) {
        ++frame;
        // Each goes first every other frame, so that neither always finds the other's caches.
        const bool oursFirst = frame % 2 == 0;
        if (!oursFirst) {
            const Clock::time_point a = Clock::now();
            showPeer();
            peer += std::chrono::duration<double>(Clock::now() - a).count();
        }
        const Clock::time_point a = Clock::now();
        if (!showOurs()) {
            state.SkipWithError("region not locked at full size");
            break;
        }
        ours += std::chrono::duration<double>(Clock::now() - a).count();
        if (oursFirst) {
            const Clock::time_point b = Clock::now();
            showPeer();
            peer += std::chrono::duration<double>(Clock::now() - b).count();
        }
    }
    // Both windows show the last frame (a frame that never reached the server does not count).
    XSync(display.display(), False);
    const uint32_t oursShown = display.pixel(display.find("window bench bench"), kWidth - 10, kHeight - 10),
                   peerShown = display.pixel(display.find("peer"), 10, 10);
    const uint32_t oursWanted = ((frame + kHeight - 10) * 0x010203u) & 0xFFFFFF,
                   peerWanted = ((frame + 10) * 0x010203u) & 0xFFFFFF;
    if (oursShown != oursWanted || peerShown != peerWanted)
        state.SkipWithError(("a window does not show its last frame: " + std::to_string(oursShown) + " and " +
                             std::to_string(peerShown) + " for " + std::to_string(oursWanted) + " and " +
                             std::to_string(peerWanted)).c_str());
    sdl.fn<DestroyFn>(SDLLibrary::DestroyTexture)(texture);
    sdl.fn<DestroyFn>(SDLLibrary::DestroyRenderer)(renderer);
    sdl.fn<DestroyFn>(SDLLibrary::DestroyWindow)(peerWindow);
    lcd.reset();
    window.reset();
    if (state.iterations() == 0)
        return;
    state.counters["window_ms"] = 1e3 * ours / state.iterations();
    state.counters["texture_loop_ms"] = 1e3 * peer / state.iterations();
    state.counters["ratio"] = ours / peer;
}
BENCHMARK(BM_FullFrameBesideTexturePresentLoop)->Unit(benchmark::kMillisecond)->Iterations(200);

} // namespace

BENCHMARK_MAIN();
