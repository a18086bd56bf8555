/*
 * Sets up the names, descriptions and fields of the cache's trace sources, and fires the ones for
 * reads served by a snoop. A declare function fills in a source its caller owns, adding fields in
 * the order of the argument types in that source's alias, because fire passes its values by
 * position. Enumeration fields then get their value names through the index that addField
 * returned. The snoop sources work differently: their class builds and owns them, and its fire
 * splits a tagged address into the two fields.
 */
#include "cache/cache_trace.h"

#include "cache/engine_records.h"

namespace cache {

namespace {

// Names the values of one enumeration field from a table of n pairs. A value that already has a
// name keeps it, so a second call for the same field adds just what is absent.
void add_names(mn::EventSourceBase& source, uint32_t field, const enum_name_t* names, size_t n)
{
    const Xolt::v1::EventFieldType* f = source.GetField(field);
    // An index that matches no field leaves the source unchanged and reports nothing.
    if (f == nullptr)
        return;
    for (size_t i = 0; i < n; ++i)
        if (f->LookupEnumName(names[i].value) == nullptr)
            source.addEnumElement(field, names[i].value, names[i].name);
}

// Covers 0 to 7 without a gap, so each three-bit value has a name, na6 and na7 included. The count
// 8 is repeated in the call below and must change with the table.
const enum_name_t kPasNames[8] = {{0, "secure"}, {1, "non_secure"}, {2, "root"}, {3, "realm"},
                                  {4, "system_agent"}, {5, "non_secure_protected"}, {6, "na6"}, {7, "na7"}};

} // namespace

void add_pas_enum_elements(mn::EventSourceBase& source, uint32_t field) { add_names(source, field, kPasNames, 8); }

void add_ace_operation_enum_elements(mn::EventSourceBase& source, uint32_t field)
{
    // The count is written by hand: above the number of pairs in ace_operation_enum_names,
    // add_names would read past the table's end; below it, the last pairs would get no name.
    add_names(source, field, ace_operation_enum_names, 24);
}

void add_far_atomic_enum_elements(mn::EventSourceBase& source, uint32_t field)
{
    add_names(source, field, far_atomic_enum_names, 21);
}

// The ten fields match the ten arguments of the alias one for one. The two closing numbers of
// addField follow the argument's type: a byte width and 0 for a plain value, 0 and 64 for a
// size_and_pointer<64>, whose length can vary between events.
void declare_atomic_slave_access(atomic_slave_access_source_t& s)
{
    s.setName("ATOMIC_SLAVE_ACCESS");
    s.setDescription("Information on the atomic operation at slave side.");
    s.addField("MASTER", "ID of master which initiated the transaction", Xolt::v1::Unsigned, 4, 0);
    s.addField("PADDR", "Physical address", Xolt::v1::Unsigned, 8, 0);
    s.addField("NS", "Transaction is Non-Secure", Xolt::v1::Bool, 1, 0);
    const uint32_t op = s.addField("OPERATION", "Type of atomic operation", Xolt::v1::Enum, 4, 0);
    add_far_atomic_enum_elements(s, op);
    const uint32_t result = s.addField("ACCESS_RESULT", "Result of atomic access", Xolt::v1::Enum, 4, 0);
    // These numbers repeat atomic_access_result_t, whose value is what fire passes:
    // atomic_access_write_fail is 2 and shows as WRITE_FAIL.
    s.addEnumElement(result, 0, "SUCCESS");
    s.addEnumElement(result, 1, "READ_FAIL");
    s.addEnumElement(result, 2, "WRITE_FAIL");
    s.addField("OPERAND_VALUE", "Incoming operand value provided by core", Xolt::v1::Unsigned, 0, 64);
    s.addField("COMPARE_VALUE", "Value to be compared with memory by CAS", Xolt::v1::Unsigned, 0, 64);
    s.addField("LOAD_VALUE", "Value to be loaded from memory as a result of atomic operation", Xolt::v1::Unsigned,
               0, 64);
    s.addField("STORE_VALUE", "Value to be stored to memory as a result of atomic operation", Xolt::v1::Unsigned, 0,
               64);
    const uint32_t pas = s.addField("PAS", "The Physical Address Space.", Xolt::v1::Enum, 4, 0);
    add_pas_enum_elements(s, pas);
}

// The address space appears twice, as the top bit of NS_ADDR and in full as PAS, since one bit
// tells just two spaces apart while PAS has eight values.
void declare_alloc_write(alloc_write_source_t& s)
{
    s.setName("ALLOC_WRITE");
    s.setDescription("The system allocated a complete line write into the RAMs. This happens when the cache receives "
                     "a complete cache line write. It need not read from anywhere.");
    s.addField("NS_ADDR", "The security world and address of the first byte of the line, the MSB encodes the NS bit.",
               Xolt::v1::Unsigned, 8, 0);
    s.addField("ENTRY_INDEX", "The entry index the line has been written into.", Xolt::v1::Unsigned, 4, 0);
    // A packed word: 0x2FF, for example, reads as inner 0xF, outer 0xF, ADOMAIN 2 and APROT 0.
    s.addField("MEMORY_ATTRIBUTES",
               "The memory attributes used for the allocation.  bits[3:0] are the inner ACACHE, bits[7:4] are the "
               "outer ACACHE, bits[9:8] are ADOMAIN, bits[12:10] are APROT, the rest are undocumented.",
               Xolt::v1::Unsigned, 4, 0);
    const uint32_t pas = s.addField("PAS", "The Physical Address Space", Xolt::v1::Enum, 4, 0);
    add_pas_enum_elements(s, pas);
}

void declare_alloc_linefill(alloc_linefill_source_t& s)
{
    s.setName("ALLOC_LINEFILL");
    s.setDescription("The system allocated a complete line fill into the RAMs. This happens when the cache has to read "
                     "the data for a line fill from potentially upstream or downstream.");
    s.addField("NS_ADDR", "The security world and address of the first byte of the line, the MSB encodes the NS bit.",
               Xolt::v1::Unsigned, 8, 0);
    s.addField("ENTRY_INDEX", "The entry index the line has been loaded into.", Xolt::v1::Unsigned, 4, 0);
    s.addField("MEMORY_ATTRIBUTES",
               "The memory attributes used for the allocation.  bits[3:0] are the inner ACACHE, bits[7:4] are the "
               "outer ACACHE, bits[9:8] are ADOMAIN, bits[12:10] are APROT, the rest are undocumented.",
               Xolt::v1::Unsigned, 4, 0);
    // Placed before PAS, so the positions after MEMORY_ATTRIBUTES differ from those of ALLOC_WRITE
    // and the two fire calls are not interchangeable.
    s.addField("MASTER_ID", "The master ID for the associated transaction.", Xolt::v1::Unsigned, 4, 0);
    const uint32_t pas = s.addField("PAS", "The Physical Address Space", Xolt::v1::Enum, 4, 0);
    add_pas_enum_elements(s, pas);
    s.addField("MANAGER_ID_64", "The manager ID 64 for the associated transaction.", Xolt::v1::Unsigned, 8, 0);
}

void declare_entry_becomes_invalid(entry_becomes_invalid_source_t& s)
{
    s.setName("ENTRY_BECOMES_INVALID");
    s.setDescription("An entry is now invalid. The cause could be any reason.");
    s.addField("ENTRY_INDEX", "The entry index that has become invalid.", Xolt::v1::Unsigned, 4, 0);
}

// One source covers both directions of the change, so a listener must read STATUS before it counts
// dirty lines.
void declare_entry_set_dirty(entry_set_dirty_source_t& s)
{
    s.setName("ENTRY_SET_DIRTY");
    s.setDescription("Entry change, clean/dirty.");
    s.addField("ENTRY_INDEX", "The entry index that has become clean or dirty.", Xolt::v1::Unsigned, 4, 0);
    s.addField("STATUS", "True if the line was made dirty", Xolt::v1::Unsigned, 1, 0);
}

void declare_mixed_attributes_line(mixed_attributes_line_source_t& s)
{
    s.setName("ERROR_MIXED_ATTRIBUTES_LINE");
    s.setDescription("Mismatched line and transaction attributes.");
    s.addField("ENTRY_INDEX", "The entry index that has collided.", Xolt::v1::Unsigned, 4, 0);
    s.addField("NS_ADDR", "The security world and address of the first byte of the line, the MSB encodes the NS bit.",
               Xolt::v1::Unsigned, 8, 0);
    const uint32_t pas = s.addField("PAS", "The Physical Address Space", Xolt::v1::Enum, 4, 0);
    add_pas_enum_elements(s, pas);
}

void declare_ns_s_dirty_hit(ns_s_dirty_hit_source_t& s)
{
    s.setName("ArchMsg.Warning.ns_s_dirty_hit");
    // The placeholders refer to the fields below by name, so a renamed field must be renamed here
    // too. A bit range selects the alternative at that position: tag bits 63 to 61 of 010 give 2
    // and print ns. The list is not in the order of kPasNames, where non_secure is 1.
    s.setDescription(
        "Cache hit at S and NS versions of the same physical address\nDISPLAY At PAddr %{PADDR}\nLine index "
        "%{INDEX0} is for %{TAG0[1]:(u|U)}%{TAG0[2]:(d|D)}-%{TAG0[63:61]:( s|rt|ns|rl|sa|na6|nsp|na7)}-%{PADDR}-"
        "%{TAG0[59:58]:(nsh|ish|osh|sys)}%{TAG0[56]:(|-iHittable)}%{TAG0[57]:(|-oHittable)}\nLine index %{INDEX1} "
        "is for %{TAG1[1]:(u|U)}%{TAG1[2]:(d|D)}-%{TAG1[63:61]:( s|rt|ns|rl|sa|na6|nsp|na7)}-%{PADDR}-"
        "%{TAG1[59:58]:(nsh|ish|osh|sys)}%{TAG1[56]:(|-iHittable)}%{TAG1[57]:(|-oHittable)}\n    i.e. same address "
        "but different security regimes and one or more are dirty\n    This is not an error if different memory is "
        "backing the lines,\n    but otherwise can cause unpredictable cache incoherency.\n\nPRIMARY KEY PADDR\n");
    s.addField("PADDR", "The address of the affected cache line", Xolt::v1::Unsigned, 8, 0);
    s.addField("INDEX0", "The cache line index of the affected cache line", Xolt::v1::Unsigned, 4, 0);
    s.addField("TAG0", "The tag data of the affected cache line", Xolt::v1::Unsigned, 8, 0);
    s.addField("INDEX1", "The cache line index of the other regime cache line", Xolt::v1::Unsigned, 4, 0);
    s.addField("TAG1", "The tag data of the other regime cache line", Xolt::v1::Unsigned, 8, 0);
}

namespace {

// The part both port sources share; the caller sets the name and description. A bitmap ends at
// port 31 while a list holds up to 512 one-byte port numbers, so a disabled port 40 shows in the
// lists alone.
void declare_disabled_ports(disabled_ports_source_t& s, const char* oldText, const char* newText)
{
    s.addField("old_bitmap", oldText, Xolt::v1::Unsigned, 4, 0);
    s.addField("new_bitmap", newText, Xolt::v1::Unsigned, 4, 0);
    s.addField("old_bitmap_list", "A list of port numbers that were disabled.", Xolt::v1::Unsigned, 0, 512);
    s.addField("new_bitmap_list", "A list of port numbers that were disabled.", Xolt::v1::Unsigned, 0, 512);
}

} // namespace

void declare_change_upstream_disabled_ports(disabled_ports_source_t& s)
{
    s.setName("change_upstream_disabled_ports");
    s.setDescription("This reports a bitmap of which upstream ports of the cache are _disabled_ and so no snoop "
                     "requests are sent to them.");
    declare_disabled_ports(s, "The bitmap of the first 32 upstream ports that are disabled.",
                           "The bitmap of the first 32 upstream ports that are disabled.");
}

void declare_change_dvm_disabled_ports(disabled_ports_source_t& s)
{
    s.setName("change_dvm_disabled_ports");
    s.setDescription("This reports a bitmap of which ports are disabled to receive DVM messages.");
    declare_disabled_ports(s, "The old bitmap of disabled ports", "The new bitmap of disabled ports");
}

void declare_hit_or_miss(hit_or_miss_source_t& s, hit_or_miss_kind_t kind)
{
    // Both tables are indexed by kind and so keep the order of hit_or_miss_kind_t: read_miss is 2
    // and selects CACHE_READ_MISS. A new kind needs an entry at its position in each.
    static const char* const kNames[] = {"CACHE_READ_HIT", "CACHE_WRITE_HIT", "CACHE_READ_MISS", "CACHE_WRITE_MISS"};
    static const char* const kDescriptions[] = {
        "Read access cache hit. Note that this trace source causes a large slowdown in the simulation.",
        "Write access cache hit. Note that this trace source causes a large slowdown in the simulation.",
        "Read access cache miss and cache miss latency.", "Write access cache miss and cache miss latency."};
    s.setName(kNames[kind]);
    s.setDescription(kDescriptions[kind]);
    const uint32_t shared = s.addField("IS_SHARED", "Is the access shared", Xolt::v1::Enum, 1, 0);
    s.addEnumElement(shared, 0, "NON_SHARED");
    s.addEnumElement(shared, 1, "SHARED");
    const uint32_t preload = s.addField("IS_PRELOAD", "Is the access a preload", Xolt::v1::Enum, 1, 0);
    s.addEnumElement(preload, 0, "NOT_PRELOAD");
    s.addEnumElement(preload, 1, "PRELOAD");
    s.addField("MASTER_ID", "Indicates the master associated with this monitor", Xolt::v1::Unsigned, 4, 0);
    s.addField("LATENCY",
               kind == read_miss || kind == write_miss ? "Cache miss latency in ticks per access"
                                                       : "Cache latency in ticks per access",
               Xolt::v1::Unsigned, 8, 0);
    s.addField("MANAGER_ID_64", "Indicates the manager ID 64 associated with this monitor", Xolt::v1::Unsigned, 8, 0);
}

// The strings are complete before c_str() is taken and are not changed afterwards. They are
// declared ahead of sources_, hence destroyed after it, and copying is deleted, so a pointer that
// a source keeps stays valid.
read_from_snoop_sources_t::read_from_snoop_sources_t()
{
    for (uint32_t i = 0; i < kReadFromSnoopSources; ++i) {
        names_[i] = "read_for_" + std::to_string(i) + "_came_from_snoop";
        descriptions_[i] = "A read from master " + std::to_string(i) + " was satisfied by a snoop from an upstream port.";
        sources_[i].reset(new read_from_snoop_source_t(names_[i].c_str(), descriptions_[i].c_str()));
        sources_[i]->addField("Bus address", "The start bus address of the read transaction", Xolt::v1::Unsigned, 8, 0);
        sources_[i]->addField("Is non secure", "Is the transaction for the NS world?", Xolt::v1::Bool, 1, 0);
    }
}

// Bit 63 of start becomes the non-secure flag and the low 56 bits the address; bits 56 to 62 are
// dropped. For 0x8000000080001000 the event carries 0x80001000 and true.
void read_from_snoop_sources_t::fire(uint32_t port, ns_addr_t start)
{
    if (port < kReadFromSnoopSources)
        sources_[port]->fire(start & 0x00FFFFFFFFFFFFFFull, (start >> 63) != 0);
}

} // namespace cache
