/*
 * Builds the parameter tables and factory entries that describe five simulation models, and looks
 * them up. modelByName turns a type name into a Model, and modelEntry turns that Model into its
 * entry. The first modelEntry call builds all the tables through makeRecords; later calls return
 * the same objects, so pointers into them stay valid for the rest of the process. The tables are
 * plain data: a parameter's id, default and range are fixed here, and nothing in this code reads a
 * configured value.
 */
#include "outside/qelctmodel/model_records.h"

#include "framework/records/zumo_types.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace qelct {

namespace {

using rezoza::ZumoParameterInfo_t;
// Used as the range of a parameter that has no limits of its own.
constexpr int64_t kMin = INT64_MIN, kMax = INT64_MAX;

// Ids follow the platform's numbering, so its filters clamp debug writes by id; the scripted
// cores' own parameters sit above it.
ZumoParameterInfo_t b(uint32_t id, const std::string& name, bool dflt, const char* text, const char* desc = "",
                      bool runTime = false)
{
    // The default goes in twice, as a number and as text. The text is passed through unchecked, so
    // whoever edits one must edit the other. Its spelling is free: a false default appears as
    // "false" in some records and as "0" or "0x0" in others.
    return ZumoParameterInfo_t(id, name.c_str(), 2, desc, runTime ? 1 : 0, kMin, kMax, dflt ? 1 : 0, text);
}
ZumoParameterInfo_t i(uint32_t id, const std::string& name, int64_t dflt, const char* text, int64_t lo = kMin,
                      int64_t hi = kMax, const std::string& desc = "")
{
    // Integers carry both forms of the default too, but unlike b and s this helper takes a range,
    // which falls back to the full 64-bit one.
    return ZumoParameterInfo_t(id, name.c_str(), 3, desc.c_str(), 0, lo, hi, dflt, text);
}
ZumoParameterInfo_t s(uint32_t id, const std::string& name, const char* dflt, const char* desc = "")
{
    // A string's default exists only as text; the numeric default is a fixed 0.
    return ZumoParameterInfo_t(id, name.c_str(), 1, desc, 0, kMin, kMax, 0, dflt);
}

// The list is put together in three pieces: the cluster's first settings, six records for each of
// four cores, then the rest. Ids must be unique within the list but not between models: 0x10000006
// and 0x10000007 also appear in distributorRecords.
std::vector<ZumoParameterInfo_t> clusterRecords()
{
    std::vector<ZumoParameterInfo_t> r = {
        b(0x1000001C, "BROADCASTCACHEMAINT", true, "true",
          "Enable broadcasting of cache maintenance operations to downstream caches. The broadcastcachemaint signal "
          "will override this value if used."),
        b(0x1000001D, "BROADCASTINNER", true, "true",
          "Enable broadcasting of Inner Shareable transactions. The broadcastinner signal will override this value "
          "if used."),
        b(0x1000001E, "BROADCASTOUTER", true, "true",
          "Enable broadcasting of Outer Shareable transactions. The broadcastouter signal will override this value "
          "if used."),
        i(0x1000001F, "CLUSTER_ID", 0, "0x0", 0, 65535),
        i(0x10000020, "DBGROMADDR", 0x22000000, "0x22000000", 0, 0xFFFFFFFFFFFF),
        b(0x10000021, "DBGROMADDRV", true, "true"),
        b(0x10000022, "GICDISABLE", true, "true"),
        i(0x10000023, "NUM_CORES", 1, "1", 1, 4, "Number of cores implemented"),
        i(0x10000024, "PERIPHBASE", 0x13080000, "0x13080000", 0, 0xFFFFFFFFFF),
    };
    // Four cores are described whatever NUM_CORES is set to, since the table is built without
    // knowing that value; 4 is also that parameter's upper limit, so the two have to change
    // together.
    for (uint32_t n = 0; n < 4; ++n) {
        const std::string cpu = "cpu" + std::to_string(n) + ".";
        // Each core takes six consecutive ids. Core 2 starts at 0x10000031, and core 3 ends at
        // 0x1000003C, just before the first id of the tail. A seventh record per core, or a fifth
        // core, would collide with the tail's ids.
        const uint32_t base = 0x10000025 + 6 * n;
        r.push_back(i(base, cpu + "llpp.size", 0, "0x0", kMin, kMax, "Equivalent to CFGLLPPSIZE"));
        r.push_back(b(base + 1, cpu + "semihosting-enable", true, "true"));
        r.push_back(i(base + 2, cpu + "semihosting-heap_base", 0, "0x00000000", 0, 0xFFFFFFFF));
        r.push_back(i(base + 3, cpu + "semihosting-heap_limit", 0xFF000000, "0xff000000", 0, 0xFFFFFFFF));
        r.push_back(i(base + 4, cpu + "semihosting-stack_base", 0xFFFF0000, "0xffff0000", 0, 0xFFFFFFFF));
        r.push_back(i(base + 5, cpu + "semihosting-stack_limit", 0xFF000000, "0xff000000", 0, 0xFFFFFFFF));
    }
    const std::vector<ZumoParameterInfo_t> tail = {
        b(0x1000003D, "dcache-state_modelled", false, "false", "", true),
        i(0x1000003E, "gic.GICC-offset", 0, "0x00000"),
        i(0x1000003F, "gic.GICD-offset", 0x40000, "0x40000"),
        i(0x10000040, "gic.GICH-offset", 0x10000, "0x10000"),
        i(0x10000041, "gic.GICH-other-CPU-offset", 0x40000, "0x40000"),
        i(0x10000042, "gic.GICV-offset", 0x2F000, "0x2F000"),
        i(0x10000043, "gic.PERIPH-size", 0x40000, "0x40000"),
        b(0x10000006, "gicv3.gicv2-only", false, "false"),
        b(0x10000007, "has-gicv4.1", false, "false",
          "When true, GICv4.1 functionality is enabled. When false, GICv3 features are implemented instead."),
        b(0x10000044, "has_flash", false, "0x0", "Equivalent to CFGFLASHIMP"),
        b(0x10000045, "icache-state_modelled", false, "false", "", true),
        b(0x10000046, "internal_vgic", true, "true"),
        // The scripted cores' own.
        s(0x1F000000, "script_file", "", "Script of bus accesses the cores run"),
        b(0x1F000001, "stop_on_halt", true, "true", "Stop the simulation once every running core has halted"),
        b(0x1F000002, "expect_failure_halts", true, "true", "A failed expect halts its core"),
        i(0x1F000003, "ticks_per_command", 1, "1", 0, 1000000, "Clock ticks each script command takes"),
        // The program cores' own.
        s(0x1F000004, "core_kind", "auto",
          "What the cores run: program (RISC-V images, from reset_vector without one), script, or auto (script when script_file is set, else an image if one is given)"),
        i(0x1F000005, "reset_vector", 0, "0x0", 0, kMax, "Where core 0 starts without an image"),
        i(0x1F000006, "slice_instructions", 0, "0x0", 0, 1000000000,
          "Instructions a core runs before it yields (0: one scheduler quantum)"),
        b(0x1F000007, "slice_to_next_event", true, "true",
          "A core runs on past its slice while nothing else in the simulation is due (the same results, fewer yields)"),
    };
    // Appending keeps the records in the order written, with the tail after the last core's.
    r.insert(r.end(), tail.begin(), tail.end());
    return r;
}

std::vector<ZumoParameterInfo_t> distributorRecords()
{
    const char* baserDesc = "Type field for GITS_BASER%c register. 0 = Unimplemented; 1 = Devices; 2 = Virtual "
                            "Processors; 3 = Physical Processors; 4 = Collections";
    // Swaps the two characters of the placeholder for one digit, so '2' yields a text about
    // GITS_BASER2. The placeholder has to stay in baserDesc: if find failed, replace would throw.
    auto baser = [&](char n) {
        std::string d(baserDesc);
        d.replace(d.find("%c"), 2, 1, n);
        return d;
    };
    return {
        s(0x1000006F, "CPU-affinities", "0.0.0.0, 0.0.0.1, 0.0.0.2, 0.0.0.3",
          "A comma separated list of dotted quads containing the affinities of all PEs connected to this IRI. If "
          "CPU-affinities-file is specified, this parameter is ignored."),
        i(0x10000070, "GICD-alias", 0, "0", 0, -1),
        i(0x10000071, "GITS_BASER0-type", 1, "0x1", 0, 4, baser('0')),
        i(0x10000072, "GITS_BASER2-type", 2, "0x2", 0, 4, baser('2')),
        i(0x10000073, "GITS_BASER6-type", 4, "0x4", 0, 4, baser('6')),
        b(0x10000074, "ITS-TRANSLATE64R", false, "false"),
        i(0x10000075, "ITS-count", 0, "0", 0, 4, "Number of Interrupt Translation Services to be instantiated (0=none)"),
        i(0x10000076, "ITS0-base", 0, "0", 0, -1, "Register base address for ITS0 (automatic if 0)."),
        i(0x10000077, "SPI-count", 224, "224", 0, 988, "Number of SPIs that are implemented."),
        b(0x10000006, "gicv2-only", false, "false"),
        b(0x10000007, "has-gicv4.1", false, "false"),
        b(0x10000078, "has-two-security-states", false, "0", "If true, has two security states"),
        s(0x10000079, "processor-numbers", ""),
        i(0x1000007A, "reg-base", 0x2F000000, "0x2f000000", 0, -1, "Base for decoding GICv3/GICv4 registers."),
        s(0x1000007B, "reg-base-per-redistributor",
          "0.0.0.0=0x2f100000,0.0.0.1=0x2f120000,0.0.0.2=0x2f140000,0.0.0.3=0x2f160000"),
    };
}

std::vector<ZumoParameterInfo_t> dapRecords()
{
    // These ids follow directly on romRecords' last one, 0x1000006B, so that table can't grow
    // upwards without running into them.
    return {b(0x1000006C, "ap0_has_debug_rom", false, "false", "Whether AP0 has a Debug ROM"),
            i(0x1000006D, "ap0_rom_base_address", 0, "0x0", 0, -1, "ROM base address for AP 0")};
}

std::vector<ZumoParameterInfo_t> romRecords()
{
    std::vector<ZumoParameterInfo_t> r = {i(0x10000048, "customer_modified", 0, "0x0", 0, 0xFFFFFFFF)};
    std::vector<std::string> keys;
    for (int n = 0; n < 32; ++n)
        keys.push_back("entry_" + std::to_string(n));
    // Ids are given out in text order, not numeric order: entry_0, entry_1, entry_10 to entry_19,
    // then entry_2. So entry_2 gets 0x10000055 and not 0x1000004B. Without the sort almost every
    // entry would change its id.
    std::sort(keys.begin(), keys.end());
    uint32_t id = 0x10000049;
    // The 32 entries use 0x10000049 to 0x10000068, leaving 0x10000069 for the record after them.
    // substr(6) drops "entry_" and keeps the number.
    for (const std::string& k : keys)
        r.push_back(i(id++, k, 0, "0x0", 0, 0xFFFFFFFF, "Offset of component " + k.substr(6)));
    r.push_back(i(0x10000069, "manufacturer_revision_number", 0, "0x0", 0, 0xFFFFFFFF));
    r.push_back(i(0x1000006A, "part_number", 0, "0x0", 0, 0xFFFFFFFF));
    r.push_back(i(0x1000006B, "revision", 0, "0x0", 0, 0xFFFFFFFF));
    return r;
}

// Keeps an entry together with the storage it points into. The entry holds raw pointers to target
// and to the vector's elements, so a copied Records would still point into the first one, and
// growing the vector could leave the entry dangling.
struct Records
{
    std::vector<ZumoParameterInfo_t> parameters;
    rezoza::ZumoTargetInfo_t target;
    mn::FactoryEntry entry;
};

Records* makeRecords(const char* name, const char* type, const char* description,
                     std::vector<ZumoParameterInfo_t> parameters)
{
    auto* r = new Records(); // lives to the end of the process
    // The vector gets its final contents before its size and data pointer are taken below; nothing
    // may be added to it afterwards.
    r->parameters = std::move(parameters);
    // The entry's own target record carries an empty instance name: the platform publishes it
    // under the sub-instance's name.
    r->target = rezoza::ZumoTargetInfo_t(0, name, "", "11.28.23", description, type,
                                         static_cast<uint32_t>(r->parameters.size()), false, 0, "", 0, "", false);
    r->entry.targetInfo = &r->target;
    r->entry.parameterCount = static_cast<uint32_t>(r->parameters.size());
    // A model without parameters, such as the cross-trigger, gets a count of 0 and a null pointer.
    r->entry.parameterInfos = r->parameters.empty() ? nullptr : r->parameters.data();
    return r;
}

} // namespace

