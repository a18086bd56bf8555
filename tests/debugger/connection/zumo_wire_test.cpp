// The protocol's bytes: golden frames written out by hand from the protocol's own examples,
// record layouts that change with the version, names, and decoding that stays in its frame.
#include <gtest/gtest.h>

#include <cstring>

#include "ZumoTools/Vistrel/GUI/connection/call_sender.h"
#include "ZumoTools/Vistrel/GUI/connection/tcp_transport.h"
#include "debug/zumo/zumo_wire.h"
#include "connection_test_support.h"

namespace {

using namespace rezoza;
using connection_test::words;

// A channel that keeps what is sent on it.
class CapturingChannel : public IChannel
{
public:
    explicit CapturingChannel(uint32_t version) : version_(version) {}
    uint32_t GetPeerVersion() override { return version_; }
    void SetPeerVersion(uint32_t v) override { version_ = v; }
    IRequestServer* GetRequestServer() override { return nullptr; }
    bool Send(const uint8_t* data, size_t n) override
    {
        sent.assign(data, data + n);
        return sendResult;
    }
    bool SendResponse(const uint8_t* data, size_t n) override { return Send(data, n); }
    bool IsValid() override { return true; }
    void Disconnect() override {}

    std::vector<uint8_t> sent;
    bool sendResult = true;

private:
    uint32_t version_;
};

// The breakpoint-clear call for breakpoint 5 as the proxy builds it.
WireOut clearCall()
{
    WireOut out(16, true);
    ZumoWire::WriteU32(out, ZUMO_PACKET_CALL);
    ZumoWire::WriteU32(out, QODI_BPT_CLEAR);
    ZumoWire::WriteU32(out, 5);
    return out;
}

TEST(ZumoWire, ClearCallWithSequenceTwelveIsTheGoldenFrame)
{
    ZumoWire codec;
    CapturingChannel channel(0x70002);
    ZumoCallSender sender(0, &codec); // no wait: each call times out at once
    for (int i = 0; i < 12; ++i) {
        WireOut call = clearCall();
        sender.SendCall(call.data(), call.size(), &channel);
    }
    WireOut call = clearCall();
    sender.SendCall(call.data(), call.size(), &channel);
    const std::vector<uint8_t> golden = {0x03, 0, 0, 0, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0x09, 0, 0, 0, 0x05, 0, 0, 0};
    EXPECT_EQ(channel.sent, golden);

    CapturingChannel before(0);
    WireOut plain = clearCall();
    sender.SendCall(plain.data(), plain.size(), &before);
    EXPECT_EQ(before.sent, std::vector<uint8_t>({0, 0, 0, 0, 0x09, 0, 0, 0, 0x05, 0, 0, 0}));
}

TEST(ZumoWire, InstanceConnectForTheBrokerChannelIsTwentyOneBytes)
{
    MessageBlock block(std::strlen("_BROKER_CHANNEL_") + 5);
    block.putU32(ZUMO_PACKET_INSTANCE_CONNECT);
    block.putText("_BROKER_CHANNEL_");
    ASSERT_EQ(block.size(), 21u);
    std::vector<uint8_t> expected = words({7});
    for (const char* c = "_BROKER_CHANNEL_"; *c; ++c)
        expected.push_back(static_cast<uint8_t>(*c));
    expected.push_back(0);
    EXPECT_EQ(std::vector<uint8_t>(block.getData(), block.getData() + block.size()), expected);
}

TEST(ZumoWire, RecordSizesFollowTheVersion)
{
    ZumoWire codec;
    struct Case
    {
        uint32_t version;
        size_t bpt, cacheInfo, address;
    };
    // BptRequest at 0x70002 is 1094 bytes; the condition field is 256 bytes below 0x60000;
    // addresses are 4 bytes wide at exactly 0x20000 only.
    for (const Case& c : {Case{0x70002, 1094, 7, 16}, Case{0x60000, 1090, 7, 16}, Case{0x30000, 288, 7, 16},
                          Case{0x20000, 272, 0, 12}, Case{0x20001, 288, 7, 16}}) {
        codec.SetVersion(c.version);
        SCOPED_TRACE(c.version);
        EXPECT_EQ(codec.BptRequestSize(), c.bpt);
        WireOut out;
        ZumoCacheInfo_t info{};
        codec.WriteCacheInfo(out, info);
        EXPECT_EQ(out.size(), c.cacheInfo);
        WireOut address;
        ZumoAddress_t a{};
        codec.WriteAddress(address, a);
        EXPECT_EQ(address.size(), c.address);
    }
}

TEST(ZumoWire, FeaturesCarryFillerOnlyAtTheOldVersions)
{
    ZumoWire codec;
    ZumoTargetFeatures_t f;
    std::memset(&f, 0, sizeof f);
    std::map<uint32_t, size_t> sizes;
    for (uint32_t v : {0x20000u, 0x30000u, 0x40000u, 0x50000u, 0x60000u, 0x70000u}) {
        codec.SetVersion(v);
        WireOut out;
        codec.WriteTargetFeatures(out, f);
        sizes[v] = out.size();
    }
    // Two empty names, 4 + 1 + 1, then seven words; 32 filler bytes at 0x20000 and 0x30000.
    EXPECT_EQ(sizes[0x20000], 2u + 6 + 32 + 28);
    EXPECT_EQ(sizes[0x30000], sizes[0x20000]);
    EXPECT_EQ(sizes[0x40000], 2u + 6 + 28);
    EXPECT_EQ(sizes[0x50000], sizes[0x40000]);
    EXPECT_EQ(sizes[0x60000], sizes[0x40000] + 6);
    EXPECT_EQ(sizes[0x70000], sizes[0x60000] + 1 + 4 + 2 + 1);
}

TEST(ZumoWire, MemorySpaceIsCacheWidthAndMinimumAddress)
{
    ZumoWire codec;
    ZumoMemSpaceInfo_t s;
    std::memset(&s, 0, sizeof s);
    auto size = [&](uint32_t v) {
        codec.SetVersion(v);
        WireOut out;
        codec.WriteMemSpaceInfo(out, s);
        return out.size();
    };
    EXPECT_EQ(size(0x30001) - size(0x30000), 3u); // isCache: a byte, then a word
    EXPECT_EQ(size(0x20000), 2u + 4 + 4 + 4 + 4 + 4); // no minAddress, 4-byte maxAddress
    EXPECT_EQ(size(0x20001), 2u + 4 + 4 + 8 + 4 + 4 + 8 + 4 + 1);
}

TEST(ZumoWire, RecordsRoundTripAtEveryVersion)
{
    ZumoWire codec;
    for (uint32_t v : {0x20000u, 0x30000u, 0x60000u, 0x70002u}) {
        codec.SetVersion(v);
        SCOPED_TRACE(v);
        ZumoBptRequest_t b;
        std::memset(&b, 0, sizeof b);
        b.address.location.addr = 0x1234567890ull;
        b.address.location.spaceId = 3;
        b.enabled = 1;
        std::strcpy(b.conditions, "r0 == 1");
        b.type = ZUMO_BPT_MEMORY;
        WireOut out;
        codec.WriteBptRequest(out, b);
        ZumoBptRequest_t r;
        WireIn in(out.data(), out.size());
        ASSERT_TRUE(codec.ReadBptRequest(in, r));
        EXPECT_EQ(in.remaining(), 0u);
        // A 4-byte address keeps only the low half, and clears the upper half on reading.
        EXPECT_EQ(r.address.location.addr, v == 0x20000 ? 0x34567890ull : 0x1234567890ull);
        EXPECT_STREQ(r.conditions, "r0 == 1");
        EXPECT_EQ(r.type, v > 0x20000 ? uint32_t(ZUMO_BPT_MEMORY) : 0u);

        ZumoRegInfo_t info;
        std::memset(&info, 0, sizeof info);
        std::strcpy(info.name, "MODE");
        info.display = ZUMO_REGTYPE_SYMBOL;
        const char* symbols[] = {"user", "", "system"};
        info.symbols.numSymbols = 3;
        info.symbols.symbols = symbols;
        info.canonicalRegisterNumber = 9;
        WireOut regOut;
        codec.WriteRegInfo(regOut, info);
        ZumoRegInfo_t back;
        WireIn regIn(regOut.data(), regOut.size());
        ASSERT_TRUE(codec.ReadRegInfo(regIn, back));
        EXPECT_STREQ(back.name, "MODE");
        if (v > 0x20000) {
            ASSERT_EQ(back.symbols.numSymbols, 3u);
            EXPECT_STREQ(back.symbols.symbols[2], "system");
            EXPECT_STREQ(back.symbols.symbols[1], "");
            // The same table read again is the one kept before; another is apart.
            ZumoRegInfo_t again;
            WireIn againIn(regOut.data(), regOut.size());
            ASSERT_TRUE(codec.ReadRegInfo(againIn, again));
            EXPECT_EQ(again.symbols.symbols, back.symbols.symbols);
            symbols[2] = "kernel";
            WireOut otherOut;
            codec.WriteRegInfo(otherOut, info);
            WireIn otherIn(otherOut.data(), otherOut.size());
            ASSERT_TRUE(codec.ReadRegInfo(otherIn, again));
            EXPECT_NE(again.symbols.symbols, back.symbols.symbols);
            EXPECT_STREQ(again.symbols.symbols[2], "kernel");
            EXPECT_STREQ(back.symbols.symbols[2], "system");
            symbols[2] = "system";
        }
        EXPECT_EQ(back.canonicalRegisterNumber, v >= 0x70000 ? 9u : 0u);
    }
}

TEST(ZumoWire, DecodingStaysInsideTheFrame)
{
    ZumoWire codec;
    codec.SetVersion(0x70002);
    ZumoRegInfo_t info;
    std::memset(&info, 0, sizeof info);
    info.display = ZUMO_REGTYPE_SYMBOL;
    WireOut out;
    codec.WriteRegInfo(out, info);
    // A symbol count far beyond what the frame holds is refused before anything is allocated.
    std::vector<uint8_t> bytes(out.data(), out.data() + out.size());
    const size_t countAt = 2 + 4 * 5; // empty name and description, then five words up to the display
    bytes[countAt] = 0xFF;
    bytes[countAt + 1] = 0xFF;
    bytes[countAt + 2] = 0xFF;
    bytes[countAt + 3] = 0x7F;
    WireIn in(bytes.data(), bytes.size());
    ZumoRegInfo_t back;
    EXPECT_FALSE(codec.ReadRegInfo(in, back));

    // Every cut of a record fails, and none reads beyond the cut (ASan would say so).
    ZumoTargetInfo_t t(7, "core", "top.core", "1", "d", "Core", 2, true, 0, "sys", 1, "x", true);
    WireOut whole;
    codec.WriteTargetInfo(whole, t);
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        std::vector<uint8_t> part(whole.data(), whole.data() + cut);
        WireIn partIn(part.data(), part.size());
        ZumoTargetInfo_t r;
        EXPECT_FALSE(codec.ReadTargetInfo(partIn, r)) << cut;
    }
    // A name without its zero byte within the name limit is refused.
    std::vector<uint8_t> longName = words({1});
    longName.insert(longName.end(), 2000, 'a');
    longName.push_back(0);
    WireIn nameIn(longName.data(), longName.size());
    ZumoTargetInfo_t r;
    EXPECT_FALSE(codec.ReadTargetInfo(nameIn, r));
    // A counted string whose count passes the frame.
    std::vector<uint8_t> counted = words({100, 0x41414141});
    WireIn countedIn(counted.data(), counted.size());
    std::string s;
    EXPECT_FALSE(ZumoWire::ReadCountedString(countedIn, s));
}

