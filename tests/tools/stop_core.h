// An ELF core file of a core the debugger's engine holds stopped: its registers and the memory
// of the image's loadable segments as the target has them now, for gdb to read.
#pragma once

#include <string>

class DebugEngineInterface;

namespace kt_test {

// False with the reason when the target's memory or the file cannot be read or written.
bool WriteStopCore(DebugEngineInterface* view, const std::string& image, const std::string& path, std::string* error);

} // namespace kt_test
