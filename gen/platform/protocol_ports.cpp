#include "gen/platform/protocol_ports.h"

#include "gen/platform/bus_protocol_ports.h"

#include <cstring>
#include <string_view>
#include <unordered_map>

namespace Dorn_Kestr_Plxv8R_NMS {

void ProtocolPortExtras<Value_39>::bindDefaultBehaviours()
{
    static_cast<Value_39*>(this)->setValue.setDefaultBehaviour<&ProtocolPortExtras<Value_39>::ignoreValue>(this);
}

void ProtocolPortExtras<Value_64_39>::bindDefaultBehaviours()
{
    static_cast<Value_64_39*>(this)->setValue.setDefaultBehaviour<&ProtocolPortExtras<Value_64_39>::ignoreValue>(
        this);
}

void ProtocolPortExtras<PVBusSlaveControl_39>::bindDefaultBehaviours()
{
    using Self = ProtocolPortExtras<PVBusSlaveControl_39>;
    PVBusSlaveControl_39& port = static_cast<PVBusSlaveControl_39&>(*this);
    port.provideReadStorage.setDefaultBehaviour<&Self::provideReadStorageWithoutLatency>(this);
    port.provideWriteStorage.setDefaultBehaviour<&Self::provideWriteStorageWithoutLatency>(this);
    port.provideReadWriteStorage.setDefaultBehaviour<&Self::provideReadWriteStorageWithoutLatency>(this);
}

void ProtocolPortExtras<PVBusSlaveControl_39>::provideReadStorageWithoutLatency(uint64_t base, uint64_t limit,
                                                                                const uint8_t* storage)
{
    static_cast<PVBusSlaveControl_39&>(*this).provideReadStorageEx(base, limit, storage, 0.0);
}

void ProtocolPortExtras<PVBusSlaveControl_39>::provideWriteStorageWithoutLatency(uint64_t base, uint64_t limit,
                                                                                 uint8_t* storage)
{
    static_cast<PVBusSlaveControl_39&>(*this).provideWriteStorageEx(base, limit, storage, 0.0);
}

void ProtocolPortExtras<PVBusSlaveControl_39>::provideReadWriteStorageWithoutLatency(uint64_t base, uint64_t limit,
                                                                                     uint8_t* storage)
{
    static_cast<PVBusSlaveControl_39&>(*this).provideReadWriteStorageEx(base, limit, storage, 0.0, 0.0);
}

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
    // Asked for every port the build makes: an index, the first protocol of a name winning.
    static const auto* const index = [] {
        auto* byName = new std::unordered_map<std::string_view, const ProtocolInfo*>();
        for (const ProtocolInfo* const* p = protocols; *p; ++p)
            byName->emplace((*p)->name, *p);
        return byName;
    }();
    const auto it = index->find(name);
    return it == index->end() ? nullptr : it->second;
}

const ProtocolInfo* const* allProtocols() { return protocols; }

} // namespace Dorn_Kestr_Plxv8R_NMS
