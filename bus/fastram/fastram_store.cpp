/*
 * Holds the fast-RAM store's state and fills it from a configuration text: enabled slabs, alias
 * ranges, permitted masters, trace and metadata support. The default BusMaster constructor reads
 * the configured file and ends the process on failure, whereas readConfigText works on an existing
 * store and reports failure to its caller. Settings that the slab code needs are copied into
 * Storage, which also owns the slabs. GlobalMonitor mirrors the exclusive monitors, so that guards
 * can tell whether an access touches a watched range. StoreReference hands out the one store kept
 * in the process registry.
 */
#include "bus/fastram/fastram_store.h"

#include "bus/fastram/fastram_config.h"
#include "bus/fastram/fastram_slab.h"
#include "framework/registry/process_singleton.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>

namespace FastRAM {

namespace {

// Configuration errors end the process from inside the store's construction, which the process
// registry runs under its lock: exit handlers that reach the registry again would deadlock, so
// the streams are flushed and the process ends without them.
[[noreturn]] void endProcess()
{
    // The C++ streams go first: while synchronised with stdio they pass their text to the C
    // buffers, which fflush then empties. _Exit itself need not flush anything.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(1);
}

// printf-style formatting into a string. Results longer than 511 characters are cut off, and the
// buffer is terminated in either case.
std::string format(const char* f, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, f);
    std::vsnprintf(buffer, sizeof buffer, f, args);
    va_end(args);
    return buffer;
}

// Splits an address for printing in two groups: 0x1280000000 is shown as 0x12_80000000.
unsigned long long high8(uint64_t a) { return a >> 32; }
unsigned long long low32(uint64_t a) { return a & 0xFFFFFFFFu; }

// Returns false in every case, so that a check can report and fail in a single return statement.
bool storageError(Storage& storage, const char* reason)
{
    *storage.err << "FastRAM: ERROR in Storage - " << reason << "\n";
    return false;
}

void printBanner(std::ostream& out)
{
    out << format("FastRAM: CONSTRUCTED\n") << format("FastRAM: Address space size = %zu bits\n", size_t(kAddressBits))
        << format("FastRAM: Slab size          = %zu Mb\n", size_t(kSlabSize >> 20))
        << format("FastRAM: Page size          = %zu kb\n", size_t(kPageSize >> 10));
}

} // namespace

// ---- storage ----

Storage::Storage() : out(&std::cout), err(&std::cerr) {}

Storage::~Storage()
{
    if (trace)
        *out << "FastRAM: DESTRUCT\n";
    // Goes by the ownership bitmap and not by the slab table, where an aliased slab appears twice.
    // Bit 2 of word 1 is slab 66.
    for (size_t w = 0; w < kSlabCount / 64; ++w) {
        while (allocatedSlabs[w] != 0) {
            // The loop condition guarantees a non-zero word, which __builtin_ctzll requires.
            const unsigned bit = static_cast<unsigned>(__builtin_ctzll(allocatedSlabs[w]));
            destroySlab(slabs[w * 64 + bit]);
            allocatedSlabs[w] &= ~(uint64_t(1) << bit);
        }
    }
    std::fill(std::begin(slabs), std::end(slabs), nullptr);
}

void Storage::setTrace(bool on)
{
    trace = on;
    // The banner appears once per storage, even if trace is switched off and on again.
    if (on && !bannerPrinted) {
        printBanner(*out);
        bannerPrinted = true;
    }
}

