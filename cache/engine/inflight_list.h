// Data of requests in flight below or above the cache, kept in two intrusive lists so that
// debug accesses can reach bytes that are in no line at the moment.
#pragma once

#include "cache/engine/ns_addr.h"
#include "cache/engine/request.h"

#include <cstdint>

namespace cache {

struct data_view_t
{
    uint8_t* data = nullptr;
    uint8_t* tags = nullptr;
    ns_addr_range_t range;
};

class inflight_transaction_buffer_modification_if
{
public:
    virtual ~inflight_transaction_buffer_modification_if() { unlink(); }
    virtual data_view_t view_for_reading() const = 0;
    virtual data_view_t view_for_modification() = 0;

    bool linked() const { return previous != nullptr; }
    void unlink()
    {
        if (previous != nullptr)
            previous->next = next;
        if (next != nullptr)
            next->previous = previous;
        previous = next = nullptr;
    }

    inflight_transaction_buffer_modification_if* previous = nullptr;
    inflight_transaction_buffer_modification_if* next = nullptr;
};

// A list between a head and a tail sentinel; members append before the tail.
class inflight_list_t
{
public:
    inflight_list_t()
    {
        head_.next = &tail_;
        tail_.previous = &head_;
    }
    ~inflight_list_t()
    {
        unlink_all();
        head_.next = nullptr;
        tail_.previous = nullptr;
    }
    // Every member leaves the list (its links cleared); none is destroyed.
    void unlink_all()
    {
        while (head_.next != &tail_)
            head_.next->unlink();
    }
    inflight_list_t(const inflight_list_t&) = delete;
    inflight_list_t& operator=(const inflight_list_t&) = delete;

    void append(inflight_transaction_buffer_modification_if* m)
    {
        m->unlink();
        append_unlinked(m);
    }
    // append of a member known to be in no list. A member on a caller's stack takes itself off in
    // its destructor, which the compiler's dangling-pointer check does not follow through the list.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
    void append_unlinked(inflight_transaction_buffer_modification_if* m)
    {
        m->previous = tail_.previous;
        m->next = &tail_;
        tail_.previous->next = m;
        tail_.previous = m;
    }
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic pop
#endif
    bool empty() const { return head_.next == &tail_; }
    uint32_t size() const
    {
        uint32_t n = 0;
        for (const auto* m = head_.next; m != &tail_; m = m->next)
            ++n;
        return n;
    }
    template <class F>
    void for_each(F f)
    {
        for (auto* m = head_.next; m != &tail_; m = m->next)
            f(*m);
    }

private:
    struct sentinel : inflight_transaction_buffer_modification_if
    {
        data_view_t view_for_reading() const override { return {}; }
        data_view_t view_for_modification() override { return {}; }
        ~sentinel() override { previous = next = nullptr; }
    };
    sentinel head_;
    sentinel tail_;
};

// One request's data while it is in flight: linked for its scope.
class raii_add_to_list_t : public inflight_transaction_buffer_modification_if
{
public:
    // Links nothing for forms 1 and 2 and for the operations that move no data downstream.
    raii_add_to_list_t(inflight_list_t& list, const request_t& request);
    // A view of the caller's own (the far-atomic and tag paths' local copy).
    raii_add_to_list_t(inflight_list_t& list, uint8_t* data, uint8_t* tags, const ns_addr_range_t& range)
        : data_(data), tags_(tags), range_(range)
    {
        list.append(this);
    }
    ~raii_add_to_list_t() override { unlink(); }
    data_view_t view_for_reading() const override { return {data_, tags_, range_}; }
    data_view_t view_for_modification() override { return {data_, tags_, range_}; }

private:
    uint8_t* data_ = nullptr;
    uint8_t* tags_ = nullptr;
    ns_addr_range_t range_;
};

} // namespace cache
