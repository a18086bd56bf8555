#include "peripherals/virtio/core/block_device.h"

#include <sys/uio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace virtio_v1 {

namespace {

void put32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

std::string hex(uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
    return text;
}

} // namespace

void VirtioBlockDeviceClass::addDeviceFeatureNames(NameMap& names, bool) const
{
    static const struct
    {
        unsigned bit;
        const char* name;
        const char* description;
    } kNames[] = {
        {0, "BLK_F_BARRIER", "Device supports request barriers"},
        {1, "BLK_F_SIZE_MAX", "Maximum size of any single segment is in 'size_max"},
        {2, "BLK_F_SEG_MAX", "Maximum number of segments in a request is in 'seg_max'"},
        {4, "BLK_F_GEOMETRY", "Disk-style geometry specified in 'geometry'"},
        {5, "BLK_F_RO", "Device is read-only"},
        {6, "BLK_F_BLK_SIZE", "Block size of disk is in 'blk_size'"},
        {7, "BLK_F_SCSI", "Device supports scsi packet commands"},
        {9, "BLK_F_FLUSH", "Cache flush command support. Also called BLK_F_WCE in legacy interface"},
        {10, "BLK_F_TOPOLOGY", "Device exports information on optimal I/O alignment"},
        {11, "BLK_F_CONFIG_WCE", "Device can toggle its cache between writeback and writethrough modes"},
    };
    for (const auto& n : kNames)
        names.emplace(n.bit, std::make_pair(std::string(n.name), std::string(n.description)));
}

VirtioBlockDevice::VirtioBlockDevice(VirtioComponent* transport, const mn::Params& params)
    : VirtioDeviceWithClass(transport, params), requestq_(this, "req_q")
{
    setConfigSpace(configuration_, kConfigSize);
    if (!transport || !transport->isEnabled())
        return;
    registerQueue(&requestq_, 0);
    imagePath_ = mn::getParameterTextOrEmpty(params, "image_path");
    bool readOnly = mn::getParameterBool(params, "read_only", false);
    quiet_ = mn::getParameterBool(params, "quiet", false);
    uint64_t size = 0;
    if (!imagePath_.empty()) {
        // A missing or unreadable file throws here: the device is not created, and the message
        // says why in words.
        try {
            image_ = std::make_unique<virtio_v0::File>(imagePath_);
        } catch (const virtio_v0::FileException& e) {
            throw std::runtime_error("VirtioBlockDevice: cannot open the disk image '" + imagePath_ +
                                     "': " + std::strerror(e.code));
        }
        if (image_->isDirectory) {
            // A directory would open read-only as a listing, whose size is no disk's: the device
            // serves no image and shows capacity 0.
            message(VirtioComponent::Stream::Error,
                    "VirtioBlockDevice: Failed to open " + imagePath_ + ": it is a directory, not a disk image");
        } else {
            if (!readOnly) {
                try {
                    image_->open(true, true, false);
                } catch (const virtio_v0::FileException&) {
                    message(VirtioComponent::Stream::Warning,
                            "Failed to open " + imagePath_ + " in RW mode, will try RO");
                }
                if (image_->isOpen) {
                    size = image_->currentSize();
                    writable_ = true;
                }
            }
            if (!image_->isOpen) {
                if (!readOnly)
                    image_ = std::make_unique<virtio_v0::File>(imagePath_);
                try {
                    image_->open(true, false, false);
                } catch (const virtio_v0::FileException&) {
                }
                if (image_->isOpen)
                    size = image_->currentSize();
                else
                    message(VirtioComponent::Stream::Error, "VirtioBlockDevice: Failed to open " + imagePath_);
            }
        }
    }
    put32(configuration_ + 12, 1022);
    uint64_t sectors = size / 512;
    for (int i = 0; i < 8; ++i)
        configuration_[i] = static_cast<uint8_t>(sectors >> (8 * i));
}

