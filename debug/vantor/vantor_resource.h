// Resources of an instance (registers, fields, parameters and other inspectable values): their
// records, their U64JSON form, and the resource service that declares and serves them.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "debug/vantor/u64json_reader.h"
#include "debug/vantor/u64json_writer.h"
#include "debug/vantor/vantor_delegate.h"
#include "debug/vantor/vantor_logger.h"
#include "debug/vantor/vantor_request.h"
#include "debug/vantor/vantor_text.h"
#include "debug/vantor/vantor_value.h"

namespace vantor {
namespace r0main {

class VantorInstance;

struct EnumElementInfo {
    VantorValue value;
    std::string symbol;
    std::string description;
};

struct ResourceParameterInfo {
    std::vector<uint64_t> defaultData;
    std::string defaultString;
    std::vector<uint64_t> min;
    std::vector<uint64_t> max;
    bool initOnly = false;
    bool topology = false;
};

using ParameterInfo = ResourceParameterInfo;

struct ResourceRegisterInfo {
    uint64_t canonicalRn = 0;
    bool hasCanonicalRn = false;
    uint64_t lsbOffset = ~uint64_t(0);
    std::vector<uint64_t> writeMask;
    std::vector<uint64_t> resetData;
    std::string resetString;
    uint64_t addressOffset = 0;
    bool hasAddressOffset = false;
    std::string breakpointSupport = "?";
};
using RegisterInfo = ResourceRegisterInfo;

struct ResourceInfo {
    uint64_t rscId = ~uint64_t(0);
    std::string name;
    std::string cname;
    std::string description;
    uint64_t bitWidth = 0;
    std::string type;
    std::vector<EnumElementInfo> enums;
    std::string rwMode;
    uint64_t subRscId = ~uint64_t(0);
    std::map<std::string, VantorValue> tags;
    uint64_t parentRscId = ~uint64_t(0);
    bool isParameter = false;
    bool isHidden = false;
    ResourceParameterInfo parameterInfo;
    bool isRegister = false;
    ResourceRegisterInfo registerInfo;
    std::string hierarchicalName;
    std::string hierarchicalCName;
    std::string groupName;
    // Carried and copied with the record, never encoded.
    uint64_t auxId0 = ~uint64_t(0);
    uint64_t auxId1 = ~uint64_t(0);
    std::string auxText;

    // The same members under the names the client-side code knows them by.
    bool& hasParameterInfo() { return isParameter; }
    bool& listHidden() { return isHidden; }
    bool& hasRegisterInfo() { return isRegister; }
    std::string& fullName() { return hierarchicalName; }
    std::string& fullCname() { return hierarchicalCName; }

    // Words of a numeric value of this resource: (bitWidth + 63) / 64.
    uint64_t valueWords() const { return bitWidth / 64 + (bitWidth % 64 != 0); }
    bool isString() const { return type == "string"; }
    bool isNoValue() const { return type == "noValue"; }

    // ---- values as text (vantor_value_text.cpp) ----
    // True for an empty type, "numeric", "numericSigned" and "numericFp".
    bool isNumericType() const;
    // The low bitWidth bits of the word (all of them from 64 up), sign-extended for a
    // "numericSigned" resource narrower than 64 bits.
    uint64_t maskValue(uint64_t word) const;
    // The value as text: "0x..." (with the enum symbol in parentheses), a signed "-0x...", "%g"
    // for 32- and 64-bit "numericFp", "[0x..., 0x...]" for several words, or a marker.
    std::string valueToString(const std::vector<uint64_t>& words) const;
    // Appends the words of the value given as JSON text; the exceptions name what is refused.
    void strToNumeric(const std::string& jsonText, std::vector<uint64_t>& words) const;
    // The name the resource is shown under: its hierarchical name when it has one.
    const std::string& displayName() const { return hierarchicalName.empty() ? name : hierarchicalName; }
    // "<name> (bitWidth=<n>)" or "<name> (<type>)", ", hidden" for a hidden resource, and with
    // detailed the record's JSON text.
    std::string toString(bool detailed = false) const;
    std::string toJsonText(int format) const;
};

struct ResourceGroupInfo {
    std::string name;
    std::string cname;
    std::string description;
    std::vector<uint64_t> resourceList;
};

struct ResourceReadResult {
    std::vector<uint64_t> data;
    std::vector<std::string> strings;
    std::vector<uint64_t> undefinedBits;
    // Pairs: rscId, then the error code of its failed read.
    std::vector<uint64_t> error;

