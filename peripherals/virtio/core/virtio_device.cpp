/*
 * Holds what the device kinds share: feature negotiation, the status register, the queue table,
 * interrupts, configuration space and access to guest memory. The driver's feature words are cut
 * down to the offered ones, featuresAccepted settles negotiation_, and the driver-OK status then
 * calls activate and makes the configured queues Live. notifyQueue hands only Live queues to
 * processQueue, and a status of zero takes everything back to the start. Guest accesses pass
 * through transfer, which tries a grant, then single beats, then transactions cut at page ends;
 * grantedSpans instead collects host pointers for callers that move the data themselves.
 */
#include "peripherals/virtio/core/virtio_device.h"

#include "bus/master/random_context_transaction_generator.h"
#include "bus/master/transaction_generator.h"

#include <sys/uio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace virtio_v1 {

namespace {

constexpr uint64_t kPage = 4096;

void addName(NameMap& names, unsigned bit, const char* shortName, const char* description)
{
    // emplace keeps a name the bit already has, so the list builders clear the map first.
    names.emplace(bit, std::make_pair(std::string(shortName), std::string(description)));
}

} // namespace

// An id that the table does not list reads as "Reserved"; id 2 with the prefix "Virtio" gives
// "VirtioBlock".
std::string VirtioDevice::Class::typeName(const std::string& prefix) const
{
    static const std::map<uint16_t, const char*> kNames = {
        {1, "Net"},       {2, "Block"},  {3, "Console"}, {4, "Entropy"}, {5, "Balloon"}, {6, "IoMemory"},
        {7, "Rpmsg"},     {8, "SCSI"},   {9, "9P"},      {10, "Mac80211"}, {11, "Rproc"}, {12, "Caif"},
        {16, "GPU"},      {18, "Input"}, {19, "Vsock"},  {20, "Crypto"}};
    auto found = kNames.find(deviceId_);
    return prefix + (found == kNames.end() ? "Reserved" : found->second);
}

void VirtioDevice::Class::featureNames(NameMap& names, bool legacy) const
{
    names.clear();
    if (legacy)
        addName(names, 24, "Notify on Empty", "Notify when available ring is empty");
    addName(names, 27, "Any Layout", "Handle any description layout");
    addName(names, 28, "Ring Indirect Desc", "Indirect buffer descriptors");
    addName(names, 29, "Ring Event Index", "Event when index is catched up");
    addName(names, 32, "Version 1", "V1.0 compliant");
    addName(names, 33, "IOMMU", "IOMMU enabled");
    addDeviceFeatureNames(names, legacy);
}

void VirtioDevice::Class::interruptNames(NameMap& names)
{
    names.clear();
    addName(names, 0, "Used Ring Update", "Used ring update has occurred");
    addName(names, 1, "Configuration Change", "Device configuration has changed");
}

void VirtioDevice::Class::statusNames(NameMap& names, bool legacy)
{
    names.clear();
    addName(names, 0, "Acknowledge", "Guest OS has found this device");
    addName(names, 1, "Driver", "Guest OS has a driver for this device");
    addName(names, 2, "Driver OK", "Guest OS driver initialized successfully");
    if (!legacy) {
        addName(names, 3, "Features OK", "Features negotiation was completed");
        addName(names, 6, "Needs Reset", "Device entered invalid state");
    }
    addName(names, 7, "Failed", "Guest OS driver mismatched this device");
}

VirtioDevice::VirtioDevice(VirtioComponent* transport, const Class& deviceClass, const mn::Params& params)
    : class_(&deviceClass), transport_(transport), queues_(2, nullptr)
{
    secureAccesses_ = mn::getParameterBool(params, "secure_accesses", false);
    generator_ = transport_ ? transport_->guestGenerator() : nullptr;
    readAttributes_.flags = 0x1BB;
    writeAttributes_.flags = 0x177;
    if (!secureAccesses_) {
        readAttributes_.flags |= pv::MemoryAttributes::kNonSecure;
        writeAttributes_.flags |= pv::MemoryAttributes::kNonSecure;
    }
    readAttributes_.masterId = writeAttributes_.masterId = 0xFFFFFFFFu;
    // The grants receive the addresses of both attribute members, so these are filled in first.
    grants_ = std::make_unique<GuestGrants>(generator_, &readAttributes_, &writeAttributes_);
}

