// The memory service of an instance: the memory spaces a component describes, and the debug
// functions that list them, peek and poke their contents, translate addresses between them and
// give sideband information. The component does the real work through delegates.
//
// Functions (all take "instId", NumberU64, first):
//   memory_getMemorySpaces ()                     -> MemorySpaceInfo[]
//   memory_read  (spaceId, address, byteWidth, count: NumberU64, attrib: Map[String]Value?)
//                                                 -> {"data": NumberU64[], "error"?: NumberU64[]}
//   memory_write (spaceId, address, byteWidth, count: NumberU64, attrib?, data: NumberU64[])
//                                                 -> {"error"?: NumberU64[]}
//   memory_translateAddress (spaceId, address, outSpaceId: NumberU64) -> {"address": NumberU64[]}
//   memory_getUsefulAddressTranslations ()         -> [{"inSpaceId", "outSpaceId", "description"}]
//   memory_getSidebandInfo (spaceId, address: NumberU64, attrib?, request: String[]?)
//                                                 -> Map[String]Value
// Elements of byteWidth bytes are packed into words lowest address first (byteWidth above 8 takes
// byteWidth / 8 words per element, low bits first); error lists hold (address, code) pairs.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "debug/vantor/u64json_writer.h"
#include "debug/vantor/vantor_delegate.h"
#include "debug/vantor/vantor_logger.h"
#include "debug/vantor/vantor_request.h"
#include "debug/vantor/vantor_services.h"
#include "debug/vantor/vantor_value.h"

namespace vantor {
namespace r0main {

class VantorInstance;

struct MemoryReadResult {
    std::vector<uint64_t> data;
    std::vector<uint64_t> error;
};
// "data" always, "error" only when not empty.
void toU64Json(VantorU64JsonWriter& w, const MemoryReadResult& r);

struct MemoryWriteResult {
    std::vector<uint64_t> error;
};
// "error" only when not empty.
void toU64Json(VantorU64JsonWriter& w, const MemoryWriteResult& r);

struct MemoryAddressTranslationResult {
    std::vector<uint64_t> address;
};
void toU64Json(VantorU64JsonWriter& w, const MemoryAddressTranslationResult& r);

struct MemorySupportedAddressTranslationResult {
    uint64_t inSpaceId = 0;
    uint64_t outSpaceId = 0;
    std::string description;
};
void toU64Json(VantorU64JsonWriter& w, const MemorySupportedAddressTranslationResult& r);

class VantorInstanceMemory {
public:
    struct SpaceEntry;
    using MemoryReadDelegate = VantorDelegate<const SpaceEntry&, uint64_t /*address*/, uint64_t /*byteWidth*/,
                                              uint64_t /*count*/, const VantorValueMap& /*attrib*/, MemoryReadResult&>;
    using MemoryWriteDelegate =
        VantorDelegate<const SpaceEntry&, uint64_t /*address*/, uint64_t /*byteWidth*/, uint64_t /*count*/,
                       const VantorValueMap& /*attrib*/, const uint64_t* /*data*/, MemoryWriteResult&>;
    using MemoryTranslateDelegate = VantorDelegate<uint64_t /*inSpaceId*/, uint64_t /*address*/,
                                                   uint64_t /*outSpaceId*/, MemoryAddressTranslationResult&>;
    using MemorySidebandInfoDelegate =
        VantorDelegate<const SpaceEntry&, uint64_t /*address*/, const VantorValueMap& /*attrib*/,
                       const std::vector<std::string>& /*requested names*/, VantorValueMap& /*result*/>;

    struct SpaceEntry : MemorySpaceInfo {
        SpaceEntry() { spaceId = 0; }
        MemoryReadDelegate readDelegate;
        MemoryWriteDelegate writeDelegate;
        MemorySidebandInfoDelegate sidebandInfoDelegate;
    };

    struct TranslationEntry {
        uint64_t inSpaceId = 0;
        uint64_t outSpaceId = 0;
        std::string description;
        MemoryTranslateDelegate translateDelegate;
    };

    // The largest access (byteWidth * count bytes) a request may ask for; beyond it the request
    // is refused before any delegate allocates for it.
    static constexpr uint64_t kMaxAccessBytes = uint64_t(64) << 20;

    explicit VantorInstanceMemory(VantorInstance* instance = nullptr);
    VantorInstanceMemory(const VantorInstanceMemory&) = delete;
    VantorInstanceMemory& operator=(const VantorInstanceMemory&) = delete;

    // Registers the memory functions; a second attachment to the same instance raises
    // VantorInternalError, the names being taken.
    void attachTo(VantorInstance* instance);
    VantorInstance* getInstance() const { return instance_; }

    // The new space takes the delegates current now, so install them first. Valid as long as
    // the service.
    SpaceEntry& addMemorySpace(const std::string& name);
    // Ids are not checked against the spaces: an entry naming no space is never reached.
    TranslationEntry& addUsefulAddressTranslation(uint64_t inSpaceId, uint64_t outSpaceId,
                                                  const std::string& description);
    std::size_t spaceCount() const { return spaces_.size(); }
    SpaceEntry& space(uint64_t spaceId) { return spaces_[std::size_t(spaceId)]; }

    // Each applies to spaces (translations) added from now on.
    void setReadDelegate(const MemoryReadDelegate& d) { readDelegate_ = d; }
    void setWriteDelegate(const MemoryWriteDelegate& d) { writeDelegate_ = d; }
    void setTranslateDelegate(const MemoryTranslateDelegate& d) { translateDelegate_ = d; }
    // An empty delegate stands for the built-in answer, which adds nothing.
    void setSidebandInfoDelegate(const MemorySidebandInfoDelegate& d);

    VantorLogger& logger() { return logger_; }

private:
    void handleGetMemorySpaces(VantorReceivedRequest& request);
    void handleRead(VantorReceivedRequest& request);
    void handleWrite(VantorReceivedRequest& request);
    void handleTranslateAddress(VantorReceivedRequest& request);
    void handleGetUsefulAddressTranslations(VantorReceivedRequest& request);
    void handleGetSidebandInfo(VantorReceivedRequest& request);

    // The space of the request's "spaceId", or null after answering the error.
    const SpaceEntry* spaceOf(VantorReceivedRequest& request);
    bool checkAddressInRange(VantorReceivedRequest& request, uint64_t address, const SpaceEntry& space);
    // Reads spaceId, address, byteWidth, count and attrib and checks them as read and write do
    // (the messages differ between the two in wording only); null after answering an error.
    const SpaceEntry* readAccess(VantorReceivedRequest& request, bool write, uint64_t& address, uint64_t& byteWidth,
                                 uint64_t& count, uint64_t& words, VantorValueMap& attrib);
    // False after answering the first bad attribute, in name order.
    bool checkAttributes(VantorReceivedRequest& request, const SpaceEntry& space, const VantorValueMap& attrib,
                         const char* nameMessage, const char* valueMessage);
    VantorErrorCode builtInSidebandInfo(const SpaceEntry&, uint64_t, const VantorValueMap&,
                                        const std::vector<std::string>&, VantorValueMap&);

    VantorInstance* instance_ = nullptr;
    std::deque<SpaceEntry> spaces_;
    std::deque<TranslationEntry> translations_;
    MemoryReadDelegate readDelegate_;
    MemoryWriteDelegate writeDelegate_;
    MemoryTranslateDelegate translateDelegate_;
    MemorySidebandInfoDelegate sidebandInfoDelegate_;
    VantorLogger logger_;
};

}  // namespace r0main
}  // namespace vantor