    // The code paired with rscId in an error list (0 when it has none), and its name ("" for 0).
    static VantorErrorCode errorCodeFor(const std::vector<uint64_t>& error, uint64_t rscId);
    static std::string errorTextFor(const std::vector<uint64_t>& error, uint64_t rscId);
};

// A resource's value read from text, as a tool takes it from its user.
struct NamedValue {
    std::string name;
    VantorValue value;
    // An enum symbol gives its element's value; a "string" resource takes the text; a
    // "numericFp" one a decimal number (8 bytes of the double); others parseNumericText
    // (unsigned unless "numericSigned"), as the words' bytes. E_invalid_numeric_value when the
    // text is no number.
    VantorErrorCode setFromString(const std::string& text, const ResourceInfo& info);
};

// A whole number of any size: optional sign (not with unsignedOnly), 0x/0b/leading-0 bases,
// digits, in base 10 a k/m/g/t/p suffix (2^10 ... 2^50), white space around it. The words hold
// it least significant first, negative values in two's complement. E_invalid_numeric_value for
// anything else; no digits read as 0.
VantorErrorCode parseNumericText(const std::string& text, std::vector<uint64_t>& words, bool unsignedOnly);

struct ResourceWriteResult {
    std::vector<uint64_t> error;
};

// What a write delegate gets for one resource: its value words inside the request's data (null
// for "string" and "noValue" resources) and its string (null for all but "string" resources).
struct ResourceWriteValue {
    const uint64_t* data = nullptr;
    const std::string* string = nullptr;
};

void toU64Json(VantorU64JsonWriter& w, const EnumElementInfo& e);
void toU64Json(VantorU64JsonWriter& w, const ResourceParameterInfo& p);
void toU64Json(VantorU64JsonWriter& w, const ResourceRegisterInfo& r);
void toU64Json(VantorU64JsonWriter& w, const ResourceInfo& info);
void toU64Json(VantorU64JsonWriter& w, const ResourceGroupInfo& g);
void toU64Json(VantorU64JsonWriter& w, const ResourceReadResult& r);
void toU64Json(VantorU64JsonWriter& w, const ResourceWriteResult& r);

void fromU64Json(VantorU64JsonReader& r, ResourceReadResult& out);
// Required: value.
void fromU64Json(VantorU64JsonReader& r, EnumElementInfo& out);
void fromU64Json(VantorU64JsonReader& r, ResourceParameterInfo& out);
// "canonicalRn" and "addressOffset" set their flags when present.
void fromU64Json(VantorU64JsonReader& r, ResourceRegisterInfo& out);
// Required: name, cname, bitWidth; "parameterInfo" and "registerInfo" set their flags.
void fromU64Json(VantorU64JsonReader& r, ResourceInfo& out);
// Required: name, cname, resourceList.
void fromU64Json(VantorU64JsonReader& r, ResourceGroupInfo& out);
void fromU64Json(VantorU64JsonReader& r, ResourceWriteResult& out);

// Dotted names (outermost parent first) and the first group listing each resource.
void calcHierarchicalNames(std::vector<ResourceInfo>& resources, const std::vector<ResourceGroupInfo>& groups);
// As above, then name and cname take the hierarchical forms.
void applyHierarchicalNames(std::vector<ResourceInfo>& resources, const std::vector<ResourceGroupInfo>& groups);

inline std::string makeCName(const std::string& name) { return makeIdentifier(name); }

class VantorInstanceResource {
public:
    using ReadDelegate = VantorDelegate<const ResourceInfo&, ResourceReadResult&>;
    using WriteDelegate = VantorDelegate<const ResourceInfo&, const ResourceWriteValue&>;

    struct ResourceEntry {
        ResourceInfo info;
        ReadDelegate readDelegate;
        WriteDelegate writeDelegate;
    };

    explicit VantorInstanceResource(VantorInstance* instance = nullptr);
    VantorInstanceResource(const VantorInstanceResource&) = delete;
    VantorInstanceResource& operator=(const VantorInstanceResource&) = delete;

    void attachTo(VantorInstance* instance);

    // Declares a resource in the current group; the entry stays valid for the service's life.
    ResourceEntry& addResource(const std::string& type, const std::string& name, const std::string& description);
    // Adds a declared resource to a further group (all ones: the current group).
    void addResource(uint64_t rscId, uint64_t groupId);
    void beginResourceGroup(const std::string& name, const std::string& description,
                            uint64_t firstSubRscId = ~uint64_t(0), const std::string& cname = std::string());
    void beginResourceGroup(uint64_t groupId);
    uint64_t getResourceGroupId(const std::string& name) const;
    void removeResource(uint64_t rscId, uint64_t groupId);
    void setNextSubRscId(uint64_t value) { nextSubRscId_ = value; }
    void setTag(uint64_t rscId, const std::string& tagName);

    std::size_t resourceCount() const { return resources_.size(); }
    ResourceEntry& entry(uint64_t rscId) { return resources_.at(std::size_t(rscId)); }
    const std::vector<ResourceGroupInfo>& groups() const { return groups_; }
    uint64_t currentGroupId() const { return currentGroupId_; }
    VantorLogger& logger() { return logger_; }

private:
    void handleGetList(VantorReceivedRequest& request);
    void handleGetListOfResourceGroups(VantorReceivedRequest& request);
    void handleGetResourceInfo(VantorReceivedRequest& request);
    void handleRead(VantorReceivedRequest& request);
    void handleWrite(VantorReceivedRequest& request);
    uint64_t resolveGroup(uint64_t groupId) const { return groupId == ~uint64_t(0) ? currentGroupId_ : groupId; }

    VantorInstance* instance_ = nullptr;
    VantorLogger logger_;
    std::deque<ResourceEntry> resources_;
    std::vector<ResourceGroupInfo> groups_;
    std::map<std::string, uint64_t> groupIdByName_;
    uint64_t currentGroupId_ = ~uint64_t(0);
    uint64_t nextSubRscId_ = ~uint64_t(0);
};

}  // namespace r0main
}  // namespace vantor
