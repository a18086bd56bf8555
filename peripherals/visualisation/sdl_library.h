// The SDL2 shared library, loaded at run time by name with its entry points looked up one by one.
// Nothing links SDL2: a missing library or entry point is reported on standard error and leaves
// the entry empty, and its users then run without a window or an audio device.
#pragma once

#include <cstdint>
#include <string>

namespace kt_vis {

// SDL2's audio-spec record, as SDL_OpenAudio takes it.
struct SdlAudioSpec
{
    int32_t freq;
    uint16_t format;
    uint8_t channels;
    uint8_t silence;
    uint16_t samples;
    uint16_t padding;
    uint32_t size;
    void (*callback)(void* userdata, uint8_t* stream, int32_t length);
    void* userdata;
};

class SDLLibrary
{
public:
    // The entry points, in the order they are looked up.
    enum Entry
    {
        Init, Quit, GetError, RWFromFile, GetWindowWMInfo, CreateWindow, CreateRenderer, CreateTexture,
        GetWindowID, GetWindowFlags, HideWindow, CreateTextureFromSurface, DestroyWindow, DestroyRenderer,
        DestroyTexture, SetRelativeMouseMode, RenderCopy, UpdateTexture, RenderPresent, GetWindowPixelFormat,
        ConvertSurface, GetWindowSurface, PeepEvents, PumpEvents, UpperBlit, ShowCursor, CreateRGBSurface,
        CreateRGBSurfaceFrom, LoadBMP_RW, MapRGB, SetColorKey, FillRect, PollEvent, LockSurface, UnlockSurface,
        FreeSurface, OpenAudio, CloseAudio, PauseAudio, GetCurrentVideoDriver, QuitSubSystem, WasInit,
        EntryCount
    };
    static const char* const kEntryNames[EntryCount];
    // The file the library is loaded from; the loader's search order applies.
    static const char* const kLibraryName;

    SDLLibrary();
    ~SDLLibrary();
    SDLLibrary(const SDLLibrary&) = delete;
    SDLLibrary& operator=(const SDLLibrary&) = delete;

    bool loaded() const { return library_ != nullptr; }
    bool has(Entry e) const { return entries_[e] != nullptr; }
    // The directory of the simulator program; empty when unknown or the library did not load.
    const std::string& programDirectory() const { return programDirectory_; }
    // One line on standard error for each empty entry point in table order, but GetWindowWMInfo.
    void reportMissingFunctions() const;

    // Whether every entry point the board window calls resolved (the audio ones and
    // GetWindowWMInfo are not among them).
    bool hasWindowEntries() const;
    // An entry point as the function type F; null when it did not resolve.
    template <typename F>
    F fn(Entry e) const
    {
        return reinterpret_cast<F>(entries_[e]);
    }

    // The typed entry points the audio output uses; each must be present when called.
    int32_t init(uint32_t flags) const;
    // Ends the subsystems of flags once for each start of theirs: SDL_Quit would end every
    // subsystem, the other users' too.
    void quitSubSystem(uint32_t flags) const;
    uint32_t wasInit(uint32_t flags) const;
    const char* getError() const;
    int32_t openAudio(SdlAudioSpec* desired, SdlAudioSpec* obtained) const;
    void closeAudio() const;
    void pauseAudio(int32_t pause) const;

private:
    void resolve(Entry e);

    void* library_ = nullptr;
    std::string programDirectory_;
    void* entries_[EntryCount] = {};
};

} // namespace kt_vis
