#pragma once
// Zero-filled memory of any size an image claims. Large blocks are private anonymous mappings:
// they cost no resident memory until written, and an impossible size fails cleanly.

#include <cstdint>
#include <cstdlib>

#include <sys/mman.h>

class ZeroBuffer {
public:
    ZeroBuffer() = default;
    ZeroBuffer(const ZeroBuffer&) = delete;
    ZeroBuffer& operator=(const ZeroBuffer&) = delete;
    ~ZeroBuffer() { reset(); }

    static constexpr uint64_t kMapThreshold = 1u << 20;

    // False when the block cannot be had; a size of 0 still gives one byte.
    bool allocate(uint64_t size) {
        reset();
        uint64_t bytes = size ? size : 1;
        if (bytes >= kMapThreshold) {
            if (bytes > SIZE_MAX / 2) {
                return false;
            }
            void* p = mmap(nullptr, static_cast<size_t>(bytes), PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (p == MAP_FAILED) {
                return false;
            }
            data_ = static_cast<unsigned char*>(p);
            mapped_ = static_cast<size_t>(bytes);
            return true;
        }
        data_ = static_cast<unsigned char*>(calloc(1, static_cast<size_t>(bytes)));
        return data_ != nullptr;
    }

    unsigned char* get() const { return data_; }

    // Hands the block over; mappedLength tells the new owner how to release it.
    unsigned char* release(size_t& mappedLength) {
        unsigned char* p = data_;
        mappedLength = mapped_;
        data_ = nullptr;
        mapped_ = 0;
        return p;
    }

    void reset() {
        Release(data_, mapped_);
        data_ = nullptr;
        mapped_ = 0;
    }

    // Frees a block handed over by release().
    static void Release(unsigned char* data, size_t mappedLength) {
        if (mappedLength) {
            munmap(data, mappedLength);
        } else {
            free(data);
        }
    }

private:
    unsigned char* data_ = nullptr;
    size_t mapped_ = 0;
};