VirtioDevice::~VirtioDevice() = default;

void VirtioDevice::message(VirtioComponent::Stream stream, const std::string& text)
{
    if (!transport_)
        return;
    std::ostream& out = transport_->messageStream(stream);
    transport_->printInstancePrefix(out);
    out << text << '\n';
}

// With skip set, queues, status and features stay as they are and only the transport hook runs.
void VirtioDevice::reset(bool skip)
{
    if (!skip)
        setStatus(0);
    onTransportReset();
}

// Queues are reset before the device's own hook runs; status and accepted features are left alone.
void VirtioDevice::terminate(uint32_t argument)
{
    resetQueues(argument);
    onDeviceTerminate();
}

// Ring feature bits come from the mask and all others from the device's features. The version 1
// bit is then set by the transport's layout alone, whatever either argument says.
void VirtioDevice::setOfferedFeatures(uint64_t deviceFeatures, uint64_t ringFeatureMask)
{
    uint64_t offered = (deviceFeatures & ~feature::kRingMask) | (ringFeatureMask & feature::kRingMask);
    setFeatureBit(offered, feature::kVersion1, !(transport_ && transport_->isLegacy()));
    offeredFeatures_ = offered;
    byteOrder_ = 0;
}

void VirtioDevice::setDriverFeatures(uint32_t value, uint32_t select)
{
    // The feature set is frozen once features-OK or driver-OK stands; only a status of zero or a
    // failed status opens it again.
    if (status_ & (status::kFeaturesOk | status::kDriverOk)) {
        message(VirtioComponent::Stream::Warning, "Set features more than once, ignored");
        return;
    }
    bool legacy = transport_ && transport_->isLegacy();
    if (select == 0) {
        if (negotiation_ != 0)
            return;
        // A driver cannot gain a bit that was not offered: with 0x3 offered, writing 0x6 leaves
        // 0x2. The high word stays untouched.
        acceptedFeatures_ = (acceptedFeatures_ & ~0xFFFFFFFFull) | (value & (offeredFeatures_ & 0xFFFFFFFFull));
        // A legacy driver has no features-OK step, so its write of the low word settles the
        // negotiation: 1 for accepted, 2 for refused. Later writes of that word are then ignored.
        if (legacy)
            negotiation_ = featuresAccepted() ? 1 : 2;
        return;
    }
    uint32_t high = value & static_cast<uint32_t>(offeredFeatures_ >> 32);
    acceptedFeatures_ = (acceptedFeatures_ & 0xFFFFFFFFull) | (uint64_t(high) << 32);
    // The bits are kept all the same; only a warning is given.
    if (legacy && high != 0) {
        char text[16];
        std::snprintf(text, sizeof text, "%08x", high);
        message(VirtioComponent::Stream::Warning, std::string("Legacy device used high 32 feature bits 0x") + text);
    }
}

