// One row per placeholder factory function: the type's name, category and the parameter records
// the platform names for it (the records its composites' filters copy, and the library
// descriptions where they are given). Replacing a row: delete it here and in the list of
// placeholder_table.h, and name the real factory function in the platform's library table.

#include "peripherals/placeholders/placeholder_table.h"

#include "peripherals/placeholders/placeholder_component.h"

#include <cstdint>

namespace kt_placeholders {

namespace {

using rezoza::ZumoParameterInfo_t;
constexpr int64_t kMin = INT64_MIN;
constexpr int64_t kMax = INT64_MAX;

ZumoParameterInfo_t text(uint32_t id, const char* name, const char* dflt, const char* description, int64_t lo = kMin,
                         int64_t hi = kMax)
{
    return ZumoParameterInfo_t(id, name, 1, description, 0, lo, hi, 0, dflt);
}
ZumoParameterInfo_t flag(uint32_t id, const char* name, bool dflt, const char* dfltText, const char* description,
                         int64_t lo = kMin, int64_t hi = kMax)
{
    return ZumoParameterInfo_t(id, name, 2, description, 0, lo, hi, dflt ? 1 : 0, dfltText);
}
ZumoParameterInfo_t number(uint32_t id, const char* name, int64_t dflt, const char* dfltText,
                           const char* description, int64_t lo = kMin, int64_t hi = kMax)
{
    return ZumoParameterInfo_t(id, name, 3, description, 0, lo, hi, dflt, dfltText);
}

#define KT_RECORDS(Name, ...)                                                                                          \
    const ZumoParameterInfo_t* Name##_records()                                                                       \
    {                                                                                                                  \
        static const ZumoParameterInfo_t* r = new ZumoParameterInfo_t[]{__VA_ARGS__};                                  \
        return r;                                                                                                      \
    }

const char kMetadataJson[] =
    "A JSON value describing initial metadata values. Mutually exclusive with init_values_json_file. The format is "
    "as follows:\n{ \"regions\": [\n{ \"begin\": 0x0, \"end\": 0x10000, \"mte_tag\": 0xa },\n{ \"begin\": 0x20000, "
    "\"end\": 0x50000, \"mte_tag\": 0xc }\n]}";
const char kMetadataJsonFile[] =
    "Path to a JSON file with initial metadata values. Mutually exclusive with init_values_json. The format is as "
    "follows:\n{ \"regions\": [\n{ \"begin\": 0x0, \"end\": 0x10000, \"mte_tag\": 0xa },\n{ \"begin\": 0x20000, "
    "\"end\": 0x50000, \"mte_tag\": 0xc }\n]}";

KT_RECORDS(MetaDataController,
           number(0x10000099, "init_value", 13, "0xd",
                  "Initialize metadata memory with this value. If one of init_values_json or init_values_json_file is "
                  "specified this value applies only to any metadata not specified in the JSON.",
                  0, 15),
           text(0x1000009A, "init_values_json", "", kMetadataJson),
           text(0x1000009B, "init_values_json_file", "", kMetadataJsonFile),
           flag(0x1000009C, "is_enabled", false, "false",
                "If false, disables the MetaData controller functionality, and makes the component invisible to "
                "passing transactions."),
           text(0x1000009D, "mte_tag_carveout_json", "", "JSON string that specifies the PA range of the tag "
                "carveout regions and the beginning of the PA range for which they provide tag storage."),
           text(0x1000009E, "mte_tag_carveout_json_file", "", "Path to a JSON file that specifies the PA range of the "
                "tag carveout regions with the same format as mte_tag_carveout_json."),
           text(0x1000009F, "mte_tag_carveout_tag_order", "little-endian",
                "Order of the tags within the MTE tag carveout blocks."),
           text(0x100000A0, "pa_regions_with_metadata_storage", "",
                "Specify the address region where the metadata storage is available for each PAS in a JSON format."))

KT_RECORDS(HostBridge,
           text(0, "interfaceName", "", "Host Interface", 0, 0),
           flag(1, "userNetworking", false, "", "Enable user-mode networking", 0, 1),
           text(2, "userNetSubnet", "172.20.51.0/24", "Virtual subnet for user-mode networking", 0, 0),
           text(3, "userNetPorts", "", "Listening ports to expose in user-mode networking", 0, 0),
           text(4, "userNetOptions", "", "Control options for UserNet TCP/IP (for internal use only, please do not use)",
                0, 0))

// The MAC address default's fixed prefix is the Ethernet controller's own; this stand-in keeps
// a locally administered one with the suffix 00:02.
KT_RECORDS(SMSC_91C111,
           flag(1, "enabled", false, "", "Host interface connection enabled", 0, 1),
           text(2, "mac_address", "02:00:00:00:00:02", "Host/model MAC address", 0, 0),
           flag(3, "promiscuous", true, "", "Put host into promiscuous mode", 0, 1),
           number(4, "cache_size", 65536, "", "Size of cache memory in SMSC MMU", 8192, 131072),
           flag(4, "not_lan911x", false, "", "Gracefully fail SMSC LAN911x driver probe", 0, 1))

KT_RECORDS(VirtioBlockDevice,
           flag(0x100000AB, "enabled", true, "true",
                "Enable or disable device. If disabled, device can be accessed, but will not be activated"),
           flag(0x100000AC, "quiet", true, "true",
                "Don't print info or warnings (e.g. on malformed commands/descriptors)"),
           number(0x100000AD, "transaction_attributes", 2, "2",
                  "Transaction attributes used by device.\n\t0x0 - inner-shared real access.\n\t0x1 - outer-shared real "
                  "access.\n\t0x2 - outer-shared debug access.",
                  0, 2),
           text(0x100000AE, "transport", "modern",
                "Choose legacy or modern virtio transport, if not specified, modern transport is used"))

KT_RECORDS(P9DeviceComponent,
           text(0, "root_path", "", "root directory path", 0, 0),
           text(1, "mount_tag", "KY", "mount tag", 0, 1),
           flag(2, "secure_accesses", false, "", "Make device generate transactions with NS=0", 0, 1),
           flag(3, "quiet", false, "", "Don't print warnings on malformed commands/descriptors", 0, 1))

KT_RECORDS(PVBusExclusiveMonitor,
           flag(0, "enable_component", true, "", "Enable component", 0, 1),
           number(1, "number_of_monitors", 8, "", "Number of monitors", 1, 4294967295),
           number(2, "log2_granule_size", 0, "", "log2 of address granule size", 0, 11),
           flag(3, "match_access_width", false, "", "Fail STREX if not the same access width as LDREX", 0, 1),
           flag(4, "monitor_non_excl_stores", false, "", "Monitor non-exclusive stores from the same master", 0, 1),
           flag(5, "exclusive_monitor_clear_on_atomic_from_same_master", true, "", "Monitor atomics from the same master",
                0, 1),
           flag(6, "match_secure_state", true, "", "Treat the secure state like an address bit", 0, 1),
           number(7, "shareability_domain", 3, "",
                  "Maximum shareability domain of interest, transactions outside of the domain will pass through "
                  "un-monitored (0-non-shared, 1-inner, 2-outer, 3-system)",
                  0, 3),
           flag(8, "apply_access_width_criteria_to_non_excl_stores", true, "",
                "Apply the given exclusive store width matching criteria to non-exclusive stores", 0, 1),
           flag(9, "clear_on_strex_address_mismatch", true, "",
                "Whether monitor is cleared when strex fails due to address mismatch", 0, 1),
           number(10, "monitor_access_level", 0, "",
                  "0: Monitor all accesses, 1: Monitor all accesses except WriteBack, 2: Only monitor accesses with "
                  "memory type NonCacheable or Device",
                  0, 2))

#undef KT_RECORDS

// The ports each placeholder publishes, as its composites bind them.
constexpr PortKind In = PortKind::PassIn, Out = PortKind::PassOut, Slave = PortKind::BusSlave,
                   Master = PortKind::BusMaster, Wire = PortKind::Signal, Clock = PortKind::Clock,
                   Opaque = PortKind::Opaque;

const PlaceholderPort kPassThrough[] = {{"pvbus_s", In, 0}, {"pvbus_m", Out, 0}};
const PlaceholderPort kHostBridge[] = {{"eth", Opaque, 0}, {"state", Opaque, 0}};
const PlaceholderPort kEthernet[] = {
    {"pvbus", Slave, 0}, {"intr", Wire, 0}, {"clock", Clock, 0}, {"eth", Opaque, 0}, {"state", Opaque, 0}};
const PlaceholderPort kVirtio[] = {{"pvbus", Slave, 0}, {"intr", Wire, 0}, {"virtio_m", Master, 0}};
const PlaceholderPort kExclusiveMonitor[] = {{"pvbus_s", In, 0}, {"pvbus_m", Out, 0}, {"excl_cleared", Wire, 0}};
// The interconnect engine: every upstream port meets at its one downstream port.
const PlaceholderPort kInterconnect[] = {{"upstream", In, 5},
                                         {"downstream", Out, 1},
                                         {"reset_state_of_upstream_port_3", Wire, 0},
                                         {"reset_state_of_upstream_port_4", Wire, 0},
                                         {"reset_state_of_ace_lite_ports", Wire, 3},
                                         {"control", Opaque, 0},
                                         {"reset_in", Wire, 0},
                                         {"broadcastcachemain", Opaque, 0},
                                         {"barrierterminate", Opaque, 0},
                                         {"bufferableoverride", Opaque, 0},
                                         {"acchannelen", Opaque, 0},
                                         {"errorirq", Wire, 0},
                                         {"evntcntoverflow", Wire, 5},
                                         {"event_bus", Opaque, 0}};

#define KT_PORTS(list) list, sizeof list / sizeof list[0]

#define KT_TYPE(Function, Target, Category, Description, Records, Count, Lists, Ports)                                 \
    mn::ComponentFactory* Function##_GetFactory()                                                                      \
    {                                                                                                                  \
        static const PlaceholderType type{Target, Category, Description, Records, Count, Lists, KT_PORTS(Ports)};      \
        return new PlaceholderFactory(type);                                                                           \
    }

} // namespace

KT_TYPE(PVMemoryProtectionEngine, "PVMemoryProtectionEngine", "Bus", "Memory protection engine (placeholder)",
        nullptr, 0, true, kPassThrough)
KT_TYPE(MetaDataController, "PVMetaDataController", "Bus", "Memory metadata controller (placeholder)",
        MetaDataController_records(), 8, true, kPassThrough)
KT_TYPE(HostBridge, "HostBridge", "Peripheral", "Host Socket Interface Component", HostBridge_records(), 5, true,
        kHostBridge)
KT_TYPE(SMSC_91C111, "SMSC_91C111", "Target", "SMSC 91C111 ethernet controller", SMSC_91C111_records(), 5, true,
        kEthernet)
KT_TYPE(VirtioBlockDevice, "VirtioBlockDeviceMMIO", "Peripheral", "virtio block device (placeholder)",
        VirtioBlockDevice_records(), 4, true, kVirtio)
KT_TYPE(P9DeviceComponent, "VirtioP9Device", "Target", "virtio P9 server", P9DeviceComponent_records(), 4, true,
        kVirtio)
KT_TYPE(VirtioNet, "VirtioNet", "Peripheral", "virtio network device (placeholder)", nullptr, 0, true, kVirtio)
KT_TYPE(VirtioEntropyDevice, "VirtioEntropyDevice", "Peripheral", "virtio entropy device (placeholder)", nullptr, 0,
        true, kVirtio)
KT_TYPE(PVBusExclusiveMonitor, "PVBusExclusiveMonitor", "Bus", "Global exclusive monitor",
        PVBusExclusiveMonitor_records(), 11, true, kExclusiveMonitor)
KT_TYPE(LatticeInterconnect, "LatticeInterconnect", "SystemIP", "Interconnect engine (placeholder)", nullptr, 0, true,
        kInterconnect)

} // namespace kt_placeholders
