/*
 * Two recorders serve as receiving ends for the loaders: RecordingRaw takes what a format loader
 * reports, keyed by section name, and RecordingClient takes what the object loader passes on,
 * keyed by numeric id. Their callbacks append to public vectors in call order, and a test reads
 * those vectors once the load has returned. Nothing is cleared between loads, so a recorder used
 * for two files holds the calls of both.
 */
#pragma once
// Receivers that record every call, for tests of the object loader and the format loaders.

#include "loaders/file_interface.h"
#include "loaders/object_loader.h"

#include <cstdint>
#include <string>
#include <vector>

namespace loaders_test {

struct Packet {
    uint32_t id;
    uint64_t address;
    std::string bytes;
    int32_t flags, type;
};

struct ClientSymbol {
    uint32_t id;
    std::string name;
    uint64_t address, size;
    int32_t binding, type;
};

struct ClientReference {
    uint32_t id;
    uint64_t address;
    std::string file;
    int32_t line;
};

// The client side of the object loader.
class RecordingClient : public ObjectLoaderInterface {
public:
    void putPacket(uint32_t id, uint64_t address, const unsigned char* data, uint32_t mauBytes,
                   int32_t flags, int32_t type) override {
        packetSizes.push_back(mauBytes);
        // The pointer is kept as received, without a copy. The bytes behind it belong to the
        // caller, so after the call a test can count on its value but not on reading through it.
        packetData.push_back(data);
        // Large deliveries are only counted: their bytes need not be touched.
        packets.push_back({id, address,
                           mauBytes <= 4096 ? std::string(reinterpret_cast<const char*>(data), mauBytes)
                                            : std::string(),
                           flags, type});
    }
    // A std::string is built from `name`, so it must not be null.
    void putSymbol(uint32_t id, const char* name, uint64_t address, uint64_t size,
                   int32_t binding, int32_t type) override {
        symbols.push_back({id, name, address, size, binding, type});
    }
    void putProgramExecutionStartAddress(uint64_t address) override { entries.push_back(address); }
    void putSourceReference(uint32_t id, uint64_t address, const char* fileName,
                            int32_t lineNumber) override {
        references.push_back({id, address, fileName, lineNumber});
    }
    // Only the key and the string value are kept, as "key=value"; a null string value gives
    // "key=".
    void putSpecificObjectInfo(uint32_t id, const char* key, const char* strValue,
                               uint64_t numValue, void* anyValue) override {
        info.push_back(std::string(key) + "=" + (strValue ? strValue : ""));
    }
    // The return value tells the caller whether the fill was taken. With acceptFills false, the
    // default, the call leaves no record at all.
    bool putZeroFill(uint32_t id, uint64_t address, uint64_t size, int32_t flags,
                     int32_t type) override {
        if (acceptFills) {
            fills.push_back({id, address, std::string(), flags, type});
            fillSizes.push_back(size);
        }
        return acceptFills;
    }

    bool acceptFills = false;
    std::vector<Packet> fills;  // no bytes; sizes in fillSizes
    std::vector<uint64_t> fillSizes;
    std::vector<const unsigned char*> packetData;
    // packets, packetData and packetSizes grow together, so index i means the same delivery in all
    // three. For a delivery of 5000 bytes, Packet::bytes is empty and only packetSizes tells the
    // length.
    std::vector<Packet> packets;
    std::vector<uint64_t> packetSizes;
    std::vector<ClientSymbol> symbols;
    std::vector<uint64_t> entries;
    std::vector<ClientReference> references;
    std::vector<std::string> info;
};

struct RawData {
    std::string section;
    uint64_t address;
    uint64_t size;
    std::string bytes;  // empty when no data was given
    int32_t flags, type;
};

struct RawSymbol {
    std::string name;
    uint64_t address, size;
    std::string section;
    int32_t binding, type;
};

// What a format loader reports, before placement.
class RecordingRaw : public ObjectLoaderRawInterface {
public:
    void putRawData(const char* sectionName, uint64_t baseAddress, uint64_t size,
                    const unsigned char* data, int32_t flags, int32_t type) override {
        // A null section name is stored as "", so an unnamed section and an empty name look alike.
        // Bytes are copied only if data was given and the size is at most 1 MiB.
        data_.push_back({sectionName ? sectionName : "", baseAddress, size,
                         data && size <= (1u << 20)
                             ? std::string(reinterpret_cast<const char*>(data), size)
                             : std::string(),
                         flags, type});
    }
    void putSymbol(const char* symbolName, uint64_t address, uint64_t size,
                   const char* sectionName, int32_t binding, int32_t type) override {
        symbols.push_back({symbolName, address, size, sectionName ? sectionName : "", binding, type});
    }
    void putProgramExecutionStartAddress(uint64_t address) override { entries.push_back(address); }
    void putSourceReference(uint64_t address, const char* sectionName, const char* fileName,
                            int32_t lineNumber) override {
        // Raw references carry no id, so the shared struct gets 0; the section name goes to
        // referenceSections at the same index.
        references.push_back({0, address, fileName, lineNumber});
        referenceSections.push_back(sectionName ? sectionName : "");
    }
    void putSpecificObjectInfo(const char* key, const char* sectionName, const char* strValue,
                               uint64_t numValue, void* anyValue) override {
        info.push_back(std::string(key) + "=" + (strValue ? strValue : ""));
    }

    // Deliveries with data (declarations without data are left out).
    std::vector<RawData> delivered() const {
        std::vector<RawData> out;
        for (const RawData& d : data_) {
            // Bytes over 1 MiB are not stored by putRawData, so for such entries the size decides
            // instead of the empty string.
            if (!d.bytes.empty() || (d.size && d.size > (1u << 20))) {
                out.push_back(d);
            }
        }
        return out;
    }

    std::vector<RawData> data_;
    std::vector<RawSymbol> symbols;
    std::vector<uint64_t> entries;
    std::vector<ClientReference> references;
    std::vector<std::string> referenceSections;
    std::vector<std::string> info;
};

}  // namespace loaders_test
