#include "debug/vantor/vantor_memory.h"

#include "debug/vantor/vantor_instance.h"

#include <cstdio>

namespace vantor {
namespace r0main {

namespace {

#define KT_INST_ID_ARG \
    "\"instId\": {\"description\": \"Opaque number uniquely identifying the target instance.\", \"type\": \"NumberU64\"}"
#define KT_SPACE_ID_ARG(name)                                                                                  \
    "\"" name "\": {\"description\": \"Opaque number uniquely identifying a memory space of the instance.\", " \
    "\"type\": \"NumberU64\"}"
#define KT_ATTRIB_ARG                                                                                             \
    "\"attrib\": {\"description\": \"Transaction attributes as name/value members, each overriding the space's " \
    "default for that attribute; absent or empty means all defaults.\", \"optional\": true, \"type\": "           \
    "\"Map[String]Value\"}"
#define KT_ACCESS_ERRORS                                                                                         \
    "\"errors\": [\"E_unknown_instance_id\", \"E_unknown_memory_space_id\", \"E_data_size_error\", "          \
    "\"E_address_out_of_range\", \"E_unaligned_access\", \"E_unsupported_attribute_name\", "                 \
    "\"E_unsupported_attribute_value\", \"E_unsupported_attribute_combination\"]"
#define KT_ACCESS_ARGS(widths)                                                                                  \
    "\"address\": {\"description\": \"Address of the first element; within minAddr..maxAddr and aligned to " \
    "byteWidth.\", \"type\": \"NumberU64\"}, " KT_ATTRIB_ARG                                                    \
    ", \"byteWidth\": {\"description\": \"Access width in bytes: " widths ".\", \"type\": \"NumberU64\"}, "   \
    "\"count\": {\"description\": \"Number of elements, each byteWidth above the one before; above 0.\", "  \
    "\"type\": \"NumberU64\"}, "

const char* const kGetMemorySpacesInfo =
    "{\"args\": {" KT_INST_ID_ARG "}, \"description\": \"Lists all memory spaces of the instance with their static "
    "information. The list may be empty; then no memory can be read or written on the instance.\", \"errors\": "
    "[\"E_unknown_instance_id\"], \"retval\": {\"description\": \"Zero or more memory spaces.\", \"type\": "
    "\"MemorySpaceInfo[]\"}}";
const char* const kReadInfo =
    "{\"args\": {" KT_ACCESS_ARGS("a power of two") KT_INST_ID_ARG ", " KT_SPACE_ID_ARG("spaceId")
    "}, \"description\": \"Reads from the target's memory view of a space with peek semantics, not as a bus read. "
    "Elements are packed into 64-bit words, lowest address in the lowest bits.\", " KT_ACCESS_ERRORS
    ", \"retval\": {\"description\": \"The data and an (address, error code) pair per failed element.\", "
    "\"type\": \"MemoryReadResult\"}}";
const char* const kWriteInfo =
    "{\"args\": {" KT_ACCESS_ARGS("1, 2, 4 or 8")
    "\"data\": {\"description\": \"The elements, packed as memory_read returns them.\", \"type\": \"NumberU64[]\"}, "
    KT_INST_ID_ARG ", " KT_SPACE_ID_ARG("spaceId")
    "}, \"description\": \"Writes into the target's memory view of a space with poke semantics, not as a bus write."
    "\", " KT_ACCESS_ERRORS ", \"retval\": {\"description\": \"An (address, error code) pair per failed element.\", "
    "\"type\": \"MemoryWriteResult\"}}";
const char* const kTranslateInfo =
    "{\"args\": {\"address\": {\"description\": \"Address in the space spaceId.\", \"type\": \"NumberU64\"}, "
    KT_INST_ID_ARG ", " KT_SPACE_ID_ARG("outSpaceId") ", " KT_SPACE_ID_ARG("spaceId")
    "}, \"description\": \"Translates an address of the space spaceId into an address of the space outSpaceId, "
    "for example a virtual address into a physical one.\", \"errors\": [\"E_unknown_instance_id\", "
    "\"E_unknown_memory_space_id\", \"E_address_out_of_range\", \"E_unsupported_translation\"], \"retval\": "
    "{\"description\": \"The output address or addresses.\", \"type\": \"MemoryAddressTranslationResult\"}}";
const char* const kGetTranslationsInfo =
    "{\"args\": {" KT_INST_ID_ARG "}, \"description\": \"Lists useful translations that memory_translateAddress "
    "supports. Not every supported translation need be listed, but every listed one is supported.\", \"errors\": "
    "[\"E_unknown_instance_id\"], \"retval\": {\"description\": \"Zero or more translations.\", \"type\": "
    "\"MemorySupportedAddressTranslationResult[]\"}}";
const char* const kSidebandInfo =
    "{\"args\": {\"address\": {\"description\": \"Address in the space.\", \"type\": \"NumberU64\"}, " KT_ATTRIB_ARG
    ", " KT_INST_ID_ARG ", \"request\": {\"description\": \"Names of the members to fill in; unknown names are "
    "ignored. Absent: all supported sideband information.\", \"optional\": true, \"type\": \"String[]\"}, "
    KT_SPACE_ID_ARG("spaceId") "}, \"description\": \"Sideband information for one address of one memory space.\", "
    "\"errors\": [\"E_unknown_instance_id\", \"E_unknown_memory_space_id\", \"E_address_out_of_range\", "
    "\"E_unaligned_access\", \"E_unsupported_attribute_name\", \"E_unsupported_attribute_value\", "
    "\"E_unsupported_attribute_combination\"], \"retval\": {\"description\": \"The sideband information.\", "
    "\"type\": \"Map[String]Value\"}}";

#undef KT_INST_ID_ARG
#undef KT_SPACE_ID_ARG
#undef KT_ATTRIB_ARG
#undef KT_ACCESS_ERRORS
#undef KT_ACCESS_ARGS

const char* const kLogName = "VantorInstanceMemory";

std::string hex(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

bool isPowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Only the kinds a declared type can name match it; null, byte and word arrays match none.
bool valueMatchesType(const VantorValue& value, const std::string& type) {
    switch (value.type()) {
    case VantorValue::Boolean:
    case VantorValue::NumberU64:
    case VantorValue::NumberS64:
    case VantorValue::NumberDouble:
    case VantorValue::String:
    case VantorValue::Array:
    case VantorValue::Object:
        return type == value.typeName();
    default:
        return false;
    }
}

}  // namespace

// ---- records ----

void toU64Json(VantorU64JsonWriter& w, const MemoryReadResult& r) {
    VantorU64JsonWriter::ObjectScope o(w);
    o.addMember("data").putU64Array(r.data);
    if (!r.error.empty()) o.addMember("error").putU64Array(r.error);
}

void toU64Json(VantorU64JsonWriter& w, const MemoryWriteResult& r) {
    VantorU64JsonWriter::ObjectScope o(w);
    if (!r.error.empty()) o.addMember("error").putU64Array(r.error);
}

void toU64Json(VantorU64JsonWriter& w, const MemoryAddressTranslationResult& r) {
    VantorU64JsonWriter::ObjectScope o(w);
    o.addMember("address").putU64Array(r.address);
}

void toU64Json(VantorU64JsonWriter& w, const MemorySupportedAddressTranslationResult& r) {
    VantorU64JsonWriter::ObjectScope o(w);
    o.addMember("inSpaceId").putU64(r.inSpaceId);
    o.addMember("outSpaceId").putU64(r.outSpaceId);
    o.addMember("description").putString(r.description);
}

// ---- set-up ----

VantorInstanceMemory::VantorInstanceMemory(VantorInstance* instance) : logger_(std::string()) {
    if (instance) attachTo(instance);
    sidebandInfoDelegate_ =
        MemorySidebandInfoDelegate::fromMember<VantorInstanceMemory, &VantorInstanceMemory::builtInSidebandInfo>(this);
}

void VantorInstanceMemory::attachTo(VantorInstance* instance) {
    instance_ = instance;
    logger_.setName(instance->getInstanceName());
    VantorFunctionDecoder& d = instance->decoder();
    d.registerFunction(this, "memory_getMemorySpaces", &VantorInstanceMemory::handleGetMemorySpaces,
                       kGetMemorySpacesInfo, kLogName);
    d.registerFunction(this, "memory_read", &VantorInstanceMemory::handleRead, kReadInfo, kLogName);
    d.registerFunction(this, "memory_write", &VantorInstanceMemory::handleWrite, kWriteInfo, kLogName);
    d.registerFunction(this, "memory_translateAddress", &VantorInstanceMemory::handleTranslateAddress, kTranslateInfo,
                       kLogName);
    d.registerFunction(this, "memory_getUsefulAddressTranslations",
                       &VantorInstanceMemory::handleGetUsefulAddressTranslations, kGetTranslationsInfo, kLogName);
    d.registerFunction(this, "memory_getSidebandInfo", &VantorInstanceMemory::handleGetSidebandInfo, kSidebandInfo,
                       kLogName);
}

VantorInstanceMemory::SpaceEntry& VantorInstanceMemory::addMemorySpace(const std::string& name) {
    spaces_.emplace_back();
    SpaceEntry& e = spaces_.back();
    e.spaceId = spaces_.size() - 1;
    e.name = name;
    e.readDelegate = readDelegate_;
    e.writeDelegate = writeDelegate_;
    e.sidebandInfoDelegate = sidebandInfoDelegate_;
    return e;
}

VantorInstanceMemory::TranslationEntry& VantorInstanceMemory::addUsefulAddressTranslation(
    uint64_t inSpaceId, uint64_t outSpaceId, const std::string& description) {
    translations_.emplace_back();
    TranslationEntry& t = translations_.back();
    t.inSpaceId = inSpaceId;
    t.outSpaceId = outSpaceId;
    t.description = description;
    t.translateDelegate = translateDelegate_;
    return t;
}

void VantorInstanceMemory::setSidebandInfoDelegate(const MemorySidebandInfoDelegate& d) {
    if (d.empty())
        sidebandInfoDelegate_ =
            MemorySidebandInfoDelegate::fromMember<VantorInstanceMemory, &VantorInstanceMemory::builtInSidebandInfo>(
                this);
    else
        sidebandInfoDelegate_ = d;
}

VantorErrorCode VantorInstanceMemory::builtInSidebandInfo(const SpaceEntry&, uint64_t, const VantorValueMap&,
                                                          const std::vector<std::string>&, VantorValueMap&) {
    return E_ok;
}

// ---- checks ----

const VantorInstanceMemory::SpaceEntry* VantorInstanceMemory::spaceOf(VantorReceivedRequest& request) {
    uint64_t spaceId = 0;
    request.getArg(VantorU64JsonKey("spaceId"), spaceId);
    if (spaceId >= spaces_.size()) {
        request.respondError(E_unknown_memory_space_id, "Unknown memory space id.");
        return nullptr;
    }
    return &spaces_[std::size_t(spaceId)];
}

bool VantorInstanceMemory::checkAddressInRange(VantorReceivedRequest& request, uint64_t address,
                                               const SpaceEntry& space) {
    if (address >= space.minAddr && address <= space.maxAddr) return true;
    request.respondError(E_address_out_of_range, "address (" + hex(address) + ") must be within [" +
                                                     hex(space.minAddr) + ".." + hex(space.maxAddr) + "]");
    return false;
}

const VantorInstanceMemory::SpaceEntry* VantorInstanceMemory::readAccess(VantorReceivedRequest& request, bool write,
                                                                         uint64_t& address, uint64_t& byteWidth,
                                                                         uint64_t& count, uint64_t& words,
                                                                         VantorValueMap& attrib) {
    const SpaceEntry* space = spaceOf(request);
    if (!space) return nullptr;
    request.getArg(VantorU64JsonKey("address"), address);
    if (!checkAddressInRange(request, address, *space)) return nullptr;
    request.getArg(VantorU64JsonKey("byteWidth"), byteWidth);
    if (!isPowerOfTwo(byteWidth)) {
        request.respondError(E_data_size_error,
                             write ? "byteWidth should be power of 2" : "byteWidth must be power of 2");
        return nullptr;
    }
    if (address % byteWidth != 0) {
        request.respondError(E_unaligned_access, "address must be naturally aligned");
        return nullptr;
    }
    request.getArg(VantorU64JsonKey("count"), count);
    if (count == 0) {
        request.respondError(E_data_size_error, write ? "Count should be non-zero" : "Count must be non-zero");
        return nullptr;
    }
    // A debugger's count can be anything: refuse what no delegate could serve.
    if (count > kMaxAccessBytes / byteWidth) {
        request.respondError(E_data_size_error, "byteWidth * count exceeds the largest access (" +
                                                    std::to_string(kMaxAccessBytes) + " bytes)");
        return nullptr;
    }
    words = (byteWidth * count + 7) / 8;
    request.getOptionalArg(VantorU64JsonKey("attrib"), attrib);
    if (!checkAttributes(request, *space, attrib, "Unsupported attribute name.", "Unsupported attribute value."))
        return nullptr;
    return space;
}

bool VantorInstanceMemory::checkAttributes(VantorReceivedRequest& request, const SpaceEntry& space,
                                           const VantorValueMap& attrib, const char* nameMessage,
                                           const char* valueMessage) {
    for (const auto& a : attrib) {
        auto declared = space.attrib.find(a.first);
        if (declared == space.attrib.end()) {
            request.respondError(E_unsupported_attribute_name, nameMessage);
            return false;
        }
        if (!valueMatchesType(a.second, declared->second.type)) {
            request.respondError(E_unsupported_attribute_value, valueMessage);
            return false;
        }
    }
    return true;
}

// ---- functions ----

void VantorInstanceMemory::handleGetMemorySpaces(VantorReceivedRequest& request) {
    {
        VantorU64JsonWriter::ArrayScope a(request.beginResponse());
        for (const SpaceEntry& e : spaces_) toU64Json(a.addElement(), static_cast<const MemorySpaceInfo&>(e));
    }
    request.sendResponse();
}

void VantorInstanceMemory::handleRead(VantorReceivedRequest& request) {
    uint64_t address = 0, byteWidth = 0, count = 0, words = 0;
    VantorValueMap attrib;
    const SpaceEntry* space = readAccess(request, false, address, byteWidth, count, words, attrib);
    if (!space) return;
    MemoryReadResult result;
    VantorErrorCode rc = space->readDelegate(*space, address, byteWidth, count, attrib, result);
    if (rc != E_ok) {
        request.respondError(rc, "Failed to read memory");
        return;
    }
    toU64Json(request.beginResponse(), result);
    request.sendResponse();
}

void VantorInstanceMemory::handleWrite(VantorReceivedRequest& request) {
    uint64_t address = 0, byteWidth = 0, count = 0, words = 0;
    VantorValueMap attrib;
    const SpaceEntry* space = readAccess(request, true, address, byteWidth, count, words, attrib);
    if (!space) return;
    std::vector<uint64_t> data;
    request.getArg(VantorU64JsonKey("data"), data);
    // The delegate reads byteWidth * count bytes from the words: never more than were received.
    if (data.size() < words) {
        request.respondError(E_data_size_error, "data holds " + std::to_string(data.size()) + " words but " +
                                                    std::to_string(words) + " are needed for count elements");
        return;
    }
    MemoryWriteResult result;
    VantorErrorCode rc = space->writeDelegate(*space, address, byteWidth, count, attrib, data.data(), result);
    if (instance_) instance_->notifyStateChanged();
    if (rc != E_ok) {
        request.respondError(rc, "Failed to write memory");
        return;
    }
    toU64Json(request.beginResponse(), result);
    request.sendResponse();
}

void VantorInstanceMemory::handleTranslateAddress(VantorReceivedRequest& request) {
    uint64_t spaceId = 0, outSpaceId = 0, address = 0;
    request.getArg(VantorU64JsonKey("spaceId"), spaceId);
    request.getArg(VantorU64JsonKey("outSpaceId"), outSpaceId);
    if (spaceId >= spaces_.size() || outSpaceId >= spaces_.size()) {
        request.respondError(E_unknown_memory_space_id, "Unknown memory space id.");
        return;
    }
    request.getArg(VantorU64JsonKey("address"), address);
    if (!checkAddressInRange(request, address, spaces_[std::size_t(spaceId)])) return;
    for (const TranslationEntry& t : translations_) {
        if (t.inSpaceId != spaceId || t.outSpaceId != outSpaceId) continue;
        MemoryAddressTranslationResult result;
        VantorErrorCode rc = t.translateDelegate(spaceId, address, outSpaceId, result);
        if (rc != E_ok) {
            request.respondError(rc, "Failed to translate address");
            return;
        }
        toU64Json(request.beginResponse(), result);
        request.sendResponse();
        return;
    }
    request.respondError(E_unsupported_translation, "Unsupported translation.");
}

void VantorInstanceMemory::handleGetUsefulAddressTranslations(VantorReceivedRequest& request) {
    {
        VantorU64JsonWriter::ArrayScope a(request.beginResponse());
        for (const TranslationEntry& t : translations_)
            toU64Json(a.addElement(), MemorySupportedAddressTranslationResult{t.inSpaceId, t.outSpaceId, t.description});
    }
    request.sendResponse();
}

void VantorInstanceMemory::handleGetSidebandInfo(VantorReceivedRequest& request) {
    uint64_t spaceId = 0, address = 0;
    VantorValueMap attrib;
    std::vector<std::string> requested;
    request.getArg(VantorU64JsonKey("spaceId"), spaceId);
    request.getArg(VantorU64JsonKey("address"), address);
    request.getOptionalArg(VantorU64JsonKey("attrib"), attrib);
    request.getOptionalArg(VantorU64JsonKey("request"), requested);
    if (spaceId >= spaces_.size()) {
        request.respondError(E_unknown_memory_space_id, "Unknown memory space id.");
        return;
    }
    const SpaceEntry& space = spaces_[std::size_t(spaceId)];
    if (!checkAddressInRange(request, address, space)) return;
    if (!checkAttributes(request, space, attrib, "Invalid attribute.", "Invalid attribute.")) return;
    VantorValueMap result;
    VantorErrorCode rc = space.sidebandInfoDelegate(space, address, attrib, requested, result);
    if (rc != E_ok) {
        request.respondError(rc, "Failed to get sideband info.");
        return;
    }
    request.beginResponse().putObject(result);
    request.sendResponse();
}

}  // namespace r0main
}  // namespace vantor
