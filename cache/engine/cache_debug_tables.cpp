/*
 * Builds a cache's debug instance and answers the row reads of its tables. Creation registers the
 * instance, then declares the tables while holding the instance's mutex. Each declaration hands
 * over the cache pointer as user data together with a read function, and that pointer comes back
 * on every read, so the cache must outlive the instance. Both read functions first pass the
 * requested range through begin_read, then query the cache row by row and append either a record
 * or an error. The column names used in the rows must match the declared ones.
 */
#include "cache/engine/cache_debug_tables.h"

#include <vector>

#include "debug/vantor/vantor_builder.h"

namespace pv {

using namespace vantor::r0main;

namespace {

// Keeps the low 56 bits, which drops the space bits that the tagged addresses and tag words carry
// at the top.
constexpr uint64_t kAddressMask = (uint64_t(1) << 56) - 1;

// The address space held in bits 61-63: bit 0 of the space in bit 63, bit 1 in 62, bit 2 in 61.
uint64_t space_of(uint64_t word)
{
    // The bits come out in reverse order: a word with only bit 63 set gives 1, one with only bit
    // 61 set gives 4, and bits 63 and 62 together give 3.
    return ((word >> 63) & 1) | (((word >> 62) & 1) << 1) | (((word >> 61) & 1) << 2);
}

void add_columns(VantorInstanceTable::TableInfo& table,
                 std::initializer_list<std::pair<const char*, std::pair<const char*, uint64_t>>> columns)
{
    for (const auto& c : columns)
        table.addColumn(c.first).setType(c.second.first).setBitWidth(c.second.second).setRwMode("r");
}

VantorInstanceTable& table_service(VantorInstance& instance)
{
    return *instance.getBuilder()->makeTableService();
}

// Checks a read of [start, start + count) against rowCount rows; false when the read is done.
bool begin_read(uint64_t rowCount, uint64_t start, uint64_t count, VantorErrorCode& answer)
{
    // A start past the end fails the read as a whole, whereas a read that starts inside and runs
    // over the end is left to the caller's loop.
    if (start >= rowCount) {
        answer = E_index_out_of_range;
        return false;
    }
    answer = E_ok;
    // An empty request succeeds with no rows. The comparison also catches a sum that wraps: start
    // 2 with count 2^64 - 1 adds up to 1, so the answer is E_ok and no loop is entered.
    return count != 0 && start + count > start;
}

} // namespace

std::unique_ptr<VantorInstance> create_cache_debug_instance(VantorInterface* transport,
                                                            const std::string& hierarchicalName, debug_if* cache,
                                                            bool globalMonitorTable)
{
    if (transport == nullptr)
        return nullptr;
    std::unique_ptr<VantorInstance> instance(new VantorInstance(transport, "component." + hierarchicalName,
                                                                VantorInstance::ThrowOnRegistrationFailure));
    // The declare functions take no lock themselves and rely on this one. It is declared after the
    // instance, so it is released while the mutex still exists, the instance having moved into the
    // return value.
    std::lock_guard<std::mutex> lock(instance->mutex());
    instance->properties()["componentName"].setString("PVCache");
    if (cache->has_content())
        declare_content_table(*instance, cache);
    // Independent of the content table: a cache without lines of its own can still show its
    // monitors.
    if (globalMonitorTable)
        declare_global_monitor_table(*instance, cache);
    return instance;
}

void declare_content_table(VantorInstance& instance, debug_if* cache)
{
    // The maximum index is the last valid row, not the row count, so 1024 entries give 1023. The
    // width of Data is in bits: a 64-byte line gives 512.
    VantorInstanceTable::TableInfo& t = table_service(instance).addTable("Cache Content");
    t.setDescription("Table view for the cache content")
        .setMaxIndex(uint32_t(cache->get_number_of_entries() - 1))
        .setReadFunction(cache, &read_content_rows);
    add_columns(t, {{"Set", {"NumberU64", 32}},
                    {"Way", {"NumberU64", 8}},
                    {"Valid", {"Boolean", 1}},
                    {"Dirty", {"Boolean", 1}},
                    {"Shared", {"NumberU64", 2}},
                    {"NS", {"Boolean", 1}},
                    {"PAS", {"NumberU64", 3}},
                    {"PAddr", {"NumberU64", 64}},
                    {"Data", {"NumberU64[]", uint64_t(cache->get_line_size()) * 8}}});
}

void declare_global_monitor_table(VantorInstance& instance, debug_if* cache)
{
    VantorInstanceTable::TableInfo& t = table_service(instance).addTable("Cache global monitor");
    t.setDescription("Table view for the cache global monitor's architectural state")
        .setMaxIndex(uint32_t(cache->get_number_of_monitors() - 1))
        .setReadFunction(cache, &read_global_monitor_rows);
    // The first column's name comes from the cache, and the row reader asks for it again, so the
    // cache must give the same name at both times.
    add_columns(t, {{cache->monitor_holder_column(), {"NumberU64", 64}},
                    {"State", {"Boolean", 1}},
                    {"Address", {"NumberU64", 64}},
                    {"Secure State", {"Boolean", 1}},
                    {"PAS", {"NumberU64", 3}},
                    {"Extent", {"NumberU64", 64}}});
}

VantorErrorCode read_content_rows(void* userData, VantorInstance*, uint64_t start, uint64_t count,
                                  TableReadResult& result)
{
    debug_if* cache = static_cast<debug_if*>(userData);
    const uint64_t n = cache->get_number_of_entries();
    VantorErrorCode answer = E_ok;
    if (!begin_read(n, start, count, answer))
        return answer;
    // Each row past the end gets its own error while the others are still delivered, and the read
    // as a whole answers E_ok. With 10 entries, start 8 and count 4 give records 8 and 9 and
    // errors 10 and 11.
    for (uint64_t i = start; i < start + count; ++i) {
        if (i >= n) {
            result.errors.push_back(TableError{i, "Entire cache entry", E_index_out_of_range});
            continue;
        }
        const uint32_t index = uint32_t(i);
        const set_way_t sw = cache->set_way_of_index(index);
        const uint64_t tag = cache->get_entry_tag(index).tag;
        const cache::line_view_t line = cache->get_entry(index);
        TableRecord rec;
        rec.index = i;
        rec.row["Set"].setU64(sw.set);
        rec.row["Way"].setU64(sw.way);
        // The state is picked out of the raw tag word: valid in bit 0, dirty in bit 2,
        // shareability in bits 58 and 59. NS is bit 63 alone, while PAS combines bits 61 to 63.
        rec.row["Valid"].setS64(int64_t(tag & 1));
        rec.row["Dirty"].setS64(int64_t((tag >> 2) & 1));
        rec.row["Shared"].setU64((tag >> 58) & 3);
        rec.row["NS"].setS64(int64_t(tag >> 63));
        rec.row["PAS"].setU64(space_of(tag));
        const uint64_t lo = line.range.lo & kAddressMask;
        // The high end is the address of the last byte, hence the + 1 in the length: 0x1000 to
        // 0x103F is 64 bytes, or 8 words.
        const uint64_t hi = line.range.hi & kAddressMask;
        rec.row["PAddr"].setU64(lo);
        // The line's bytes little-endian in 64-bit numbers, the last one zero-padded.
        const uint64_t bytes = (line.data != nullptr && !line.range.empty() && hi >= lo) ? hi - lo + 1 : 0;
        // Rounds up so that a partial word has room: 20 bytes need (20 + 7) / 8 = 3 words.
        // Starting from zero is what pads the last one, since the loop only ORs bytes in. Byte 9
        // lands in word 1, shifted by 8.
        std::vector<uint64_t> words((bytes + 7) / 8, 0);
        for (uint64_t j = 0; j < bytes; ++j)
            words[j / 8] |= uint64_t(line.data[j]) << (8 * (j % 8));
        rec.row["Data"].setU64Array(words);
        result.records.push_back(std::move(rec));
    }
    return E_ok;
}

VantorErrorCode read_global_monitor_rows(void* userData, VantorInstance*, uint64_t start, uint64_t count,
                                         TableReadResult& result)
{
    debug_if* cache = static_cast<debug_if*>(userData);
    const uint64_t m = cache->get_number_of_monitors();
    VantorErrorCode answer = E_ok;
    if (!begin_read(m, start, count, answer))
        return answer;
    const uint64_t lineLength = cache->get_line_size();
    for (uint64_t i = start; i < start + count; ++i) {
        if (i >= m) {
            result.errors.push_back(TableError{i, "Entire monitor entry", E_index_out_of_range});
            continue;
        }
        const uint32_t index = uint32_t(i);
        const bool exclusive = cache->is_monitor_exclusive(index);
        const uint64_t address = cache->get_monitor_address(index);
        const uint64_t space = space_of(address);
        TableRecord rec;
        rec.index = i;
        // Looks the name up again to address the column declared under it.
        rec.row[cache->monitor_holder_column()].setU64(cache->get_monitor_manager_id(index));
        rec.row["State"].setS64(exclusive ? 1 : 0);
        rec.row["Address"].setU64(address & kAddressMask);
        rec.row["Secure State"].setS64(space == 1 || space == 3 ? 1 : 0);
        rec.row["PAS"].setU64(space);
        // A held monitor covers one cache line; one that is not held shows an extent of 0.
        rec.row["Extent"].setU64(exclusive ? lineLength : 0);
        result.records.push_back(std::move(rec));
    }
    return E_ok;
}

} // namespace pv
