#include "bus/slave/bus_slave.h"

#include <vector>

namespace pv {

BusSlave* BusSlave::create(const std::string& instanceName, mn::SimulationContext* context, uint64_t size,
                           int32_t log2MaxAccessWidth)
{
    return new BusSlave(instanceName, context, size, log2MaxAccessWidth);
}

BusSlave::BusSlave(const std::string& instanceName, mn::SimulationContext* context, uint64_t slaveSize,
                   int32_t log2MaxAccessWidth)
    : mn::Component(instanceName, context),
      pvbus_s(0),
      size(slaveSize),
      maxAccessWidth(log2MaxAccessWidth),
      readEnd_(this),
      writeEnd_(this),
      legacy_(&pvbus_s, getFullName(), this)
{
    publishPort("pvbus_s", &pvbus_s);
    publishPort("device", &device);
    publishPort("control", &control);
    publishPort("reset", &resetPort);
    pvbus_s.doReadAccess.bindBehaviour<&BusSlave::doReadAccess>(this);
    pvbus_s.doWriteAccess.bindBehaviour<&BusSlave::doWriteAccess>(this);
    control.configure.bindBehaviour<&BusSlave::configure>(this);
}

BusSlave::~BusSlave() = default;

void BusSlave::configure(slave_config_t* newConfig)
{
    if (newConfig != nullptr)
        config = *newConfig;
}

uint64_t BusSlave::fold(uint64_t address) const { return size != 0 ? address % size : address; }

Tx_Result BusSlave::doReadAccess(DownstreamRequest<AccessRead>* request)
{
    if (checkBusFanOut(&node)) {
        node.size = size;
        node.setName(getFullName(), true);
        return Tx_Result::OK;
    }
    const uint64_t b = request->address;
    const uint64_t page = b & ~0xFFFull;
    const uint64_t target = fold(b) & ~0xFFFull;
    request->address = target + (b - page);
    request->channel->narrowWindow(page, page | 0xFFF, target);
    readEnd_.attachChannel(request->channel);
    return readEnd_.terminate(request);
}

Tx_Result BusSlave::doWriteAccess(DownstreamRequest<AccessWrite>* request)
{
    const uint64_t b = request->address;
    const uint64_t page = b & ~0xFFFull;
    const uint64_t target = fold(b) & ~0xFFFull;
    request->address = target + (b - page);
    request->channel->narrowWindow(page, page | 0xFFF, target);
    writeEnd_.attachChannel(request->channel);
    return writeEnd_.terminate(request);
}

template <class A>
Tx_Result BusSlave::DeviceEndPoint<A>::handleRequest(DownstreamRequest<A>* request)
{
    return owner_->deviceAccess(A::isRead, request->address, request->access, request->channel->attributes);
}

Tx_Result BusSlave::deviceAccess(bool isRead, uint64_t address, bus_access_t* access,
                                 const MemoryAttributes& attributes)
{
    if (!config.accepts(access->effective_ace_operation(attributes)))
        return Tx_Result::OK;
    // Beats wider than the device takes are split; a beat's response is the highest of its parts.
    if (maxAccessWidth < access->beatLog2 && access->responses != nullptr) {
        const uint32_t d = 1u << (access->beatLog2 - maxAccessWidth);
        const uint32_t count = access->beatCount;
        const int32_t log2 = access->beatLog2;
        uint8_t* const responses = access->responses;
        std::vector<uint8_t> parts(static_cast<size_t>(count) * d, 0);
        access->beatLog2 = maxAccessWidth;
        access->beatCount = count * d;
        access->beatsDone = 0;
        access->responses = parts.data();
        const Tx_Result result = deviceAccess(isRead, address, access, attributes);
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t highest = Tx_Result::OK;
            for (uint32_t j = 0; j < d; ++j)
                highest = parts[i * d + j] > highest ? parts[i * d + j] : highest;
            responses[i] = highest;
        }
        access->beatCount = count;
        access->beatLog2 = log2;
        access->responses = responses;
        access->beatsDone = 0;
        return result;
    }
    if (attributes.payloadKind() != PayloadNone && !config.accept_payload_accesses)
        return Tx_Result::WONTPREFETCH;
    if (access->beatCount == 0 && !config.serve_grant_only_requests)
        return Tx_Result::WONTPREFETCH;
    return deviceBeats(isRead, address, access, attributes);
}

Tx_Result BusSlave::deviceBeats(bool isRead, uint64_t address, bus_access_t* access, const MemoryAttributes& attributes)
{
    const bool debug = attributes.isDebug();
    Tx_Result last = Tx_Result::OK;
    auto callDevice = [&](uint64_t beatAddress) -> Tx_Result {
        if (isRead) {
            ReadTransaction tx(beatAddress, access, &attributes);
            return debug ? device.debugRead(tx) : device.read(tx);
        }
        WriteTransaction tx(beatAddress, access, &attributes);
        return debug ? device.debugWrite(tx) : device.write(tx);
    };
    if (access->beatCount == 0)
        return callDevice(address);
    const uint64_t beatBytes = access->beatBytes();
    uint64_t beatAddress = address;
    while (access->beatsDone < access->beatCount) {
        const uint32_t before = access->beatsDone;
        const Tx_Result r = callDevice(beatAddress);
        if (r != Tx_Result::OK)
            last = r;
        // A device that did not complete the beat itself has it completed with its result.
        if (access->beatsDone == before)
            access->completeBeat(r);
        beatAddress += beatBytes;
    }
    return last;
}

} // namespace pv
