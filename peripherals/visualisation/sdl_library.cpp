/*
 * Loads SDL2 by name at run time and fills a table of raw entry addresses, which the typed
 * wrappers cast to their C signatures and call. The constructor works in a fixed order: load, find
 * the program's directory, then look up the names one after another; a failed load stops there and
 * leaves the table empty. An unresolved name is only reported, so callers ask loaded(), has() or
 * hasWindowEntries() before calling through an entry. Apart from getError(), the wrappers make no
 * null check.
 */
#include "peripherals/visualisation/sdl_library.h"

#include "framework/host/shared_library.h"

#include <cstdio>
#include <sstream>

namespace kt_vis {

const char* const SDLLibrary::kLibraryName = "libSDL2-2.0.so.0";

// Indexed by the Entry enumerator, so both lists must keep the same order: a name out of place
// would be called through another function's signature. GetWindowWMInfo is 4, for instance, and
// its string has to stay the fifth.
const char* const SDLLibrary::kEntryNames[EntryCount] = {
    "SDL_Init", "SDL_Quit", "SDL_GetError", "SDL_RWFromFile", "SDL_GetWindowWMInfo", "SDL_CreateWindow",
    "SDL_CreateRenderer", "SDL_CreateTexture", "SDL_GetWindowID", "SDL_GetWindowFlags", "SDL_HideWindow",
    "SDL_CreateTextureFromSurface", "SDL_DestroyWindow", "SDL_DestroyRenderer", "SDL_DestroyTexture",
    "SDL_SetRelativeMouseMode", "SDL_RenderCopy", "SDL_UpdateTexture", "SDL_RenderPresent",
    "SDL_GetWindowPixelFormat", "SDL_ConvertSurface", "SDL_GetWindowSurface", "SDL_PeepEvents", "SDL_PumpEvents",
    "SDL_UpperBlit", "SDL_ShowCursor", "SDL_CreateRGBSurface", "SDL_CreateRGBSurfaceFrom", "SDL_LoadBMP_RW",
    "SDL_MapRGB", "SDL_SetColorKey", "SDL_FillRect", "SDL_PollEvent", "SDL_LockSurface", "SDL_UnlockSurface",
    "SDL_FreeSurface", "SDL_OpenAudio", "SDL_CloseAudio", "SDL_PauseAudio", "SDL_GetCurrentVideoDriver",
    "SDL_QuitSubSystem", "SDL_WasInit",
};

namespace {
// Code of the simulator itself: the loader looks beside the module that holds it first.
void anchor() {}
} // namespace

SDLLibrary::SDLLibrary()
{
    std::ostringstream errors;
    library_ = mn::loadSharedLibrary(reinterpret_cast<const void*>(&anchor), kLibraryName, errors, false);
    if (!library_) {
        std::fprintf(stderr, "%s", errors.str().c_str());
        std::fflush(stderr);
        return;
    }
    // With an unknown directory the string is emptied, and the window then loads images by their
    // plain file name only.
    if (mn::getModuleDirectory(reinterpret_cast<const void*>(&anchor), programDirectory_) != 0)
        programDirectory_.clear();
    for (int e = 0; e < EntryCount; ++e)
        resolve(static_cast<Entry>(e));
}

// SDL2 stays loaded once it was: the display libraries it pulls in (X11, the system bus, GL
// drivers) register exit handlers and keep threads that must not outlive their code.
SDLLibrary::~SDLLibrary() = default;

void SDLLibrary::resolve(Entry e)
{
    entries_[e] = mn::getLibrarySymbol(library_, kEntryNames[e]);
    if (!entries_[e]) {
        std::fprintf(stderr, "##########----- Could not resolve symbol '%s'\n", kEntryNames[e]);
        std::fflush(stderr);
    }
}

void SDLLibrary::reportMissingFunctions() const
{
    for (int e = 0; e < EntryCount; ++e)
        if (e != GetWindowWMInfo && !entries_[e])
            std::fprintf(stderr, "##########----- Error loading sdl function %s()\n", kEntryNames[e]);
    std::fflush(stderr);
}

bool SDLLibrary::hasWindowEntries() const
{
    for (int e = 0; e < EntryCount; ++e) {
        // These four may be absent: the window tests for GetWindowWMInfo itself before using it,
        // and the audio entries belong to the audio output.
        if (e == GetWindowWMInfo || e == OpenAudio || e == CloseAudio || e == PauseAudio)
            continue;
        if (!entries_[e])
            return false;
    }
    return true;
}

int32_t SDLLibrary::init(uint32_t flags) const
{
    return reinterpret_cast<int32_t (*)(uint32_t)>(entries_[Init])(flags);
}

void SDLLibrary::quitSubSystem(uint32_t flags) const
{
    reinterpret_cast<void (*)(uint32_t)>(entries_[QuitSubSystem])(flags);
}

uint32_t SDLLibrary::wasInit(uint32_t flags) const
{
    return reinterpret_cast<uint32_t (*)(uint32_t)>(entries_[WasInit])(flags);
}

const char* SDLLibrary::getError() const
{
    // Failure messages print this through %s, so a missing entry gives an empty string instead of
    // a call through null.
    return entries_[GetError] ? reinterpret_cast<const char* (*)()>(entries_[GetError])() : "";
}

int32_t SDLLibrary::openAudio(SdlAudioSpec* desired, SdlAudioSpec* obtained) const
{
    return reinterpret_cast<int32_t (*)(SdlAudioSpec*, SdlAudioSpec*)>(entries_[OpenAudio])(desired, obtained);
}

void SDLLibrary::closeAudio() const { reinterpret_cast<void (*)()>(entries_[CloseAudio])(); }

void SDLLibrary::pauseAudio(int32_t pause) const { reinterpret_cast<void (*)(int32_t)>(entries_[PauseAudio])(pause); }

} // namespace kt_vis
