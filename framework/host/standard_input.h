// The process's standard input, read by a caller that cannot block on it for long: a read waits
// a bounded time for the first byte, so that the caller can see to other things between waits.
#pragma once

#include <cstddef>

namespace mn {

struct StandardInputRead
{
    size_t bytes = 0;   // read into the buffer
    bool ended = false; // the input has ended (or cannot be read: error then says why)
    int error = 0;      // the host's error code (errno); 0 for an end of input or a closed input
};

// Reads what waits on standard input, up to size bytes, waiting at most timeoutMs for it; no
// bytes and not ended when nothing came in that time (or a signal interrupted the wait).
StandardInputRead readStandardInput(char* buffer, size_t size, int timeoutMs);

} // namespace mn
