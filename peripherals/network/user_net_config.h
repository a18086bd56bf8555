// The texts that configure the user-mode network: the subnet ("172.20.51.0/24"), the option
// list ("tcp.dack=off,tcp.recv_buffer=256k"), the port forwards ("8022=22,0.0.0.0:8080=10.0.0.5:80")
// and the host's resolver file. Each parser reports what it could not read and goes on with the
// rest, so one bad item never costs the others.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace usernet {

constexpr uint32_t kDefaultNetwork = 0xAC143300;  // 172.20.51.0
constexpr uint32_t kDefaultPrefix = 24;
constexpr uint32_t kLoopback = 0x7F000001;        // 127.0.0.1

// A dotted IPv4 address of four decimal octets, in host order; false for anything else.
bool parseIPv4(const std::string& text, uint32_t& address);
std::string formatIPv4(uint32_t address);

struct Subnet
{
    uint32_t network = kDefaultNetwork;  // host order, host bits cleared
    uint32_t prefix = kDefaultPrefix;    // 1 to 29
};
// "a.b.c.d/p", "a.b.c/p", "a.b/p" or "a/p" (missing octets 0; each octet's low 8 bits); a
// prefix below 1 becomes 24, above 29 becomes 29. False (and the default subnet) when no form fits.
bool parseSubnet(const std::string& text, Subnet& subnet);

// The option list as alternating keys and values: split at ",", each piece trimmed and
// lower-cased, then split at its first "=" or ":".
std::vector<std::string> splitOptions(const std::string& text);

// A decimal size with an optional final k, m or g; 0 when unreadable, not above 0 or over 32 bits.
uint32_t parseSize(const std::string& text);

// What the TCP proxy connections take from the options (later pairs win).
struct TcpOptions
{
    uint32_t recvBuffer = 0;     // to-guest limit; 0 = the default
    uint32_t sendBuffer = 0;     // from-guest limit; 0 = the default
    uint32_t recvLimit = 0;      // in-flight limit; 0 = chosen when the guest's SYN arrives
    bool delayedAck = true;
    uint32_t delayedAckMs = 18;
    uint32_t forwardWaitMs = 8;
};
// keysAndValues as made by splitOptions; offload bit 2 and bit 0 choose the large defaults.
TcpOptions readTcpOptions(const std::vector<std::string>& keysAndValues, uint32_t offload);

struct PortForward
{
    uint32_t hostAddress = kLoopback;  // host order; 127.0.0.1 unless the item names one
    uint32_t hostPort = 0;
    uint32_t guestAddress = 0;         // host order
    uint32_t guestPort = 0;
    std::string guestPart;             // the guest part as written, for the actual-ports text
};
// The items of the ports text. Items without "=", with an unreadable address, or with a port
// that is no decimal number from 1 to 65535 are reported through warn and skipped. Without a
// host address the listener binds 127.0.0.1 only: "0.0.0.0:" must be written to open it to
// every network. Without a guest address the guest is the subnet's first address.
std::vector<PortForward> parsePortForwards(const std::string& text, uint32_t network,
                                           const std::function<void(const std::string&)>& warn);
// Opens each forward through listen (which returns the port bound, or 0) and gives the actual
// ports text ("8022=22,8080=10.0.0.5:80"); a port other than the one asked for is told through info.
std::string openPortForwards(const std::vector<PortForward>& forwards,
                             const std::function<uint32_t(const PortForward&)>& listen,
                             const std::function<void(const std::string&)>& info);

struct Resolver
{
    std::vector<uint32_t> servers;      // IPv4 name servers, host order, in file order
    std::vector<std::string> domains;   // the search list, or the domain alone
};
// A resolver file's text ("nameserver", "search" and "domain" lines; the last search or domain
// line wins, as the host's resolver reads it).
Resolver parseResolvConf(const std::string& text);
Resolver readResolvConf(const std::string& path = "/etc/resolv.conf");

} // namespace usernet
