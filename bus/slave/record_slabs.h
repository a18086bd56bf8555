// Records of one size in slabs of 2 MiB, each advised large host pages: a thread carves its own
// slab in turn, without a lock, and records freed (by any thread) are taken again first. A slave
// makes a page record and a place in its page map per page it holds, 262,144 of each for a
// gigabyte. The sanitizers' builds take each from the heap, where use after free and leaks stay
// visible.
#pragma once

#include <sys/mman.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define KT_RECORDS_FROM_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KT_RECORDS_FROM_HEAP 1
#endif
#endif

namespace pv {

// kRecord: the size of a type, so a multiple of its alignment.
template <size_t kRecord>
class RecordSlabs
{
    static_assert(kRecord >= sizeof(void*) && kRecord % alignof(void*) == 0, "a record holds a free-list link");

public:
    // Never destroyed: records may outlive static destruction in their holders.
    static RecordSlabs& instance()
    {
        static RecordSlabs* slabs = new RecordSlabs();
        return *slabs;
    }
    // nullptr where no slab can be had: the caller takes the record from the heap.
    void* take()
    {
        // The list is looked at without the lock first: a first touch of memory frees none.
        if (free_.load(std::memory_order_relaxed) != nullptr) {
            std::lock_guard<std::mutex> hold(lock_);
            if (Free* f = free_.load(std::memory_order_relaxed)) {
                free_.store(f->next, std::memory_order_relaxed);
                return f;
            }
        }
        thread_local Slab slab;
        if (slab.next == slab.end && !newSlab(slab))
            return nullptr;
        void* record = slab.next;
        slab.next += kRecord;
        return record;
    }
    // Any record of this size, from a slab or the heap: it is taken again, never freed.
    void give(void* record)
    {
        std::lock_guard<std::mutex> hold(lock_);
        Free* f = static_cast<Free*>(record);
        f->next = free_.load(std::memory_order_relaxed);
        free_.store(f, std::memory_order_relaxed);
    }

private:
    struct Free
    {
        Free* next;
    };
    struct Slab
    {
        uint8_t* next = nullptr;
        uint8_t* end = nullptr;
    };
    static constexpr size_t kSlab = size_t(2) << 20;
    // A slab on a large page's boundary, the rest of the mapping let go.
    static bool newSlab(Slab& out)
    {
        void* mapped = ::mmap(nullptr, 2 * kSlab, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            return false;
        uint8_t* const first = static_cast<uint8_t*>(mapped);
        uint8_t* const slab = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(first) + kSlab - 1) &
                                                         ~uintptr_t(kSlab - 1));
        if (slab != first)
            ::munmap(first, static_cast<size_t>(slab - first));
        ::munmap(slab + kSlab, static_cast<size_t>(first + 2 * kSlab - (slab + kSlab)));
        ::madvise(slab, kSlab, MADV_HUGEPAGE);
        out.next = slab;
        out.end = slab + kSlab / kRecord * kRecord;
        return true;
    }
    std::mutex lock_;
    std::atomic<Free*> free_{nullptr};
};

// A container's single elements (a map's nodes) from the slabs of their size.
template <class T>
struct SlabAllocator
{
    using value_type = T;
    SlabAllocator() = default;
    template <class U>
    SlabAllocator(const SlabAllocator<U>&) noexcept
    {
    }
    T* allocate(size_t n)
    {
#ifndef KT_RECORDS_FROM_HEAP
        if (n == 1)
            if (void* record = RecordSlabs<sizeof(T)>::instance().take())
                return static_cast<T*>(record);
#endif
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept
    {
#ifndef KT_RECORDS_FROM_HEAP
        if (n == 1)
            return RecordSlabs<sizeof(T)>::instance().give(p);
#endif
        ::operator delete(p);
    }
    friend bool operator==(const SlabAllocator&, const SlabAllocator&) { return true; }
    friend bool operator!=(const SlabAllocator&, const SlabAllocator&) { return false; }
};

} // namespace pv