// Enables or disables whole slabs. All checks come before the first change, so a refused range
// leaves the storage untouched.
bool addStorageRange(Storage& storage, uint64_t base, uint64_t size, bool add)
{
    if ((base & kSlabMask) != 0)
        return storageError(storage, "range base must be aligned to slab size");
    if ((size & kSlabMask) != 0)
        return storageError(storage, "range size must be aligned to slab size");
    if (size == 0)
        return storageError(storage, "range cannot be empty");
    if (base >= kAddressSpace)
        return storageError(storage, "range base outside of address space size");
    // The end is inclusive, so a range reaching the very top needs no value beyond it; size 0 was
    // refused above because size - 1 would wrap. An end below base means that the sum overflowed.
    const uint64_t end = base + (size - 1);
    if (end < base || end >= kAddressSpace)
        return storageError(storage, "range size outside of address space size");
    bool changed = false;
    ++storage.generation;
    // With 64 MiB slabs, base 0x80000000 and size 0x8000000 cover slabs 32 and 33.
    for (uint64_t i = base >> kSlabBits; i <= end >> kSlabBits; ++i) {
        const uint8_t v = add ? 1 : 0;
        // Compared before the entry is overwritten, so the trace line below appears only if some
        // slab really changed state.
        changed = changed || storage.slabEnabled[i] != v;
        storage.slabEnabled[i] = v;
    }
    if (storage.trace && changed)
        *storage.out << format("FastRAM: %s range 0x%02llx_%08llx...%02llx_%08llx\n", add ? "Add" : "Remove",
                               high8(base), low32(base), high8(end), low32(end));
    return true;
}

// Makes two equally long ranges share their slabs. This records the pair; acquireSlabDMI applies
// it when a slab is created.
bool addAliasRange(Storage& storage, uint64_t base1, uint64_t base2, uint64_t size)
{
    if ((base1 & kSlabMask) != 0 || (base2 & kSlabMask) != 0)
        return storageError(storage, "aliased range bases must be aligned to slab size");
    if ((size & kSlabMask) != 0)
        return storageError(storage, "aliased range size must be aligned to slab size");
    // Bounds are checked in slab numbers, which are small enough that s1 + n cannot wrap as base +
    // size could.
    const uint64_t n = size >> kSlabBits;
    const uint64_t s1 = base1 >> kSlabBits, s2 = base2 >> kSlabBits;
    if (s1 > kSlabCount || s2 > kSlabCount || n > kSlabCount || s1 + n > kSlabCount || s2 + n > kSlabCount)
        return storageError(storage, "aliased range overflows address space size");
    // Sorting the two starts makes the order of the arguments irrelevant and leaves one overlap
    // test. With low 4 and n 4, high 8 is accepted as adjacent, while high 7 overlaps.
    const uint64_t low = s1 < s2 ? s1 : s2, high = s1 < s2 ? s2 : s1;
    if (n == 0 || low == high || low + n - 1 >= high)
        return storageError(storage, "aliased ranges cannot be empty, equal or overlapping");
    // The checks above already cover what addStorageRange would refuse, so its results are not
    // looked at.
    addStorageRange(storage, base1, size, true);
    addStorageRange(storage, base2, size, true);
    // Repeating an alias, in either order, succeeds without using up another entry.
    for (AliasEntry& e : storage.aliases)
        if (e.slabCount != 0 && e.lowSlab == low && e.highSlab == high && e.slabCount == n)
            return true;
    for (AliasEntry& e : storage.aliases) {
        // A slabCount of 0 marks a free entry, which is why empty aliases are refused above.
        if (e.slabCount != 0)
            continue;
        e.lowSlab = low;
        e.highSlab = high;
        e.slabCount = n;
        if (storage.trace) {
            const uint64_t end1 = base1 + size - 1, end2 = base2 + size - 1;
            *storage.out << format("FastRAM: Alias range 0x%02llx_%08llx...%02llx_%08llx <=> "
                                   "0x%02llx_%08llx...%02llx_%08llx\n",
                                   high8(base1), low32(base1), high8(end1), low32(end1), high8(base2), low32(base2),
                                   high8(end2), low32(end2));
        }
        return true;
    }
    return storageError(storage, "alias range table full");
}

// ---- global monitor ----

GlobalMonitor::GlobalMonitor()
{
    // The number of monitors equals the size of the mirror table. A log2 granule size of 6 means
    // granules of 64 bytes.
    config.number_of_monitors = kMonitorEntries;
    config.setLog2GranuleSize(6);
    config.match_secure_state = true;
    config.match_access_width = false;
    config.apply_access_width_criteria_to_non_excl_stores = true;
    config.clear_on_stex_success = true;
    config.clear_on_stex_address_mismatch = true;
    config.clear_on_store_from_same_master = false;
    config.clear_on_atomic_from_same_master = true;
}

