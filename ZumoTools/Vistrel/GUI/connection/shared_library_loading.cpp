/*
 * Passes library loading, lookup and unloading to the host layer and keeps one copy of the last
 * error text for its callers.
 */
#include "ZumoTools/Vistrel/GUI/connection/shared_library_loading.h"

#include "framework/host/shared_library.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {
const char kNoText[] = "Error in FormatMessage() while formatting error message.";
std::atomic<char*> keptText{nullptr};
}

void* OpenSharedLibrary(const char* path)
{
    return path ? mn::loadLibraryByName(path) : nullptr;
}

void* GetSharedLibrarySymbol(void* handle, const char* name)
{
    return mn::getLibrarySymbol(handle, name);
}

bool CloseSharedLibrary(void* handle)
{
    return !mn::unloadSharedLibrary(handle);
}

const char* GetLastErrorText()
{
    std::string text = mn::lastLoaderErrorText();
    char* copy = text.empty() ? nullptr : strdup(text.c_str());
    // The exchange gives the previous copy to exactly one caller to free; free(nullptr) does
    // nothing.
    std::free(keptText.exchange(copy));
    return copy ? copy : kNoText;
}
