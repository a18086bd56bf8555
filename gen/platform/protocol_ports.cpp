#include "gen/platform/protocol_ports.h"

#include "gen/platform/bus_protocol_ports.h"

#include <cstring>

namespace Dorn_Kestr_Plxv8R_NMS {

KT_PLATFORM_PROTOCOLS(KT_DEFINE_PROTOCOL_PORT)
KT_BUS_PROTOCOLS(KT_DEFINE_PROTOCOL_PORT)

namespace {

#define KT_PROTOCOL_INFO_ENTRY(P, id) &P##_39::info,
const ProtocolInfo* const protocols[] = {
    KT_PLATFORM_PROTOCOLS(KT_PROTOCOL_INFO_ENTRY) KT_BUS_PROTOCOLS(KT_PROTOCOL_INFO_ENTRY) nullptr};
#undef KT_PROTOCOL_INFO_ENTRY

} // namespace

const ProtocolInfo* findProtocol(const std::string& name)
{
    for (const ProtocolInfo* const* p = protocols; *p; ++p)
        if (name == (*p)->name)
            return *p;
    return nullptr;
}

const ProtocolInfo* const* allProtocols() { return protocols; }

} // namespace Dorn_Kestr_Plxv8R_NMS
