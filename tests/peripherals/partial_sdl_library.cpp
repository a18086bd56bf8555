// A stand-in for the SDL2 library that lacks most entry points: the board window must not
// start SDL2 through it, let alone call an entry point it lacks.
#include <cstdint>
#include <cstdlib>

extern "C" {
__attribute__((visibility("default"))) int32_t SDL_Init(uint32_t) { std::abort(); }
__attribute__((visibility("default"))) void SDL_Quit() {}
__attribute__((visibility("default"))) const char* SDL_GetError() { return "partial"; }
__attribute__((visibility("default"))) void* SDL_CreateWindow(const char*, int, int, int, int, uint32_t)
{
    std::abort();
}
}
