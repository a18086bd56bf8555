#ifndef FRAMEWORK_SUPPORT_INLINE_VECTOR_H
#define FRAMEWORK_SUPPORT_INLINE_VECTOR_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace mn {

// A vector of trivially copyable elements whose first N live inside it: most connectors hold
// one binding and one peer, and there are tens of thousands of them. Past N the elements move
// to the heap, in order, and stay there (clear keeps the capacity, as std::vector does).
template <typename T, size_t N>
class InlineVector {
    static_assert(std::is_trivially_copyable_v<T>, "elements are copied as bytes");
    static_assert(N > 0, "at least one inline element");

public:
    using value_type = T;
    using iterator = T*;
    using const_iterator = const T*;

    InlineVector() : size_(0), capacity_(N) {}
    InlineVector(const InlineVector& other) : InlineVector() { assign(other.begin(), other.end()); }
    InlineVector(const T* first, const T* last) : InlineVector() { append(first, last); }
    InlineVector(InlineVector&& other) noexcept : InlineVector() { take(other); }
    InlineVector& operator=(const InlineVector& other) {
        if (this != &other) {
            clear();
            assign(other.begin(), other.end());
        }
        return *this;
    }
    InlineVector& operator=(InlineVector&& other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    ~InlineVector() { release(); }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    size_t capacity() const { return capacity_; }
    // True while the elements are the inline ones.
    bool isInline() const { return capacity_ == N; }
    T* data() { return isInline() ? storage_.inline_ : storage_.heap; }
    const T* data() const { return isInline() ? storage_.inline_ : storage_.heap; }
    T* begin() { return data(); }
    T* end() { return data() + size_; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + size_; }
    T& operator[](size_t i) { return data()[i]; }
    const T& operator[](size_t i) const { return data()[i]; }
    T& front() { return data()[0]; }
    const T& front() const { return data()[0]; }
    T& back() { return data()[size_ - 1]; }
    const T& back() const { return data()[size_ - 1]; }

    void push_back(const T& value) {
        if (size_ == capacity_) {
            const T copy = value; // the value may be one of the elements
            grow(size_ + 1);
            data()[size_++] = copy;
            return;
        }
        data()[size_++] = value;
    }
    // Inserts before the element at the position (end() appends); the elements after it move up.
    T* insert(T* position, const T& value) {
        const size_t index = static_cast<size_t>(position - begin());
        push_back(value);
        std::rotate(begin() + index, end() - 1, end());
        return begin() + index;
    }
    void reserve(size_t n) {
        if (n > capacity_)
            grow(n);
    }
    void append(const T* first, const T* last) {
        const size_t n = static_cast<size_t>(last - first);
        if (n == 0)
            return;
        if (std::less_equal<const T*>()(begin(), first) && std::less<const T*>()(first, end())) {
            const InlineVector copy(first, last); // a range of our own, which growing may move
            append(copy.begin(), copy.end());
            return;
        }
        reserve(size_ + n);
        std::memcpy(static_cast<void*>(data() + size_), first, n * sizeof(T));
        size_ += static_cast<uint32_t>(n);
    }
    T* erase(T* position) { return erase(position, position + 1); }
    T* erase(T* first, T* last) {
        std::copy(last, end(), first);
        size_ -= static_cast<uint32_t>(last - first);
        return first;
    }
    void clear() { size_ = 0; }
    void swap(InlineVector& other) {
        InlineVector held(std::move(other));
        other = std::move(*this);
        *this = std::move(held);
    }

private:
    void assign(const T* first, const T* last) { append(first, last); }
    void grow(size_t atLeast) {
        if (atLeast > UINT32_MAX)
            throw std::length_error("mn::InlineVector: more elements than it can count");
        const size_t capacity = std::min<size_t>(UINT32_MAX, std::max<size_t>(atLeast, size_t(capacity_) * 2));
        T* bigger = static_cast<T*>(::operator new(capacity * sizeof(T)));
        if (size_ != 0)
            std::memcpy(static_cast<void*>(bigger), data(), size_ * sizeof(T));
        release();
        storage_.heap = bigger;
        capacity_ = static_cast<uint32_t>(capacity);
    }
    void release() {
        if (!isInline())
            ::operator delete(storage_.heap);
        capacity_ = N;
    }
    // Takes the other's elements (its heap block, or a copy of its inline ones) and leaves it empty.
    void take(InlineVector& other) {
        if (other.isInline()) {
            if (other.size_ != 0)
                std::memcpy(static_cast<void*>(storage_.inline_), other.storage_.inline_, other.size_ * sizeof(T));
            capacity_ = N;
        } else {
            storage_.heap = other.storage_.heap;
            capacity_ = other.capacity_;
            other.capacity_ = N;
        }
        size_ = other.size_;
        other.size_ = 0;
    }

    // The inline elements while the capacity is N; past it, the heap block in their place.
    union Storage {
        Storage() {} // the elements are written before they are read
        T inline_[N];
        T* heap;
    } storage_;
    uint32_t size_;
    uint32_t capacity_;
};

} // namespace mn

#endif
