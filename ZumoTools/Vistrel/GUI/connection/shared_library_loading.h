// Loading model libraries into the debugger's process. Libraries that a model library needs
// and that lie beside it are found through the model library's own run path ($ORIGIN).
#pragma once

// The library's handle, or null when the host cannot load it (see GetLastErrorText).
void* OpenSharedLibrary(const char* path);
void* GetSharedLibrarySymbol(void* handle, const char* name);
// true when unloading failed.
bool CloseSharedLibrary(void* handle);
// The host's text for the calling thread's last failed load or lookup. Valid until the next
// call from any thread; copy it before another thread may call.
const char* GetLastErrorText();
