#include "gen/platform/elf_loader_services.h"

#include "bus/master/transaction_generator.h"
#include "framework/registry/run_end_request.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>

namespace Dorn_Kestr_Plxv8R_NMS {

namespace {

const char kStartMarker[] = "** ELF_SECTION_RELOC_START **";
const char kEndMarker[] = "** ELF_SECTION_RELOC_END **";

bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A hexadecimal number at i (blanks before it skipped, "0x" allowed) of at most max; false when
// there is none or it does not fit.
bool readHex(const std::string& s, size_t& i, uint64_t max, uint64_t& value)
{
    while (i < s.size() && isBlank(s[i]))
        ++i;
    if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X') && i + 2 < s.size() &&
        hexDigit(s[i + 2]) >= 0)
        i += 2;
    size_t digits = 0;
    value = 0;
    for (int d; i < s.size() && (d = hexDigit(s[i])) >= 0; ++i, ++digits) {
        if (value > (max - static_cast<uint64_t>(d)) / 16)
            return false;
        value = value * 16 + static_cast<uint64_t>(d);
    }
    return digits > 0;
}

// A number field followed by ',' (blanks before it skipped).
bool readField(const std::string& s, size_t& i, uint64_t& value)
{
    if (!readHex(s, i, UINT64_MAX, value))
        return false;
    while (i < s.size() && isBlank(s[i]))
        ++i;
    if (i >= s.size() || s[i] != ',')
        return false;
    ++i;
    return true;
}

// Whether [base, base + size) stays below 2^64.
bool fitsAddressSpace(uint64_t base, uint64_t size) { return size != 0 && size - 1 <= UINT64_MAX - base; }

} // namespace

bool parseRelocationFile(std::istream& in, const std::string& f, std::vector<RelocationRegion>& regions,
                         bool& mecidPresent, std::ostream& err)
{
    auto fail = [&]() {
        err << f << ": Relocation load file parse error\n";
        if (!in.good())
            err << "File not good\n";
        return true;
    };
    bool started = false;
    std::string line;
    while (std::getline(in, line)) {
        // A file written with CR LF line ends reads the same.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!started) {
            started = line == kStartMarker;
            continue;
        }
        if (line == kEndMarker) {
            std::stable_sort(regions.begin(), regions.end(),
                             [](const RelocationRegion& a, const RelocationRegion& b) { return a.ipa < b.ipa; });
            return false;
        }
        const size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        const size_t comma = line.find(',');
        if (comma == std::string::npos)
            continue;
        RelocationRegion r;
        r.name = line.substr(0, comma);
        size_t i = comma + 1;
        if (!readField(line, i, r.ipa)) {
            // The second line tells where reading stopped: failed, at the line's end, and the
            // character taken as the delimiter.
            const bool atEnd = i >= line.size();
            err << f << ": ipa field parse error in line " << line << "\n"
                << r.name << " 1 " << (atEnd ? 1 : 0) << " " << (atEnd ? ' ' : line[i]) << "\n";
            return fail();
        }
        if (!readField(line, i, r.pa)) {
            err << f << ": pa field parse error in line " << line << "\n";
            return fail();
        }
        if (!readField(line, i, r.offset)) {
            err << f << ": offset field parse error in line " << line << "\n";
            return fail();
        }
        if (!readField(line, i, r.size) || !fitsAddressSpace(r.ipa, r.size) || !fitsAddressSpace(r.pa, r.size)) {
            err << f << ": size field parse error in line " << line << "\n";
            return fail();
        }
        const size_t spaceEnd = line.find(',', i);
        std::string word;
        for (size_t k = i; k < (spaceEnd == std::string::npos ? line.size() : spaceEnd); ++k)
            if (!isBlank(line[k]))
                word += line[k];
        if (word == "S")
            r.space = kSpaceSecure;
        else if (word == "NS")
            r.space = kSpaceNonSecure;
        else if (word == "RT")
            r.space = kSpaceRoot;
        else if (word == "RL")
            r.space = kSpaceRealm;
        else {
            err << f << ": security field parse error in line " << line << "\n";
            return fail();
        }
        if (spaceEnd != std::string::npos) {
            size_t k = spaceEnd + 1;
            uint64_t mecid = 0;
            if (!readHex(line, k, 0xFFFF, mecid) || k != line.size()) {
                err << f << ": mecid parse error in line " << line << "\n";
                return fail();
            }
            r.mecid = static_cast<uint16_t>(mecid);
            mecidPresent = true;
        }
        regions.push_back(r);
    }
    return fail();
}

