#pragma once
// The object loader: offers an image file to the registered format loaders in turn, places what
// the accepting loader reports into address spaces and forwards it to the client's receiver.

#include "loaders/file_interface.h"
#include "loaders/object_loader_error.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace DebugInfoDB {
class DebugInfoRoot;
}

class ObjectLoader;

// What a format loader reports to.
class ObjectLoaderRawInterface {
public:
    virtual ~ObjectLoaderRawInterface() = default;
    // flags follow the ELF section header (bit 1 is "alloc"); data may be null with size 0 to
    // declare a section before anything of it arrives.
    virtual void putRawData(const char* sectionName, uint64_t baseAddress, uint64_t size,
                            const unsigned char* data, int32_t flags, int32_t type) = 0;
    virtual void putSymbol(const char* symbolName, uint64_t address, uint64_t size,
                           const char* sectionName, int32_t binding, int32_t type) = 0;
    virtual void putProgramExecutionStartAddress(uint64_t address) = 0;
    virtual void putSourceReference(uint64_t address, const char* sectionName,
                                    const char* fileName, int32_t lineNumber) = 0;
    virtual void putSpecificObjectInfo(const char* key, const char* sectionName,
                                       const char* strValue, uint64_t numValue,
                                       void* anyValue) = 0;
    // size bytes of zero-filled memory at baseAddress (a segment's memory beyond its file
    // contents, a section without file contents). By default they reach putRawData as zeroes.
    virtual void putZeroFill(const char* sectionName, uint64_t baseAddress, uint64_t size,
                             int32_t flags, int32_t type);
    // Announces size bytes of memory at baseAddress (a whole segment) before any of them arrive,
    // so that a region the client cannot hold is refused before anything of the image is written.
    virtual void checkPlacement(const char* sectionName, uint64_t baseAddress, uint64_t size,
                                int32_t flags, int32_t type) {}
};

// The client's receiver; id names the address space chosen by section placement.
class ObjectLoaderInterface {
public:
    virtual void putPacket(uint32_t id, uint64_t address, const unsigned char* data,
                           uint32_t mauBytes, int32_t flags, int32_t type) = 0;
    virtual void putSymbol(uint32_t id, const char* symbolName, uint64_t address, uint64_t size,
                           int32_t binding, int32_t type) = 0;
    virtual void putProgramExecutionStartAddress(uint64_t address) = 0;
    virtual void putSourceReference(uint32_t id, uint64_t address, const char* fileName,
                                    int32_t lineNumber) = 0;
    virtual void putSpecificObjectInfo(uint32_t id, const char* key, const char* strValue,
                                       uint64_t numValue, void* anyValue) {}
    virtual ~ObjectLoaderInterface() = default;
    // Zero-filled memory as one request. A client that fills memory itself returns true; false
    // (the default) makes the object loader deliver the zeroes as packets.
    virtual bool putZeroFill(uint32_t id, uint64_t address, uint64_t size, int32_t flags,
                             int32_t type) {
        return false;
    }
    // Called for every region before its bytes arrive (and for an image's segments before any
    // of them): a client whose memory cannot hold it throws ObjectLoaderError, and nothing of it
    // is written.
    virtual void checkPlacement(uint32_t id, uint64_t address, uint64_t size) {}
};

class ObjectLoaderFormatSpecificLoader {
public:
    // Throws ObjectLoaderErrorFormatNotRecognized when the file is not of this format.
    virtual void load(FileInterface* file, ObjectLoaderRawInterface* receiver, bool verbose) = 0;
    virtual const char* getName() = 0;
    virtual void setLoaderParameter(const char* parameterName, const char* value);
    virtual ~ObjectLoaderFormatSpecificLoader() = default;
    virtual bool isHiddenFormat() { return false; }

    ObjectLoader* owner = nullptr;
};

struct AddressSpaceDescription {
    uint32_t id;
    uint32_t mauBytes;
    uint32_t addressStep;
    uint32_t addressBits;  // 64 or more: addresses are not cut
    const char* name;
    uint64_t reserved;
};

struct SectionRule {
    const char* pattern;  // glob-style, see GlobStyleMatch
    uint32_t addressSpace;
    unsigned char ignore;
};

struct MemoryConfiguration {
    uint32_t addressSpaceCount;
    const AddressSpaceDescription* addressSpaces;
    uint32_t sectionRuleCount;
    const SectionRule* sectionRules;
    uint32_t defaultAddressSpace;
};

