// What a virtio device core needs of the transport component that owns it: its interrupt line,
// its message streams with the instance prefix, its bus master's generator for guest memory, and
// which register layout the driver sees.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace pv {
class RandomContextTransactionGenerator;
}

namespace virtio_v1 {

class VirtioComponent
{
public:
    // Alert: a warning that the transport's quiet setting does not silence (a guest's fault that
    // stops a queue or the device, a host file that changed under it).
    enum class Stream { Info, Warning, Error, Alert };

    virtual ~VirtioComponent() = default;

    // queueIndex is 0xFFFFFFFF for a configuration change.
    virtual void raiseInterrupt(uint32_t queueIndex) = 0;
    virtual void lowerInterrupt() = 0;
    // The instance path without its first dotted level, then ": ".
    virtual void printInstancePrefix(std::ostream& out) const = 0;
    virtual std::ostream& messageStream(Stream stream) = 0;
    // The full instance name (determinism warnings carry it without the prefix).
    virtual std::string instanceName() const = 0;
    // Owned by the transport; null when the transport has no bus (every guest access then fails).
    virtual pv::RandomContextTransactionGenerator* guestGenerator() = 0;
    virtual bool isLegacy() const = 0;
    // The "enabled" setting: a disabled device answers its registers but never activates.
    virtual bool isEnabled() const = 0;
};

} // namespace virtio_v1
