// Small fixtures shared by the bus tests: a slave that answers reads with its id and the
// address it received, a master adapter with a helper to read and write, and an owner.
#pragma once

#include "bus/bus_port.h"
#include "bus/pvbusmaster.h"
#include "bus/slave/downstream_request_endpoint.h"
#include "framework/component/component.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace bustest {

// Lets a test issue accesses at one end of a bus and see at the other end where they arrived. A
// Master call packs its arguments into a one-beat context for the port adapter. The slave's bound
// access methods narrow the channel to a page and hand it to an endpoint, whose handler logs the
// address, fills read data and completes the beats. Reads and writes share one address log, in
// order of arrival.
struct Owner : mn::Component
{
    explicit Owner(const char* name = "top:owner") : mn::Component(name, nullptr) {}
};

// Answers an 8-byte read with (id << 48) | address as it arrived, any other read byte by byte
// from its id and each byte's address; records every request.
class RecordingSlave : public pv::Bus
{
public:
    // The endpoints receive this while the slave is still being built; their constructor only
    // stores the pointer.
    explicit RecordingSlave(uint32_t id) : id(id), read_(this), write_(this)
    {
        doReadAccess.bindBehaviour<&RecordingSlave::terminateRead>(this);
        doWriteAccess.bindBehaviour<&RecordingSlave::terminateWrite>(this);
        busMapChanged.bindBehaviour<&RecordingSlave::noteUnused>(this);
    }

    // Id 2 at address 0x3010 gives 0x0002000000003010. Address bits from 48 up are masked off so
    // that they cannot alter the id.
    static uint64_t value(uint32_t id, uint64_t address) { return (uint64_t(id) << 48) | (address & 0xFFFFFFFFFFFFull); }
    // What a read of any other size answers, byte by byte.
    static uint8_t byteAt(uint32_t id, uint64_t address)
    {
        // Id 1 at 0x102 gives 157 + 1806 + 1 = 1964, cut to 0xAC. The shifted term keeps
        // neighbouring 256-byte blocks from repeating the same bytes.
        return static_cast<uint8_t>(id * 0x9D + address * 7 + (address >> 8));
    }

    uint32_t id;
    std::vector<uint64_t> addresses;

private:
    template <class A>
    class EndPoint : public pv::DownstreamRequestEndpoint<A>
    {
    public:
        explicit EndPoint(RecordingSlave* owner) : owner_(owner) {}
        pv::Tx_Result handleRequest(pv::DownstreamRequest<A>* request) override
        {
            owner_->addresses.push_back(request->address);
            // Without a buffer nothing is copied, yet the request is still logged and answered OK.
            // Write data is not stored, so later reads return the same pattern.
            if (A::isRead && request->access->data != nullptr && request->access->totalBytes() == 8) {
                const uint64_t v = value(owner_->id, request->address);
                std::memcpy(request->access->data, &v, 8);
            } else if (A::isRead && request->access->data != nullptr) {
                for (uint64_t i = 0; i < request->access->totalBytes(); ++i)
                    request->access->data[i] = byteAt(owner_->id, request->address + i);
            }
            request->access->completeAllBeats(pv::Tx_Result::OK);
            return pv::Tx_Result::OK;
        }

    private:
        RecordingSlave* owner_;
    };

    pv::Tx_Result terminateRead(pv::DownstreamRequest<pv::AccessRead>* request)
    {
        request->channel->narrowToPage(request->address);
        read_.attachChannel(request->channel);
        return read_.terminate(request);
    }
    pv::Tx_Result terminateWrite(pv::DownstreamRequest<pv::AccessWrite>* request)
    {
        request->channel->narrowToPage(request->address);
        write_.attachChannel(request->channel);
        return write_.terminate(request);
    }
    void noteUnused(uint64_t, uint64_t) {}

    EndPoint<pv::AccessRead> read_;
    EndPoint<pv::AccessWrite> write_;
};

// A master port adapter with plain helpers.
class Master
{
public:
    explicit Master(mn::Component* owner, const char* name = "m") { adapter.initDefault(0, name, owner, nullptr); }

    pv::Tx_Result read(uint64_t address, void* data, uint32_t bytes,
                       const pv::MemoryAttributes& attributes = pv::MemoryAttributes(), uint8_t* responses = nullptr)
    {
        pv::access_head_t head;
        pv::transaction_context_t context = contextFor(data, bytes, responses);
        return adapter.read(&attributes, &head, address, &context);
    }
    pv::Tx_Result write(uint64_t address, const void* data, uint32_t bytes,
                        const pv::MemoryAttributes& attributes = pv::MemoryAttributes(), uint8_t* responses = nullptr)
    {
        pv::access_head_t head;
        // The cast only satisfies the context's non-const pointer; RecordingSlave does not touch
        // the data of a write.
        return adapter.write(&attributes, &head, address,
                             contextFor(const_cast<void*>(data), bytes, responses));
    }
    uint64_t read64(uint64_t address, pv::Tx_Result* result = nullptr,
                    const pv::MemoryAttributes& attributes = pv::MemoryAttributes())
    {
        // Stays 0 if the read fails without filling it, so pass result to tell a failure from a
        // true 0.
        uint64_t v = 0;
        pv::Tx_Result r = read(address, &v, 8, attributes);
        if (result != nullptr)
            *result = r;
        return v;
    }

    pv::pvbusmaster_t adapter;

private:
    static pv::transaction_context_t contextFor(void* data, uint32_t bytes, uint8_t* responses)
    {
        pv::transaction_context_t context;
        context.data = static_cast<uint8_t*>(data);
        context.beats = 1;
        // Expects a power of two: 8 gives 3, but 12 would give 2, a 4-byte beat. Zero is handled
        // apart because __builtin_ctz(0) is undefined.
        context.log2BeatSize = bytes == 0 ? -1 : __builtin_ctz(bytes);
        context.response = responses;
        return context;
    }
};

} // namespace bustest
