// Typed trace sources: fire(args...) builds one record per event class, calls the callbacks,
// moves the counters and feeds the bypass trace. One argument per field in field order; a
// 16-byte field takes two, a variable-size field a length and a pointer or a size_and_pointer.
#pragma once

#include <cstdint>
#include <type_traits>

#include "trace/bypass_trace.h"
#include "trace/event_source_base.h"

namespace mn {

namespace event_source_detail {

template <typename T>
struct is_size_and_pointer : std::false_type
{
};
template <unsigned N>
struct is_size_and_pointer<size_and_pointer<N>> : std::true_type
{
    // toConsumer cuts a block to this limit, whatever length the argument itself states.
    static constexpr unsigned max = N;
};

// The bool parameter selects the specialization, so underlying_type_t is named for enums alone;
// for another type it would not be valid.
template <typename T, bool = std::is_enum<T>::value>
struct integral_of
{
    using type = T;
};
template <typename T>
struct integral_of<T, true>
{
    using type = std::underlying_type_t<T>;
};

// Signed values are sign-extended: an int8_t of -1 becomes 0xFFFFFFFFFFFFFFFF. writeIntegral then
// keeps the low bytes its field needs, so that -1 is still -1 in a 4-byte field (0xFFFFFFFF).
template <typename T>
uint64_t widen(T v)
{
    using U = typename integral_of<T>::type;
    if (std::is_signed<U>::value)
        return static_cast<uint64_t>(static_cast<int64_t>(static_cast<U>(v)));
    return static_cast<uint64_t>(static_cast<U>(v));
}

// Picks the consumer's write call from the static type of the argument. The order of the tests
// matters: bool also counts as integral, and char is a type distinct from int8_t, so both are
// taken out before the choice by size and sign.
template <typename T>
void toConsumer(BypassTraceConsumer* c, void* h, uint32_t i, T v)
{
    if constexpr (std::is_same<T, bool>::value) {
        c->writeBool(h, i, v);
    } else if constexpr (std::is_enum<T>::value) {
        c->writeEnum(h, i, widen(v), sizeof(T));
    } else if constexpr (std::is_integral<T>::value) {
        if constexpr (std::is_same<T, char>::value)
            c->writeChar(h, i, static_cast<int8_t>(v));
        else if constexpr (sizeof(T) == 8)
            std::is_signed<T>::value ? c->writeInt64(h, i, static_cast<int64_t>(v))
                                     : c->writeUInt64(h, i, static_cast<uint64_t>(v));
        else if constexpr (sizeof(T) == 4)
            std::is_signed<T>::value ? c->writeInt32(h, i, static_cast<int32_t>(v))
                                     : c->writeUInt32(h, i, static_cast<uint32_t>(v));
        else if constexpr (sizeof(T) == 2)
            std::is_signed<T>::value ? c->writeInt16(h, i, static_cast<int16_t>(v))
                                     : c->writeUInt16(h, i, static_cast<uint16_t>(v));
        else
            std::is_signed<T>::value ? c->writeSChar(h, i, static_cast<int8_t>(v))
                                     : c->writeUInt8(h, i, static_cast<uint8_t>(v));
    } else if constexpr (is_size_and_pointer<T>::value) {
        // A negative size is an empty block: never a length the printer would read past.
        const int32_t n = v.size < 0 ? 0 : v.size;
        // With a max of 64, a size of 100 gives 64 and a size of 20 stays 20.
        const uint32_t cut = static_cast<uint32_t>(n) < is_size_and_pointer<T>::max
                                 ? static_cast<uint32_t>(n)
                                 : is_size_and_pointer<T>::max;
        c->writeBytes(h, i, v.data, v.data ? cut : 0);
    } else if constexpr (std::is_convertible<T, const char*>::value) {
        // Has to precede the pointer branch: a char pointer is a pointer too, but its text is
        // passed on here, while other pointers pass only their address.
        c->writeString(h, i, v);
    } else {
        static_assert(std::is_pointer<T>::value, "unsupported trace argument type");
        c->writePointer(h, i, static_cast<const void*>(v));
    }
}

} // namespace event_source_detail

template <typename... Args>
class EventSource : public EventSourceBase
{
public:
    explicit EventSource(const char* name = "", const char* description = "")
        : EventSourceBase(name, description)
    {
    }

    // With nobody listening and the bypass state at 0, this costs three tests. The state is read
    // again after resolveBypass, so a source whose resolution ends in state 1 traces this same
    // event.
    void fire(Args... args)
    {
        if (__builtin_expect(activationFlag_.get(), 0))
            fireRecords(args...);
        if (__builtin_expect(bypassState_ > 1, 0))
            resolveBypass();
        if (__builtin_expect(bypassState_ == 1, 0))
            fireBypass(args...);
    }

private:
    template <typename T>
    void offer(T v)
    {
        // One argument becomes two writes to the same field: the size is held as pending, and the
        // pointer write uses it and moves on to the next field.
        if constexpr (event_source_detail::is_size_and_pointer<T>::value) {
            writeIntegral(static_cast<uint64_t>(static_cast<int64_t>(v.size)));
            writePointer(v.data);
        } else if constexpr (std::is_integral<T>::value || std::is_enum<T>::value) {
            writeIntegral(event_source_detail::widen(v));
        } else {
            static_assert(std::is_pointer<T>::value, "unsupported trace argument type");
            writePointer(static_cast<const void*>(v));
        }
    }

    // Raw counters and the event count move before the callbacks, so a callback reads totals that
    // include this event. Counter observers are checked last, after the scope has given the fire
    // depth back.
    __attribute__((noinline)) void fireRecords(Args... args)
    {
        bumpRegisteredCounters();
        {
            FireScope scope(*this);
            // Classes created by a callback during this event first see the next one.
            const uint32_t classes = getNumEventClasses();
            for (uint32_t i = 0; i < classes; ++i) {
                MNEventClass* c = getEventClass(i);
                // Fetched anew for each class, because a callback that declares a field can
                // replace the buffers.
                uint8_t* record = recordBufferForDepth(scope.depth());
                // Nested fires share the record-building state, so it is set afresh for each
                // class.
                beginRecord(c, record);
                (offer(args), ...);
                c->dispatchRecord(recordInProgress());
            }
        }
        updateCounters();
    }

    __attribute__((noinline)) void fireBypass(Args... args)
    {
        BypassTraceConsumer* consumer = getBypassConsumer();
        void* handle = getBypassHandle();
        const uint32_t fields = GetNumFields();
        uint32_t index = 0;
        auto one = [&](auto v) {
            if (index < fields)
                event_source_detail::toConsumer(consumer, handle, index, v);
            ++index;
        };
        (one(args), ...);
        (void)one; // unused when the source has no fields
        consumer->endRecord(handle);
    }
};

} // namespace mn
