#include "framework/component/deferred_actions.h"

namespace mn_deferred_actions {

using trace_source_details::alignedSize;
using trace_source_details::block_t;

deferred_actions_t::position_t deferred_actions_t::start() const
{
    if (start_.block != nullptr)
        return start_;
    return position_t{allocator_.firstBlock(), 0};
}

bool deferred_actions_t::normalise(position_t& p)
{
    if (p.block == nullptr)
        return false;
    while (p.offset >= p.block->used) {
        block_t* next = p.block->next;
        if (next == nullptr || next->used == 0)
            return false;
        p = position_t{next, 0};
    }
    return true;
}

void deferred_actions_t::runFrom(position_t& p)
{
    // The position passes the action and its arguments before the action runs, so actions
    // queued or flushes entered by the action continue from behind it.
    while (!clearRequested_ && normalise(p)) {
        const position_t at = p;
        auto* thunk = reinterpret_cast<mn_meta::virtual_thunk_if*>(p.block->data + p.offset);
        // The layout holds the record's own size too: one call instead of two.
        const mn_meta::thunk_layout_t layout = thunk->argumentLayout();
        p.offset += alignedSize(layout.recordSize);
        if (!normalise(p)) {
            // Only while the arguments of this very action are still being copied in.
            p = at;
            return;
        }
        void* arguments = p.block->data + p.offset;
        p.offset += alignedSize(layout.argumentSize) + alignedSize(layout.trailingSize);
        thunk->invoke(arguments);
    }
}

void deferred_actions_t::destroyRange(position_t from, const position_t& to)
{
    position_t end = to;
    const bool bounded = normalise(end);
    while (normalise(from)) {
        if (bounded && from.block == end.block && from.offset >= end.offset)
            return;
        auto* thunk = reinterpret_cast<mn_meta::virtual_thunk_if*>(from.block->data + from.offset);
        from.offset += alignedSize(thunk->recordSize());
        if (!normalise(from))
            return;
        const mn_meta::thunk_layout_t layout = thunk->destroyArguments(from.block->data + from.offset);
        thunk->~virtual_thunk_if();
        from.offset += alignedSize(layout.argumentSize) + alignedSize(layout.trailingSize);
    }
}

void deferred_actions_t::flush()
{
    if (allocator_.firstBlock() == nullptr)
        return;
    if (flushDepth_ == 0)
        position_ = start();
    ++flushDepth_;
    try {
        runFrom(position_);
    } catch (...) {
        if (--flushDepth_ == 0 && replayDepth_ == 0) {
            // The actions that ran (the failing one included) go; the rest wait for the next flush.
            if (destroyNeeded_)
                destroyRange(start(), position_);
            start_ = position_;
            if (clearRequested_)
                clear();
        }
        throw;
    }
    if (--flushDepth_ == 0)
        clear();
}

void deferred_actions_t::replay()
{
    if (allocator_.firstBlock() == nullptr)
        return;
    ++replayDepth_;
    position_t p = start();
    try {
        runFrom(p);
    } catch (...) {
        afterRun();
        throw;
    }
    afterRun();
}

void deferred_actions_t::afterRun()
{
    --replayDepth_;
    if (replayDepth_ == 0 && flushDepth_ == 0 && clearRequested_)
        clear();
}

void deferred_actions_t::clear()
{
    if (flushDepth_ > 0 || replayDepth_ > 0) {
        clearRequested_ = true;
        return;
    }
    block_t* last = allocator_.currentBlock();
    if (last != nullptr && destroyNeeded_)
        destroyRange(start(), position_t{last, last->used});
    allocator_.releaseBlocks();
    position_ = position_t{nullptr, 0};
    start_ = position_t{nullptr, 0};
    clearRequested_ = false;
    destroyNeeded_ = false;
}

bool deferred_actions_t::empty() const
{
    position_t p = start();
    return !normalise(p);
}

} // namespace mn_deferred_actions