// Records that the monitor known by owner and index watches rangeStart to rangeEnd, both
// inclusive. Setting the same monitor again overwrites its entry, so each pair appears once.
void GlobalMonitor::monitorSet(const void* owner, uint32_t index, uint64_t rangeStart, uint64_t rangeEnd,
                               int32_t log2Width, bool nonSecure)
{
    const uint64_t live = count.load();
    MonitorEntry* e = nullptr;
    for (uint64_t i = 0; i < live && e == nullptr; ++i)
        if (entries[i].owner == owner && entries[i].index == index)
            e = &entries[i];
    if (e == nullptr) {
        const std::pair<const void*, uint32_t> key(owner, index);
        // A monitor that found the table full is remembered by key only, and guards then answers
        // true for every access. It stays in that list until it is opened, even if an entry
        // becomes free, so that it is never held in both places.
        if (live == kMonitorEntries || std::find(unmirrored.begin(), unmirrored.end(), key) != unmirrored.end()) {
            if (std::find(unmirrored.begin(), unmirrored.end(), key) == unmirrored.end())
                unmirrored.push_back(key);
            return;
        }
        e = &entries[live];
        count.fetch_add(1);
    }
    e->owner = owner;
    e->index = index;
    e->address = rangeStart;
    e->last = rangeEnd;
    // The width is kept in bytes, so log2Width 3 gives 8; a value outside 0 to 31 is stored as 0.
    e->width = log2Width < 0 || log2Width > 31 ? 0 : uint32_t(1) << log2Width;
    e->nonSecure = nonSecure;
    // Masters holding direct write access to the watched page give it up: their next write to it
    // comes back to the store, which sends it past the monitor.
    if (storage == nullptr || rangeEnd < rangeStart || rangeStart >= kAddressSpace)
        return;
    // Rounded down to a page start, because direct access is withdrawn page by page.
    const uint64_t first = rangeStart & ~(kPageSize - 1);
    const uint64_t last = rangeEnd < kAddressSpace ? rangeEnd : kAddressSpace - 1;
    for (uint64_t page = first, n = 0; page <= last && n < 16; page += kPageSize, ++n) {
        SlabObject* s = storage->slabs[page >> kSlabBits];
        // Without a slab there are no linked records, so nobody needs telling.
        if (s == nullptr)
            continue;
        for (PageListElement* r = s->heads[(page >> kPageBits) & (kPagesPerSlab - 1)]; r != nullptr;) {
            // Read before the callback, which may unlink the record. Only write access is
            // withdrawn; direct reads can go on.
            PageListElement* next = r->next;
            static_cast<DMI::Master*>(r)->invalidateWriteDMI(page, kPageSize);
            r = next;
        }
        if (page + kPageSize < page)
            break;
    }
}

void GlobalMonitor::monitorOpened(const void* owner, uint32_t index)
{
    const uint64_t live = count.load();
    for (uint64_t i = 0; i < live; ++i)
        if (entries[i].owner == owner && entries[i].index == index) {
            // removeEntry moves entries and lowers count, so live is out of date afterwards and
            // the loop must end here.
            removeEntry(i, nullptr);
            return;
        }
    // Not mirrored: it was one of those set while the table was full.
    auto it = std::find(unmirrored.begin(), unmirrored.end(), std::make_pair(owner, index));
    if (it != unmirrored.end())
        unmirrored.erase(it);
}

// Fills the gap with the last entry, so order is not kept: removing entry 1 of 4 copies entry 3
// into its place. There must be at least one entry, or count - 1 would wrap. indexOut is written
// only when an entry was moved.
bool GlobalMonitor::removeEntry(uint64_t index, uint64_t* indexOut)
{
    const uint64_t last = count.load() - 1;
    if (index != last) {
        entries[index] = entries[last];
        if (indexOut != nullptr)
            *indexOut = index;
    }
    count.fetch_sub(1);
    return true;
}

// Tells whether an access may touch a watched range. It errs towards true: security state and
// width are not compared, and one unmirrored monitor makes every access count as guarded.
bool GlobalMonitor::guards(uint64_t address, uint64_t length) const
{
    if (!unmirrored.empty())
        return true;
    const uint64_t live = count.load();
    if (live == 0 || length == 0)
        return false;
    // An access running past the top of the address range is cut at the highest address instead of
    // wrapping to a low one, which would make the overlap test miss.
    const uint64_t last = address + (length - 1) < address ? ~uint64_t(0) : address + (length - 1);
    for (uint64_t i = 0; i < live; ++i)
        if (entries[i].address <= last && address <= entries[i].last)
            return true;
    return false;
}