void VirtioDevice::setStatus(uint8_t value)
{
    // Zero is the driver's reset. The queues go first, so onDeviceReset finds them unset. The list
    // of writable configuration fields is emptied too and has to be filled again, while the
    // offered features stay.
    if (value == 0) {
        resetQueues(0);
        byteOrder_ = 1;
        writableFields_.clear();
        negotiation_ = 0;
        acceptedFeatures_ = 0;
        activated_ = false;
        status_ = 0;
        onDeviceReset();
        return;
    }
    // The mask drops driver-OK and features-OK, so 0x8F is stored as 0x83. Nothing is activated on
    // this path.
    if (value & status::kFailed) {
        status_ = value & 0xF3;
        return;
    }
    // Features-OK and driver-OK, once set, survive a write that leaves them out: with status 0x0B,
    // writing 0x04 gives 0x0C.
    uint8_t next = value | (status_ & (status::kFeaturesOk | status::kDriverOk));
    if ((next & status::kFeaturesOk) && !(status_ & status::kFeaturesOk)) {
        if (!(transport_ && transport_->isLegacy())) {
            if (!accepted(feature::kVersion1)) {
                message(VirtioComponent::Stream::Error, "F_VERSION_1 feature should be specified for modern transport");
                negotiation_ = 2;
                return;
            }
            negotiation_ = featuresAccepted() ? 1 : 2;
        }
        // A refused negotiation returns before status_ changes, so a driver that reads the status
        // back finds features-OK missing. For a legacy device the verdict comes from its earlier
        // feature write.
        if (negotiation_ != 1)
            return;
    }
    if ((next & status::kDriverOk) && !(status_ & status::kDriverOk) && !activated_ && negotiation_ == 1) {
        // Queues become Live only after activate has succeeded. When it fails, driver-OK is still
        // stored but the queues stay Configured, their notifications are ignored, and
        // activateIfReady can try again.
        if (!anyQueueBroken() && activate()) {
            makeConfiguredQueuesLive();
            activated_ = true;
        }
    }
    status_ = next;
}

// Tries activation outside a status write. It rests on the negotiation and the queues, not on the
// driver-OK bit, and answers true at once for a device already active.
bool VirtioDevice::activateIfReady()
{
    if (activated_)
        return true;
    if (negotiation_ != 1 || anyQueueBroken() || !activate())
        return false;
    makeConfiguredQueuesLive();
    activated_ = true;
    return true;
}

bool VirtioDevice::anyQueueBroken() const
{
    return std::any_of(queues_.begin(), queues_.end(), [](const VirtQueue* q) { return q && q->isBroken(); });
}

void VirtioDevice::makeConfiguredQueuesLive()
{
    // Only Configured queues change, so a Broken queue is not revived and one the driver never set
    // up stays Unset.
    for (VirtQueue* q : queues_)
        if (q && q->state() == VirtQueue::Configured)
            q->setState(VirtQueue::Live);
}

void VirtioDevice::acknowledgeInterrupt(uint32_t bits)
{
    if (bits >= 4)
        message(VirtioComponent::Stream::Warning, "Ignore ACK bits other than QUEUE and CONFIG");
    // The line falls only when no cause is left: with both bits pending, acknowledging 1 leaves 2
    // and the line stays up. Higher bits in the same write do not stop the lower two from
    // counting.
    if (bits & 3) {
        interruptStatus_ &= ~bits;
        if (interruptStatus_ == 0 && transport_)
            transport_->lowerInterrupt();
    }
}

void VirtioDevice::notifyConfigChange()
{
    // The generation moves on with every call, even when no new interrupt is raised, so a driver
    // reading the space in several parts can tell that it changed in between.
    ++configGeneration_;
    if ((interruptStatus_ & 3) != 3) {
        interruptStatus_ |= kInterruptQueue | kInterruptConfig;
        if (transport_)
            transport_->raiseInterrupt(kConfigChange);
    }
}

void VirtioDevice::setNeedsReset()
{
    // Without version 1 the driver knows no needs-reset status, so nothing is reported. Otherwise
    // the bit is set before the interrupt, so that the driver finds it when it looks.
    if (!accepted(feature::kVersion1))
        return;
    status_ |= status::kNeedsReset;
    notifyConfigChange();
}

void VirtioDevice::raiseQueueInterrupt(uint32_t index)
{
    interruptStatus_ |= kInterruptQueue;
    if (transport_)
        transport_->raiseInterrupt(index);
}

// The pointer is kept, not the contents, so the memory must outlive its use here and writes by the
// driver land in it directly.
void VirtioDevice::setConfigSpace(uint8_t* space, uint32_t size)
{
    configSpace_ = space;
    configSize_ = size;
}

void VirtioDevice::readConfig(uint32_t offset, uint8_t* destination, uint32_t length) const
{
    if (configSpace_)
        std::memcpy(destination, configSpace_ + offset, length);
}