std::vector<ImageItem> splitImageList(const std::string& elf, const std::string& lfile)
{
    std::vector<ImageItem> items;
    size_t p = 0;
    while (p <= elf.size()) {
        const size_t comma = elf.find(',', p);
        const size_t end = comma == std::string::npos ? elf.size() : comma;
        size_t colon = elf.find(':', p);
        // A colon right after a one-letter drive name belongs to the image's name.
        if (colon == p + 1)
            colon = elf.find(':', p + 2);
        ImageItem item;
        if (colon != std::string::npos && colon < end) {
            item.image = elf.substr(p, colon - p);
            item.relocation = elf.substr(colon + 1, end - colon - 1);
        } else {
            item.image = elf.substr(p, end - p);
            item.relocation = lfile;
        }
        items.push_back(item);
        if (comma == std::string::npos)
            break;
        p = comma + 1;
    }
    return items;
}

ElfLoaderObjectLoaderInterface::ElfLoaderObjectLoaderInterface(pv::TransactionGenerator* generator, bool nsCopy,
                                                               bool realmCopy, bool rootCopy, std::ostream& err)
    : generator_(generator), nsCopy_(nsCopy), realmCopy_(realmCopy), rootCopy_(rootCopy), err_(err)
{
}

bool ElfLoaderObjectLoaderInterface::loadRelocationFile(const std::string& fileName)
{
    regions.clear();
    if (fileName.empty())
        return false;
    std::ifstream in(fileName, std::ios::binary);
    if (!in) {
        err_ << "File not found: " << fileName << "\n";
        return true;
    }
    return parseRelocationFile(in, fileName, regions, mecidPresent, err_);
}

void ElfLoaderObjectLoaderInterface::parseOutputAttributes(const std::string& text)
{
    attributeTransform_.parse(text, "Error while processing parameter \"output_attributes\"",
                              "Correct format is output_attributes=\"ExtendedID[62:55]=MPAM_PMG, "
                              "ExtendedID[54:39]=MPAM_PARTID, ExtendedID[38]=MPAM_SP[0], ExtendedID[37]=MPAM_SP[1], "
                              "UserFlags[31:16]=impdef2\".",
                              true);
    if (!attributeTransform_.isValid())
        attributeTransform_.printErrors(err_);
    attributeTransform_.printWarnings(err_);
}

template <class Place>
void ElfLoaderObjectLoaderInterface::placePieces(uint64_t address, uint64_t n, Place place, bool reportGaps)
{
    if (regions.empty()) {
        place(address, kSpaceSecure, 0, 0, n);
        if (nsCopy_)
            place(address, kSpaceNonSecure, 0, 0, n);
        if (realmCopy_)
            place(address, kSpaceRealm, 0, 0, n);
        if (rootCopy_)
            place(address, kSpaceRoot, 0, 0, n);
        return;
    }
    // Ends as 65-bit numbers: a packet or region may reach the top of the address space.
    using wide = unsigned __int128;
    const wide a = address;
    const wide e = a + n;
    wide covered = a;
    auto gap = [this, reportGaps](wide from, wide to) {
        if (!reportGaps)
            return;
        err_ << std::hex << "no loadfile match for elf region at IPA 0x" << static_cast<uint64_t>(from) << " size 0x"
             << static_cast<uint64_t>(to - from) << std::dec << "\n";
    };
    for (const RelocationRegion& r : regions) {
        const wide lo0 = r.ipa;
        if (lo0 > e)
            break;
        const wide hi0 = lo0 + r.size;
        if (hi0 < a)
            continue;
        const wide lo = std::max(a, lo0);
        const wide hi = std::min(hi0, e);
        if (hi > lo)
            place(r.pa + static_cast<uint64_t>(lo - lo0), r.space, r.mecid, static_cast<uint64_t>(lo - a),
                  static_cast<uint64_t>(hi - lo));
        if (lo > covered)
            gap(covered, lo);
        covered = std::max(covered, hi);
    }
    if (covered < e)
        gap(covered, e);
}