// ---- store ----

BusMaster::BusMaster(Unconfigured) : out(&std::cout), err(&std::cerr)
{
    // monitorSet needs this to find the slabs whose records must give up direct writes; while it
    // is null, that step is skipped.
    globalMonitor.storage = &storage;
    lockEnabled = false;
}

BusMaster::BusMaster() : out(&std::cout), err(&std::cerr)
{
    globalMonitor.storage = &storage;
    lockEnabled = false;
    const FastRAMConfig& c = getConfig();
    // Tested before the name is used. Each configuration error in this constructor ends the
    // process, so a constructed store has read its file successfully.
    if (c.nameTooLong) {
        *err << "FastRAM: ERROR - Configuration file name is longer than " << (FastRAMConfig::kFileNameChars - 1)
             << " characters.\n";
        endProcess();
    }
    if (c.fileName[0] == '\0') {
        *err << "FastRAM: ERROR - Configuration file name should not be empty.\n";
        endProcess();
    }
    parseConfigFile(*this, c.fileName);
}

BusMaster::~BusMaster() = default;

// An entry matches anywhere inside the id, so "cpu" enables "cluster0.cpu1", and the entry "ALL"
// matches every id. With no entries, no master is enabled.
bool BusMaster::isMasterEnabled(const char* id)
{
    for (uint64_t i = 0; i < masterIdCount; ++i) {
        if (std::strcmp(masterIds[i], "ALL") == 0 || std::strstr(id, masterIds[i]) != nullptr)
            return true;
    }
    if (trace)
        *out << format("FastRAM: Disable master '%s'\n", id);
    return false;
}

void BusMaster::setTrace(bool on)
{
    if (on == trace)
        return;
    // Storage's flag is cleared along with the store's, since the slab code looks only at its own
    // copy.
    if (!on) {
        *out << "FastRAM: Trace disabled\n";
        trace = false;
        storage.trace = false;
        return;
    }
    trace = true;
    // Set before the storage's trace is turned on, because that call may print the banner at once.
    storage.out = out;
    storage.setTrace(true);
    *out << format("FastRAM: Singleton size     = %zu kb\n", sizeof(BusMaster) / 1024)
         << "FastRAM: Default GlobalMonitor configuration...\n";
    printGlobalMonitorConfiguration(globalMonitor.config, *out, "FastRAM:   GlobalMonitor.");
}

void BusMaster::setMetaDataSupport(bool on)
{
    if (trace && !on)
        *out << "FastRAM: MetaData support disabled\n";
    // Kept twice: acquireSlabDMI and the lookups read the storage's copy.
    metaDataSupport = on;
    storage.metaDataSupport = on;
}

// Sets a flag and leaves the monitor configuration as it is. The warning is printed whether or not
// trace is on.
void BusMaster::keepDefaultGlobalMonitor()
{
    *out << "FastRAM: WARNING: Global monitor configuration may not match IP being modelled.\n";
    keepDefaultMonitor = true;
}

bool enableMasters(BusMaster& store, const char* id)
{
    if (store.trace) {
        if (std::strcmp(id, "ALL") == 0)
            *store.out << "FastRAM: Enable ALL masters\n";
        else
            *store.out << format("FastRAM: Enable masters with an id containing '%s'\n", id);
    }
    if (store.masterIdCount >= kMaxMasterIds) {
        *store.err << "FastRAM: ERROR - too many master ids\n";
        return false;
    }
    // strncpy adds no terminator when the id fills the array, hence the explicit one below. A
    // shortened id still matches what the full one would, and possibly more masters.
    std::strncpy(store.masterIds[store.masterIdCount], id, kMasterIdChars - 1);
    store.masterIds[store.masterIdCount][kMasterIdChars - 1] = '\0';
    ++store.masterIdCount;
    return true;
}