// Matches the whole name, case included. When nothing matches, out keeps its old value, so callers
// must test the result before using it.
bool modelByName(const std::string& name, Model& out)
{
    // These are the names looked up, which need not equal the names in the records: the cluster's
    // differs from the one passed to makeRecords, while the other four agree.
    static const struct
    {
        const char* name;
        Model model;
    } names[] = {{"QEL_Plxv8-R_MP", Model::Cluster},
                 {"GIC_IRI_Filter", Model::Distributor},
                 {"DebugAccessPort", Model::DebugAccessPort},
                 {"DebugROM", Model::DebugRom},
                 {"v8ECT_Component", Model::CrossTrigger}};
    for (const auto& n : names)
        if (name == n.name) {
            out = n.model;
            return true;
        }
    return false;
}

const mn::FactoryEntry& modelEntry(Model m)
{
    // Each built once, under the static's guard, and never freed.
    static Records* const records[] = {
        makeRecords("Plxv8RMPCT", "Cluster", "Scripted processor cluster (stand-in)", clusterRecords()),
        makeRecords("GIC_IRI_Filter", "Component", "Interrupt distributor (stand-in)", distributorRecords()),
        makeRecords("DebugAccessPort", "Component", "Debug access port (stand-in)", dapRecords()),
        makeRecords("DebugROM", "Component", "Debug ROM table (stand-in)", romRecords()),
        makeRecords("v8ECT_Component", "Component", "Cross-trigger (stand-in)", {}),
    };
    // The Model value is the array index, so the makeRecords calls above must stay in the order of
    // the enumerators. There is no range check: m has to be one of the five models.
    return records[static_cast<int>(m)]->entry;
}

} // namespace qelct
