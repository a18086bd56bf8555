// The user-mode network's configuration texts as tables: subnets and their clamps, option
// splitting and the TCP option values, port forwards with their warnings and the actual-ports
// text, and resolver files written to disk.
#include "peripherals/network/user_net_config.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace {

using namespace usernet;
using Texts = std::vector<std::string>;

uint32_t ip(const char* text)
{
    uint32_t a = 0;
    EXPECT_TRUE(parseIPv4(text, a)) << text;
    return a;
}

TEST(UserNetConfig, SubnetTextsGiveTheirNetworkAndClampedPrefix)
{
    struct Case
    {
        const char* text;
        bool read;
        const char* network;
        uint32_t prefix;
    } cases[] = {
        {"172.20.51.0/24", true, "172.20.51.0", 24},
        {"10/8", true, "10.0.0.0", 8},
        {"192.168.1.77/24", true, "192.168.1.0", 24},
        {"192.168/16", true, "192.168.0.0", 16},
        {"10.1.2/20", true, "10.1.0.0", 20},
        {"10.0.0.0/0", true, "10.0.0.0", 24},
        {"10.0.0.0/-3", true, "10.0.0.0", 24},
        {"10.0.0.0/30", true, "10.0.0.0", 29},
        {"10.0.0.0/32", true, "10.0.0.0", 29},
        {"266.1.2.3/8", true, "10.0.0.0", 8},  // each octet keeps its low 8 bits
        {"10.0.0.0", false, "172.20.51.0", 24},
        {"/24", false, "172.20.51.0", 24},
        {"", false, "172.20.51.0", 24},
        {"10.0.0.0/99999999999", false, "172.20.51.0", 24},
        {"a.b.c.d/8", false, "172.20.51.0", 24},
    };
    for (const Case& c : cases) {
        Subnet s;
        s.network = 1;
        EXPECT_EQ(parseSubnet(c.text, s), c.read) << c.text;
        EXPECT_EQ(formatIPv4(s.network), c.network) << c.text;
        EXPECT_EQ(s.prefix, c.prefix) << c.text;
    }
}

TEST(UserNetConfig, DottedAddressesAreReadStrictly)
{
    struct Case
    {
        const char* text;
        bool read;
    } cases[] = {{"127.0.0.1", true},  {"0.0.0.0", true},   {"255.255.255.255", true}, {"10.0.0.300", false},
                 {"10.0.0", false},    {"10.0.0.1.", false}, {" 10.0.0.1", false},     {"1.2.3.4x", false},
                 {"0010.0.0.1", false}, {"", false}};
    for (const Case& c : cases) {
        uint32_t a = 7;
        EXPECT_EQ(parseIPv4(c.text, a), c.read) << c.text;
        if (c.read) {
            EXPECT_EQ(formatIPv4(a), c.text);
        }
    }
}

TEST(UserNetConfig, OptionsAreSplitTrimmedAndLowerCasedButNotTrimmedAroundTheirSeparator)
{
    EXPECT_EQ(splitOptions(" TCP.DACK=Off ,\ttcp.recv_buffer:64K,,flag, a = b ,\r\n"),
              (Texts{"tcp.dack", "off", "tcp.recv_buffer", "64k", "flag", "", "a ", " b"}));
    EXPECT_EQ(splitOptions(""), Texts{});
    EXPECT_EQ(splitOptions("x=y=z"), (Texts{"x", "y=z"}));
}