VirtioBlockDevice::~VirtioBlockDevice()
{
    if (image_ && image_->isOpen) {
        try {
            image_->close();
        } catch (const virtio_v0::FileException&) {
        }
    }
}

uint64_t VirtioBlockDevice::capacity() const
{
    uint64_t sectors = 0;
    for (int i = 0; i < 8; ++i)
        sectors |= uint64_t(configuration_[i]) << (8 * i);
    return sectors;
}

void VirtioBlockDevice::offerFeatures()
{
    uint64_t features = (1u << kSegMax) | (1u << kFlush);
    if (!writable_)
        features |= 1u << kRo;
    setOfferedFeatures(features, ~0ull);
}

bool VirtioBlockDevice::featuresAccepted()
{
    if (accepted(kBlkSize))
        put32(configuration_ + 20, 512);
    return true;
}

void VirtioBlockDevice::setupQueue(uint32_t index, uint64_t desc, uint64_t avail, uint64_t used, uint16_t size)
{
    VirtioDevice::setupQueue(index, desc, avail, used, size);
    activateIfReady();
}

void VirtioBlockDevice::setupLegacyQueue(uint32_t index, uint64_t base, uint32_t alignment, uint16_t size)
{
    VirtioDevice::setupLegacyQueue(index, base, alignment, size);
    activateIfReady();
}

void VirtioBlockDevice::note(VirtioComponent::Stream stream, const std::string& text)
{
    if (!quiet_)
        message(stream, text);
}

void VirtioBlockDevice::processQueue(uint32_t index)
{
    if (index != requestq_.index())
        return;
    // The kept chain saves its lists' allocations per request; a notify that arrives while a
    // request is served (a guest buffer on this device's own registers) gets lists of its own.
    DescriptorChain nested;
    DescriptorChain& chain = serving_ ? nested : chain_;
    const bool outer = !serving_;
    serving_ = true;
    // Completions are published and signalled once for all the requests one notify found.
    for (;;) {
        if (!requestq_.pop(chain))
            break;
        handleRequest(requestq_, chain);
    }
    requestq_.signalUsed();
    if (outer)
        serving_ = false;
}

// A status byte goes at the very end of the writable buffers when there is one; the used length
// counts the data bytes of a read and the status byte.
void VirtioBlockDevice::complete(VirtQueue& queue, DescriptorChain& chain, uint8_t status, uint32_t dataBytes)
{
    chain.written = 0;
    if (chain.writable.total >= 1 && writeToBuffers(chain.writable, &status, chain.writable.total - 1, 1))
        chain.written = dataBytes + 1;
    queue.pushUsed(chain);
}