std::ostream& printGlobalMonitorConfiguration(const pv::ExclusiveMonitor::Config& c, std::ostream& out,
                                              const char* prefix)
{
    // setw applies only to the next output, so the label is padded on the left-aligned setting and
    // alignment is then put back to right for the value.
    auto line = [&](const char* label) -> std::ostream& {
        return out << prefix << std::left << std::setw(47) << label << std::right << "= ";
    };
    out << std::boolalpha;
    line("number_of_monitors") << c.number_of_monitors << "\n";
    line("log2_granule_size") << c.log2_granule_size << "\n";
    line("match_secure_state") << c.match_secure_state << "\n";
    line("match_access_width") << c.match_access_width << "\n";
    line("apply_access_width_criteria_to_non_excl_stores") << c.apply_access_width_criteria_to_non_excl_stores << "\n";
    line("clear_on_stex_success") << c.clear_on_stex_success << "\n";
    line("clear_on_stex_address_mismatch") << c.clear_on_stex_address_mismatch << "\n";
    line("clear_on_store_from_same_master") << c.clear_on_store_from_same_master << "\n";
    line("clear_on_atomic_from_same_master") << c.clear_on_atomic_from_same_master << "\n";
    out << std::noboolalpha;
    return out;
}

// ---- configuration file ----

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Hexadecimal numbers as " %llx" reads them (blanks, an optional 0x), but each must be there,
// unsigned and within 64 bits; false otherwise. Text after the last number is ignored.
bool readHexNumbers(const char* p, uint64_t* values, int count, bool& overflow)
{
    overflow = false;
    for (int n = 0; n < count; ++n) {
        while (isBlank(*p))
            ++p;
        // The prefix is skipped only if a hexadecimal digit follows it. A bare "0x" therefore
        // reads as the number 0, with the x left over.
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && std::isxdigit(static_cast<unsigned char>(p[2])))
            p += 2;
        if (!std::isxdigit(static_cast<unsigned char>(*p)))
            return false;
        uint64_t v = 0;
        int digits = 0;
        while (std::isxdigit(static_cast<unsigned char>(*p))) {
            const char c = *p++;
            // Setting bit 0x20 turns upper case into lower case: 'B' becomes 'b', which gives 1 +
            // 10 = 11.
            const uint64_t d = c <= '9' ? uint64_t(c - '0') : uint64_t((c | 0x20) - 'a' + 10);
            // Leading zeros are not counted, so 17 characters that spell 1 are accepted, while a
            // 17th significant digit would not fit in 64 bits.
            if (v != 0 || d != 0)
                ++digits;
            if (digits > 16) {
                overflow = true;
                return false;
            }
            v = (v << 4) | d;
        }
        values[n] = v;
    }
    return true;
}

} // namespace

