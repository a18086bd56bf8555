// Block allocator of deferred trace operations and deferred actions: small requests are served
// from 4096-byte blocks, and blocks are recycled through a pool kept per thread, so that in
// the steady state a request costs a compare and an add.
#pragma once

#include <cstddef>
#include <cstdint>

namespace trace_source_details {

constexpr size_t block_data_size = 4096;
// Every request is rounded up to this, so records holding pointers and member-function
// pointers always sit at aligned addresses.
constexpr size_t record_alignment = alignof(std::max_align_t);

constexpr size_t alignedSize(size_t n)
{
    return (n + (record_alignment - 1)) & ~(record_alignment - 1);
}

struct block_t
{
    block_t* next;
    uint64_t used; // bytes of data handed out, 0 to block_data_size
    alignas(record_alignment) unsigned char data[block_data_size];
};

class default_allocator
{
public:
    // Where the next request would go; rollBack returns to it.
    struct mark_t
    {
        block_t* block;
        uint64_t used;
    };

    default_allocator() = default;
    ~default_allocator() { releaseBlocks(); }
    default_allocator(const default_allocator&) = delete;
    default_allocator& operator=(const default_allocator&) = delete;

    // n contiguous bytes in the current block, aligned to record_alignment; null for 0.
    // More than block_data_size bytes throw std::runtime_error.
    void* allocate(size_t n)
    {
        // n - 1 < block_data_size: 1 <= n <= block_data_size without a second compare.
        if (current_ != nullptr && n - 1 < block_data_size && alignedSize(n) < block_data_size - current_->used) {
            void* p = current_->data + current_->used;
            current_->used += alignedSize(n);
            return p;
        }
        return allocateSlow(n);
    }

    // Moves the whole chain onto the calling thread's pool in one step; runs no destructor
    // of anything placed in the blocks.
    void releaseBlocks();

    mark_t mark() const { return mark_t{current_, current_ != nullptr ? current_->used : 0}; }
    // Forgets everything allocated since m; later blocks go back to the pool.
    void rollBack(const mark_t& m);

    block_t* firstBlock() const { return first_; }
    block_t* currentBlock() const { return current_; }

private:
    void* allocateSlow(size_t n);
    void appendBlock();

    block_t* first_ = nullptr;
    block_t* current_ = nullptr; // always the last block of the chain
};

// Frees every block of the calling thread's pool. A thread's pool is also freed when the
// thread ends.
void freeThreadPool();
// Blocks in the calling thread's pool.
size_t threadPoolSize();

} // namespace trace_source_details
