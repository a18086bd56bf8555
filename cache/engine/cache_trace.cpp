/*
 * Describes the cache's trace events to the tracing framework, giving event sources their names,
 * descriptions and typed fields. The declare functions fill in a source owned by the caller, and
 * the index returned when an enum field is added is then used to attach readable names to its
 * values, so the field has to be added first. Some functions set the name outright, while others
 * keep one that the source already has. The read-from-snoop class differs in that it builds its
 * own array of sources, one per port, and also fires them, passing values in the order in which
 * the fields were declared.
 */
#include "cache/engine/cache_trace.h"

#include "cache/engine/engine_records.h"

namespace cache {

namespace {

const char kLineNsAddr[] =
    "The security world and address of the first byte of the line, the MSB encodes the NS bit.";

// A field index that the source does not know is ignored without any report. A value that already
// has a name keeps it, so running this twice on one field adds nothing the second time.
void add_names(mn::EventSourceBase& source, uint32_t field, const enum_name_t* names, size_t n)
{
    const Xolt::v1::EventFieldType* f = source.GetField(field);
    if (f == nullptr)
        return;
    for (size_t i = 0; i < n; ++i)
        if (f->LookupEnumName(names[i].value) == nullptr)
            source.addEnumElement(field, names[i].value, names[i].name);
}

// These names repeat the table behind pas_name in the printers. Change both together, or traces
// and diagnostics will name the same space differently.
const enum_name_t kPasNames[8] = {{0, "secure"}, {1, "non_secure"}, {2, "root"}, {3, "realm"},
                                  {4, "system_agent"}, {5, "non_secure_protected"}, {6, "na6"}, {7, "na7"}};

} // namespace

void add_pas_enum_elements(mn::EventSourceBase& source, uint32_t field) { add_names(source, field, kPasNames, 8); }

void add_ace_operation_enum_elements(mn::EventSourceBase& source, uint32_t field)
{
    // The count is taken on trust by add_names, which has no bounds check. It must not exceed the
    // length of the table, or the loop reads past its end.
    add_names(source, field, ace_operation_enum_names, 24);
}

void add_far_atomic_enum_elements(mn::EventSourceBase& source, uint32_t field)
{
    // As with the ACE table, 21 must stay within the number of entries in the far atomic table.
    add_names(source, field, far_atomic_enum_names, 21);
}

void declare_atomic_slave_access(atomic_slave_access_source_t& s)
{
    s.setName("ATOMIC_SLAVE_ACCESS");
    s.setDescription("Information on the atomic operation at slave side.");
    s.addField("MASTER", "ID of master which initiated the transaction", Xolt::v1::Unsigned, 4, 0);
    s.addField("PADDR", "Physical address", Xolt::v1::Unsigned, 8, 0);
    // A boolean can tell just two worlds apart, so the PAS field at the end of this event carries
    // the full space, such as root or realm.
    s.addField("NS", "Transaction is Non-Secure", Xolt::v1::Bool, 1, 0);
    const uint32_t op = s.addField("OPERATION", "Type of atomic operation", Xolt::v1::Enum, 4, 0);
    add_far_atomic_enum_elements(s, op);
    const uint32_t result = s.addField("ACCESS_RESULT", "Result of atomic access", Xolt::v1::Enum, 4, 0);
    // These result names are attached directly, with no shared helper, because no other event here
    // has this field.
    s.addEnumElement(result, 0, "SUCCESS");
    s.addEnumElement(result, 1, "READ_FAIL");
    s.addEnumElement(result, 2, "WRITE_FAIL");
    // The four value fields pass 0 and then 64 as their last arguments, whereas the fixed-width
    // fields above give their width first and 0 second.
    s.addField("OPERAND_VALUE", "Incoming operand value provided by core", Xolt::v1::Unsigned, 0, 64);
    s.addField("COMPARE_VALUE", "Value to be compared with memory by CAS", Xolt::v1::Unsigned, 0, 64);
    s.addField("LOAD_VALUE", "Value to be loaded from memory as a result of atomic operation", Xolt::v1::Unsigned,
               0, 64);
    s.addField("STORE_VALUE", "Value to be stored to memory as a result of atomic operation", Xolt::v1::Unsigned, 0,
               64);
    const uint32_t pas = s.addField("PAS", "The Physical Address Space.", Xolt::v1::Enum, 4, 0);
    add_pas_enum_elements(s, pas);
}

void declare_alloc_write(alloc_write_source_t& s)
{
    s.setName("ALLOC_WRITE");
    s.setDescription("The system allocated a complete line write into the RAMs. This happens when the cache receives "
                     "a complete cache line write. It need not read from anywhere.");
    s.addField("NS_ADDR", kLineNsAddr, Xolt::v1::Unsigned, 8, 0);
    s.addField("ENTRY_INDEX", "The entry index the line has been written into.", Xolt::v1::Unsigned, 4, 0);
    // Following the layout in the description, 0x2FF reads as inner ACACHE 0xF, outer ACACHE 0xF,
    // ADOMAIN 2 and APROT 0.
    s.addField("MEMORY_ATTRIBUTES",
               "The memory attributes used for the allocation.  bits[3:0] are the inner ACACHE, bits[7:4] are the "
               "outer ACACHE, bits[9:8] are ADOMAIN, bits[12:10] are APROT, the rest are undocumented.",
               Xolt::v1::Unsigned, 4, 0);
    const uint32_t pas = s.addField("PAS", "The Physical Address Space", Xolt::v1::Enum, 4, 0);
    add_pas_enum_elements(s, pas);
}

// Unlike the complete line write, a fill also records who asked for it, through both a 4-byte
// master ID and an 8-byte manager ID. The field text for the attributes is the same in both
// events, so a change to the bit layout has to be made twice.
void declare_alloc_linefill(alloc_linefill_source_t& s)
{
    s.setName("ALLOC_LINEFILL");
    s.setDescription("The system allocated a complete line fill into the RAMs. This happens when the cache has to read "
                     "the data for a line fill from potentially upstream or downstream.");
    s.addField("NS_ADDR", kLineNsAddr, Xolt::v1::Unsigned, 8, 0);
    s.addField("ENTRY_INDEX", "The entry index the line has been loaded into.", Xolt::v1::Unsigned, 4, 0);
    s.addField("MEMORY_ATTRIBUTES",
               "The memory attributes used for the allocation.  bits[3:0] are the inner ACACHE, bits[7:4] are the "
               "outer ACACHE, bits[9:8] are ADOMAIN, bits[12:10] are APROT, the rest are undocumented.",
               Xolt::v1::Unsigned, 4, 0);
    s.addField("MASTER_ID", "The master ID for the associated transaction.", Xolt::v1::Unsigned, 4, 0);
    const uint32_t pas = s.addField("PAS", "The Physical Address Space", Xolt::v1::Enum, 4, 0);
    add_pas_enum_elements(s, pas);
    s.addField("MANAGER_ID_64", "The manager ID 64 for the associated transaction.", Xolt::v1::Unsigned, 8, 0);
}

// The event carries no address. To learn which line was lost, a trace reader has to remember the
// latest allocation event that had the same ENTRY_INDEX.
void declare_entry_becomes_invalid(entry_becomes_invalid_source_t& s)
{
    s.setName("ENTRY_BECOMES_INVALID");
    s.setDescription("An entry is now invalid. The cause could be any reason.");
    s.addField("ENTRY_INDEX", "The entry index that has become invalid.", Xolt::v1::Unsigned, 4, 0);
}

void declare_entry_set_dirty(entry_set_dirty_source_t& s)
{
    s.setName("ENTRY_SET_DIRTY");
    s.setDescription("Entry change, clean/dirty.");
    s.addField("ENTRY_INDEX", "The entry index that has become clean or dirty.", Xolt::v1::Unsigned, 4, 0);
    // One event serves both directions: 1 means the line became dirty and 0 that it became clean.
    s.addField("STATUS", "True if the line was made dirty", Xolt::v1::Unsigned, 1, 0);
}

// Reports a clash on a single line, identified by entry index and line address. The page-wide
// counterparts are declared further down and carry a page address instead.
void declare_mixed_attributes_line(mixed_attributes_line_source_t& s)
{
    s.setName("ERROR_MIXED_ATTRIBUTES_LINE");
    s.setDescription("Mismatched line and transaction attributes.");
    s.addField("ENTRY_INDEX", "The entry index that has collided.", Xolt::v1::Unsigned, 4, 0);
    s.addField("NS_ADDR", kLineNsAddr, Xolt::v1::Unsigned, 8, 0);
    const uint32_t pas = s.addField("PAS", "The Physical Address Space", Xolt::v1::Enum, 4, 0);
    add_pas_enum_elements(s, pas);
}

void declare_ns_s_dirty_hit(ns_s_dirty_hit_source_t& s)
{
    s.setName("ArchMsg.Warning.ns_s_dirty_hit");
    // The text doubles as a display template. A placeholder names a field and a bit range, and the
    // value of those bits selects one of the listed alternatives, so the order of the alternatives
    // is part of the tag layout. For example, TAG0 of 0x0400000000000006 has bits 1, 2 and 58 set
    // and shows "UD- s-", the address and "-ish". The names in the placeholders must match the
    // fields added below.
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
    // The second index and tag describe the line at the same address in the other security space.
    // PADDR is given once because both lines share it.
    s.addField("INDEX1", "The cache line index of the other regime cache line", Xolt::v1::Unsigned, 4, 0);
    s.addField("TAG1", "The tag data of the other regime cache line", Xolt::v1::Unsigned, 8, 0);
}

namespace {

// Adds the fields common to the snoop and DVM port events. It sets neither name nor description,
// so the caller does that itself.
void declare_disabled_ports(disabled_ports_source_t& s, const char* oldText, const char* newText)
{
    s.addField("old_bitmap", oldText, Xolt::v1::Unsigned, 4, 0);
    s.addField("new_bitmap", newText, Xolt::v1::Unsigned, 4, 0);
    // A 4-byte bitmap has room for ports 0 to 31 and no more. The lists give the port numbers
    // themselves and so are not tied to that limit.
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

// The kind is used directly as an index into both tables, without a range check. The table order,
// read hit, write hit, read miss, write miss, must therefore follow the values of the enumeration.
void declare_hit_or_miss(hit_or_miss_source_t& s, hit_or_miss_kind_t kind)
{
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

// Lets a source that was given its own name keep it. Name and description are tested separately,
// so a source with a name but an empty description still receives the default text. Both getters
// are dereferenced at once and must not return null.
void name_if_unnamed(mn::EventSourceBase& s, const char* name, const char* description)
{
    if (*s.GetName() == '\0')
        s.setName(name);
    if (*s.GetDescription() == '\0')
        s.setDescription(description);
}

namespace {

uint32_t add_pas_field(mn::EventSourceBase& s, const char* description = "The Physical Address Space")
{
    const uint32_t pas = s.addField("PAS", description, Xolt::v1::Enum, 4, 0);
    add_pas_enum_elements(s, pas);
    return pas;
}

} // namespace

// Carries the page address and its space but no attributes. The more detailed
// cached_attributes_mismatch event adds both attribute words and the number of lines involved.
void declare_mixed_attributes_page(mixed_attributes_page_source_t& s)
{
    name_if_unnamed(s, "ERROR_MIXED_ATTRIBUTES_PAGE",
                    "Attributes differ between page and lines in cache from the same page.");
    s.addField("NS_ADDR", "The security world and address of the first byte of the page, the MSB encodes the NS bit.",
               Xolt::v1::Unsigned, 8, 0);
    add_pas_field(s);
}

void declare_attributes_mismatch(attributes_mismatch_source_t& s)
{
    name_if_unnamed(s, "ArchMsg.Error.cached_attributes_mismatch",
        "Attributes differ between page and line in cache from same page.\nDISPLAY Mismatch in attributes for"
        " page including address %{NS_ADDR[63]:( s|ns)}-%{NS_ADDR[62:0]:x}\n    %{LINES:d} cache lines are al"
        "located with attributes:\n        inner-%{LINEATTR[3:0]:(device-|device-|noncacheable-non-bufferable"
        "|noncacheable|wRmb|wRmB|WT-cacheable|WB-cacheable|Rwmb|RwmB|WT-cacheable|WB-cacheable|RWmb|RWmB|WT-c"
        "acheable|WB-cacheable)}%{LINEATTR[3:0.14:13]:(nGnRnE|nGRnE?|GnRnE?|GRnE?|nGnRE|nGRE|GnRE?|GRE|)}%{LI"
        "NEATTR[15]:(|-transient)} outer-%{LINEATTR[7:4]:(device-|device-|noncacheable-non-bufferable|noncach"
        "eable|wRmb|wRmB|WT-cacheable|WB-cacheable|Rwmb|RwmB|WT-cacheable|WB-cacheable|RWmb|RWmB|WT-cacheable"
        "|WB-cacheable)}%{LINEATTR[7:4.14:13]:(nGnRnE|nGRnE?|GnRnE?|GRnE?|nGnRE|nGRE|GnRE?|GRE|)}%{LINEATTR[1"
        "6]:(|-transient)} shareability: %{LINEATTR[9:8]:(nsh|ish|osh|sys)}%{LINEATTR[21.24]:(|TranslatedAcce"
        "ss|NonStallable|TransFaultFlow)}%{LINEATTR[22]:(|NonAddressBasedRouted)}%{LINEATTR[25]:(|HasMetaData"
        ")}%{LINEATTR[26]:(|ReservedImpDef)}\n    but transaction attributes are:\n        inner-%{TXATTR[3:0"
        "]:(device-|device-|noncacheable-non-bufferable|noncacheable|wRmb|wRmB|WT-cacheable|WB-cacheable|Rwmb"
        "|RwmB|WT-cacheable|WB-cacheable|RWmb|RWmB|WT-cacheable|WB-cacheable)}%{TXATTR[3:0.14:13]:(nGnRnE|nGR"
        "nE?|GnRnE?|GRnE?|nGnRE|nGRE|GnRE?|GRE|)}%{TXATTR[15]:(|-transient)} outer-%{TXATTR[7:4]:(device-|dev"
        "ice-|noncacheable-non-bufferable|noncacheable|wRmb|wRmB|WT-cacheable|WB-cacheable|Rwmb|RwmB|WT-cache"
        "able|WB-cacheable|RWmb|RWmB|WT-cacheable|WB-cacheable)}%{TXATTR[7:4.14:13]:(nGnRnE|nGRnE?|GnRnE?|GRn"
        "E?|nGnRE|nGRE|GnRE?|GRE|)}%{TXATTR[16]:(|-transient)} shareability: %{TXATTR[9:8]:(nsh|ish|osh|sys)}"
        "%{TXATTR[21.24]:(|TranslatedAccess|NonStallable|TransFaultFlow)}%{TXATTR[22]:(|NonAddressBasedRouted"
        ")}%{TXATTR[25]:(|HasMetaData)}%{TXATTR[26]:(|ReservedImpDef)}\n\nPRIMARY KEY NS_ADDR");
    s.addField("NS_ADDR", "The security world and address of the first byte of the page, the MSB encodes the NS bit.",
               Xolt::v1::Unsigned, 8, 0);
    // The template refers to TXATTR, LINEATTR and LINES by name, so renaming one of these fields
    // means changing the text above as well.
    s.addField("TXATTR", "Attributes of the transaction", Xolt::v1::Unsigned, 4, 0);
    s.addField("LINEATTR", "Attributes of the cache allocated lines", Xolt::v1::Unsigned, 4, 0);
    s.addField("LINES", "Number of cache lines already allocated", Xolt::v1::Unsigned, 4, 0);
    add_pas_field(s);
}

// Companion to the page mismatch event, with the same name plus a suffix. It describes a single
// line through its address and tag, and its template decodes the tag bits in the same way as the
// dirty-hit warning.
void declare_attributes_mismatch_line(attributes_mismatch_line_source_t& s)
{
    name_if_unnamed(s, "ArchMsg.Error.cached_attributes_mismatch#lineinfo",
                    "Information about allocated lines in page.\nDISPLAY %{TAG[1]:(u|U)}%{TAG[2]:(d|D)}-"
                    "%{TAG[63:61]:( s|rt|ns|rl|sa|na6|nsp|na7)}-%{PADDR}-%{TAG[59:58]:(nsh|ish|osh|sys)}"
                    "%{TAG[56]:(|-iHittable)}%{TAG[57]:(|-oHittable)}");
    s.addField("PADDR", "address of this cache line", Xolt::v1::Unsigned, 8, 0);
    s.addField("TAG", "tag data of this cache line", Xolt::v1::Unsigned, 8, 0);
}

namespace {

const char kEntryIndex[] = "The entry index in the cache.";
const char kEntryBegin[] = "The start address of the entry.";
const char kTransBegin[] = "The start address of the transaction.";
const char kLineData[] = "The data in the cache line.";

// Shared by the three entry_after events. It has room for just two states, which is why those
// events also add a pas field with the complete set of spaces.
void add_line_security_field(mn::EventSourceBase& s)
{
    const uint32_t ns = s.addField("ns", "The security state of the line", Xolt::v1::Enum, 1, 0);
    s.addEnumElement(ns, 0, "s");
    s.addEnumElement(ns, 1, "ns");
}

// Used by the read and write events. The far atomic event has its own operation field with a
// different set of names.
void add_ace_operation_field(mn::EventSourceBase& s)
{
    const uint32_t op = s.addField("ace_operation", "The ACE operation that operated on this line.", Xolt::v1::Enum, 4, 0);
    add_ace_operation_enum_elements(s, op);
}

} // namespace

void declare_entry_after_read(entry_after_read_source_t& s)
{
    name_if_unnamed(s, "entry_after_read", "A cache line has been read.");
    s.addField("entry_index", kEntryIndex, Xolt::v1::Unsigned, 4, 0);
    s.addField("entry_begin_address", kEntryBegin, Xolt::v1::Unsigned, 8, 0);
    add_line_security_field(s);
    // The snoop, unique and dirty flags exist in the read event alone; the write event below goes
    // straight from the operation to the transaction address.
    s.addField("snoop", "This transaction is a snoop transaction", Xolt::v1::Bool, 1, 0);
    add_ace_operation_field(s);
    s.addField("unique", "Is the line ACE-unique.", Xolt::v1::Bool, 1, 0);
    s.addField("dirty", "Is the line ACE-dirty.", Xolt::v1::Bool, 1, 0);
    // Recording the transaction address next to the start of the entry lets a reader work out the
    // offset into the line: 0x1010 against 0x1000 is 0x10.
    s.addField("trans_begin_address", kTransBegin, Xolt::v1::Unsigned, 8, 0);
    s.addField("data", kLineData, Xolt::v1::Unsigned, 0, 2048);
    const uint32_t pas = s.addField("pas", "The Physical Address Space", Xolt::v1::Enum, 4, 0);
    add_pas_enum_elements(s, pas);
}

void declare_entry_after_write(entry_after_write_source_t& s)
{
    name_if_unnamed(s, "entry_after_write", "A cache line has been written.");
    s.addField("entry_index", kEntryIndex, Xolt::v1::Unsigned, 4, 0);
    s.addField("entry_begin_address", kEntryBegin, Xolt::v1::Unsigned, 8, 0);
    add_line_security_field(s);
    add_ace_operation_field(s);
    s.addField("trans_begin_address", kTransBegin, Xolt::v1::Unsigned, 8, 0);
    s.addField("data", kLineData, Xolt::v1::Unsigned, 0, 2048);
    const uint32_t pas = s.addField("pas", "The Physical Address Space", Xolt::v1::Enum, 4, 0);
    add_pas_enum_elements(s, pas);
}

void declare_entry_after_far_atomic(entry_after_far_atomic_source_t& s)
{
    name_if_unnamed(s, "entry_after_far_atomic", "A cache line has had a far atomic applied to it.");
    s.addField("master_id", "The master ID for the associated transaction", Xolt::v1::Unsigned, 4, 0);
    s.addField("entry_index", kEntryIndex, Xolt::v1::Unsigned, 4, 0);
    s.addField("entry_begin_address", kEntryBegin, Xolt::v1::Unsigned, 8, 0);
    add_line_security_field(s);
    s.addField("trans_begin_address", kTransBegin, Xolt::v1::Unsigned, 8, 0);
    const uint32_t op = s.addField("atomic_operation", "The operation that operated on this line.", Xolt::v1::Enum, 4, 0);
    add_far_atomic_enum_elements(s, op);
    s.addField("be", "The far atomic's big-endian flag.", Xolt::v1::Bool, 1, 0);
    // A compare-and-swap brings two values, the compare value followed by the replacement, so this
    // field is declared with 128, twice the 64 of prior_data.
    s.addField("incoming_data",
               "The incoming data from the far atomic.  For CAS operations then this\nis compare-value and then the "
               "replacement-value",
               Xolt::v1::Unsigned, 0, 128);
    s.addField("prior_data", "The data that will be returned as the 'prior' data of the far atomic.", Xolt::v1::Unsigned,
               0, 64);
    s.addField("data", kLineData, Xolt::v1::Unsigned, 0, 2048);
    const uint32_t pas = s.addField("pas", "The Physical Address Space", Xolt::v1::Enum, 4, 0);
    add_pas_enum_elements(s, pas);
    s.addField("manager_id_64", "The manager ID 64 for the associated transaction", Xolt::v1::Unsigned, 8, 0);
}

// The reason indexes all four tables, so they must stay in step with each other and with the
// enumeration: abort, ignore, then valid route. The name of the single field changes with the
// reason too, so a consumer cannot look up one fixed name across the three sources.
void declare_routing_source(routing_source_t& s, routing_reason_t reason)
{
    static const char* const kNames[] = {"CacheBase_REMAP_ABORT_TRACE", "CacheBase_REMAP_IGNORE_TRACE",
                                         "CacheBase_REMAP_ROUTE_TRACE"};
    static const char* const kDescriptions[] = {"remap() returns PVBUSMAPPER_ABORT port",
                                                "remap() returns PVBUSMAPPER_IGNORE port", "remap() returns a valid port"};
    static const char* const kFields[] = {"ABORT_REASON", "IGNORE_REASON", "ROUTE_REASON"};
    static const char* const kFieldDescriptions[] = {"Reason for routing to ABORT port in cache_CacheBase",
                                                     "Reason for routing to IGNORE port in cache_CacheBase",
                                                     "Reason for routing to valid port in cache_CacheBase"};
    name_if_unnamed(s, kNames[reason], kDescriptions[reason]);
    s.addField(kFields[reason], kFieldDescriptions[reason], Xolt::v1::String, 0, 160);
}

read_from_snoop_sources_t::read_from_snoop_sources_t()
{
    for (uint32_t i = 0; i < kReadFromSnoopSources; ++i) {
        // The strings are stored in members before the source is built from their c_str()
        // pointers. They are not changed afterwards, so those pointers stay valid after the
        // constructor returns. Index 3 produces read_for_3_came_from_snoop.
        names_[i] = "read_for_" + std::to_string(i) + "_came_from_snoop";
        descriptions_[i] = "A read from master " + std::to_string(i) + " was satisfied by a snoop from an upstream port.";
        sources_[i].reset(new read_from_snoop_source_t(names_[i].c_str(), descriptions_[i].c_str()));
        // The order of these two fields has to agree with the arguments in fire(): address first,
        // then the non-secure flag.
        sources_[i]->addField("Bus address", "The start bus address of the read transaction", Xolt::v1::Unsigned, 8, 0);
        sources_[i]->addField("Is non secure", "Is the transaction for the NS world?", Xolt::v1::Bool, 1, 0);
    }
}

void read_from_snoop_sources_t::fire(uint32_t port, ns_addr_t start)
{
    // Ports beyond the array are dropped without a trace. The mask keeps the low 56 bits as the
    // bus address and bit 63 becomes the flag, so 0x8000000000001000 is reported as address 0x1000
    // and non-secure.
    if (port < kReadFromSnoopSources)
        sources_[port]->fire(start & 0x00FFFFFFFFFFFFFFull, (start >> 63) != 0);
}

} // namespace cache