// Shell-style wildcard match (*, ?, [set], backslash escapes), byte-wise and case-sensitive.
// A malformed pattern throws std::runtime_error when the faulty part is reached.
bool GlobStyleMatch(const std::string& pattern, const std::string& text);

// "41 42 43 0A :ABC." style rendering of at most 16 bytes.
std::string formatHexLine(const unsigned char* data, uint64_t length);

class ObjectLoader : public ObjectLoaderRawInterface {
public:
    ObjectLoader(const MemoryConfiguration* configuration, ObjectLoaderInterface* receiver);
    ~ObjectLoader() override;
    ObjectLoader(const ObjectLoader&) = delete;
    ObjectLoader& operator=(const ObjectLoader&) = delete;

    void registerObjectLoaderFormatSpecificLoader(ObjectLoaderFormatSpecificLoader* loader,
                                                  bool owned, bool atEnd);
    void setVerbose(uint32_t mask) { verbose_ = mask; }
    uint32_t getVerbose() const { return verbose_; }
    void setDebugInfoRoot(DebugInfoDB::DebugInfoRoot* root) { debugInfoRoot_ = root; }
    DebugInfoDB::DebugInfoRoot* getDebugInfoRoot() const { return debugInfoRoot_; }

    void setLoaderParameter(const char* loaderName, const char* parameterName, const char* value);
    void setObjectLoaderParameter(const char* parameterName, const char* value);
    bool getPacketChunking() const { return putPacketChunks_; }

    void load(FileInterface* file);
    void load(const char* path);
    // Applies the NAME=VALUE items of the variable (":" or ";" between them) to the loader; an
    // item that cannot be applied throws ObjectLoaderError naming the variable and its value.
    void readParametersFromEnvironment(const char* variableName, const char* loaderName);
    // What is wrong with the loader parameters in the environment: one line per variable whose
    // items cannot be applied or that no loader reads; for a check before any load.
    static std::vector<std::string> environmentParameterErrors();
    // OBJECT_LOADER_PARAMETERS_ and the loader's name, every character but letters and digits '_'.
    static std::string environmentVariableOf(const std::string& loaderName);

    // Section placement; null means the section is ignored.
    const AddressSpaceDescription* placeSection(const char* sectionName, int32_t flags,
                                                int32_t type);

    void putRawData(const char* sectionName, uint64_t baseAddress, uint64_t size,
                    const unsigned char* data, int32_t flags, int32_t type) override;
    void putSymbol(const char* symbolName, uint64_t address, uint64_t size,
                   const char* sectionName, int32_t binding, int32_t type) override;
    void putProgramExecutionStartAddress(uint64_t address) override;
    void putSourceReference(uint64_t address, const char* sectionName, const char* fileName,
                            int32_t lineNumber) override;
    void putSpecificObjectInfo(const char* key, const char* sectionName, const char* strValue,
                               uint64_t numValue, void* anyValue) override;
    void putZeroFill(const char* sectionName, uint64_t baseAddress, uint64_t size, int32_t flags,
                     int32_t type) override;
    void checkPlacement(const char* sectionName, uint64_t baseAddress, uint64_t size, int32_t flags,
                        int32_t type) override;

    // Packets are at most this large when chunking is on.
    static constexpr uint64_t kChunkBytes = 0x40000000;

private:
    // The items of text applied in order; the first one's error, or empty.
    std::string applyParameterText(const std::string& loaderName, const std::string& text);
    void deliverPackets(const AddressSpaceDescription* space, uint64_t baseAddress, uint64_t size,
                        const unsigned char* data, bool repeated, int32_t flags, int32_t type);
    void traceRawData(const char* sectionName, uint64_t baseAddress, uint64_t size,
                      const unsigned char* data);
    static uint64_t addressMask(const AddressSpaceDescription* space);

    std::vector<ObjectLoaderFormatSpecificLoader*> trying_;
    std::vector<ObjectLoaderFormatSpecificLoader*> owned_;
    const MemoryConfiguration* configuration_;
    uint32_t verbose_ = 0;
    ObjectLoaderInterface* receiver_;
    std::string notLoadedList_;
    std::map<std::string, const AddressSpaceDescription*> placementCache_;
    std::set<std::string> notLoadedNames_;
    uint64_t defaultAddressMask_;
    const AddressSpaceDescription* defaultAddressSpace_;
    DebugInfoDB::DebugInfoRoot* debugInfoRoot_ = nullptr;
    bool putPacketChunks_ = false;
};