bool VirtioBlockDevice::handleRequest(VirtQueue& queue, DescriptorChain& chain)
{
    const uint32_t r = chain.readable.total, w = chain.writable.total;
    if (imagePath_.empty() || !image_ || !image_->isOpen) {
        message(VirtioComponent::Stream::Error, "ERROR: BlockDevice: Failed to open image path \"" + imagePath_ + "\"");
        complete(queue, chain, IoErr);
        return false;
    }
    if (r == 0) {
        if (!quiet_)
            queue.message(int(VirtioComponent::Stream::Warning),
                          "Found no readable buffer at least containing the driver request header!");
        complete(queue, chain, IoErr);
        return true;
    }
    if (w == 0) {
        if (!quiet_)
            queue.message(int(VirtioComponent::Stream::Warning),
                          "Found no writable buffer to contain the Status returned by device!");
        complete(queue, chain, IoErr);
        return true;
    }
    if (r < 16) {
        if (!quiet_)
            queue.message(int(VirtioComponent::Stream::Warning), "Driver request dropped for malformatting");
        complete(queue, chain, IoErr);
        return true;
    }
    uint8_t header[16];
    if (!readFromBuffers(chain.readable, header, 0, 16)) {
        queue.fail("Failed to read buffer");
        complete(queue, chain, IoErr);
        return true;
    }
    uint32_t type = 0;
    uint64_t sector = 0;
    for (int i = 0; i < 4; ++i)
        type |= uint32_t(header[i]) << (8 * i);
    for (int i = 0; i < 8; ++i)
        sector |= uint64_t(header[8 + i]) << (8 * i);

    uint32_t kind = type & 0x7FFFFFFFu;
    if (kind > 5) {
        note(VirtioComponent::Stream::Warning, "Received unknown virtio block command type: 0x" + hex(type));
        complete(queue, chain, Unsupp);
        return true;
    }
    if (kind == 2 || kind == 3) {
        note(VirtioComponent::Stream::Info, "Received SCSI command (not supported)");
        complete(queue, chain, Unsupp);
        return true;
    }
    if (kind == 4 || kind == 5) {
        try {
            image_->flush();
        } catch (const virtio_v0::FileException& e) {
            message(VirtioComponent::Stream::Error, std::string("Could not flush the image: ") + e.what());
            complete(queue, chain, IoErr);
            return true;
        }
        complete(queue, chain, Ok);
        return true;
    }
    bool write = type == 1;
    uint64_t length = write ? r - 16 : w - 1;
    if (type != 0 && type != 1) {
        if (length != 0)
            note(VirtioComponent::Stream::Warning,
                 "Request type not supported by model. Could not access device and satisfy request!");
        complete(queue, chain, Unsupp);
        return true;
    }
    // Data moves in whole sectors: a buffer of any other length is an I/O error.
    if (length % 512 != 0) {
        note(VirtioComponent::Stream::Warning,
             "Data of " + std::to_string(length) + " bytes is not a whole number of 512-byte sectors");
        complete(queue, chain, IoErr);
        return true;
    }
    if (write && !writable_) {
        note(VirtioComponent::Stream::Warning, "Cannot write a read-only block device!");
        complete(queue, chain, IoErr);
        return true;
    }
    uint64_t bytes = capacity() * 512;
    if (length > bytes) {
        note(VirtioComponent::Stream::Warning, "Too large frame with size " + std::to_string(length));
        complete(queue, chain, IoErr);
        return true;
    }
    // The image never grows and is never read past its end: the whole range must lie inside.
    if (sector > (bytes - length) / 512) {
        note(VirtioComponent::Stream::Warning, "Request beyond the end of the image at sector 0x" + hex(sector));
        complete(queue, chain, IoErr);
        return true;
    }
    uint64_t offset = sector * 512;
    // Every request passes here: the text is made only when it is printed.
    if (!quiet_)
        note(VirtioComponent::Stream::Info, ": type=" + std::string(write ? "1" : "0") + ", sector=0x" + hex(sector) +
                                                " (offset=0x" + hex(offset) + "), size=0x" + hex(length) +
                                                ", file=" + imagePath_);
    if (!transfer(queue, chain, write, offset, length)) {
        complete(queue, chain, IoErr);
        return true;
    }
    complete(queue, chain, Ok, write ? 0 : static_cast<uint32_t>(length));
    return true;
}

bool VirtioBlockDevice::imageShorter(uint64_t end)
{
    uint64_t size = 0;
    try {
        size = image_->currentSize();
    } catch (const virtio_v0::FileException&) {
    }
    if (size >= end)
        return false;
    if (!shrinkTold_)
        message(VirtioComponent::Stream::Alert,
                "image file '" + imagePath_ + "' is now " + std::to_string(size) + " bytes, shorter than the " +
                    std::to_string(capacity() * 512) + " of the disk: requests past its end fail");
    shrinkTold_ = true;
    return true;
}

