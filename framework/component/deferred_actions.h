// A queue of deferred member calls: models queue calls they must not make at the moment an
// event happens, and run them at a point of their choosing (flush). An action run by the flush
// may queue further actions or flush the same queue again; each action runs once.
#pragma once

#include "framework/component/deferred_trace.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

namespace mn_meta {

// Sizes of one queued action: its own record, its argument record and what trails that.
// Records fit a 4096-byte block, so 32 bits suffice and the triple comes back in registers.
struct thunk_layout_t
{
    uint32_t recordSize;
    uint32_t argumentSize;
    uint32_t trailingSize;
};

// One queued action record. The queue never destroys a record through the vtable's delete;
// it ends its life in place.
class virtual_thunk_if
{
public:
    virtual ~virtual_thunk_if() {}
    virtual size_t recordSize() const = 0;
    virtual thunk_layout_t argumentLayout() const = 0;
    virtual thunk_layout_t invoke(void* arguments) = 0;
    virtual thunk_layout_t destroyArguments(void* arguments) = 0;
    virtual size_t auxiliarySize() const { return 0; }
    virtual bool auxiliaryFlag() const { return false; }
};

// Copies of a call's arguments in declaration order; at least one byte even when empty.
template <typename... T>
struct arg_holder_t
{
    template <typename... A>
    explicit arg_holder_t(A&&... args) : values(std::forward<A>(args)...)
    {
    }
    std::tuple<T...> values;
};

template <typename M>
struct member_traits;
template <typename C, typename R, typename... P>
struct member_traits<R (C::*)(P...)>
{
    using object_type = C;
    using holder_type = arg_holder_t<std::decay_t<P>...>;
};
template <typename C, typename R, typename... P>
struct member_traits<R (C::*)(P...) const>
{
    using object_type = const C;
    using holder_type = arg_holder_t<std::decay_t<P>...>;
};

// Calls member operation M on one object with the arguments of a separate Holder record. Its
// own destructor does nothing, so the queue may drop it without a call.
template <typename M, typename Holder>
class op_and_arg_holder_thunk_t : public virtual_thunk_if
{
public:
    using object_type = typename member_traits<M>::object_type;

    op_and_arg_holder_thunk_t(object_type* object, M member) : object_(object), member_(member) {}

    size_t recordSize() const override { return sizeof(*this); }
    thunk_layout_t argumentLayout() const override { return layout(); }
    thunk_layout_t invoke(void* arguments) override
    {
        Holder& h = *static_cast<Holder*>(arguments);
        // Arguments are handed over as lvalues: replay may run the same record again.
        std::apply([this](auto&... values) { (object_->*member_)(values...); }, h.values);
        return layout();
    }
    thunk_layout_t destroyArguments(void* arguments) override
    {
        static_cast<Holder*>(arguments)->~Holder();
        return layout();
    }

private:
    static thunk_layout_t layout()
    {
        return thunk_layout_t{uint32_t(sizeof(op_and_arg_holder_thunk_t)), uint32_t(sizeof(Holder)), 0};
    }

    object_type* object_;
    M member_;
};

} // namespace mn_meta

namespace mn_deferred_actions {

class deferred_actions_t
{
public:
    deferred_actions_t() = default;
    // Drops the queued actions without running them.
    ~deferred_actions_t() { clear(); }
    deferred_actions_t(const deferred_actions_t&) = delete;
    deferred_actions_t& operator=(const deferred_actions_t&) = delete;

    // Queues object->*member(args...), the arguments copied. No heap allocation while the
    // thread's block pool has blocks. The queue is unchanged when a copy throws.
    template <typename C, typename M, typename... A>
    void enqueue(C* object, M member, A&&... args)
    {
        using holder_type = typename mn_meta::member_traits<M>::holder_type;
        using thunk_type = mn_meta::op_and_arg_holder_thunk_t<M, holder_type>;
        static_assert(alignof(thunk_type) <= trace_source_details::record_alignment &&
                          alignof(holder_type) <= trace_source_details::record_alignment,
                      "over-aligned arguments cannot be queued");
        static_assert(sizeof(thunk_type) <= trace_source_details::block_data_size &&
                          sizeof(holder_type) <= trace_source_details::block_data_size,
                      "arguments too large for a block");
        const trace_source_details::default_allocator::mark_t before = allocator_.mark();
        try {
            void* thunk = allocator_.allocate(sizeof(thunk_type));
            new (thunk) thunk_type(object, member);
            void* holder = allocator_.allocate(sizeof(holder_type));
            new (holder) holder_type(std::forward<A>(args)...);
            if constexpr (!std::is_trivially_destructible_v<holder_type>)
                destroyNeeded_ = true;
        } catch (...) {
            allocator_.rollBack(before);
            throw;
        }
    }

    // Runs every queued action in queue order, including those queued meanwhile. A nested
    // flush continues from the shared position; only the outermost one empties the queue.
    // When an action throws, the actions run so far are dropped, the others stay queued.
    void flush();
    // Runs every queued action from the first, consuming none.
    void replay();
    // Drops the queued actions without running them. Asked for while the queue runs, it
    // takes effect when the outermost run ends; nothing further runs meanwhile.
    void clear();

    bool empty() const;
    int32_t flushDepth() const { return flushDepth_; }
    int32_t replayDepth() const { return replayDepth_; }
    const trace_source_details::default_allocator& allocator() const { return allocator_; }

private:
    struct position_t
    {
        trace_source_details::block_t* block;
        uint64_t offset;
    };

    position_t start() const;
    // Moves p onto the record it designates; false at the end of the queue.
    static bool normalise(position_t& p);
    void runFrom(position_t& p);
    // Ends the lives of the records in [from, to).
    static void destroyRange(position_t from, const position_t& to);
    // Ends a replay; performs a clear asked for while the queue ran.
    void afterRun();

    trace_source_details::default_allocator allocator_;
    int32_t flushDepth_ = 0;
    int32_t replayDepth_ = 0;
    position_t position_{nullptr, 0};
    // First record not yet dropped; a null block means the first block's start.
    position_t start_{nullptr, 0};
    bool clearRequested_ = false;
    // Some queued arguments need their destructor; otherwise dropping records is free.
    bool destroyNeeded_ = false;
};

} // namespace mn_deferred_actions
