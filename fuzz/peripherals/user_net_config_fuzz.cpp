// The user-mode network's configuration texts: the first byte picks the parser (subnet, options,
// port forwards, resolver file), the rest is its text. Every parser must end without a fault,
// and what it reads must hold its invariants.
#include "peripherals/network/user_net_config.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 4) {
    case 0: {
        usernet::Subnet s;
        usernet::parseSubnet(text, s);
        if (s.prefix < 1 || s.prefix > 29 || (s.network & (0xFFFFFFFFu >> s.prefix)) != 0)
            std::abort();
        break;
    }
    case 1: {
        const std::vector<std::string> kv = usernet::splitOptions(text);
        if (kv.size() % 2 != 0)
            std::abort();
        const usernet::TcpOptions o = usernet::readTcpOptions(kv, data[0] >> 2);
        if (o.recvBuffer < 256 || o.recvBuffer > 536870912u || o.sendBuffer < 256 || o.sendBuffer > 536870912u)
            std::abort();
        break;
    }
    case 2: {
        const auto forwards = usernet::parsePortForwards(text, 0xAC143300, [](const std::string&) {});
        for (const usernet::PortForward& f : forwards)
            if (f.hostPort == 0 || f.hostPort > 65535 || f.guestPort == 0 || f.guestPort > 65535)
                std::abort();
        usernet::openPortForwards(forwards, [](const usernet::PortForward& f) { return f.hostPort; },
                                  [](const std::string&) {});
        break;
    }
    default:
        usernet::parseResolvConf(text);
        break;
    }
    return 0;
}
