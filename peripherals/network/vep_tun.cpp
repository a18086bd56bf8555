#include "peripherals/network/vep_tun.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace {

// The interface's tun flags from sysfs; false when it is no tun or tap interface.
bool readTunFlags(const std::string& name, unsigned long& flags)
{
    std::ifstream in("/sys/class/net/" + name + "/tun_flags");
    std::string text;
    if (!(in >> text))
        return false;
    char* end = nullptr;
    flags = std::strtoul(text.c_str(), &end, 0);
    return end && *end == '\0' && end != text.c_str();
}

bool isTap(const std::string& name)
{
    unsigned long flags = 0;
    return readTunFlags(name, flags) && (flags & IFF_TAP) != 0;
}

} // namespace

VEPTun::VEPTun(mn::SimulationContext* context, mn::Component& hostBridge, const std::string& interfaceName,
               VirtualEthernet& eth, int32_t offload)
    : VEPBackend(context, hostBridge, eth, offload), interfaceName_(interfaceName),
      readBuffer_(FrameRing::kMaxPayload)
{
}

VEPTun::~VEPTun()
{
    stop();
    if (device_ >= 0)
        ::close(device_);
    if (wakeEvent_ >= 0)
        ::close(wakeEvent_);
}

bool VEPTun::isInterfaceName(const std::string& name)
{
    if (name.empty() || name.size() >= IFNAMSIZ || name == "." || name == "..")
        return false;
    return std::none_of(name.begin(), name.end(),
                        [](char c) { return c == '/' || c == '\0' || c == ':' || c == ' ' || c == '\n'; });
}

std::vector<std::string> VEPTun::listAdapters()
{
    std::vector<std::string> names;
    if (DIR* d = opendir("/sys/class/net")) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (isInterfaceName(name) && isTap(name))
                names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool VEPTun::open()
{
    // Only an existing tap is attached to: attaching by a name that is not there would make a
    // new interface when the simulator runs with the privilege to.
    if (!isInterfaceName(interfaceName_) || !isTap(interfaceName_)) {
        errorStream() << "No TAP interface named '" << interfaceName_ << "'" << std::flush;
        return false;
    }
    const std::string path = "/dev/net/tun";
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
        ifreq request;
        std::memset(&request, 0, sizeof request);
        request.ifr_flags = IFF_TAP | IFF_NO_PI;
        std::memcpy(request.ifr_name, interfaceName_.data(), interfaceName_.size());
        if (::ioctl(fd, TUNSETIFF, &request) < 0) {
            error = errno;
            ::close(fd);
        }
    }
    if (error != 0) {
        errorStream() << "Failed to open TAP at " << path << " for '" << interfaceName_ << "', Error=" << error
                      << " (" << std::strerror(error) << ")" << std::flush;
        return false;
    }
    wakeEvent_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeEvent_ < 0) {
        error = errno;
        ::close(fd);
        errorStream() << "Unable to establish inter-thread communication, Error=" << error << std::flush;
        return false;
    }
    device_ = fd;
    VEPBackend::setOffload(0);
    return true;
}

// Writes are synchronous and checked: the host takes each frame within the write, so a device
// never waits for room; a frame the host did not take is reported, never lost silently. A write
// the interface's send buffer refuses for now (it is unlimited unless the host lowered it) waits
// for the buffer to drain, a second at most.
bool VEPTun::sendFrame(const uint8_t* frame, uint32_t length, uint32_t* sentLength)
{
    if (device_ < 0 || length == 0)
        return false;
    ssize_t n = -1;
    int error = 0;
    for (int waits = 0; waits <= 10; ++waits) {
        do
            n = ::write(device_, frame, length);
        while (n < 0 && errno == EINTR);
        error = n < 0 ? errno : 0;
        if (n >= 0 || (error != EAGAIN && error != ENOBUFS))
            break;
        pollfd writable = {device_, POLLOUT, 0};
        ::poll(&writable, 1, 100);
    }
    if (n < 0) {
        sendError_ = error;
        return false;
    }
    if (sentLength)
        *sentLength = static_cast<uint32_t>(n);
    sendError_ = 0;
    return static_cast<uint32_t>(n) == length;
}

std::string VEPTun::sendFailure()
{
    return "the TAP interface '" + interfaceName_ + "' did not take it (" +
           (sendError_ ? std::strerror(sendError_) : "it wrote only part of it") + ")";
}

// One frame per round; the wait ends early when wake() is called. While the receive ring has no
// room for a frame the interface is not read: its frames wait in the host's queue.
void VEPTun::poll()
{
    const bool room = receiveRoom(static_cast<uint32_t>(readBuffer_.size()));
    pollfd fds[2] = {{device_, static_cast<short>(room ? POLLIN : 0), 0}, {wakeEvent_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0)
        return;
    if (fds[1].revents & POLLIN) {
        uint64_t count;
        (void)!::read(wakeEvent_, &count, sizeof count);
        return;
    }
    if (fds[0].revents & POLLIN) {
        const ssize_t n = ::read(device_, readBuffer_.data(), readBuffer_.size());
        if (n > 0)
            queueReceived(readBuffer_.data(), static_cast<uint32_t>(n));
        return;
    }
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
        // The interface went away under us: wait for a stop rather than spin.
        pollfd w = {wakeEvent_, POLLIN, 0};
        ::poll(&w, 1, 100);
    }
}

void VEPTun::wake()
{
    const uint64_t one = 1;
    if (wakeEvent_ >= 0)
        (void)!::write(wakeEvent_, &one, sizeof one);
}

bool VEPTun::setOffload(int)
{
    infoStream() << "Reconfigure TAP '" << interfaceName_ << "'" << std::flush;
    VEPBackend::setOffload(0);
    return true;
}
