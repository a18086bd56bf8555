/*
 * Fills guest buffers with numbers drawn eight bytes at a time from the generator the parameters
 * select. The constructor settles the seed first and derives all three generator states from it,
 * so the choice of generator matters only when a number is drawn. A notify reaches processQueue,
 * which pops chains until the ring is empty; handleRequest fills each one through generate and
 * hands it back. The sequence depends on the order and the sizes of the requests as well as on the
 * seed.
 */
#include "peripherals/virtio/core/entropy_device.h"

#include "framework/component/component.h"
#include "framework/host/environment.h"
#include "gen/simcontrol/true_text.h"

#include <cstdio>
#include <sstream>

namespace virtio_v1 {

namespace {

// The value is cut to its low 32 bits, so -1 becomes 0xFFFFFFFF.
uint32_t u32Parameter(const mn::Params& params, const char* name)
{
    return static_cast<uint32_t>(mn::getIntParameter(params, name, 0));
}

// One step modulo 2^48. The product may wrap at 64 bits, which leaves the low 48 bits that the
// mask keeps unchanged.
uint64_t lcgStep(uint64_t x) { return (0x5DEECE66Dull * x + 0xB) & 0xFFFFFFFFFFFFull; }

} // namespace

EntropyDevice::EntropyDevice(VirtioComponent* transport, const mn::Params& params)
    : VirtioDeviceWithClass(transport, params), requestq_(this, "requestq"),
      seed_(u32Parameter(params, "seed")), generator_(u32Parameter(params, "generator")),
      diagnostics_(u32Parameter(params, "diagnostics"))
{
    xorshiftState_ = seed_;
    setConfigSpace(reinterpret_cast<uint8_t*>(&configByte_), 1);
    registerQueue(&requestq_, 0);
    std::string checks;
    // This test has to come before the seed is replaced below, while 0 still shows that none was
    // chosen.
    if (seed_ == 0 && mn::readEnvironmentVariable("KELTRA_DETERMINISM_CHECKS", checks) && mn::isTrueText(checks) &&
        transport)
        transport->messageStream(VirtioComponent::Stream::Warning)
            << "Non-deterministic option (" << transport->instanceName() << ".seed=0)\n";
    if (seed_ == 0) {
        std::random_device device;
        seed_ = device();
        xorshiftState_ = seed_;
    }
    // The state is laid out as srand48 does it: the seed in the upper 32 bits, 0x330E in the lower
    // 16. Seed 1 gives 0x1330E.
    rand48State_ = (uint64_t(seed_) << 16) + 0x330E;
    mersenne_.seed(seed_);
    if (diagnostics_ != 0) {
        static const char* const kNames[] = {"XORSHIFT DEVICE", "RAND48", "MERSENNE"};
        // The bound keeps the index inside the three names.
        if (generator_ <= Mersenne)
            message(VirtioComponent::Stream::Info,
                    std::string("Selected Random Generator Device: ") + kNames[generator_]);
        char text[16];
        std::snprintf(text, sizeof text, "%08x", seed_);
        message(VirtioComponent::Stream::Info, std::string("Using seed value: 0x") + text);
    }
}

bool EntropyDevice::activate()
{
    // Only a configured queue goes live; in any other state it is left as it is.
    if (requestq_.state() == VirtQueue::Configured)
        requestq_.setState(VirtQueue::Live);
    return true;
}

uint64_t EntropyDevice::generate()
{
    uint64_t result = 0;
    switch (generator_) {
    case XorShiftStar: {
        // The new state is published by compare and exchange. When that fails, old is reloaded and
        // the shifts start again from it, so two callers cannot both advance the same state. The
        // multiplication shapes only the result and is not stored.
        uint64_t old = xorshiftState_.load();
        uint64_t x;
        do {
            x = old;
            x ^= x >> 12;
            x ^= x << 25;
            x ^= x >> 27;
        } while (!xorshiftState_.compare_exchange_weak(old, x));
        result = x * 0x2545F4914F6CDD1Dull;
        break;
    }
    case Rand48: {
        // Four steps make one 64-bit value, two for each half: the top 31 bits of one state fill
        // bits 0 to 30, and bit 31 comes from the next state.
        uint64_t x1 = lcgStep(rand48State_), x2 = lcgStep(x1), x3 = lcgStep(x2), x4 = lcgStep(x3);
        rand48State_ = x4;
        uint64_t high = (x1 >> 17) | (x2 & 0x80000000ull);
        uint64_t low = (x3 >> 17) | (x4 & 0x80000000ull);
        result = (high << 32) | low;
        break;
    }
    case Mersenne: {
        // Two statements fix the order of the draws: the first is always the high half.
        uint64_t first = mersenne_();
        result = (first << 32) | mersenne_();
        break;
    }
    default:
        break;
    }
    if (diagnostics_ > 3 && transport()) {
        std::ostringstream text;
        text << "Generated Number: ";
        mn::printHex64(text, result);
        message(VirtioComponent::Stream::Info, text.str());
    }
    return result;
}

void EntropyDevice::processQueue(uint32_t index)
{
    if (index != requestq_.index())
        return;
    // Every posted buffer is served: with event indices the driver is not told to notify again
    // until the ring has been emptied.
    bool served = false;
    for (;;) {
        DescriptorChain chain;
        if (!requestq_.pop(chain))
            break;
        handleRequest(requestq_, chain);
        served = true;
    }
    if (!served)
        message(VirtioComponent::Stream::Info, "Could not extract buffer");
    requestq_.signalUsed();
}

bool EntropyDevice::handleRequest(VirtQueue& queue, DescriptorChain& chain)
{
    // Each path below pushes the chain exactly once, so the driver gets its descriptors back even
    // when the request fails.
    chain.written = 0;
    if (chain.writable.buffers.empty()) {
        queue.message(int(VirtioComponent::Stream::Warning), "Found no writeable buffer");
        queue.pushUsed(chain);
        return false;
    }
    // Every writable buffer of the chain is filled exactly; the used length is the bytes written.
    uint32_t length = chain.writable.total;
    // Above this limit the 32-bit offset could wrap: with a length of 0xFFFFFFF9, the step from
    // 0xFFFFFFF8 would lead back to 0 and the loop would not end.
    if (length > 0xFFFFFFF7u) {
        std::ostringstream text;
        text << "Request buffer length value is too high. Acceptable range: 0 - ";
        mn::printHex64(text, 0xFFFFFFF7u);
        message(VirtioComponent::Stream::Warning, text.str());
        queue.pushUsed(chain);
        return false;
    }
    for (uint32_t offset = 0; offset < length; offset += 8) {
        uint64_t value = generate();
        uint8_t bytes[8];
        for (int i = 0; i < 8; ++i)
            bytes[i] = static_cast<uint8_t>(value >> (8 * i));
        // The last value may be used in part: 20 bytes take 8, 8 and 4, and the other 4 bytes of
        // the third value are dropped.
        uint32_t take = length - offset < 8 ? length - offset : 8;
        if (!writeToBuffers(chain.writable, bytes, offset, take)) {
            message(VirtioComponent::Stream::Warning, "Unable to write to memory");
            queue.pushUsed(chain);
            return false;
        }
        // Counted only after the write succeeded, so a chain that fails midway reports just the
        // bytes stored before.
        chain.written += take;
    }
    queue.pushUsed(chain);
    return true;
}

} // namespace virtio_v1
