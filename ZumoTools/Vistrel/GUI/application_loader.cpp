/*
 * Copies an application image into a target through the Zumo interface while an object loader
 * calls back with its parts. The constructor fetches the target's features and its table of memory
 * spaces, and the later calls depend on both: putPacket finds its space in the table, and
 * putProgramExecutionStartAddress takes the pc's register number from the features. The
 * constructor throws on failure, whereas a failed packet or pc write is printed and the load goes
 * on. recordFailure tallies failed packets so that the caller can ask afterwards whether the image
 * arrived complete.
 */
#include "ZumoTools/Vistrel/GUI/application_loader.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <stdexcept>

using namespace rezoza;

ApplicationLoader::ApplicationLoader(Zumo* target) : target_(target)
{
    if (!target)
        throw std::runtime_error("Must not instanciate ApplicationLoader with Zumo pointer of zero.");
    // Cleared and preset before the query, so a target that leaves the pc's number unfilled reads
    // as having no pc; putProgramExecutionStartAddress tests for exactly this value.
    std::memset(static_cast<void*>(&features_), 0, sizeof features_);
    features_.nPCRegNum = 0xFFFFFFFFu;
    features_.nExtendedTargetFeaturesRegNum = 0xFFFFFFFFu;
    if (target->ZumoXfaceGetFeatures(&features_) != ZUMO_STATUS_OK)
        throw std::runtime_error("ApplicationLoader: ZumoXfaceGetFeatures did not return status OK.");
    spaces_.resize(features_.nrMemSpaces);
    for (ZumoMemSpaceInfo_t& s : spaces_) {
        std::memset(static_cast<void*>(&s), 0, sizeof s);
        s.dwarfMemSpaceId = -1;
    }
    uint32_t actual = 0;
    if (target->ZumoMemGetSpaces(0, features_.nrMemSpaces, &actual, spaces_.data()) != ZUMO_STATUS_OK)
        throw std::runtime_error("ApplicationLoader: ZumoMemGetSpaces did not return status OK.");
    // putPacket would reject addresses of a space left out of the table, so a partial answer ends
    // construction.
    if (actual != features_.nrMemSpaces)
        throw std::runtime_error("ApplicationLoader: ZumoMemGetSpaces did not return all memory spaces.");
}

void ApplicationLoader::recordFailure(uint64_t address, uint64_t bytes, const char* reason)
{
    ++failedPackets_;
    failedBytes_ += bytes;
    // The first failure keeps its text; later ones just raise the counts. The second address is
    // one past the end: 0x10 bytes at 0x1000 give 0x00001000..0x00001010.
    if (firstFailure_.empty()) {
        char text[256];
        std::snprintf(text, sizeof text, "0x%08" PRIx64 "..0x%08" PRIx64 ": %s", address, address + bytes, reason);
        firstFailure_ = text;
    }
}

void ApplicationLoader::putPacket(uint32_t, uint64_t address, const unsigned char* data, uint32_t mauBytes, int32_t,
                                  int32_t)
{
    ++packets_;
    const uint64_t end = address + mauBytes;
    // maxAddress is the space's last address; a packet that wraps past the top fits nowhere.
    const uint64_t last = mauBytes ? end - 1 : address;
    const ZumoMemSpaceInfo_t* space = nullptr;
    if (last >= address)
        for (const ZumoMemSpaceInfo_t& s : spaces_)
            if (s.isProgramMemory && s.minAddress <= address && s.maxAddress >= last) {
                space = &s;
                break;
            }
    if (!space) {
        std::printf("Not able to find a program memory space to load data to address 0x%08llx..0x%08llx\n",
                    static_cast<unsigned long long>(address), static_cast<unsigned long long>(end));
        std::fflush(stdout);
        recordFailure(address, mauBytes, "no program memory space holds it");
        return;
    }
    ZumoAddress_t start{};
    start.overlay = 0;
    start.location.spaceId = space->memSpaceId;
    // In pieces: a call over a connection carries at most 64 MiB and has a few seconds for its
    // answer, and a large part of an image (a zeroed buffer of many MiB) written at once is
    // refused, or outlasts that time on a busy host.
    const uint32_t mau = std::max<uint32_t>(1, (space->bitsPerMau + 7) / 8);
    uint32_t written = 0;
    ZumoReturn_t status = ZUMO_STATUS_OK;
    for (uint32_t offset = 0; offset < mauBytes;) {
        const uint32_t n = std::min(kWriteBytes, mauBytes - offset);
        // offset counts bytes but the address counts the space's units: with 16 bits per unit mau
        // is 2, and the second piece of 1 MiB starts 0x80000 further on.
        start.location.addr = address + offset / mau;
        uint32_t got = 0;
        status = target_->ZumoMemWrite(start, n, 1, data + offset, &got, 0);
        // Clamped to n, so an overstated count cannot lift the sum above what was sent.
        written += std::min(got, n);
        // The first refused or short piece ends the packet, which then counts as failed with its
        // full size.
        if (status != ZUMO_STATUS_OK || got != n)
            break;
        offset += n;
    }
    if (written != mauBytes)
        std::fprintf(stderr, "num_written=%u != mauBytes=%u\n", written, mauBytes);
    if (status != ZUMO_STATUS_OK)
        std::fprintf(stderr, "ZumoMemWrite() Return status no OK, but %u\n", static_cast<unsigned>(status));
    if (written != mauBytes || status != ZUMO_STATUS_OK)
        recordFailure(address, mauBytes, status != ZUMO_STATUS_OK ? "the target refused the write"
                                                                   : "the target wrote only part of it");
}

void ApplicationLoader::putProgramExecutionStartAddress(uint64_t address)
{
    if (features_.nPCRegNum == 0xFFFFFFFFu) {
        std::printf("Warning: ApplicationLoader was unable to set PC. Target has no PC.\n");
        std::fflush(stdout);
        return;
    }
    ZumoReg_t reg{};
    reg.regNumber = features_.nPCRegNum;
    // Lowest byte first whatever the host's byte order: 0x12345678 is stored as 78 56 34 12 and
    // four zeros.
    for (int i = 0; i < 8; ++i)
        reg.bytes[i] = static_cast<uint8_t>(address >> (8 * i));
    uint32_t written = 0;
    const ZumoReturn_t status = target_->ZumoRegWrite(1, &reg, &written, 1);
    if (status != ZUMO_STATUS_OK)
        std::printf("Warning: ApplicationLoader was unable to set PC. Return status not OK.\n");
    if (written != 1)
        std::printf("Warning: ApplicationLoader was unable to set PC. Register not written.\n");
    std::fflush(stdout);
}
