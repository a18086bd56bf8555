// The shared bus vocabulary used as the endpoint and mapper code will use it: ports that
// connect behaviour by behaviour, a request routed through a channel to an end point, results
// and attributes in their printed forms.
#include "bus/bus_port.h"
#include "bus/channel.h"
#include "bus/memory_attributes.h"
#include "bus/slave/downstream_request_endpoint.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> behaviourNames(const mn::Port& port)
{
    std::vector<std::string> names;
    for (const auto& b : port.behaviours())
        names.push_back(b.first);
    return names;
}

// An end point that serves reads from a byte array and counts the requests it took.
class ArrayEndPoint : public pv::DownstreamRequestEndpoint<pv::AccessRead>
{
public:
    pv::Tx_Result handleRequest(pv::DownstreamRequest<pv::AccessRead>* request) override
    {
        ++served;
        lastAddress = request->address;
        for (uint64_t i = 0; i < request->access->totalBytes(); ++i)
            request->access->data[i] = memory[(request->address + i) & 0xFF];
        request->access->completeAllBeats(pv::Tx_Result::OK);
        return pv::Tx_Result::OK;
    }
    uint8_t memory[256] = {};
    int served = 0;
    uint64_t lastAddress = 0;
};

// The slave side of a bus port: the first access of a channel ends the channel here.
struct Slave
{
    pv::Bus port;
    ArrayEndPoint endPoint;

    Slave() { port.doReadAccess.bindBehaviour<&Slave::doReadAccess>(this); }
    pv::Tx_Result doReadAccess(pv::DownstreamRequest<pv::AccessRead>* request)
    {
        request->channel->narrowToPage(request->address);
        endPoint.attachChannel(request->channel);
        return endPoint.terminate(request);
    }
};

TEST(SharedBusTypes, BusAndDevicePortsListTheirBehavioursInProtocolOrder)
{
    pv::Bus bus;
    EXPECT_EQ(bus.getProtocolName(), "QEL::pv.PVBus");
    EXPECT_EQ(behaviourNames(bus),
              (std::vector<std::string>{"read", "write", "debugRead", "debugWrite", "busMapChanged",
                                        "discoverDownstreamChildDVMNodes", "discoverUpstreamParentDVMNodes",
                                        "aceSnoopRequest", "debugACESnoopRequest", "doReadAccess", "doWriteAccess"}));
    pv::Bus nine(1);
    EXPECT_EQ(behaviourNames(nine).size(), 9u);
    pv::Device device;
    EXPECT_EQ(device.getProtocolName(), "QEL::pv.PVDevice");
    EXPECT_EQ(behaviourNames(device),
              (std::vector<std::string>{"read", "write", "debugRead", "debugWrite", "revokePrefetch"}));
}

TEST(SharedBusTypes, ARequestTravelsThroughAChannelToItsEndPointAndLaterAccessesReuseIt)
{
    pv::Bus master;
    Slave slave;
    master.connect(&slave.port);
    for (int i = 0; i < 256; ++i)
        slave.endPoint.memory[i] = static_cast<uint8_t>(i ^ 0x5A);

    auto* channel = pv::Channel<pv::AccessRead>::create();
    pv::MemoryAttributes attributes;
    channel->initialise(attributes, nullptr);
    uint8_t data[4] = {};
    uint8_t responses[1] = {};
    pv::bus_access_t access;
    access.data = data;
    access.beatCount = 1;
    access.responses = responses;
    access.setBeatSizeBytes(4);
    pv::DownstreamRequest<pv::AccessRead> request(0x1010, &access, channel);

    EXPECT_EQ(master.doReadAccess(&request), pv::Tx_Result::OK);
    EXPECT_EQ(data[0], 0x10 ^ 0x5A);
    EXPECT_EQ(responses[0], pv::Tx_Result::OK);
    EXPECT_EQ(channel->upstreamLow, 0x1000u);
    EXPECT_EQ(channel->upstreamHigh, 0x1FFFu);
    ASSERT_NE(channel->endPoint(), nullptr);

    // The second access goes straight to the end point through the channel.
    access.beatsDone = 0;
    pv::DownstreamRequest<pv::AccessRead> again(0x1020, &access, channel);
    EXPECT_EQ(channel->doAccess(&again), pv::Tx_Result::OK);
    EXPECT_EQ(data[0], 0x20 ^ 0x5A);
    EXPECT_EQ(slave.endPoint.served, 2);
    EXPECT_EQ(channel->accessesInFlight(), 0u);
    EXPECT_TRUE(channel->release());
}

TEST(SharedBusTypes, ResultsAndAttributesPrintAsTheDiagnosticsShowThem)
{
    std::ostringstream text;
    text << pv::Tx_Result(pv::Tx_Result::DECODEABORT) << " " << pv::Tx_Result::fromRaw(4);
    EXPECT_EQ(text.str(), "DECODEABORT Unknown");
    pv::MemoryAttributes attributes;
    attributes.flags = 0x233;
    std::ostringstream a;
    a << attributes;
    EXPECT_EQ(a.str(), "pSD-u0x0-m0xffffffff-ish-osh-NC-NC");
}

} // namespace