// The host refused a read or a write of the image (its file system full, an I/O error): the
// request fails; the first failure of each kind and host error says so, naming the file, so a
// guest that goes on writing to a full disk does not fill the log.
void VirtioBlockDevice::hostRefused(bool write, int code, const std::string& reason)
{
    const int key = (write ? 1 : -1) * (code + 1);
    if (std::find(refusalsTold_.begin(), refusalsTold_.end(), key) != refusalsTold_.end())
        return;
    refusalsTold_.push_back(key);
    message(VirtioComponent::Stream::Error, std::string("Could not ") + (write ? "write" : "read") +
                                                " the image file '" + imagePath_ + "': " + reason + "; " +
                                                (write ? "writes" : "reads") +
                                                " the host refuses fail with an I/O error");
}

// Moves the data through one chunk buffer of at most kChunk bytes, whatever length the guest asked.
bool VirtioBlockDevice::transfer(VirtQueue& queue, DescriptorChain& chain, bool write, uint64_t offset,
                                 uint64_t length)
{
    // A write never grows an image that another program shrank (the bytes between would read as
    // zeros); a read finds out from its own count.
    if (write && length != 0 && imageShorter(offset + length))
        return false;
    for (uint64_t done = 0; done < length;) {
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length - done, kChunk));
        // Straight between the image and guest memory where the bus grants it for the whole chunk.
        spans_.clear();
        if (write ? grantedSpans(false, chain.readable, 16 + done, n, spans_)
                  : grantedSpans(true, chain.writable, done, n, spans_)) {
            if (!directTransfer(write, offset + done, n))
                return false;
            done += n;
            continue;
        }
        if (chunk_.size() < n)
            chunk_.resize(n);
        if (write) {
            if (!readFromBuffers(chain.readable, chunk_.data(), 16 + done, n)) {
                queue.fail("Failed to read buffer in Request queue");
                return false;
            }
            try {
                const uint32_t put = image_->write(offset + done, chunk_.data(), n);
                if (put != n) {
                    hostRefused(true, 0, "the host stored " + std::to_string(put) + " of " + std::to_string(n) +
                                             " bytes");
                    return false;
                }
            } catch (const virtio_v0::FileException& e) {
                hostRefused(true, e.code, std::strerror(e.code));
                return false;
            }
        } else {
            uint32_t got;
            try {
                got = image_->read(offset + done, chunk_.data(), n);
            } catch (const virtio_v0::FileException& e) {
                hostRefused(false, e.code, std::strerror(e.code));
                return false;
            }
            if (got < n && imageShorter(offset + done + n))
                return false;
            std::memset(chunk_.data() + got, 0, n - got);
            if (!writeToBuffers(chain.writable, chunk_.data(), done, n)) {
                // The guest's buffer is not memory: the request fails, the run goes on.
                note(VirtioComponent::Stream::Warning, "Could not access device and satisfy request!");
                return false;
            }
        }
        done += n;
    }
    return true;
}

// Moves n bytes between the image at offset and the spans just granted; a read that comes back
// short from an image that is still whole fills the rest with zeros, as the chunk buffer does.
bool VirtioBlockDevice::directTransfer(bool write, uint64_t offset, uint32_t n)
{
    try {
        if (write) {
            const uint64_t put = image_->write(offset, spans_.data(), spans_.size());
            if (put != n) {
                hostRefused(true, 0, "the host stored " + std::to_string(put) + " of " + std::to_string(n) + " bytes");
                return false;
            }
            return true;
        }
        uint64_t got = image_->read(offset, spans_.data(), spans_.size());
        if (got < n && imageShorter(offset + n))
            return false;
        for (const iovec& span : spans_) {
            const uint64_t filled = std::min<uint64_t>(got, span.iov_len);
            std::memset(static_cast<uint8_t*>(span.iov_base) + filled, 0, span.iov_len - filled);
            got -= filled;
        }
        return true;
    } catch (const virtio_v0::FileException& e) {
        hostRefused(write, e.code, std::strerror(e.code));
        return false;
    }
}

} // namespace virtio_v1
