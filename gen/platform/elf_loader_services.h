// What the ELF loader component does at a reset: the image list of its "elf" parameter, the
// relocation ("load") files that place parts of an image at other physical addresses and address
// spaces, and the object-loader client that writes each packet through a transaction generator.
#pragma once

#include "bus/transaction_attribute_transform.h"
#include "loaders/elf_program_check.h"
#include "loaders/object_loader.h"

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace pv {
class TransactionGenerator;
}

namespace Dorn_Kestr_Plxv8R_NMS {

// Address-space codes of the bus: 0 Secure, 1 Non-secure, 2 Root, 3 Realm.
enum : uint8_t
{
    kSpaceSecure = 0,
    kSpaceNonSecure = 1,
    kSpaceRoot = 2,
    kSpaceRealm = 3,
};

struct RelocationRegion
{
    std::string name;
    uint64_t ipa = 0;
    uint64_t pa = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
    uint8_t space = 0;
    uint16_t mecid = 0;
};

// Reads a relocation file's lines from in. Messages go to err, each line naming fileName. False
// on success (the regions then sorted by ipa); true after a parse error, which leaves the regions
// read so far in file order. mecidPresent is set when a line carries a MECID. A region of size 0
// or whose ipa + size or pa + size passes 2^64 is a size field error.
bool parseRelocationFile(std::istream& in, const std::string& fileName, std::vector<RelocationRegion>& regions,
                         bool& mecidPresent, std::ostream& err);

// One item of the image list: the image and its relocation file (empty: none).
struct ImageItem
{
    std::string image;
    std::string relocation;
};
// Splits "a.elf:a.map,b.elf": items at ','; an item's image ends at its first ':' (its second
// when the first follows a one-letter drive name); an item without one takes lfile.
std::vector<ImageItem> splitImageList(const std::string& elf, const std::string& lfile);

// The object loader's client of one reset.
class ElfLoaderObjectLoaderInterface : public ObjectLoaderInterface
{
public:
    ElfLoaderObjectLoaderInterface(pv::TransactionGenerator* generator, bool nsCopy, bool realmCopy, bool rootCopy,
                                   std::ostream& err);

    void putPacket(uint32_t id, uint64_t address, const unsigned char* data, uint32_t mauBytes, int32_t flags,
                   int32_t type) override;
    // Zero fill (.bss) as one request, placed like a packet and filled as fillRegion says.
    bool putZeroFill(uint32_t id, uint64_t address, uint64_t size, int32_t flags, int32_t type) override;
    // Each place the region goes to (every space it is copied to) must hold it whole when it
    // starts in memory; ObjectLoaderError otherwise, before anything is written.
    void checkPlacement(uint32_t id, uint64_t address, uint64_t size) override;
    void putSymbol(uint32_t, const char*, uint64_t, uint64_t, int32_t, int32_t) override {}
    void putProgramExecutionStartAddress(uint64_t address) override { startAddress = address; }
    void putSourceReference(uint32_t, uint64_t, const char*, int32_t) override {}
    // With a program check, an image the cores could not run is refused from its header.
    void putSpecificObjectInfo(uint32_t, const char* key, const char* text, uint64_t, void*) override
    {
        if (programCheck)
            programCheck->take(key, text);
    }

    // Replaces the regions with those of the file; an empty name leaves none. True when the file
    // could not be opened or did not parse (its messages are on err).
    bool loadRelocationFile(const std::string& fileName);
    // Parses the output-attributes text the MECID goes through; errors and warnings to err.
    void parseOutputAttributes(const std::string& text);
    // Writes count bytes at a physical address of a space with debug writes: bytes up to 8-byte
    // alignment, then 8-byte words (bursts as far as one path reaches within a page), then
    // bytes. False (after one line on err) when any failed.
    bool writeRegion(uint64_t address, uint8_t space, uint16_t mecid, const unsigned char* data, uint64_t count);
    // Makes count bytes at a physical address read zero: by range fills on the bus (memories
    // fill themselves, leaving alone what reads zero already); a page the path does not fill
    // through its direct storage where the bus grants it, else with debug writes of zeros.
    // False (after one line on err) when any write failed.
    bool fillRegion(uint64_t address, uint8_t space, uint16_t mecid, uint64_t count);

    std::vector<RelocationRegion> regions;
    uint64_t startAddress = 0;
    bool mecidPresent = false;
    uint32_t failedWrites = 0; // pieces of which a write failed
    uint64_t bytesWritten = 0;
    uint64_t delivered = 0; // bytes of contents and zero fills the images brought, placed or not
    const ElfProgramCheck* programCheck = nullptr;
    // The image being loaded, and where the first failed piece lay: its first byte, its last and
    // its space, and the image it came from.
    std::string image;
    struct FailedPiece
    {
        std::string image;
        uint64_t first = 0, last = 0;
        uint8_t space = 0;
    } firstFailure;

private:
    // Selects the space (and the MECID's attributes) of the accesses that follow.
    void selectSpace(uint8_t space, uint16_t mecid);
    // The writes of writeRegion without the report: false at the first piece that failed, with
    // the address after it in failedAt.
    bool writeBytes(uint64_t address, const unsigned char* data, uint64_t count, uint64_t& failedAt);
    // The line of a failed piece of a space, from first to just before pastEnd, which it names.
    void reportFailure(uint64_t first, uint64_t pastEnd, uint8_t space);
    // Calls place(pa, space, mecid, offset, length) for each piece of [address, address + n)
    // that a region (or, without regions, each copied space) places.
    template <class Place>
    void placePieces(uint64_t address, uint64_t n, Place place, bool reportGaps = true);

    pv::TransactionGenerator* generator_;
    bool nsCopy_, realmCopy_, rootCopy_;
    pv::TransactionAttributeTransform attributeTransform_;
    std::ostream& err_;
};

} // namespace Dorn_Kestr_Plxv8R_NMS