void VirtioDevice::writeConfig(uint32_t offset, const uint8_t* source, uint32_t length)
{
    // The fields are sorted by offset, so the first one ending beyond the offset is the only
    // candidate. The write must lie wholly inside it, or match it exactly when exactOnly is set.
    auto field = std::find_if(writableFields_.begin(), writableFields_.end(),
                              [offset](const WritableField& f) { return f.offset + f.size > offset; });
    bool allowed = field != writableFields_.end() && offset >= field->offset &&
                   offset + length <= field->offset + field->size &&
                   (!field->exactOnly || (offset == field->offset && length == field->size));
    // The handler may refuse the write, and it runs while the space still holds the old bytes.
    // Position and length arrive packed: two bytes at offset 2 of a field give 0x22.
    if (allowed && field->handler)
        allowed = field->handler(field->object, source, ((offset - field->offset) << 4) | length, field->offset);
    if (!allowed || !configSpace_) {
        message(VirtioComponent::Stream::Warning, "Denied the write to config space @" + std::to_string(offset));
        return;
    }
    std::memcpy(configSpace_ + offset, source, length);
}

void VirtioDevice::addWritableConfigField(uint32_t offset, uint32_t size, bool exactOnly, void* object,
                                          FieldHandler handler)
{
    // Inserting before the first field with a greater offset keeps the order that the search in
    // writeConfig relies on.
    auto at = std::find_if(writableFields_.begin(), writableFields_.end(),
                           [offset](const WritableField& f) { return f.offset > offset; });
    writableFields_.insert(at, WritableField{offset, size, exactOnly, object, handler});
}

void VirtioDevice::registerQueue(VirtQueue* queue, uint32_t index)
{
    // Any index from kUnregistered up asks for the first free slot. With both starting slots
    // taken, the search ends at 2 and the table grows to three.
    if (index >= VirtQueue::kUnregistered) {
        auto empty = std::find(queues_.begin(), queues_.end(), nullptr);
        index = static_cast<uint32_t>(empty - queues_.begin());
    }
    if (index >= queues_.size())
        queues_.resize(index + 1, nullptr);
    queues_[index] = queue;
    queue->setIndex(index);
}

void VirtioDevice::unregisterQueue(VirtQueue* queue)
{
    uint32_t index = queue->index();
    // The slot is cleared only while it still holds this queue, so another queue registered there
    // since is kept.
    if (index < queues_.size() && queues_[index] == queue)
        queues_[index] = nullptr;
    queue->setIndex(VirtQueue::kUnregistered);
}

void VirtioDevice::resetQueues(uint32_t argument)
{
    // Runs while the queues still have their addresses and counters, the last moment at which the
    // device can use them.
    prepareQueueReset(argument);
    for (VirtQueue* q : queues_)
        if (q && q->isSet())
            q->reset();
    // Pending causes are dropped together with the line, since the driver will not acknowledge
    // interrupts from before the reset.
    if (interruptStatus_ != 0) {
        if (transport_)
            transport_->lowerInterrupt();
        interruptStatus_ = 0;
    }
}

// Answers true when there was nothing to reset, and false after a reset was done.
bool VirtioDevice::resetQueue(uint32_t index)
{
    VirtQueue* q = queue(index);
    if (!q || !q->isSet())
        return true;
    q->reset();
    return false;
}

void VirtioDevice::notifyQueue(uint32_t index)
{
    VirtQueue* q = queue(index);
    if (q && q->state() == VirtQueue::Live)
        processQueue(index);
}

void VirtioDevice::setupQueue(uint32_t index, uint64_t desc, uint64_t avail, uint64_t used, uint16_t size)
{
    if (VirtQueue* q = queue(index))
        q->setup(desc, avail, used, size);
}

void VirtioDevice::setupLegacyQueue(uint32_t index, uint64_t base, uint32_t alignment, uint16_t size)
{
    if (VirtQueue* q = queue(index))
        q->setupLegacy(base, alignment, size);
}