TEST(UserNetConfig, SizesTakeAFinalUnitAndGiveZeroWhenUnreadableOrTooLarge)
{
    struct Case
    {
        const char* text;
        uint32_t size;
    } cases[] = {{"100", 100},  {"64k", 65536},     {"3m", 3145728}, {"1g", 1073741824u}, {"3g", 3221225472u},
                 {"4g", 0},     {"2147483647", 2147483647u}, {"2147483648", 0}, {"0", 0}, {"-5", 0},
                 {"12kb", 0},   {"k", 0},           {"", 0},         {"99999999999999999999", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(parseSize(c.text), c.size) << c.text;
}

TEST(UserNetConfig, TcpOptionsApplyInOrderWithTheirClampsAndDefaults)
{
    struct Case
    {
        const char* options;
        uint32_t offload;
        TcpOptions expected;
    } cases[] = {
        {"", 0, {32768, 32768, 0, true, 18, 8}},
        {"", 5, {262144, 262144, 0, true, 18, 8}},
        {"tcp.recv_buffer=100", 0, {256, 32768, 0, true, 18, 8}},
        {"tcp.recv_buffer=1g", 0, {536870912, 32768, 0, true, 18, 8}},
        {"tcp.recv_buffer=4g", 4, {262144, 32768, 0, true, 18, 8}},
        {"tcp.send_buffer=64k,tcp.recv_limit=5000", 0, {32768, 65536, 5000, true, 18, 8}},
        {"TCP.DACK=Off", 0, {32768, 32768, 0, false, 18, 8}},
        {"TCP.DACK = Off", 0, {32768, 32768, 0, true, 18, 8}},  // the key "tcp.dack " is no key
        {"tcp.dack=off,tcp.dack=40", 0, {32768, 32768, 0, true, 40, 8}},
        {"tcp.dack=40,tcp.dack=on", 0, {32768, 32768, 0, true, 18, 8}},
        {"tcp.dack=off,tcp.dack=maybe", 0, {32768, 32768, 0, false, 18, 8}},
        {"tcp.forward_wait=3,tcp.forward_wait=0,tcp.forward_wait=x", 0, {32768, 32768, 0, true, 18, 3}},
    };
    for (const Case& c : cases) {
        const TcpOptions o = readTcpOptions(splitOptions(c.options), c.offload);
        EXPECT_EQ(o.recvBuffer, c.expected.recvBuffer) << c.options;
        EXPECT_EQ(o.sendBuffer, c.expected.sendBuffer) << c.options;
        EXPECT_EQ(o.recvLimit, c.expected.recvLimit) << c.options;
        EXPECT_EQ(o.delayedAck, c.expected.delayedAck) << c.options;
        if (o.delayedAck) {
            EXPECT_EQ(o.delayedAckMs, c.expected.delayedAckMs) << c.options;
        }
        EXPECT_EQ(o.forwardWaitMs, c.expected.forwardWaitMs) << c.options;
    }
}

TEST(UserNetConfig, PortForwardsAreReadWithTheirWarningsAndBindLoopbackUnlessToldOtherwise)
{
    struct Case
    {
        const char* text;
        std::vector<std::string> forwards;  // host address:port>guest address:port
        Texts warnings;
    } cases[] = {
        {"8022=22", {"127.0.0.1:8022>172.20.51.1:22"}, {}},
        {"8022=22,127.0.0.1:8080=10.0.0.5:80,", {"127.0.0.1:8022>172.20.51.1:22", "127.0.0.1:8080>10.0.0.5:80"}, {}},
        {"0.0.0.0:2222=22", {"0.0.0.0:2222>172.20.51.1:22"}, {}},
        {"8022:22", {}, {"Unable to find '=' in port specification '8022:22'"}},
        {"8022=10.0.0.300:22,9000=1", {"127.0.0.1:9000>172.20.51.1:1"},
         {"Unable to parse IP & Port specification '10.0.0.300:22'"}},
        {"1.2.3:80=22", {}, {"Unable to parse IP & Port specification '1.2.3:80'"}},
        {"70000=22", {}, {"Unable to parse IP & Port specification '70000'"}},
        {"80=65536", {}, {"Unable to parse IP & Port specification '65536'"}},
        {"0=22", {}, {"Unable to parse IP & Port specification '0'"}},
        {"http=22", {}, {"Unable to parse IP & Port specification 'http'"}},
        {"8022=", {}, {"Unable to parse IP & Port specification ''"}},
        {",8022=22", {"127.0.0.1:8022>172.20.51.1:22"}, {"Unable to find '=' in port specification ''"}},
        {"", {}, {}},
    };
    for (const Case& c : cases) {
        Texts warnings;
        const std::vector<PortForward> got =
            parsePortForwards(c.text, ip("172.20.51.0"), [&](const std::string& w) { warnings.push_back(w); });
        std::vector<std::string> shown;
        for (const PortForward& f : got)
            shown.push_back(formatIPv4(f.hostAddress) + ":" + std::to_string(f.hostPort) + ">" +
                            formatIPv4(f.guestAddress) + ":" + std::to_string(f.guestPort));
        EXPECT_EQ(shown, c.forwards) << c.text;
        EXPECT_EQ(warnings, c.warnings) << c.text;
    }
}

TEST(UserNetConfig, TheActualPortsTextShowsThePortsReallyBound)
{
    const std::vector<PortForward> forwards =
        parsePortForwards("8022=22,8080=10.0.0.5:80,9000=9", ip("172.20.51.0"), [](const std::string&) {});
    ASSERT_EQ(forwards.size(), 3u);
    Texts info;
    // 8022 is busy (the next one is taken), 9000 cannot be opened at all.
    const std::string actual = openPortForwards(
        forwards, [](const PortForward& f) { return f.hostPort == 8022 ? 8023u : f.hostPort == 9000 ? 0u : f.hostPort; },
        [&](const std::string& m) { info.push_back(m); });
    EXPECT_EQ(actual, "8023=22,8080=10.0.0.5:80");
    EXPECT_EQ(info, Texts{"...binding to port 8023 instead"});
    EXPECT_EQ(openPortForwards({}, [](const PortForward&) { return 1u; }, [](const std::string&) {}), "");
}

TEST(UserNetConfig, ResolverFilesGiveTheirIPv4ServersAndTheLastSearchOrDomainLine)
{
    struct Case
    {
        const char* text;
        std::vector<std::string> servers;
        Texts domains;
    } cases[] = {
        {"nameserver 127.0.0.53\noptions edns0\nsearch lab.test corp.test,example.test\n",
         {"127.0.0.53"}, {"lab.test", "corp.test", "example.test"}},
        {"domain one.test\nsearch two.test\n", {}, {"two.test"}},
        {"search two.test\ndomain one.test extra\n", {}, {"one.test"}},
        {"nameserver 10.0.0.1\nnameserver ::1\nnameserver 10.0.0.2 # second\n#nameserver 10.0.0.3\n",
         {"10.0.0.1", "10.0.0.2"}, {}},
        {"nameserver\nsearch\n", {}, {}},
        {"", {}, {}},
    };
    char path[] = "/tmp/kt_resolv_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    for (const Case& c : cases) {
        std::ofstream(path) << c.text;
        const Resolver r = readResolvConf(path);
        std::vector<std::string> servers;
        for (uint32_t s : r.servers)
            servers.push_back(formatIPv4(s));
        EXPECT_EQ(servers, c.servers) << c.text;
        EXPECT_EQ(r.domains, c.domains) << c.text;
    }
    std::remove(path);
    EXPECT_TRUE(readResolvConf(path).servers.empty()) << "a missing file gives no servers";
}

} // namespace
