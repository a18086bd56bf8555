#include "framework/host/standard_input.h"

#include <cerrno>

#include <poll.h>
#include <unistd.h>

namespace mn {

StandardInputRead readStandardInput(char* buffer, size_t size, int timeoutMs)
{
    StandardInputRead r;
    pollfd in{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&in, 1, timeoutMs);
    if (ready < 0 && errno != EINTR) {
        r.ended = true;
        r.error = errno;
    }
    if (ready <= 0)
        return r;
    const ssize_t n = ::read(STDIN_FILENO, buffer, size);
    if (n > 0) {
        r.bytes = static_cast<size_t>(n);
    } else if (n == 0) {
        r.ended = true;
    } else if (errno != EINTR && errno != EAGAIN) {
        // A closed standard input holds nothing to read: it has simply ended.
        r.ended = true;
        r.error = errno == EBADF ? 0 : errno;
    }
    return r;
}

} // namespace mn
