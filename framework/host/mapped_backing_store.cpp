#include "framework/host/mapped_backing_store.h"

#include <algorithm>
#include <cstdio>

#include "framework/host/mapped_file.h"

namespace {

std::string hexOffset(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

}  // namespace

MappedBackingStore::MappedBackingStore(const std::string& path, const std::string& name)
    : name_(name), path_(path), granularity_(mn::host::mappingGranularity()), views_(8), random_(0) {
    views_.max_load_factor(1.0f);
    if (open() != 0) {
        path_.clear();
        return;
    }
    openedSize_ = fileSize_;
    uint64_t window = std::min(fileSize_, kMaxWindowSize);
    window = std::max(window, granularity_);
    windowSize_ = window - window % granularity_;
    offsetMask_ = 0 - windowSize_;
    mapWindow(0);
}

MappedBackingStore::~MappedBackingStore() {
    if (fd_ >= 0) {
        while (!views_.empty()) {
            // A view that will not unmap is forgotten rather than retried for ever.
            auto it = views_.begin();
            if (!unmapView(it)) views_.erase(it);
        }
    }
    close();
}

int MappedBackingStore::open() {
    status_ = 0;
    if (fd_ >= 0) return 0;  // already connected
    int err = mn::host::fileSize(path_.c_str(), fileSize_);
    if (err != 0) {
        errorText_ = "no image file connected";
        status_ = 1;
        fileSize_ = 0;
        path_.clear();
        return 1;
    }
    readOnly_ = false;
    err = mn::host::openFile(path_.c_str(), true, fd_);
    if (err != 0) {
        err = mn::host::openFile(path_.c_str(), false, fd_);
        readOnly_ = true;
    }
    if (err != 0) {
        errorText_ = "Couldn't open '" + path_ + "' (" + std::to_string(err) + ")";
        fileSize_ = 0;
        path_.clear();
        status_ = -1;
        fd_ = -1;
        return -1;
    }
    err = mn::host::duplicateDescriptor(fd_, m_map_desc);
    if (err != 0) {
        mn::host::closeDescriptor(fd_);
        fd_ = -1;
        m_map_desc = -1;
        errorText_ = "fcntl(F_DUPFD) failed (" + std::to_string(err) + ")";
        status_ = -1;
        return -1;
    }
    return status_;
}

int MappedBackingStore::close() {
    if (fd_ >= 0) {
        if (mn::host::closeDescriptor(fd_) != 0) {
            errorText_ = "Could not close file '" + path_ + "'";
            status_ = -1;
        }
        fd_ = -1;
        path_.clear();
        fileSize_ = 0;
        readOnly_ = false;
    }
    if (m_map_desc >= 0) {
        int err = mn::host::closeDescriptor(m_map_desc);
        if (err != 0) {
            errorText_ = "Could not close m_map_desc (" + std::to_string(err) + ")";
            status_ = -1;
        }
        m_map_desc = -1;
    }
    return status_;
}

bool MappedBackingStore::unmapView(ViewMap::iterator it) {
    mn::host::unwatchFileView(it->second.address);
    int err = mn::host::unmapFileView(it->second.address, it->second.length);
    if (err != 0) {
        errorText_ = "munmap (off=" + hexOffset(it->first) + ") failed (" + std::to_string(err) + ").";
        status_ = -1;
        return false;
    }
    if (viewAddress_ == it->second.address) clearCurrent();
    views_.erase(it);
    return true;
}

bool MappedBackingStore::mapWindow(uint64_t offset) {
    status_ = 0;
    const uint64_t key = offset & offsetMask_;
    auto hit = views_.find(key);
    if (hit != views_.end()) {
        viewAddress_ = hit->second.address;
        viewOffset_ = key;
        viewLength_ = hit->second.length;
        return true;
    }
    if (m_map_desc < 0 || key >= fileSize_) {
        // Past the end of the image there is nothing to map.
        errorText_ = "map (off=" + hexOffset(offset) + ") failed (offset beyond the end of the file).";
        status_ = -1;
        clearCurrent();
        return false;
    }
    while (views_.size() >= kMaxViews) {
        auto victim = views_.begin();
        std::advance(victim, random_() & 15);
        if (!unmapView(victim)) {
            clearCurrent();
            return false;
        }
    }
    // key < fileSize_ here, so the subtraction cannot wrap.
    const uint64_t length = std::min(windowSize_, fileSize_ - key);
    void* address = nullptr;
    int err = mn::host::mapFileView(m_map_desc, key, static_cast<size_t>(length), !readOnly_, address);
    if (err != 0) {
        errorText_ = "map (off=" + hexOffset(offset) + ") failed (" + std::to_string(err) + ").";
        status_ = -1;
        clearCurrent();
        return false;
    }
    mn::host::watchFileView(address, static_cast<size_t>(length), !readOnly_, &lost_);
    viewAddress_ = static_cast<uint8_t*>(address);
    viewOffset_ = key;
    viewLength_ = length;
    views_.emplace(key, View{viewAddress_, length});
    return true;
}

bool MappedBackingStore::getRangePointer(uint64_t address, uint64_t accessSize, uint8_t** out) {
    const uint64_t size = accessSize ? accessSize : 1;
    const uint64_t aligned = address & ~(size - 1);
    auto inside = [&] {
        return viewAddress_ && aligned >= viewOffset_ && aligned - viewOffset_ <= viewLength_ &&
               size <= viewLength_ - (aligned - viewOffset_);
    };
    *out = nullptr;
    pageLost_ = false;
    if (lost_.load(std::memory_order_relaxed)) refresh();
    if (!inside()) mapWindow(aligned);
    // Bytes past a file found shorter may be there again (a copy over it has finished).
    if (!inside() && shrunk() && aligned < openedSize_ && size <= openedSize_ - aligned) {
        refresh();
        mapWindow(aligned);
    }
    if (!inside()) return false;
    uint8_t* const pointer = viewAddress_ + (aligned - viewOffset_);
    // The first and last byte are read here: a page the file no longer holds faults now (the
    // handler marks the store), not in whoever takes the pointer.
    (void)*static_cast<volatile const uint8_t*>(pointer);
    (void)*static_cast<volatile const uint8_t*>(pointer + size - 1);
    if (lost_.load(std::memory_order_relaxed)) {
        pageLost_ = true;
        refresh();
        return false;
    }
    *out = pointer;
    return true;
}

// The first byte of each page of the range is written with its own value: a page the host cannot
// store faults here (the handler marks the store, and the file keeps what it held), while the
// write can still be refused, not in the copy of whoever takes the pointer, whose bytes would
// then reach a page of memory only. A file system that fills can refuse a page even after room
// for it was reserved (fallocate) or written (pwrite): only the store through the view tells.
bool MappedBackingStore::getWritablePointer(uint64_t address, uint64_t accessSize, uint8_t** out) {
    writeRefused_ = false;
    if (readOnly_) return false;
    const uint64_t size = accessSize ? accessSize : 1;
    if (!getRangePointer(address, accessSize, out)) {
        // A file system that gives even a read of a hole a page of its own (tmpfs) refuses the
        // page there already, the file as long as it was.
        if (pageLost_ && !shrunk()) refuseWrite(address & ~(size - 1));
        return false;
    }
    uint8_t* const begin = *out;
    // The page size is a power of two.
    const uint64_t intoPage = reinterpret_cast<uintptr_t>(begin) & (granularity_ - 1);
    for (uint64_t at = 0; at < size; at += at == 0 ? granularity_ - intoPage : granularity_) {
        volatile uint8_t* const byte = begin + at;
        *byte = *byte;
    }
    if (!lost_.load(std::memory_order_relaxed)) return true;
    refresh();
    *out = nullptr;
    if (!shrunk()) refuseWrite(address & ~(size - 1));
    return false;
}

void MappedBackingStore::refuseWrite(uint64_t at) {
    writeRefused_ = true;
    if (refusalNoticed_) return;
    refusalNoticed_ = true;
    uint64_t room = 0;
    const bool full = mn::host::availableSpace(fd_, room) == 0 && room < granularity_;
    notice_ = "image file '" + path_ + "' cannot store a write at " + hexOffset(at) +
              (full ? ": its host file system is full" : ": the host refused it") + "; writes the host cannot store fail";
}

void MappedBackingStore::refresh() {
    uint64_t size = 0;
    if (fd_ < 0 || mn::host::descriptorFileSize(fd_, size) != 0) size = fileSize_;
    size = std::min(size, openedSize_);
    // Views that lost a page hold zeros now, and views of another size end in the wrong place.
    if (lost_.exchange(false) || size != fileSize_) {
        while (!views_.empty()) {
            auto it = views_.begin();
            if (!unmapView(it)) views_.erase(it);
        }
        clearCurrent();
    }
    fileSize_ = size;
    if (shrunk() && !noticed_) {
        noticed_ = true;
        notice_ = "image file '" + path_ + "' is now " + std::to_string(fileSize_) + " bytes, shorter than the " +
                  std::to_string(openedSize_) +
                  " it had when opened: what it no longer holds fails until the file holds it again";
    }
}

std::string MappedBackingStore::takeNotice() {
    std::string text;
    text.swap(notice_);
    return text;
}