bool VirtioDevice::transfer(bool write, uint64_t address, uint8_t* data, uint64_t length)
{
    // Only short accesses within one page try the grant; when it does not serve them, the paths
    // below do.
    if (length <= 16 && (address & 0xFFF) + length <= 0x1000 && grants_->copy(write, address, data, length))
        return true;
    // Naturally aligned ring fields, a status byte, a descriptor or request header (two aligned
    // words) and a used element (two aligned halves) are beats the generator serves on its cached
    // path.
    if (generator_ && length <= 16) {
        // 4 stands for "no fitting beat". A 16-byte read at an address aligned to 8 becomes two
        // beats of 8 bytes, and 8 bytes aligned only to 4 become two of 4. Two bytes at an odd
        // address fit none and fall through to the loop.
        uint32_t log2 = 4;
        if ((length == 1 || length == 2 || length == 4 || length == 8) && (address & (length - 1)) == 0)
            log2 = length == 1 ? 0 : length == 2 ? 1 : length == 4 ? 2 : 3;
        else if (length == 16 && !write && (address & 7) == 0)
            log2 = 3;
        else if (length == 8 && (address & 3) == 0)
            log2 = 2;
        if (log2 < 4) {
            const uint64_t beat = uint64_t(1) << log2;
            for (uint64_t done = 0; done < length; done += beat) {
                const pv::Tx_Result result =
                    write ? generator_->writeBeat(&writeAttributes_, address + done, data + done, log2)
                          : generator_->readBeat(&readAttributes_, address + done, data + done, log2);
                // A failed beat ends the access without trying the slower path; beats before it
                // have already taken effect.
                if (!result.isOK())
                    return false;
            }
            return true;
        }
    }
    while (length > 0) {
        // No transaction crosses a page: 0x30 bytes at 0x1FF0 go as 0x10 and then 0x20. When a
        // later piece fails, the earlier ones have already been moved.
        uint64_t chunk = std::min(length, kPage - (address % kPage));
        if (!generator_)
            return false;
        pv::access_head_t head;
        pv::transaction_context_t context;
        context.log2BeatSize = 0;
        context.beats = static_cast<uint32_t>(chunk);
        context.data = data;
        pv::Tx_Result result = write ? generator_->write(&writeAttributes_, &head, address, &context)
                                     : generator_->read(&readAttributes_, &head, address, &context);
        if (!result.isOK())
            return false;
        address += chunk;
        data += chunk;
        length -= chunk;
    }
    return true;
}

bool VirtioDevice::readGuest(uint64_t address, void* destination, uint64_t length)
{
    return transfer(false, address, static_cast<uint8_t*>(destination), length);
}

bool VirtioDevice::writeGuest(uint64_t address, const void* source, uint64_t length)
{
    // The generator's context takes a mutable pointer; a write never changes the source.
    return transfer(true, address, const_cast<uint8_t*>(static_cast<const uint8_t*>(source)), length);
}

// Checks that a range can be reached. A write probe really stores a zero in each page, so it
// belongs before the contents matter. Address 0 counts as not given, and any other address with
// length 0 passes.
bool VirtioDevice::probe(bool write, uint64_t address, uint64_t length)
{
    if (address == 0)
        return false;
    // One byte of every page the range touches.
    uint64_t remaining = length;
    while (remaining > 0) {
        uint8_t byte = 0;
        if (!transfer(write, address, &byte, 1))
            return false;
        // The step leads to the next page start. For 0x1020 bytes at 0x1FF0, the bytes at 0x1FF0,
        // 0x2000 and 0x3000 are touched.
        uint64_t step = kPage - (address % kPage);
        if (step >= remaining)
            break;
        remaining -= step;
        address += step;
    }
    return true;
}

bool VirtioDevice::probeGuestRead(uint64_t address, uint64_t length)
{
    return probe(false, address, length);
}

bool VirtioDevice::probeGuestWrite(uint64_t address, uint64_t length)
{
    return probe(true, address, length);
}

