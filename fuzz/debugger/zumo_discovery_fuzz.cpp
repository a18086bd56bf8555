// The discovery client's decoders: what a port on the scanned range says of itself. Input: a
// selector byte, then the reply. Decoded texts end within their fields; a refused reply leaves
// the caller's output as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ZumoTools/Vistrel/GUI/connection/zdi_conn_client.h"

namespace {

template <size_t N> void terminated(const char (&field)[N])
{
    if (strnlen(field, N) == N)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ZDIConnClient client;
    if (size < 1)
        return 0;
    const uint8_t* reply = data + 1;
    const size_t n = size - 1;
    switch (data[0] % 4) {
    case 0: {
        std::string features = "unchanged";
        if (!client.decodeFeatures(reply, n, features) && features != "unchanged")
            std::abort();
        break;
    }
    case 1: {
        // Never connected: the target list the decoder asks for fails at once.
        TCPIPConnection connection;
        rezoza::ZumoSimulationInfo_t info;
        std::memset(&info, 0x5a, sizeof info);
        if (client.decodeSimulationInfo(reply, n, info, connection)) {
            terminated(info.name);
            terminated(info.description);
        }
        break;
    }
    case 2: {
        std::vector<rezoza::ZumoTargetInfo_t> targets(1);
        const bool ok = client.decodeTargets(reply, n, targets, 7000);
        if (!ok && targets.size() != 1)
            std::abort();
        for (const rezoza::ZumoTargetInfo_t& t : targets) {
            terminated(t.targetName);
            terminated(t.instanceName);
            terminated(t.systemName);
            terminated(t.systemDescription);
        }
        break;
    }
    default: {
        ZumoWire codec;
        std::vector<ZumoFactoryEntry> list;
        if (!rezoza::ConnClient::DecodeFactories(reply, n, codec, 7000, list) && !list.empty())
            std::abort();
        if (list.size() > n / 16)
            std::abort(); // every entry takes 16 bytes of the reply at least
        break;
    }
    }
    return 0;
}
