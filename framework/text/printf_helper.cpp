#include "framework/text/printf_helper.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace kt {

namespace {
constexpr uint32_t kGuardBytes = 4;
constexpr unsigned char kGuardValue = 0xAA;
// Requests that would carry the 32-bit capacity past this are refused rather than wrapped.
constexpr uint64_t kMaxCapacity = 0x7FFFFFF0u;
} // namespace

KtPrintfHelper::KtPrintfHelper() : write_(nullptr), free_(0), buffer_(nullptr), capacity_(0) {
    allocate(256);
}

KtPrintfHelper::~KtPrintfHelper() { delete[] buffer_; }

void KtPrintfHelper::allocate(uint32_t capacity) {
    buffer_ = new char[static_cast<size_t>(capacity) + kGuardBytes];
    capacity_ = capacity;
    std::memset(buffer_ + capacity, kGuardValue, kGuardBytes);
    buffer_[0] = 0;
    write_ = buffer_;
    free_ = capacity;
}

void KtPrintfHelper::reset() {
    write_ = buffer_;
    free_ = capacity_;
    buffer_[0] = 0;
}

void KtPrintfHelper::shrink() {
    delete[] buffer_;
    buffer_ = nullptr;
    allocate(2);
}

void KtPrintfHelper::reserve(uint32_t request) {
    if (request < free_)
        return;
    uint64_t wanted = static_cast<uint64_t>(capacity_) + 2ull * request;
    if (wanted > kMaxCapacity)
        throw std::bad_alloc();
    uint32_t newCapacity = static_cast<uint32_t>(wanted);
    size_t used = static_cast<size_t>(write_ - buffer_);
    char* fresh = new char[static_cast<size_t>(newCapacity) + kGuardBytes];
    std::memcpy(fresh, buffer_, used);
    delete[] buffer_;
    buffer_ = fresh;
    capacity_ = newCapacity;
    write_ = buffer_ + used;
    free_ = newCapacity - static_cast<uint32_t>(used);
    *write_ = 0;
    std::memset(buffer_ + newCapacity, kGuardValue, kGuardBytes);
}

const char* KtPrintfHelper::vprintf(const char* format, va_list args) {
    size_t held = std::strlen(write_);
    write_ += held;
    free_ -= static_cast<uint32_t>(held);
    if (format == nullptr)
        return buffer_;
    for (;;) {
        va_list probe;
        va_copy(probe, args);
        int needed = std::vsnprintf(nullptr, 0, format, probe);
        va_end(probe);
        // A format the C library rejects appends nothing rather than sizing the buffer on -1.
        if (needed < 0)
            return buffer_;
        if (2ull * static_cast<uint64_t>(needed) + capacity_ > kMaxCapacity)
            return buffer_; // larger than any text we can hold: append nothing
        reserve(static_cast<uint32_t>(2u * static_cast<uint32_t>(needed)));
        va_list pass;
        va_copy(pass, args);
        int written = std::vsnprintf(write_, free_, format, pass);
        va_end(pass);
        if (written >= 0 && static_cast<uint32_t>(written) < free_)
            return buffer_;
        if (free_ >= kGiveUpFreeSpace) {
            write_[free_ - 1] = 0;
            *write_ = 0;
            return buffer_;
        }
        reserve(2u * free_);
    }
}

const char* KtPrintfHelper::printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const char* out = vprintf(format, args);
    va_end(args);
    return out;
}

std::string vformatString(const char* format, va_list args) {
    KtPrintfHelper helper;
    return std::string(helper.vprintf(format, args));
}

std::string formatString(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = vformatString(format, args);
    va_end(args);
    return out;
}

} // namespace kt