void ElfLoaderObjectLoaderInterface::putPacket(uint32_t, uint64_t address, const unsigned char* data,
                                               uint32_t mauBytes, int32_t, int32_t)
{
    delivered += mauBytes;
    placePieces(address, mauBytes, [&](uint64_t pa, uint8_t space, uint16_t mecid, uint64_t offset, uint64_t length) {
        writeRegion(pa, space, mecid, data + offset, length);
    });
}

bool ElfLoaderObjectLoaderInterface::putZeroFill(uint32_t, uint64_t address, uint64_t size, int32_t, int32_t)
{
    delivered += size;
    placePieces(address, size, [&](uint64_t pa, uint8_t space, uint16_t mecid, uint64_t, uint64_t length) {
        fillRegion(pa, space, mecid, length);
    });
    return true;
}

void ElfLoaderObjectLoaderInterface::checkPlacement(uint32_t, uint64_t address, uint64_t size)
{
    static const char* const names[] = {"_S", "_NS", "_RT", "_RL"};
    std::string problem;
    placePieces(address, size, [&](uint64_t pa, uint8_t space, uint16_t mecid, uint64_t, uint64_t length) {
        selectSpace(space, mecid);
        if (problem.empty()) {
            problem = pv::memoryFitProblem(*generator_, pa, length, true);
            if (!problem.empty())
                problem += std::string(" (PA") + names[space & 3] + ")";
        }
    }, false);
    if (!problem.empty())
        throw ObjectLoaderError(problem, -1);
}

void ElfLoaderObjectLoaderInterface::selectSpace(uint8_t space, uint16_t mecid)
{
    if (mecidPresent) {
        pv::MemoryAttributes attributes;
        attributes.masterId = 0xFFFFFFFFu;
        attributeTransform_.applyForward(attributes, pv::TransactionAttributeTransform::mpam_t(), mecid);
        generator_->setMemoryAttributes(attributes);
    }
    generator_->setAddressSpace(static_cast<int8_t>(space));
}

void ElfLoaderObjectLoaderInterface::reportFailure(uint64_t first, uint64_t pastEnd, uint8_t space)
{
    static const char* const names[] = {"_S", "_NS", "_RT", "_RL"};
    err_ << "elf loading error at PA 0x" << std::hex << pastEnd << std::dec << names[space & 3] << "\n";
    if (failedWrites++ == 0)
        firstFailure = FailedPiece{image, first, pastEnd - 1, space};
}

bool ElfLoaderObjectLoaderInterface::writeRegion(uint64_t address, uint8_t space, uint16_t mecid,
                                                 const unsigned char* data, uint64_t count)
{
    selectSpace(space, mecid);
    uint64_t failedAt = 0;
    const bool ok = writeBytes(address, data, count, failedAt);
    bytesWritten += count;
    if (!ok)
        reportFailure(address, failedAt, space);
    return ok;
}

bool ElfLoaderObjectLoaderInterface::writeBytes(uint64_t address, const unsigned char* data, uint64_t count,
                                                uint64_t& failedAt)
{
    bool ok = true;
    uint64_t p = address;
    uint64_t i = 0;
    while (i < count && (p & 7) != 0) {
        ok &= generator_->write(p++, 0, data + i++, true, nullptr);
    }
    // The aligned middle in 8-byte words. A word finds the path to its address; the words after
    // it that the same path reaches, up to the page's end, follow as one burst of 8-byte beats:
    // two crossings of the bus per 4 KiB instead of 512. Every beat still reaches its target (a
    // device takes them one by one), so memory and devices see what single words give them.
    while (count - i >= 8) {
        ok &= generator_->write(p, 3, data + i, true, nullptr);
        p += 8;
        i += 8;
        if (count - i < 8 || (p & 0xFFF) == 0)
            continue;
        const uint64_t pathEnd = generator_->keptWritePathEnd(p);
        if (pathEnd < p)
            continue;
        const uint64_t pageLast = p | 0xFFF;
        const uint64_t reach = std::min(pathEnd, pageLast) - p + 1;
        const uint64_t bytes = std::min<uint64_t>(reach, count - i) & ~uint64_t(7);
        if (bytes == 0)
            continue;
        ok &= generator_->writeBeats(p, data + i, 3, static_cast<uint32_t>(bytes >> 3), true, nullptr);
        p += bytes;
        i += bytes;
    }
    while (i < count)
        ok &= generator_->write(p++, 0, data + i++, true, nullptr);
    failedAt = p;
    return ok;
}

