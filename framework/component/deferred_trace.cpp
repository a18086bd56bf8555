#include "framework/component/deferred_trace.h"

#include <stdexcept>

namespace trace_source_details {

namespace {

// Plain thread-locals stay usable after the reaper below has run, so a queue destroyed late in
// a thread's exit still finds a consistent pool (and then frees its blocks directly).
thread_local block_t* poolHead = nullptr;
thread_local bool poolClosed = false;

struct PoolReaper
{
    ~PoolReaper()
    {
        freeThreadPool();
        poolClosed = true;
    }
};

block_t* obtainBlock()
{
    block_t* b = poolHead;
    if (b != nullptr) {
        poolHead = b->next;
    } else {
        b = new block_t;
    }
    b->next = nullptr;
    b->used = 0;
    return b;
}

// Gives the chain first..last to the pool, or to the heap once the thread's pool is gone.
void releaseChain(block_t* first, block_t* last)
{
    if (!poolClosed) {
        // The first block a thread keeps arms the freeing of its pool at thread end.
        static thread_local PoolReaper reaper;
        (void)reaper;
        last->next = poolHead;
        poolHead = first;
        return;
    }
    while (first != nullptr) {
        block_t* next = first == last ? nullptr : first->next;
        delete first;
        first = next;
    }
}

} // namespace

void default_allocator::appendBlock()
{
    block_t* b = obtainBlock();
    if (current_ == nullptr)
        first_ = b;
    else
        current_->next = b;
    current_ = b;
}

void* default_allocator::allocateSlow(size_t n)
{
    if (n > block_data_size)
        throw std::runtime_error("MNDeferredTraceDefaultAllocator:default_allocator: asked to allocate too many bytes!");
    if (n == 0)
        return nullptr;
    const size_t size = alignedSize(n);
    if (current_ == nullptr)
        appendBlock();
    for (;;) {
        if (size < block_data_size - current_->used) {
            void* p = current_->data + current_->used;
            current_->used += size;
            return p;
        }
        if (size == block_data_size - current_->used) {
            // An exact fit fills the block; a fresh block follows at once.
            void* p = current_->data + current_->used;
            current_->used += size;
            appendBlock();
            return p;
        }
        // The rest of this block stays unused.
        appendBlock();
    }
}

void default_allocator::releaseBlocks()
{
    if (current_ == nullptr)
        return;
    releaseChain(first_, current_);
    first_ = nullptr;
    current_ = nullptr;
}

void default_allocator::rollBack(const mark_t& m)
{
    if (m.block == nullptr) {
        releaseBlocks();
        return;
    }
    if (m.block != current_) {
        releaseChain(m.block->next, current_);
        m.block->next = nullptr;
        current_ = m.block;
    }
    current_->used = m.used;
}

void freeThreadPool()
{
    while (poolHead != nullptr) {
        block_t* next = poolHead->next;
        delete poolHead;
        poolHead = next;
    }
}

size_t threadPoolSize()
{
    size_t n = 0;
    for (block_t* b = poolHead; b != nullptr; b = b->next)
        ++n;
    return n;
}

} // namespace trace_source_details