// Applies a configuration text line by line; the first character selects the option and the rest
// is its arguments. An error does not stop the loop, so all faulty lines are reported in one run,
// and the options that were valid stay applied.
bool readConfigText(BusMaster& store, const std::string& text, std::ostream& errors, std::ostream& out)
{
    // The setters print to the store's and storage's own streams, so these are redirected to the
    // caller's for the duration. The loop must not return early, or the store would keep pointers
    // to them.
    std::ostream* savedErr = store.err;
    std::ostream* savedOut = store.out;
    store.err = store.storage.err = &errors;
    store.out = store.storage.out = &out;
    bool failed = false;
    bool sawN = false;
    unsigned long long lineNumber = 1;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        // When the last line has no line break, this lands beyond the text's size and the loop
        // ends.
        at = end + 1;
        // Read as text: a line break of two characters counts as one.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // An empty line has no code character; '\n' takes its place and reaches the default case.
        const char code = line.empty() ? '\n' : line[0];
        const char* args = line.empty() ? "" : line.c_str() + 1;
        uint64_t v[3] = {};
        bool overflow = false;
        // Reads count numbers into v and reports a failure with its line. The message for a number
        // that is too large has no place for count, and printf-style functions ignore surplus
        // arguments.
        auto numbers = [&](int count) {
            if (readHexNumbers(args, v, count, overflow))
                return true;
            errors << format(overflow ? "FastRAM: ERROR - Line %llu, number too large for option '%c'\n"
                                      : "FastRAM: ERROR - Line %llu, option '%c' needs %d hexadecimal numbers\n",
                             lineNumber, code, count);
            return false;
        };
        switch (code) {
        case '#':
        case 'D':
            break;
        case '+':
        case '-':
            // The range is touched only if both numbers were read; otherwise v may hold zeros or a
            // partial result.
            if (!numbers(2) || !addStorageRange(store.storage, v[0], v[1], code == '+'))
                failed = true;
            break;
        case '=':
            if (!numbers(3) || !addAliasRange(store.storage, v[0], v[1], v[2]))
                failed = true;
            break;
        case 'M': {
            std::istringstream tokens(args);
            std::string id;
            // Only the first word is the id; further text on the line is ignored.
            if (!(tokens >> id)) {
                errors << format("FastRAM: ERROR - Line %llu, option 'M' needs a master id\n", lineNumber);
                failed = true;
            } else if (!enableMasters(store, id.c_str())) {
                failed = true;
            }
            break;
        }
        case 'F':
            store.farAtomics = false;
            break;
        case 'N':
            sawN = true;
            store.setMetaDataSupport(false);
            break;
        case 'n':
            // Order matters: 'n' before 'N' is accepted and 'N' then takes effect, whereas 'n'
            // after 'N' is an error.
            if (sawN) {
                errors << format("FastRAM: ERROR - Line %llu, option 'n' is the default; cannot specify 'n' after "
                                 "'N', which have opposite meanings\n",
                                 lineNumber);
                failed = true;
            }
            break;
        case 'g':
            store.keepDefaultGlobalMonitor();
            break;
        case 'T':
            // Takes effect from this line on, so options further up are not traced.
            store.setTrace(true);
            break;
        case 'Q':
            store.setTrace(false);
            break;
        case 'S':
            errors << "FastRAM: option 'S' was deprecated, please update your configuration file.  (This option will "
                      "be ignored)\n";
            break;
        case 'A':
            errors << "FastRAM: option 'A' was deprecated, please update your configuration file.\n";
            // Unlike 'S', which only prints a message, this option makes the configuration fail.
            failed = true;
            break;
        default:
            errors << format("FastRAM: ERROR - Line %llu, Unrecognised code '%c'\n", lineNumber, code);
            failed = true;
            break;
        }
        ++lineNumber;
    }
    // Both objects end up on the store's earlier streams.
    store.err = store.storage.err = savedErr;
    store.out = store.storage.out = savedOut;
    return !failed;
}

// Reads the whole file before parsing any of it, so a file that cannot be opened or read leaves
// the store unchanged.
bool readConfigFile(BusMaster& store, const char* fileName, std::ostream& errors, std::ostream& out)
{
    std::FILE* file = std::fopen(fileName, "rb");
    if (file == nullptr) {
        errors << format("FastRAM: ERROR - Could not open '%s'\n", fileName);
        return false;
    }
    // A directory opens but reads nothing: the read error tells it from an empty file.
    std::string text;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, got);
    // errno is saved before fclose, which may change it; EIO is used if the failed read set none.
    const int readError = std::ferror(file) ? (errno != 0 ? errno : EIO) : 0;
    std::fclose(file);
    if (readError != 0) {
        errors << format("FastRAM: ERROR - Could not read '%s': %s\n", fileName, std::strerror(readError));
        return false;
    }
    if (!readConfigText(store, text, errors, out)) {
        errors << format("FastRAM: ERROR - exit because of configuration failure in '%s'\n", fileName);
        return false;
    }
    return true;
}

void parseConfigFile(BusMaster& store, const char* fileName)
{
    if (!readConfigFile(store, fileName, *store.err, *store.out)) {
        // The store's streams need not be std::cout and std::cerr, which endProcess flushes, so
        // they are flushed here first.
        store.err->flush();
        store.out->flush();
        endProcess();
    }
}

// ---- the process's store ----

StoreReference::StoreReference()
{
    // When fast RAM is not enabled no registry pointer is created, so asking for a reference does
    // not construct a store.
    if (!isEnabled())
        return;
    auto* p = new ProcessSingleton::Pointer<BusMaster>();
    pointer_ = p;
    store_ = p->get();
}

// pointer_ carries no type, so the cast must name exactly the type created in the constructor.
// Deleting a null pointer does nothing.
StoreReference::~StoreReference() { delete static_cast<ProcessSingleton::Pointer<BusMaster>*>(pointer_); }

} // namespace FastRAM