namespace {

const unsigned char kZeroPage[4096] = {};

// The first byte of [p, p + n) that is not zero, or p + n; a page at a time.
const uint8_t* firstNonZero(const uint8_t* p, uint64_t n)
{
    const uint8_t* end = p + n;
    while (p != end) {
        const uint64_t block = std::min<uint64_t>(static_cast<uint64_t>(end - p), sizeof kZeroPage);
        if (std::memcmp(p, kZeroPage, block) != 0)
            break;
        p += block;
    }
    for (; p != end; ++p)
        if (*p)
            return p;
    return end;
}

// The bytes of a direct window from p on, at most left; the window reaches p.
uint64_t windowBytes(const pv::DMIDescriptor& d, uint64_t p, uint64_t left)
{
    return std::min<uint64_t>(left - 1, d.high - p) + 1;
}

} // namespace

bool ElfLoaderObjectLoaderInterface::fillRegion(uint64_t address, uint8_t space, uint16_t mecid, uint64_t count)
{
    selectSpace(space, mecid);
    bool ok = true;
    uint64_t failedFrom = 0, failedTo = 0; // the first page piece that failed
    const auto granted = [&](bool forRead, uint64_t at, pv::DMIDescriptor& d) {
        pv::access_head_t head;
        return generator_->acquireDMI(forRead, nullptr, &head, at, &d) && d.pointer && d.low <= at && d.high >= at &&
               (d.rights & (forRead ? 1u : 2u)) != 0;
    };
    // [p, p + n) within one page, by the loader's own means.
    const auto fillPage = [&](uint64_t p, uint64_t n) {
        while (n != 0) {
            pv::DMIDescriptor d;
            // What reads zero already stays as it is: a page never written keeps sharing the
            // memory's fill instead of getting storage of its own.
            if (granted(true, p, d)) {
                const uint64_t m = windowBytes(d, p, n);
                const uint8_t* from = d.pointer + (p - d.low);
                const uint64_t zeroes = static_cast<uint64_t>(firstNonZero(from, m) - from);
                if (zeroes != 0) {
                    p += zeroes;
                    n -= zeroes;
                    continue;
                }
            }
            if (granted(false, p, d)) {
                // Storage of the memory's own: only the bytes that are not zero are written.
                const uint64_t m = windowBytes(d, p, n);
                uint8_t* to = d.pointer + (p - d.low);
                for (uint8_t* at = to; at != to + m;) {
                    uint8_t* dirty = const_cast<uint8_t*>(firstNonZero(at, static_cast<uint64_t>(to + m - at)));
                    if (dirty == to + m)
                        break;
                    const uint64_t run = std::min<uint64_t>(static_cast<uint64_t>(to + m - dirty), 4096);
                    std::memset(dirty, 0, run);
                    at = dirty + run;
                }
                p += m;
                n -= m;
                continue;
            }
            // No direct storage (a device, or nothing at all): debug writes of zeros.
            uint64_t failedAt = 0;
            if (!writeBytes(p, kZeroPage, n, failedAt) && ok) {
                ok = false;
                failedFrom = p;
                failedTo = failedAt;
            }
            return;
        }
    };
    uint64_t p = address;
    uint64_t left = count;
    while (left != 0) {
        // One fill request on the bus, as far as the path takes it; the page where it stops
        // (a device, a path that does not know fills) the loader writes itself, then asks again.
        const uint64_t filled = generator_->fill(p, left, 0, true, nullptr);
        if (filled != 0) {
            p += filled;
            left -= filled;
            continue;
        }
        // A signal's end stops a long fill of pages the path does not fill itself.
        if (mn::runEndRequested())
            throw ObjectLoadInterrupted();
        const uint64_t n = std::min<uint64_t>(left, 4096 - (p & 0xFFF));
        fillPage(p, n);
        p += n;
        left -= n;
    }
    bytesWritten += count;
    if (!ok)
        reportFailure(failedFrom, failedTo, space);
    return ok;
}

} // namespace Dorn_Kestr_Plxv8R_NMS
