// Fixtures of the bus mapper tests: a controller on a mapper's control port whose answers and
// side effects a test sets, a slave that records how every access reached it (address,
// attributes, operation) and answers reads with its id and that address, and a channel master
// that issues plain accesses and keeps the channels they resolve, as a device's master does,
// and a DVM node on a bus port.
#pragma once

#include "bus/mapper/pv_bus_mapper.h"
#include "bus/master/channel_handler.h"
#include "bus/master/bus_master.h"
#include "bus/slave/downstream_request_endpoint.h"
#include "framework/connect/control_protocol.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace mappertest {

// Owns the controlling end of a mapper's control port.
class Controller
{
public:
    explicit Controller(pv::PVBusMapperBase& mapper) : mapper(mapper)
    {
        mapper.control.connect(&port);
        port.remap.bindBehaviour<&Controller::onRemap>(this);
    }

    uint32_t onRemap(pv::RemapRequest& request)
    {
        ++remaps;
        return decide ? decide(request) : 0;
    }

    pv::PVBusMapperBase& mapper;
    pv::PVBusMapperControl port;
    std::function<uint32_t(pv::RemapRequest&)> decide;
    int remaps = 0;
};

// Records the messages a component hands to its parent; the fatal ones do not end the test.
class MessageSink
{
public:
    explicit MessageSink(mn::Component& component)
    {
        port.message.bindBehaviour<&MessageSink::onMessage>(this);
        port.connect(&component.controlPort());
    }
    void onMessage(const std::string& text, int severity) { messages.emplace_back(severity, text); }

    mn::MNControlProtocol port;
    std::vector<std::pair<int, std::string>> messages;
};

// Passes every access of the paths it intercepts on through its generator, recording the
// address it saw and the handler that served it last.
class PassingIntermediary : public pv::RemapTransactionIntermediary
{
public:
    pv::Tx_Result read(pv::Tx_Result* r, uint64_t a, pv::bus_access_t* x, pv::RemapContextTransactionGenerator* g) override
    {
        return pass(r, a, x, g);
    }
    pv::Tx_Result write(pv::Tx_Result* r, uint64_t a, pv::bus_access_t* x, pv::RemapContextTransactionGenerator* g) override
    {
        return pass(r, a, x, g);
    }

    std::vector<uint64_t> addresses;
    pv::ChannelHandlerBase* handler = nullptr;

private:
    pv::Tx_Result pass(pv::Tx_Result* r, uint64_t a, pv::bus_access_t* x, pv::RemapContextTransactionGenerator* g)
    {
        addresses.push_back(a);
        handler = dynamic_cast<pv::ChannelHandlerBase*>(g);
        return g->access(r, a, x, false);
    }
};

// What a slave saw of one access.
struct Seen
{
    uint64_t address;
    pv::MemoryAttributes attributes;
    ACE::ace_operation_t operation;
    bool isRead;
};

// A slave behind a bus port: ends every channel (at the page of its first access unless told
// not to narrow), records each access and answers an 8-byte read with (id << 48) | address.
class ProbeSlave : public pv::Bus
{
public:
    explicit ProbeSlave(uint32_t id) : id(id), read_(this), write_(this)
    {
        doReadAccess.bindBehaviour<&ProbeSlave::terminateRead>(this);
        doWriteAccess.bindBehaviour<&ProbeSlave::terminateWrite>(this);
        busMapChanged.bindBehaviour<&ProbeSlave::ignoreMapChange>(this);
    }

    static uint64_t value(uint32_t id, uint64_t address) { return (uint64_t(id) << 48) | (address & 0xFFFFFFFFFFFFull); }

    uint32_t id;
    // Ends each channel at the page of its first access; off, the channel keeps its window.
    bool narrow = true;

    std::vector<Seen> seen;
    // Runs inside every access before it is answered.
    std::function<void(const Seen&)> during;

private:
    template <class A>
    class EndPoint : public pv::DownstreamRequestEndpoint<A>
    {
    public:
        explicit EndPoint(ProbeSlave* owner) : owner_(owner) {}
        pv::Tx_Result handleRequest(pv::DownstreamRequest<A>* request) override
        {
            const Seen s{request->address, request->attributes(), request->access->operation, A::isRead};
            owner_->seen.push_back(s);
            if (owner_->during)
                owner_->during(s);
            if (A::isRead && request->access->data != nullptr && request->access->totalBytes() == 8) {
                const uint64_t v = value(owner_->id, request->address);
                std::memcpy(request->access->data, &v, 8);
            }
            request->access->completeAllBeats(pv::Tx_Result::OK);
            return pv::Tx_Result::OK;
        }

    private:
        ProbeSlave* owner_;
    };

    template <class A>
    pv::Tx_Result terminate(EndPoint<A>& end, pv::DownstreamRequest<A>* request)
    {
        if (narrow)
            request->channel->narrowToPage(request->address);
        end.attachChannel(request->channel);
        return end.terminate(request);
    }
    pv::Tx_Result terminateRead(pv::DownstreamRequest<pv::AccessRead>* r) { return terminate(read_, r); }
    pv::Tx_Result terminateWrite(pv::DownstreamRequest<pv::AccessWrite>* r) { return terminate(write_, r); }
    void ignoreMapChange(uint64_t, uint64_t) {}

