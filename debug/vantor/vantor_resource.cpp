#include "debug/vantor/vantor_resource.h"

#include "debug/vantor/vantor_instance.h"

#include <functional>

namespace vantor {
namespace r0main {

namespace {

constexpr uint64_t kAllOnes = ~uint64_t(0);

const char* const kGetListInfo =
    "{\"args\": {\"group\": {\"description\": \"Only the resources of this group.\", \"optional\": true, \"type\": "
    "\"String\"}, \"instId\": {\"description\": \"Opaque number uniquely identifying the target instance.\", \"type\": "
    "\"NumberU64\"}, \"rscId\": {\"description\": \"Only this resource (searched in group when both are given).\", "
    "\"optional\": true, \"type\": \"NumberU64\"}}, \"description\": \"Static aspects of the resources of this "
    "instance; usually called once after connecting. Without group and rscId all resources are returned.\", "
    "\"errors\": [\"E_unknown_instance_id\", \"E_unknown_resource_id\", \"E_unknown_resource_group\"], \"retval\": "
    "{\"description\": \"Zero or more resources.\", \"type\": \"ResourceInfo[]\"}}";
const char* const kGetGroupsInfo =
    "{\"args\": {\"instId\": {\"description\": \"Opaque number uniquely identifying the target instance.\", \"type\": "
    "\"NumberU64\"}}, \"description\": \"Name, description and resource ids of every resource group.\", \"errors\": "
    "[\"E_unknown_instance_id\"], \"retval\": {\"description\": \"Zero or more resource groups.\", \"type\": "
    "\"ResourceGroupInfo[]\"}}";
const char* const kGetResourceInfoInfo =
    "{\"args\": {\"group\": {\"description\": \"Group holding the resource.\", \"type\": \"String\"}, \"instId\": "
    "{\"description\": \"Opaque number uniquely identifying the target instance.\", \"type\": \"NumberU64\"}, "
    "\"name\": {\"description\": \"Resource name.\", \"type\": \"String\"}}, \"description\": \"The resource of that "
    "name in that group.\", \"errors\": [\"E_unknown_resource_group\", \"E_unknown_resource_name\"], \"retval\": "
    "{\"description\": \"The resource.\", \"type\": \"ResourceInfo\"}}";
const char* const kReadInfo =
    "{\"args\": {\"instId\": {\"description\": \"Opaque number uniquely identifying the target instance.\", \"type\": "
    "\"NumberU64\"}, \"rscIds\": {\"description\": \"Resources to read; may be empty, ids may repeat.\", \"type\": "
    "\"NumberU64[]\"}}, \"description\": \"Reads a set of resources with peek semantics rather than an architectural "
    "read.\", \"errors\": [\"E_unknown_instance_id\", \"E_unknown_resource_id\"], \"retval\": {\"description\": "
    "\"Resource data, undefined bits, and errors.\", \"type\": \"ResourceReadResult\"}}";
const char* const kWriteInfo =
    "{\"args\": {\"data\": {\"description\": \"Numeric values in rscIds order, encoded as ResourceReadResult.data.\", "
    "\"type\": \"NumberU64[]\"}, \"instId\": {\"description\": \"Opaque number uniquely identifying the target "
    "instance.\", \"type\": \"NumberU64\"}, \"rscIds\": {\"description\": \"Resources to write; may be empty, ids may "
    "repeat.\", \"type\": \"NumberU64[]\"}, \"strings\": {\"description\": \"String values (absent when no string "
    "resource is written).\", \"optional\": true, \"type\": \"String[]\"}}, \"description\": \"Writes a set of "
    "resources with poke semantics rather than an architectural write.\", \"errors\": [\"E_unknown_instance_id\", "
    "\"E_unknown_resource_id\", \"E_data_size_error\"], \"retval\": {\"description\": \"Write errors.\", \"type\": "
    "\"ResourceWriteResult\"}}";

void putStringArray(VantorU64JsonWriter& w, const std::vector<std::string>& strings) {
    VantorU64JsonWriter::ArrayScope a(w);
    for (const auto& s : strings) a.addElement().putString(s);
}

}  // namespace

// ---- encoding ----

void toU64Json(VantorU64JsonWriter& w, const EnumElementInfo& e) {
    VantorU64JsonWriter::ObjectScope o(w);
    o.addMember("value").putValue(e.value);
    if (!e.symbol.empty()) o.addMember("symbol").putString(e.symbol);
    if (!e.description.empty()) o.addMember("description").putString(e.description);
}

void toU64Json(VantorU64JsonWriter& w, const ResourceParameterInfo& p) {
    VantorU64JsonWriter::ObjectScope o(w);
    if (!p.defaultData.empty()) o.addMember("defaultData").putU64Array(p.defaultData);
    if (!p.defaultString.empty()) o.addMember("defaultString").putString(p.defaultString);
    if (!p.min.empty()) o.addMember("min").putU64Array(p.min);
    if (!p.max.empty()) o.addMember("max").putU64Array(p.max);
    if (p.initOnly) o.addMember("initOnly").putTrue();
    if (p.topology) o.addMember("topology").putTrue();
}

void toU64Json(VantorU64JsonWriter& w, const ResourceRegisterInfo& r) {
    VantorU64JsonWriter::ObjectScope o(w);
    if (r.hasCanonicalRn) o.addMember("canonicalRn").putU64(r.canonicalRn);
    if (r.lsbOffset != kAllOnes) o.addMember("lsbOffset").putU64(r.lsbOffset);
    if (!r.writeMask.empty()) o.addMember("writeMask").putU64Array(r.writeMask);
    if (!r.resetData.empty()) o.addMember("resetData").putU64Array(r.resetData);
    if (!r.resetString.empty()) o.addMember("resetString").putString(r.resetString);
    if (r.hasAddressOffset) o.addMember("addressOffset").putU64(r.addressOffset);
    o.addMember("breakpointSupport").putString(r.breakpointSupport);
}

void toU64Json(VantorU64JsonWriter& w, const ResourceInfo& info) {
    VantorU64JsonWriter::ObjectScope o(w);
    if (!(info.isParameter && info.rscId == kAllOnes)) o.addMember("rscId").putU64(info.rscId);
    o.addMember("name").putString(info.name);
    o.addMember("cname").putString(info.cname);
    if (!info.description.empty()) o.addMember("description").putString(info.description);
    o.addMember("bitWidth").putU64(info.bitWidth);
    if (!info.type.empty()) o.addMember("type").putString(info.type);
    if (!info.enums.empty()) putTypedValue(o.addMember("enums"), info.enums);
    if (!info.rwMode.empty()) o.addMember("rwMode").putString(info.rwMode);
    if (info.subRscId != kAllOnes) o.addMember("subRscId").putU64(info.subRscId);
    if (!info.tags.empty()) o.addMember("tags").putObject(info.tags);
    if (info.parentRscId != kAllOnes) o.addMember("parentRscId").putU64(info.parentRscId);
    if (info.isParameter) toU64Json(o.addMember("parameterInfo"), info.parameterInfo);
    if (info.isRegister) toU64Json(o.addMember("registerInfo"), info.registerInfo);
}

void toU64Json(VantorU64JsonWriter& w, const ResourceGroupInfo& g) {
    VantorU64JsonWriter::ObjectScope o(w);
    o.addMember("name").putString(g.name);
    o.addMember("cname").putString(g.cname);
    if (!g.description.empty()) o.addMember("description").putString(g.description);
    o.addMember("resourceList").putU64Array(g.resourceList);
}

void toU64Json(VantorU64JsonWriter& w, const ResourceReadResult& r) {
    VantorU64JsonWriter::ObjectScope o(w);
    o.addMember("data").putU64Array(r.data);
    if (!r.strings.empty()) putStringArray(o.addMember("strings"), r.strings);
    if (!r.undefinedBits.empty()) o.addMember("undefinedBits").putU64Array(r.undefinedBits);
    if (!r.error.empty()) o.addMember("error").putU64Array(r.error);
}

void toU64Json(VantorU64JsonWriter& w, const ResourceWriteResult& r) {
    VantorU64JsonWriter::ObjectScope o(w);
    if (!r.error.empty()) o.addMember("error").putU64Array(r.error);
}

void fromU64Json(VantorU64JsonReader& r, ResourceReadResult& out) {
    ResourceReadResult res;
    VantorU64JsonObjectReader o = r.openObject();
    o.readMember(VantorU64JsonKey("data"), res.data);
    o.readOptionalMember(VantorU64JsonKey("strings"), res.strings);
    o.readOptionalMember(VantorU64JsonKey("undefinedBits"), res.undefinedBits);
    o.readOptionalMember(VantorU64JsonKey("error"), res.error);
    o.close();
    out = std::move(res);
}

void fromU64Json(VantorU64JsonReader& r, ResourceWriteResult& out) {
    ResourceWriteResult res;
    VantorU64JsonObjectReader o = r.openObject();
    o.readOptionalMember(VantorU64JsonKey("error"), res.error);
    o.close();
    out = std::move(res);
}

// ---- hierarchical names ----

void calcHierarchicalNames(std::vector<ResourceInfo>& resources, const std::vector<ResourceGroupInfo>& groups) {
    std::map<uint64_t, std::size_t> byId;
    for (std::size_t i = 0; i < resources.size(); ++i) {
        if (resources[i].rscId == kAllOnes) continue;
        byId[resources[i].rscId] = i;
        resources[i].hierarchicalName = resources[i].name;
        resources[i].hierarchicalCName = resources[i].cname;
    }
    std::vector<bool> visited(resources.size(), false);
    // Iterative walk up the parent chain, so a long chain cannot exhaust the stack.
    for (std::size_t k = 0; k < resources.size(); ++k) {
        std::vector<std::size_t> chain;
        std::size_t cur = k;
        while (!visited[cur]) {
            visited[cur] = true;
            chain.push_back(cur);
            auto p = byId.find(resources[cur].parentRscId);
            if (resources[cur].parentRscId == kAllOnes || p == byId.end()) break;
            cur = p->second;
        }
        // Apply outermost first: each element takes its parent's (already final) names.
        for (std::size_t j = chain.size(); j-- > 0;) {
            ResourceInfo& r = resources[chain[j]];
            if (r.parentRscId == kAllOnes) continue;
            auto p = byId.find(r.parentRscId);
            if (p == byId.end()) continue;
            const ResourceInfo& parent = resources[p->second];
            r.hierarchicalName = parent.hierarchicalName + "." + r.hierarchicalName;
            r.hierarchicalCName = parent.hierarchicalCName + "_" + r.hierarchicalCName;
        }
    }
    for (const auto& g : groups)
        for (uint64_t id : g.resourceList) {
            auto it = byId.find(id);
            if (it != byId.end() && resources[it->second].groupName.empty()) resources[it->second].groupName = g.name;
        }
}

void applyHierarchicalNames(std::vector<ResourceInfo>& resources, const std::vector<ResourceGroupInfo>& groups) {
    calcHierarchicalNames(resources, groups);
    for (auto& r : resources) {
        r.name = r.hierarchicalName;
        r.cname = r.hierarchicalCName;
    }
}

// ---- declarations ----

VantorInstanceResource::VantorInstanceResource(VantorInstance* instance)
    : logger_("unattached VantorInstanceResource") {
    if (instance) attachTo(instance);
}

void VantorInstanceResource::attachTo(VantorInstance* instance) {
    instance_ = instance;
    logger_.setName(instance->getInstanceName());
    VantorFunctionDecoder& d = instance->decoder();
    d.registerFunction(this, "resource_getList", &VantorInstanceResource::handleGetList, kGetListInfo,
                       "VantorInstanceResource");
    d.registerFunction(this, "resource_getListOfResourceGroups", &VantorInstanceResource::handleGetListOfResourceGroups,
                       kGetGroupsInfo, "VantorInstanceResource");
    d.registerFunction(this, "resource_getResourceInfo", &VantorInstanceResource::handleGetResourceInfo,
                       kGetResourceInfoInfo, "VantorInstanceResource");
    d.registerFunction(this, "resource_read", &VantorInstanceResource::handleRead, kReadInfo, "VantorInstanceResource");
    d.registerFunction(this, "resource_write", &VantorInstanceResource::handleWrite, kWriteInfo,
                       "VantorInstanceResource");
}

VantorInstanceResource::ResourceEntry& VantorInstanceResource::addResource(const std::string& type,
                                                                           const std::string& name,
                                                                           const std::string& description) {
    resources_.emplace_back();
    ResourceEntry& e = resources_.back();
    e.info.rscId = resources_.size() - 1;
    e.info.name = name;
    e.info.cname = makeCName(name);
    e.info.description = description;
    e.info.type = type;
    e.info.subRscId = nextSubRscId_;
    if (nextSubRscId_ != kAllOnes) ++nextSubRscId_;
    if (currentGroupId_ == kAllOnes)
        throw VantorInternalError(
            "Please call VantorInstanceResource::beginResourceGroup() before calling addResource(). All resources "
            "must be in (at least one) resource group.");
    groups_[std::size_t(currentGroupId_)].resourceList.push_back(e.info.rscId);
    return e;
}

void VantorInstanceResource::addResource(uint64_t rscId, uint64_t groupId) {
    if (rscId >= resources_.size())
        throw VantorErrorExceptionString(E_unknown_resource_id,
                                         "VantorInstanceResource::addResource() was called with an invalid rscId (" +
                                             std::to_string(rscId) + ").");
    uint64_t g = resolveGroup(groupId);
    if (g >= groups_.size())
        throw VantorErrorExceptionString(E_unknown_resource_group,
                                         "VantorInstanceResource::addResource() was called with an invalid groupId (" +
                                             std::to_string(g) +
                                             ") (or without a groupId and no group has been started yet).");
    auto& list = groups_[std::size_t(g)].resourceList;
    for (uint64_t id : list)
        if (id == rscId) return;
    list.push_back(rscId);
}

void VantorInstanceResource::beginResourceGroup(const std::string& name, const std::string& description,
                                                uint64_t firstSubRscId, const std::string& cname) {
    auto it = groupIdByName_.find(name);
    if (it == groupIdByName_.end()) {
        currentGroupId_ = groups_.size();
        ResourceGroupInfo g;
        g.name = name;
        g.cname = cname.empty() ? makeCName(name) : cname;
        g.description = description;
        groupIdByName_[name] = currentGroupId_;
        groups_.push_back(std::move(g));
    } else {
        currentGroupId_ = it->second;
    }
    nextSubRscId_ = firstSubRscId;
}

void VantorInstanceResource::beginResourceGroup(uint64_t groupId) {
    if (groupId >= groups_.size())
        throw VantorErrorExceptionString(E_unknown_resource_group,
                                         "VantorInstanceResource::beginResourceGroup() was called with an invalid "
                                         "groupId (" +
                                             std::to_string(groupId) + ").");
    currentGroupId_ = groupId;
}

uint64_t VantorInstanceResource::getResourceGroupId(const std::string& name) const {
    if (name.empty()) return currentGroupId_;
    auto it = groupIdByName_.find(name);
    if (it == groupIdByName_.end())
        throw VantorErrorExceptionString(E_unknown_resource_group,
                                         "VantorInstanceResource::getResourceGroupId(" + name + "): Unknown group name.");
    return it->second;
}

void VantorInstanceResource::removeResource(uint64_t rscId, uint64_t groupId) {
    if (rscId >= resources_.size())
        throw VantorErrorExceptionString(E_unknown_resource_id,
                                         "VantorInstanceResource::removeResource() was called with an invalid rscId (" +
                                             std::to_string(rscId) + ").");
    uint64_t g = resolveGroup(groupId);
    if (g >= groups_.size())
        throw VantorErrorExceptionString(E_unknown_resource_group,
                                         "VantorInstanceResource::removeResource() was called with an invalid "
                                         "groupId (" +
                                             std::to_string(g) +
                                             ") (or without a groupId and no group has been started yet).");
    auto& list = groups_[std::size_t(g)].resourceList;
    for (auto it = list.begin(); it != list.end(); ++it)
        if (*it == rscId) {
            list.erase(it);
            return;
        }
}

void VantorInstanceResource::setTag(uint64_t rscId, const std::string& tagName) {
    // The only caller passes the resource it is building; an unknown id is refused, not guessed.
    if (rscId >= resources_.size())
        throw VantorErrorExceptionString(E_unknown_resource_id, "VantorInstanceResource::setTag() was called with an "
                                                                "invalid rscId (" +
                                                                    std::to_string(rscId) + ").");
    resources_[std::size_t(rscId)].info.tags[tagName].setBool(true);
}

// ---- handlers ----

void VantorInstanceResource::handleGetList(VantorReceivedRequest& request) {
    uint64_t rscId = kAllOnes;
    bool hasId = request.getOptionalArg(VantorU64JsonKey("rscId"), rscId);
    std::string group;
    bool hasGroup = request.getOptionalArg(VantorU64JsonKey("group"), group);
    if (hasId && rscId >= resources_.size()) {
        request.respondError(E_unknown_resource_id, "Unknown resource id.");
        return;
    }
    std::vector<uint64_t> ids;
    if (hasGroup) {
        auto it = groupIdByName_.find(group);
        if (it == groupIdByName_.end()) {
            request.respondError(E_unknown_resource_group, "Unknown resource group.");
            return;
        }
        ids = groups_[std::size_t(it->second)].resourceList;
    } else {
        for (uint64_t i = 0; i < resources_.size(); ++i) ids.push_back(i);
    }
    VantorU64JsonWriter& w = request.beginResponse();
    {
        VantorU64JsonWriter::ArrayScope a(w);
        for (uint64_t id : ids) {
            const ResourceInfo& info = resources_[std::size_t(id)].info;
            if (info.isHidden || (hasId && id != rscId)) continue;
            toU64Json(a.addElement(), info);
        }
    }
    request.sendResponse();
}

void VantorInstanceResource::handleGetListOfResourceGroups(VantorReceivedRequest& request) {
    VantorU64JsonWriter& w = request.beginResponse();
    {
        VantorU64JsonWriter::ArrayScope a(w);
        for (const auto& g : groups_) {
            ResourceGroupInfo shown = g;
            shown.resourceList.clear();
            for (uint64_t id : g.resourceList)
                if (!resources_[std::size_t(id)].info.isHidden) shown.resourceList.push_back(id);
            toU64Json(a.addElement(), shown);
        }
    }
    request.sendResponse();
}

void VantorInstanceResource::handleGetResourceInfo(VantorReceivedRequest& request) {
    std::string name, group;
    request.getArg(VantorU64JsonKey("name"), name);
    request.getArg(VantorU64JsonKey("group"), group);
    auto it = groupIdByName_.find(group);
    if (it == groupIdByName_.end()) {
        request.respondError(E_unknown_resource_group, "Unknown resource group.");
        return;
    }
    const ResourceInfo* match = nullptr;
    for (uint64_t id : groups_[std::size_t(it->second)].resourceList)
        if (resources_[std::size_t(id)].info.name == name) match = &resources_[std::size_t(id)].info;
    if (!match) {
        request.respondError(E_unknown_resource_name, "Unknown resource name.");
        return;
    }
    toU64Json(request.beginResponse(), *match);
    request.sendResponse();
}

void VantorInstanceResource::handleRead(VantorReceivedRequest& request) {
    std::vector<uint64_t> ids;
    request.getArg(VantorU64JsonKey("rscIds"), ids);
    ResourceReadResult result;
    for (uint64_t id : ids) {
        if (id >= resources_.size()) {
            request.respondError(E_unknown_resource_id, "Unknown resource id.");
            return;
        }
        const ResourceEntry& e = resources_[std::size_t(id)];
        bool isString = e.info.isString();
        std::size_t dataBefore = result.data.size();
        std::size_t stringsBefore = result.strings.size();
        std::size_t undefBefore = result.undefinedBits.size();
        VantorErrorCode rc = e.readDelegate(e.info, result);
        if (rc != E_ok) {
            result.error.push_back(id);
            result.error.push_back(uint64_t(uint32_t(rc)));
            if (isString)
                result.strings.resize(stringsBefore);
            else
                result.data.resize(dataBefore);
            result.undefinedBits.resize(undefBefore, 0);
        }
        if (isString) {
            result.strings.resize(stringsBefore + 1);
        } else {
            result.data.resize(dataBefore + std::size_t(e.info.valueWords()), 0);
            if (!result.undefinedBits.empty() && result.undefinedBits.size() != result.data.size()) {
                if (undefBefore == 0)
                    result.undefinedBits.insert(result.undefinedBits.begin(), dataBefore, uint64_t(0));
                result.undefinedBits.resize(result.data.size(), 0);
            }
        }
    }
    toU64Json(request.beginResponse(), result);
    request.sendResponse();
}

void VantorInstanceResource::handleWrite(VantorReceivedRequest& request) {
    std::vector<uint64_t> ids, data;
    std::vector<std::string> strings;
    request.getArg(VantorU64JsonKey("rscIds"), ids);
    request.getArg(VantorU64JsonKey("data"), data);
    request.getOptionalArg(VantorU64JsonKey("strings"), strings);
    // Every id and every value is checked before the first write, so a refused request
    // changes nothing.
    std::vector<ResourceWriteValue> values(ids.size());
    std::size_t p = 0, s = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        uint64_t id = ids[i];
        if (id >= resources_.size()) {
            request.respondError(E_unknown_resource_id, "Unknown resource id.");
            return;
        }
        const ResourceEntry& e = resources_[std::size_t(id)];
        if (e.info.isString()) {
            if (s >= strings.size()) {
                request.respondError(E_data_size_error, "Not enough strings for specified resources.");
                return;
            }
            values[i].string = &strings[s++];
        } else if (!e.info.isNoValue()) {
            uint64_t words = e.info.valueWords();
            if (p > data.size() || words > data.size() - p) {
                request.respondError(E_data_size_error, "Not enough data for specified resources.");
                return;
            }
            values[i].data = data.data() + p;
            p += std::size_t(words);
        }
    }
    ResourceWriteResult result;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const ResourceEntry& e = resources_[std::size_t(ids[i])];
        VantorErrorCode rc = e.writeDelegate(e.info, values[i]);
        if (rc != E_ok) {
            result.error.push_back(ids[i]);
            result.error.push_back(uint64_t(uint32_t(rc)));
        }
    }
    toU64Json(request.beginResponse(), result);
    request.sendResponse();
}

}  // namespace r0main
}  // namespace vantor
