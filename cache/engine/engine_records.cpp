/*
 * Merges the snoop responses of one transaction and formats the engine's request records as
 * diagnostic text. Responses are added one at a time while the returned data is kept on an
 * in-flight list; finishing then publishes the merged result and takes the data off the list. The
 * printers write to the caller's stream and return it so that calls can be chained. The two tables
 * at the end pair operation values with their names.
 */
#include "cache/engine/engine_records.h"

#include "cache/engine/gcache.h"

#include <ostream>

namespace cache {

namespace {

// Restores the stream's flags and fill on every way out of a scope, so hex output does not leak
// into the caller's later text. The stream must outlive it. Width is not saved, as formatted
// insertions of numbers and strings reset it to 0.
class format_saver_t
{
public:
    explicit format_saver_t(std::ostream& out) : out_(out), flags_(out.flags()), fill_(out.fill()) {}
    ~format_saver_t()
    {
        out_.flags(flags_);
        out_.fill(fill_);
    }

private:
    std::ostream& out_;
    std::ios_base::fmtflags flags_;
    char fill_;
};

} // namespace

// Called once per response, before finish_snoop. Flags only gather: 0x01 followed by 0x04 gives
// 0x05.
void request_context_t::add_snoop_response(bool keep)
{
    accumulated_flags |= response_flags;
    // A zero word leaves the earlier one in place; otherwise the latest word wins.
    if (response_word != 0)
        accumulated_word = response_word;
    // Registration 1 means the data is already on the dirty list, so a later clean response cannot
    // move it back. Debug operations still merge their flags above but never list data.
    if ((response_flags & 0x01) == 0 || !keep || operation == ACE::DebugRead || operation == ACE::DebugWrite ||
        lists == nullptr || buffer.registration() == 1)
        return;
    // Flags 0x01 list the data as 'T' on the clean list; a later 0x05 unlinks it and relists it as
    // 'u' on the dirty list.
    if (response_flags & 0x04)
        buffer.track_as(*lists, data, range, 'u');
    else
        buffer.track(*lists, data, range);
}

void request_context_t::finish_snoop()
{
    response_word = accumulated_word;
    response_flags = accumulated_flags;
    buffer.untrack();
}

std::ostream& print_ace_transfer(std::ostream& out, const downstream_request_t& r)
{
    out << "ace_transfer: ";
    print_ns_addr_range(out, r.range) << " entry" << r.entry << " ";
    pv::print_transaction_attributes(out, r.attributes);
    // A negative log2_beat prints as width 0 and is never used as a shift count; log2_beat 3 with
    // 4 beats prints "8Bx4".
    return out << " port" << r.port << " access_width:" << (r.log2_beat < 0 ? 0u : (1u << r.log2_beat)) << "Bx"
               << r.beats;
}

// Taking a pointer makes the stream print the record instead of its address; r must not be null.
std::ostream& operator<<(std::ostream& out, const downstream_request_t* r)
{
    format_saver_t keep(out);
    return print_ace_transfer(out, *r);
}

std::ostream& print_upstream_transaction(std::ostream& out, ACE::ace_operation_t op, const ns_addr_range_t& range,
                                         uint64_t responseWord, uint32_t fromPort, const port_set_t& targets)
{
    print_ns_addr_range(out, range) << " : upstream ";
    print_operation(out, op) << " from port" << fromPort << " to: " << targets << " crresp:";
    return print_snoop_response(out, responseWord);
}

std::ostream& print_exclusive_monitor_entry(std::ostream& out, const exclusive_monitor_entry_t& e)
{
    if (e.entry == kNoEntry)
        return out << "<not-monitoring>";
    out << "entry" << e.entry << "-manager_id_64:" << e.manager_id << "-";
    return print_ns_addr_range(out, e.range);
}

std::ostream& operator<<(std::ostream& out, const exclusive_monitor_entry_t* e)
{
    format_saver_t keep(out);
    return print_exclusive_monitor_entry(out, *e);
}

std::ostream& operator<<(std::ostream& out, const dirty_or_clean_transaction_buffer_t& b)
{
    out << "dirty_or_clean_transaction_buffer_t(ns_addr_range=";
    print_ns_addr_range(out, b.ns_addr_range);
    return out << ", situation=" << b.situation << ")";
}

std::ostream& print_line_view(std::ostream& out, const line_view_t& v)
{
    print_ns_addr(out, v.range.lo) << "\n(data:0x";
    const uint64_t lo = v.range.lo & kPhysicalAddressMask;
    const uint64_t hi = v.range.hi & kPhysicalAddressMask;
    // Both ends are inclusive, hence the + 1; an empty range gives 0 and prints no bytes.
    const uint64_t n = v.range.hi < v.range.lo ? 0 : hi - lo + 1;
    {
        format_saver_t keep(out);
        out << std::hex << std::noshowbase << std::right;
        out.fill('0');
        if (v.data == nullptr) {
            out << "null";
        } else {
            for (uint64_t i = 0; i < n; ++i) {
                out << ' ';
                out.width(2);
                // The cast prints a number rather than a character, so 0x0a appears as "0a".
                out << unsigned(v.data[i]);
            }
        }
        if (v.tags != nullptr) {
            out << ",\nmetadata:0x";
            // The tags start at the granule holding lo, which may lie below lo. With lo 0x1008 and
            // hi 0x1017, base is 0x1000: the first 8 bytes use tags[0], the next 8 tags[1].
            const uint64_t base = lo & ~uint64_t(15);
            for (uint64_t i = 0; i < n; ++i) {
                const uint8_t t = v.tags[(lo + i - base) / 16];
                out << ' ';
                out.width(1);
                out << unsigned(t & 0xF) << ((t & 0x10) ? "-D" : "-C");
            }
        }
    }
    return out << ")";
}

std::ostream& print_preload_result(std::ostream& out, const preload_request_t& p, uint64_t responseWord)
{
    out << "preload:[";
    print_ns_addr(out, p.address) << ", ";
    pv::print_transaction_attributes(out, p.attributes) << " -> ";
    return print_snoop_response_short(out, responseWord) << "]";
}

const enum_name_t ace_operation_enum_names[24] = {
    {0, "ReadNoSnoop"},    {1, "ReadOnce"},      {2, "ReadClean"},        {3, "ReadShared"},
    {4, "ReadNotSharedDirty"}, {5, "ReadUnique"}, {6, "CleanShared"},     {7, "CleanInvalid"},
    {8, "MakeInvalid"},    {9, "CleanUnique"},   {10, "MakeUnique"},      {11, "WriteNoSnoop"},
    {12, "PseudoWriteOnce"}, {13, "WriteUnique"}, {14, "WriteLineUnique"}, {15, "WriteBack"},
    {16, "WriteClean"},    {17, "Evict"},        {18, "Default"},         {19, "Memory_Barrier"},
    {20, "SynchronisationBarrier"}, {21, "NoOperation"}, {22, "DebugRead"}, {23, "DebugWrite"},
};

// Value 16 comes last, so an index is not always the value: index 10 holds 17. Look names up by
// the value field.
const enum_name_t far_atomic_enum_names[21] = {
    {0, "add"},           {1, "bit_clear"},         {2, "exclusive_or"}, {3, "bit_set"},      {4, "signed_max"},
    {5, "signed_min"},    {6, "unsigned_max"},      {7, "unsigned_min"}, {8, "swap"},         {9, "compare_and_swap"},
    {17, "impdef_17"},    {18, "impdef_18"},        {19, "impdef_19"},   {20, "impdef_20"},   {21, "impdef_21"},
    {22, "impdef_22"},    {23, "impdef_23"},        {24, "impdef_24"},   {25, "impdef_25"},   {26, "impdef_26"},
    {16, "metadata_op"},
};

} // namespace cache