TEST(ZumoWire, NamesOfPackets)
{
    ZumoWire codec;
    struct Case
    {
        uint32_t kind, type;
        const char* name;
    };
    for (const Case& c : {Case{0, 9, "QODI_BPT_CLEAR"}, Case{0, 101, "Unknown Call"}, Case{1, 5, "ZUMO_CB_ModeChange"},
                          Case{2, 1, "ZUMO_CB_AppliInput"}, Case{7, 0, "Unknown Call Type"},
                          Case{0, 171, "ZumoSimulationFactory_Instantiate"}})
        EXPECT_STREQ(codec.CallTypeName(c.kind, c.type), c.name);
    const std::vector<uint8_t> wrapped = words({3, 12, 0, 9, 5});
    EXPECT_STREQ(codec.PacketName(wrapped.data(), wrapped.size()), "QODI_BPT_CLEAR");
    const std::vector<uint8_t> shortPacket = words({3});
    EXPECT_STREQ(codec.PacketName(shortPacket.data(), shortPacket.size()), "Unknown Call Type");

    // A wrapper is taken off only above version 0x70000.
    ZumoPacketHeader h;
    ASSERT_TRUE(ParsePacketHeader(wrapped.data(), wrapped.size(), 0x70000, &h));
    EXPECT_EQ(h.kind, 3u);
    ASSERT_TRUE(ParsePacketHeader(wrapped.data(), wrapped.size(), 0x70001, &h));
    EXPECT_TRUE(h.sequenced);
    EXPECT_EQ(h.sequence, 12u);
    EXPECT_EQ(h.type, 9u);
    EXPECT_EQ(h.size, 16u);
}

} // namespace
