// Writes an image that the object loader reads into a target's program memory and sets the
// target's pc to the image's entry point: the debugger's own loader for targets that cannot load
// an application themselves.
#pragma once

#include "debug/zumo/zumo_interface.h"
#include "framework/records/zumo_types.h"
#include "loaders/object_loader.h"

#include <cstdint>
#include <string>
#include <vector>

class ApplicationLoader : public ObjectLoaderInterface
{
public:
    // Reads the target's features and memory spaces; throws std::runtime_error.
    explicit ApplicationLoader(rezoza::Zumo* target);

    // One packet into the first program memory space that holds it whole. A packet that no
    // space holds or that the target does not take in full is reported and counted; the load
    // goes on with the next one.
    void putPacket(uint32_t id, uint64_t address, const unsigned char* data, uint32_t mauBytes, int32_t flags,
                   int32_t type) override;
    void putSymbol(uint32_t, const char*, uint64_t, uint64_t, int32_t, int32_t) override {}
    void putProgramExecutionStartAddress(uint64_t address) override;
    void putSourceReference(uint32_t, uint64_t, const char*, int32_t) override {}
    void putSpecificObjectInfo(uint32_t, const char*, const char*, uint64_t, void*) override {}

    // The most bytes one write to the target carries: a larger packet goes in pieces.
    static constexpr uint32_t kWriteBytes = 1u << 20;

    // Packets (and bytes of them) that did not reach the target in full.
    uint64_t FailedPackets() const { return failedPackets_; }
    uint64_t FailedBytes() const { return failedBytes_; }
    uint64_t Packets() const { return packets_; }
    // "" when every packet was written; else a line naming the first packet that was not.
    const std::string& FirstFailure() const { return firstFailure_; }

private:
    void recordFailure(uint64_t address, uint64_t bytes, const char* reason);

    rezoza::Zumo* target_;
    rezoza::ZumoTargetFeatures_t features_;
    std::vector<rezoza::ZumoMemSpaceInfo_t> spaces_;
    uint64_t packets_ = 0, failedPackets_ = 0, failedBytes_ = 0;
    std::string firstFailure_;
};
