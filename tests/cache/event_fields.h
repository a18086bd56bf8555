// A listener that keeps every field of each event a source fires, in order: fixed fields as
// their value (the first eight bytes of a wider one), variable ones as 0.
#pragma once

#include "trace/event_source_base.h"
#include "trace/xolt_interface.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace cache_test {

struct FieldEvents
{
    static void callback(void* self, const Xolt::v1::EventClass* c, const uint8_t* record)
    {
        std::vector<uint64_t> values;
        for (uint32_t i = 0; i < c->GetNumFields(); ++i) {
            uint64_t v = 0;
            const Xolt::v1::EventFieldType* f = c->GetField(i);
            const uint32_t size = f != nullptr ? f->GetSize() : 0;
            std::memcpy(&v, record + c->GetFieldOffset(i), size <= 8 ? size : 8);
            values.push_back(v);
        }
        static_cast<FieldEvents*>(self)->events.push_back(values);
    }
    void listen(mn::EventSourceBase& source)
    {
        source.CreateEventClass((1ull << source.GetNumFields()) - 1)->RegisterCallback(callback, this);
    }
    std::vector<std::vector<uint64_t>> events;
};

} // namespace cache_test