// The offset counts across the whole list. With buffers of 100 and 200 bytes, offset 80 and length
// 50 take 20 bytes from the first and 30 from the start of the second. A list that ends early
// still answers true, so the caller has to compare with its total.
bool VirtioDevice::readFromBuffers(const BufferList& list, void* destination, uint64_t offset, uint64_t length)
{
    auto* out = static_cast<uint8_t*>(destination);
    uint64_t start = 0;
    for (const auto& buffer : list.buffers) {
        if (length == 0)
            break;
        uint64_t end = start + buffer.second;
        if (offset < end) {
            uint64_t within = offset - start;
            uint64_t take = std::min<uint64_t>(buffer.second - within, length);
            if (!readGuest(buffer.first + within, out, take))
                return false;
            out += take;
            // Moving the offset along with the data makes it equal the start of the next buffer,
            // so copying goes on there from its first byte.
            offset += take;
            length -= take;
        }
        start = end;
    }
    return true;
}

// Walks the list as readFromBuffers does. After a failure, the buffers already passed keep their
// new bytes.
bool VirtioDevice::writeToBuffers(const BufferList& list, const void* source, uint64_t offset, uint64_t length)
{
    auto* in = static_cast<const uint8_t*>(source);
    uint64_t start = 0;
    for (const auto& buffer : list.buffers) {
        if (length == 0)
            break;
        uint64_t end = start + buffer.second;
        if (offset < end) {
            uint64_t within = offset - start;
            uint64_t take = std::min<uint64_t>(buffer.second - within, length);
            if (!writeGuest(buffer.first + within, in, take))
                return false;
            in += take;
            offset += take;
            length -= take;
        }
        start = end;
    }
    return true;
}

bool VirtioDevice::grantedRange(bool forWrite, uint64_t address, uint64_t length, std::vector<iovec>& spans)
{
    while (length > 0) {
        uint64_t take = length;
        uint8_t* host = grants_->pointer(forWrite, address, take);
        if (!host)
            return false;
        grants_->gathered(address, take);
        // A piece that begins in host memory where the last span ends extends that span, so guest
        // buffers that are neighbours there need fewer entries. This also joins onto spans the
        // caller had already collected.
        if (!spans.empty() && static_cast<uint8_t*>(spans.back().iov_base) + spans.back().iov_len == host)
            spans.back().iov_len += take;
        else
            spans.push_back({host, take});
        address += take;
        length -= take;
    }
    return true;
}

// Appends host spans for a part of the list, so that data can move without a copy through
// transfer. After false the vector may hold some spans already, and these must not be used.
bool VirtioDevice::grantedSpans(bool forWrite, const BufferList& list, uint64_t offset, uint64_t length,
                                std::vector<iovec>& spans)
{
    if (!generator_)
        return false;
    grants_->beginGathering();
    uint64_t start = 0;
    for (const auto& buffer : list.buffers) {
        if (length == 0)
            break;
        const uint64_t end = start + buffer.second;
        if (offset < end) {
            const uint64_t within = offset - start;
            const uint64_t take = std::min<uint64_t>(buffer.second - within, length);
            if (!grantedRange(forWrite, buffer.first + within, take, spans)) {
                // Gathering has to be closed on this way out as well.
                grants_->endGathering();
                return false;
            }
            offset += take;
            length -= take;
        }
        start = end;
    }
    // A grant taken back while later ones were asked for leaves a stale pointer behind.
    const bool fresh = grants_->endGathering();
    // Unlike the copying walks, a list too short for the length counts as a failure here.
    return length == 0 && fresh;
}

// The value changes only when the read succeeds.
bool VirtioDevice::read16(uint64_t address, uint16_t& value)
{
    uint16_t raw;
    if (!readGuest(address, &raw, 2))
        return false;
    value = guest16(raw);
    return true;
}

bool VirtioDevice::write16(uint64_t address, uint16_t value)
{
    // The same conversion serves both directions, since swapping two bytes twice restores them.
    uint16_t raw = guest16(value);
    return writeGuest(address, &raw, 2);
}

} // namespace virtio_v1