    EndPoint<pv::AccessRead> read_;
    EndPoint<pv::AccessWrite> write_;
};

// A device's master: plain 8-byte reads and writes through its channel caches.
class ProbeMaster
{
public:
    explicit ProbeMaster(const char* name = "top.cpu[0].pvbusmaster") : master(name, nullptr) {}

    void connect(mn::Port* port) { master.pvbus_m.connect(port); }

    pv::Tx_Result read64(uint64_t address, uint64_t& value, const pv::MemoryAttributes& attributes = {},
                         ACE::ace_operation_t operation = ACE::Default, uint8_t* responseFlags = nullptr)
    {
        pv::bus_access_t record;
        record.beatLog2 = 3;
        record.beatCount = 1;
        record.data = reinterpret_cast<uint8_t*>(&value);
        record.operation = operation;
        if (responseFlags != nullptr)
            record.flags = *responseFlags;
        const pv::Tx_Result r = master.channelMaster().read(address, record, attributes).result;
        if (responseFlags != nullptr)
            *responseFlags = record.flags;
        return r;
    }
    pv::Tx_Result write64(uint64_t address, uint64_t value, const pv::MemoryAttributes& attributes = {},
                          ACE::ace_operation_t operation = ACE::Default)
    {
        pv::bus_access_t record;
        record.beatLog2 = 3;
        record.beatCount = 1;
        record.data = reinterpret_cast<uint8_t*>(&value);
        record.operation = operation;
        return master.channelMaster().write(address, record, attributes).result;
    }

    pv::BusMasterImpl master;
};

// A master above a one-to-one mapper with a probe slave below it.
struct MapperLine
{
    explicit MapperLine(uint32_t slaveId = 1) : mapper("top:m", nullptr), slave(slaveId)
    {
        master.connect(&mapper.pvbus_s);
        mapper.downstreamPort(0).connect(&slave);
    }
    pv::PVBusMapper<1, 1> mapper;
    ProbeSlave slave;
    ProbeMaster master;
};

// A DVM node with one bus port: above a mapper it offers itself to upstream discovery from below
// and looks downstream; below it, the reverse. Messages it receives are recorded.
class TestNode : public DVMNode
{
public:
    TestNode(std::string name, bool above, int32_t id = -1) : name_(std::move(name))
    {
        if (above)
            port.discoverUpstreamParentDVMNodes.bindBehaviour<&pv::DVMNodeRecord::discoverUpstream>(
                getDVMNodeRecord(id));
        else
            port.discoverDownstreamChildDVMNodes.bindBehaviour<&pv::DVMNodeRecord::discoverDownstream>(
                getDVMNodeRecord(id));
    }
    ~TestNode() override
    {
        for (auto* r : records_)
            delete r;
    }

    // The nodes a visitor sent through the port finds.
    struct Found : DVM::UpstreamVisitor, DVM::DownstreamVisitor
    {
        void addNode(DVMNode* node, int32_t id) override { nodes.emplace_back(node, id); }
        const std::string& getName() override { return name; }
        std::string name = "finder";
        std::vector<std::pair<DVMNode*, int32_t>> nodes;
    };
    Found lookDown()
    {
        Found f;
        if (!port.discoverDownstreamChildDVMNodes.isUnbound())
            port.discoverDownstreamChildDVMNodes(static_cast<DVM::DownstreamVisitor*>(&f));
        return f;
    }
    Found lookUp()
    {
        Found f;
        if (!port.discoverUpstreamParentDVMNodes.isUnbound())
            port.discoverUpstreamParentDVMNodes(static_cast<DVM::UpstreamVisitor*>(&f));
        return f;
    }

    pv::DVMNodeRecord* getDVMNodeRecord(int32_t id) override
    {
        for (auto* r : records_)
            if (r->id == id)
                return r;
        records_.push_back(new pv::DVMNodeRecord(this, id));
        return records_.back();
    }
    void discoverDownstream(DVM::DownstreamVisitor* v, int32_t id) override
    {
        for (int i = 0; i < registrations; ++i)
            v->addNode(this, id);
    }
    void discoverUpstream(DVM::UpstreamVisitor* v, int32_t id) override
    {
        for (int i = 0; i < registrations; ++i)
            v->addNode(this, id);
    }
    const std::string& getName() override { return name_; }
    void reset() override {}
    void print(std::ostream&, std::string) override {}
    DVM::error_response_t handleMessageFromDownstream(DVMNode*, int32_t, DVM::Message*) override { return DVM::ok; }
    DVM::error_response_t handleMessageFromUpstream(DVMNode*, int32_t, DVM::Message*) override { return DVM::ok; }
    DVMNode* getDVMNode() override { return this; }

    pv::Bus port;
    int registrations = 1; // how often it registers with one visitor

private:
    std::string name_;
    std::vector<pv::DVMNodeRecord*> records_;
};

} // namespace mappertest
