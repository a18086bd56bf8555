// The register side of the debug adapter: the register table, groups and listings, and
// register reads and writes through the component's access functions.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "debug/zumo/zumo_base.h"
#include "framework/registry/interned_text.h"

namespace mn {

using namespace rezoza;

namespace {

// Default access functions over a component variable.
AccessFuncResult readBool(void*, void* storage, uint8_t* bytes, bool)
{
    bytes[0] = *static_cast<const uint8_t*>(storage) != 0 ? 1 : 0;
    return 0;
}
AccessFuncResult writeBool(void*, void* storage, const uint8_t* bytes, bool)
{
    *static_cast<bool*>(storage) = bytes[0] != 0;
    return 0;
}
template <typename T>
AccessFuncResult readUnsigned(void*, void* storage, uint8_t* bytes, bool)
{
    std::memcpy(bytes, storage, sizeof(T));
    return 0;
}
template <typename T>
AccessFuncResult writeUnsigned(void*, void* storage, const uint8_t* bytes, bool)
{
    std::memcpy(storage, bytes, sizeof(T));
    return 0;
}

AccessFuncResult callRegisterRead(void* adapter, uint32_t id, uint8_t* bytes, bool se)
{
    return static_cast<ZumoBase*>(adapter)->RegisterRead(id, bytes, se);
}
AccessFuncResult callRegisterReadString(void* adapter, uint32_t id, std::string& text, bool se)
{
    return static_cast<ZumoBase*>(adapter)->RegisterReadString(id, text, se);
}
AccessFuncResult callRegisterWrite(void* adapter, uint32_t id, const uint8_t* bytes, bool se)
{
    return static_cast<ZumoBase*>(adapter)->RegisterWrite(id, bytes, se);
}
AccessFuncResult callRegisterWriteString(void* adapter, uint32_t id, const std::string& text, bool se)
{
    return static_cast<ZumoBase*>(adapter)->RegisterWriteString(id, text, se);
}

bool getBit(const std::vector<uint8_t>& v, size_t bit)
{
    return bit / 8 < v.size() && ((v[bit / 8] >> (bit % 8)) & 1);
}
void setBit(std::vector<uint8_t>& v, size_t bit, bool value)
{
    if (bit / 8 >= v.size())
        return;
    if (value)
        v[bit / 8] = static_cast<uint8_t>(v[bit / 8] | (1u << (bit % 8)));
    else
        v[bit / 8] = static_cast<uint8_t>(v[bit / 8] & ~(1u << (bit % 8)));
}

std::string trim(const std::string& s)
{
    const char* ws = " \t\r\n";
    size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

} // namespace

// ---------------------------------------------------------------- table

void ZumoBase::fillRegInfo(uint32_t n, ZumoRegInfo_t& out) const
{
    const RegisterInfo& r = regInfos_[n];
    std::memset(&out, 0, sizeof out);
    copyZumoText(out.name, sizeof out.name, r.name);
    copyZumoText(out.description, sizeof out.description, r.description);
    out.regNumber = n;
    out.bitsWide = r.bitsWide;
    out.hasSideEffects = r.hasSideEffects;
    out.details = r.details;
    out.display = r.display;
    out.symbols = r.symbols;
    copyZumoText(out.fpFormat, sizeof out.fpFormat, r.fpFormat);
    out.lsbOffset = r.lsbOffset;
    out.dwarfIndex = r.dwarfIndex;
    out.isProfiled = 0;
    out.isPipeStageField = r.isPipeStageField;
    out.threadID = 0;
    out.attribute = r.attribute;
    out.canonicalRegisterNumber = 0;
}

bool ZumoBase::AddRegister(const RegisterTableEntry& entryIn, const RegisterAccessFunctions& fns)
{
    RegisterState r;
    r.entry = entryIn;
    r.functions = fns;
    r.entry.read = fns.read;
    r.entry.write = fns.write;
    r.entry.storage = fns.storage;
    r.entry.readById = fns.readById;
    r.entry.readStringById = fns.readStringById;
    r.entry.writeById = fns.writeById;
    r.entry.writeStringById = fns.writeStringById;
    const uint32_t n = static_cast<uint32_t>(registers_.size());
    RegisterTableEntry& e = r.entry;
    if (e.compoundId == -1) {
        registerIdMap_[e.registerId].push_back(n);
    } else {
        auto it = registerIdMap_.find(static_cast<uint32_t>(e.compoundId));
        if (it == registerIdMap_.end() || it->second.empty()) {
            std::printf("ZumoBase::construct, component '%s':  Component register '%s' references no existing "
                        "compound register with registerId %d. The register is not added.\n",
                        instanceName_.c_str(), e.name ? e.name : "", static_cast<int>(e.registerId));
            std::fflush(stdout);
            return false;
        }
        const uint32_t c = it->second.front();
        regInfos_[c].details.type = ZUMO_REGTYPE_Compound;
        ++regInfos_[c].details.count;
        it->second.push_back(n);
        e.groups = registers_[c].entry.groups;
        e.isPipeStageField = registers_[c].entry.isPipeStageField;
    }

    RegisterInfo info{}; // zeroed whole: the map copies it with its padding
    info.name = mn::internText(e.name ? e.name : "");
    info.description = mn::internText(e.description ? e.description : "");
    info.fpFormat = mn::internText(e.fpFormat ? e.fpFormat : "");
    info.bitsWide = e.bitsWide;
    info.hasSideEffects = e.hasSideEffects;
    info.details.type = ZUMO_REGTYPE_Simple;
    info.details.count = 0;
    info.display = e.display;
    info.symbols.numSymbols = e.numSymbols;
    info.symbols.symbols = e.symbols;
    info.lsbOffset = e.lsbOffset;
    info.dwarfIndex = e.dwarfIndex;
    info.isPipeStageField = e.isPipeStageField;
    info.attribute = e.attribute;
    regInfos_.push_back(info);

    const bool isString = e.display == ZUMO_REGTYPE_STRING;
    RegisterAccessFunctions& f = r.functions;
    // Default access functions where the component gives none.
    for (int direction = 0; direction < 2; ++direction) {
        const bool reading = direction == 0;
        if (reading ? f.read.isSet() : f.write.isSet())
            continue;
        const char* what = reading ? "read" : "write";
        if (f.storage) {
            if (isString)
                continue;
            if (e.lsbOffset != 0) {
                std::fprintf(stderr,
                             "ZumoBase::AddRegister: Cannot assign default register access %s function for register "
                             "table entry %d, LSB offset %d\n",
                             what, static_cast<int>(n + 1), static_cast<int>(e.lsbOffset));
                continue;
            }
            switch (e.bitsWide) {
            case 1:
                reading ? (void)(f.read.function = readBool) : (void)(f.write.function = writeBool);
                break;
            case 8:
                reading ? (void)(f.read.function = readUnsigned<uint8_t>) : (void)(f.write.function = writeUnsigned<uint8_t>);
                break;
            case 16:
                reading ? (void)(f.read.function = readUnsigned<uint16_t>) : (void)(f.write.function = writeUnsigned<uint16_t>);
                break;
            case 32:
                reading ? (void)(f.read.function = readUnsigned<uint32_t>) : (void)(f.write.function = writeUnsigned<uint32_t>);
                break;
            case 64:
                reading ? (void)(f.read.function = readUnsigned<uint64_t>) : (void)(f.write.function = writeUnsigned<uint64_t>);
                break;
            default:
                std::fprintf(stderr,
                             "ZumoBase::AddRegister: Cannot assign default register access %s function for register "
                             "table entry %d, bitwidth %d\n",
                             what, static_cast<int>(n + 1), static_cast<int>(e.bitsWide));
                break;
            }
        } else if (reading) {
            if (isString && !f.readStringById.isSet())
                f.readStringById = {this, callRegisterReadString};
            else if (!f.readById.isSet())
                f.readById = {this, callRegisterRead};
        } else {
            if (isString && !f.writeStringById.isSet())
                f.writeStringById = {this, callRegisterWriteString};
            else if (!f.writeById.isSet())
                f.writeById = {this, callRegisterWrite};
        }
    }
    e.description = nullptr;
    registers_.push_back(std::move(r));
    AddRegisterToGroups(n);
    return true;
}

void ZumoBase::addComponentTables(const RegisterTableEntry* rows, uint32_t rowCount,
                                  const RegisterAccessFunctions* accessRecords)
{
    pcMemSpaceIndex_ = -1;
    if (tablesBuilt_)
        return;
    tablesBuilt_ = true;
    features_.nrMemSpaces = static_cast<uint32_t>(memorySpaces_.size());
    if (!rows)
        return;
    registers_.reserve(registers_.size() + rowCount);
    regInfos_.reserve(regInfos_.size() + rowCount);
    uint32_t nextRecord = 0;
    for (uint32_t i = 0; i < rowCount; ++i) {
        RegisterAccessFunctions f;
        if (rows[i].hasAccessFunctions && accessRecords)
            f = accessRecords[nextRecord++];
        AddRegister(rows[i], f);
        if (rows[i].name && std::strcmp(rows[i].name, "PC_MEMSPACE") == 0)
            pcMemSpaceIndex_ = static_cast<int32_t>(i);
    }
}

bool ZumoBase::AddCompoundComponent(const char* name, uint32_t compoundId, uint32_t bitsWide, uint32_t display,
                                    const char* description, uint32_t lsbOffset, uint8_t hasSideEffects,
                                    const char* fpFormat, uint32_t numSymbols, const char** symbols)
{
    RegisterTableEntry e;
    e.name = name;
    e.groups = "";
    e.registerId = compoundId;
    e.compoundId = static_cast<int32_t>(compoundId);
    e.bitsWide = bitsWide;
    e.display = display;
    e.description = description;
    e.lsbOffset = lsbOffset;
    e.hasSideEffects = hasSideEffects;
    e.fpFormat = fpFormat;
    e.numSymbols = numSymbols;
    e.symbols = symbols;
    e.dwarfIndex = -1;
    return AddRegister(e, RegisterAccessFunctions());
}

void ZumoBase::AddRegisterToGroups(uint32_t n)
{
    const RegisterTableEntry& e = registers_[n].entry;
    std::string list = e.groups ? e.groups : "";
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t comma = list.find(',', pos);
        if (comma == std::string::npos)
            comma = list.size();
        const std::string name = trim(list.substr(pos, comma - pos));
        pos = comma + 1;
        if (name.empty())
            continue;
        auto it = groupsByName_.find(name);
        uint32_t id;
        if (it == groupsByName_.end()) {
            id = features_.nrRegisterGroups++;
            RegisterGroup g;
            std::memset(&g.info, 0, sizeof g.info);
            g.info.groupID = id;
            copyZumoText(g.info.name, sizeof g.info.name, name.c_str());
            copyZumoText(g.info.description, sizeof g.info.description, name.c_str());
            g.info.numRegsInGroup = 1;
            g.info.isPseudoRegister = e.groupIsPseudo;
            if (groups_.size() <= id)
                groups_.resize(id + 1);
            groups_[id] = g;
            groupsByName_[name] = id;
        } else {
            id = it->second;
            ++groups_[id].info.numRegsInGroup;
        }
        groups_[id].registers.push_back(n);
    }
}

ZumoReturn_t ZumoBase::AccessFuncResultToZumoStatus(AccessFuncResult result)
{
    if (result <= 11)
        return static_cast<ZumoReturn_t>(result);
    std::fprintf(stderr, "ZumoBase::AccessFuncResultToZumoStatus(): unknown AccessFuncResult value '%d'\n",
                 static_cast<int>(result));
    return ZUMO_STATUS_GeneralError;
}

const ZumoBase::RegisterGroup* ZumoBase::groupById(uint32_t groupID) const
{
    return groupID < groups_.size() ? &groups_[groupID] : nullptr;
}

// ---------------------------------------------------------------- listings

ZumoReturn_t ZumoBase::ZumoRegGetGroups(uint32_t groupIndex, uint32_t desired, uint32_t* actual, ZumoRegGroup_t* out)
{
    if (!actual || !out)
        return ZUMO_STATUS_IllegalArgument;
    *actual = 0;
    finalizeFeatures();
    uint32_t i = 0;
    for (; i < desired && uint64_t(groupIndex) + i < groups_.size(); ++i)
        out[i] = groups_[groupIndex + i].info;
    while (subTargetsDone_ && i < desired) {
        const uint64_t j = uint64_t(groupIndex) + i;
        if (j < subGroupBase_ || j - subGroupBase_ >= subGroups_.size())
            break;
        const SubTargetGroup& g = subGroups_[j - subGroupBase_];
        uint32_t got = 0;
        // A failing or empty answer ends the listing: asking the same sub-target again would not end.
        if (g.target->ZumoRegGetGroups(g.index, desired - i, &got, &out[i]) != ZUMO_STATUS_OK || got == 0)
            break;
        got = std::min(got, desired - i);
        for (uint32_t p = 0; p < got; ++p) {
            ZumoRegGroup_t& o = out[i + p];
            o.groupID = static_cast<uint32_t>(j + p);
            const std::string name = g.prefix + o.name;
            const std::string description = g.prefix + o.description;
            copyZumoText(o.name, sizeof o.name, name.c_str());
            copyZumoText(o.description, sizeof o.description, description.c_str());
        }
        i += got;
    }
    *actual = i;
    return ZUMO_STATUS_OK;
}

ZumoReturn_t ZumoBase::ZumoRegGetMap(uint32_t groupID, uint32_t start, uint32_t desired, uint32_t* actual,
                                     ZumoRegInfo_t* out)
{
    if (!actual || !out)
        return ZUMO_STATUS_IllegalArgument;
    *actual = 0;
    finalizeFeatures();
    const std::vector<uint32_t>* list = nullptr;
    if (groupID == 0xFFFFFFFFu)
        return listAllRegisters(start, desired, actual, out);
    if (const RegisterGroup* g = groupById(groupID)) {
        list = &g->registers;
    } else if (subTargetsDone_ && groupID >= subGroupBase_ && groupID - subGroupBase_ < subGroups_.size()) {
        const SubTargetGroup& sg = subGroups_[groupID - subGroupBase_];
        ZumoReturn_t status = sg.target->ZumoRegGetMap(sg.index, start, desired, actual, out);
        if (status != ZUMO_STATUS_OK)
            return status;
        *actual = std::min(*actual, desired);
        for (uint32_t p = 0; p < *actual; ++p)
            out[p].regNumber = sg.firstRegister + start + p;
        return ZUMO_STATUS_OK;
    } else {
        return ZUMO_STATUS_OK;
    }
    uint32_t i = 0;
    for (; i < desired && uint64_t(start) + i < list->size(); ++i)
        fillRegInfo((*list)[start + i], out[i]);
    *actual = i;
    return ZUMO_STATUS_OK;
}

// Every group's registers, sub-target groups included, in the order the groups are listed; a
// register in several groups is listed once per group. Each group is asked for its own part, so
// numbers agree with the per-group listings; only the groups that overlap the range are asked.
ZumoReturn_t ZumoBase::listAllRegisters(uint32_t start, uint32_t desired, uint32_t* actual, ZumoRegInfo_t* out)
{
    const uint32_t n = features_.nrRegisterGroups;
    std::vector<ZumoRegGroup_t> groups(n);
    uint32_t got = 0;
    ZumoReturn_t status = ZumoRegGetGroups(0, n, &got, groups.data());
    if (status != ZUMO_STATUS_OK)
        return status;
    got = std::min(got, n);
    uint64_t first = 0; // position of the group's first register in the whole list
    uint32_t i = 0;
    for (uint32_t g = 0; g < got && i < desired; ++g) {
        const uint64_t count = groups[g].numRegsInGroup;
        const uint64_t next = uint64_t(start) + i;
        if (next < first + count) {
            uint32_t q = 0;
            status = ZumoRegGetMap(groups[g].groupID, static_cast<uint32_t>(next - first),
                                   static_cast<uint32_t>(std::min<uint64_t>(desired - i, first + count - next)), &q,
                                   out + i);
            if (status != ZUMO_STATUS_OK)
                return status;
            i += std::min(q, desired - i);
        }
        first += count;
    }
    *actual = i;
    return ZUMO_STATUS_OK;
}

ZumoReturn_t ZumoBase::ZumoRegGetCompound(uint32_t reg, uint32_t componentIndex, uint32_t desired, uint32_t* actual,
                                          uint32_t* components)
{
    if (!actual || !components)
        return ZUMO_STATUS_IllegalArgument;
    *actual = 0;
    finalizeFeatures();
    if (reg >= registers_.size()) {
        auto sub = subRegisters_.find(reg);
        if (!subTargetsDone_ || sub == subRegisters_.end())
            return ZUMO_STATUS_OK;
        ZumoReturn_t status =
            sub->second.target->ZumoRegGetCompound(sub->second.number, componentIndex, desired, actual, components);
        if (status != ZUMO_STATUS_OK)
            return status;
        *actual = std::min(*actual, desired);
        for (uint32_t p = 0; p < *actual; ++p)
            components[p] += reg - sub->second.number;
        return ZUMO_STATUS_OK;
    }
    auto it = registerIdMap_.find(registers_[reg].entry.registerId);
    if (it == registerIdMap_.end())
        return ZUMO_STATUS_OK;
    const std::vector<uint32_t>& l = it->second;
    uint32_t i = 0;
    for (; i < desired && uint64_t(componentIndex) + i + 1 < l.size(); ++i)
        components[i] = l[componentIndex + i + 1];
    *actual = i;
    return ZUMO_STATUS_OK;
}

// ---------------------------------------------------------------- reads and writes

ZumoReturn_t ZumoBase::ZumoRegRead(uint32_t regCount, ZumoReg_t* reg, uint32_t* numRegsRead, int8_t doSideEffects)
{
    if (!proxying())
        return ZumoRegReadImpl(regCount, reg, numRegsRead, doSideEffects);
    ZumoRegReadRunnable work(this, regCount, reg, numRegsRead, doSideEffects);
    ZumoReturn_t s = handOver(work);
    return s != ZUMO_STATUS_OK ? s : work.result;
}

ZumoReturn_t ZumoBase::ZumoRegWrite(uint32_t regCount, ZumoReg_t* reg, uint32_t* numOfRegsWritten,
                                    int8_t doSideEffects)
{
    if (!proxying())
        return ZumoRegWriteImpl(regCount, reg, numOfRegsWritten, doSideEffects);
    ZumoRegWriteRunnable work(this, regCount, reg, numOfRegsWritten, doSideEffects);
    ZumoReturn_t s = handOver(work);
    return s != ZUMO_STATUS_OK ? s : work.result;
}

size_t ZumoBase::accessBytes(const RegisterState& r) const
{
    return (size_t(r.entry.bitsWide) + r.entry.lsbOffset + 7) / 8;
}

// The access function delivers the value containing the register at lsbOffset; it may write
// more than the register's bytes, so the buffer has room beyond them.
ZumoReturn_t ZumoBase::readRegisterValue(RegisterState& r, std::vector<uint8_t>& value, bool doSideEffects)
{
    const size_t taken = accessBytes(r);
    std::vector<uint8_t> raw(std::max<size_t>(32, taken + 16), 0);
    AccessFuncResult result = 0;
    const RegisterAccessFunctions& f = r.functions;
    if (f.readById.isSet() && f.readById.function)
        result = f.readById.function(f.readById.context, r.entry.registerId, raw.data(), doSideEffects);
    else if (f.read.isSet() && f.read.function)
        result = f.read.function(f.read.context, f.storage, raw.data(), doSideEffects);
    if (result != 0)
        return AccessFuncResultToZumoStatus(result);
    std::fill(raw.begin() + static_cast<std::ptrdiff_t>(taken), raw.end(), 0);
    value.assign((r.entry.bitsWide + 7) / 8, 0);
    for (size_t b = 0; b < r.entry.bitsWide; ++b)
        setBit(value, b, getBit(raw, b + r.entry.lsbOffset));
    return ZUMO_STATUS_OK;
}

ZumoReturn_t ZumoBase::readStringRegister(RegisterState& r, bool doSideEffects)
{
    r.cachedText.clear();
    const RegisterAccessFunctions& f = r.functions;
    if (f.readStringById.isSet() && f.readStringById.function) {
        AccessFuncResult res =
            f.readStringById.function(f.readStringById.context, r.entry.registerId, r.cachedText, doSideEffects);
        return res == 0 ? ZUMO_STATUS_OK : AccessFuncResultToZumoStatus(res);
    }
    if (f.read.isSet() && f.read.function) {
        // Chunked storage read: a text of exactly 15 characters means more chunks follow,
        // numbered in byte 15.
        uint8_t buf[16] = {};
        AccessFuncResult res = f.read.function(f.read.context, f.storage, buf, doSideEffects);
        if (res != 0)
            return AccessFuncResultToZumoStatus(res);
        std::string first(reinterpret_cast<const char*>(buf), strnlen(reinterpret_cast<const char*>(buf), 16));
        if (first.size() != 15) {
            r.cachedText = first;
            return ZUMO_STATUS_OK;
        }
        for (unsigned k = 0; k < 256; ++k) {
            std::memset(buf, 0, sizeof buf);
            buf[15] = static_cast<uint8_t>(k);
            res = f.read.function(f.read.context, f.storage, buf, doSideEffects);
            if (res != 0)
                return AccessFuncResultToZumoStatus(res);
            if (buf[15] != k)
                break;
            buf[15] = 0;
            const size_t len = strnlen(reinterpret_cast<const char*>(buf), 15);
            r.cachedText.append(reinterpret_cast<const char*>(buf), len);
            if (len < 15)
                break;
        }
        return ZUMO_STATUS_OK;
    }
    if (f.storage) {
        r.cachedText = *static_cast<const std::string*>(f.storage);
        return ZUMO_STATUS_OK;
    }
    return ZUMO_STATUS_GeneralError;
}

ZumoReturn_t ZumoBase::ZumoRegReadImpl(uint32_t regCount, ZumoReg_t* regs, uint32_t* numRegsRead, int8_t doSideEffects)
{
    if (!regs || !numRegsRead || doSideEffects > 1)
        return ZUMO_STATUS_IllegalArgument;
    ensureComponentTables();
    *numRegsRead = 0;
    for (uint32_t i = 0; i < regCount; ++i) {
        ZumoReg_t& rec = regs[i];
        if (rec.regNumber >= registers_.size()) {
            const uint32_t done = forwardSubTargetRegisters(false, regCount, regs, i, doSideEffects);
            if (done == 0) {
                *numRegsRead = i;
                return ZUMO_STATUS_OK;
            }
            i += done - 1;
            continue;
        }
        RegisterState& r = registers_[rec.regNumber];
        // The permission comes from the register table, not from the caller's record.
        if (r.entry.attribute == ZUMO_REG_WRITE_ONLY || r.entry.attribute == ZUMO_REG_WRITE_ONLY_RESTRICTED) {
            *numRegsRead = i;
            return ZUMO_STATUS_PermissionDenied;
        }
        if (r.entry.display == ZUMO_REGTYPE_STRING) {
            if (rec.offset128 == 0) {
                ZumoReturn_t s = readStringRegister(r, doSideEffects != 0);
                if (s != ZUMO_STATUS_OK) {
                    *numRegsRead = i;
                    return s;
                }
            }
            std::memset(rec.bytes, 0, sizeof rec.bytes);
            const size_t from = size_t(16) * rec.offset128;
            if (from < r.cachedText.size())
                std::memcpy(rec.bytes, r.cachedText.data() + from, std::min<size_t>(16, r.cachedText.size() - from));
            continue;
        }
        std::vector<uint8_t> value;
        ZumoReturn_t s = readRegisterValue(r, value, doSideEffects != 0);
        if (s != ZUMO_STATUS_OK) {
            *numRegsRead = i;
            return s;
        }
        std::memset(rec.bytes, 0, sizeof rec.bytes);
        const size_t base = size_t(128) * rec.offset128;
        for (size_t b = 0; b < 128; ++b)
            if (getBit(value, base + b))
                rec.bytes[b / 8] = static_cast<uint8_t>(rec.bytes[b / 8] | (1u << (b % 8)));
    }
    *numRegsRead = regCount;
    return ZUMO_STATUS_OK;
}

ZumoReturn_t ZumoBase::writeStringRegister(RegisterState& r, bool doSideEffects)
{
    const RegisterAccessFunctions& f = r.functions;
    const std::string& text = r.cachedText;
    if (f.writeStringById.isSet() && f.writeStringById.function) {
        AccessFuncResult res = f.writeStringById.function(f.writeStringById.context, r.entry.registerId, text,
                                                          doSideEffects);
        return res == 0 ? ZUMO_STATUS_OK : AccessFuncResultToZumoStatus(res);
    }
    if (f.write.isSet() && f.write.function) {
        uint8_t buf[16];
        if (text.size() < 16) {
            std::memset(buf, 0, sizeof buf);
            std::memcpy(buf, text.data(), text.size());
            AccessFuncResult res = f.write.function(f.write.context, f.storage, buf, doSideEffects);
            return res == 0 ? ZUMO_STATUS_OK : AccessFuncResultToZumoStatus(res);
        }
        // Longer texts go in pieces of 14 characters, the piece number in byte 15.
        for (size_t pos = 0, piece = 0; pos < text.size(); pos += 14, ++piece) {
            std::memset(buf, 0, sizeof buf);
            std::memcpy(buf, text.data() + pos, std::min<size_t>(14, text.size() - pos));
            buf[15] = static_cast<uint8_t>(piece);
            AccessFuncResult res = f.write.function(f.write.context, f.storage, buf, doSideEffects);
            if (res != 0)
                return AccessFuncResultToZumoStatus(res);
        }
        return ZUMO_STATUS_OK;
    }
    if (f.storage) {
        *static_cast<std::string*>(f.storage) = text;
        return ZUMO_STATUS_OK;
    }
    return ZUMO_STATUS_GeneralError;
}

ZumoReturn_t ZumoBase::ZumoRegWriteImpl(uint32_t regCount, ZumoReg_t* regs, uint32_t* numOfRegsWritten,
                                        int8_t doSideEffects)
{
    if (!regs || !numOfRegsWritten || doSideEffects > 1)
        return ZUMO_STATUS_IllegalArgument;
    ensureComponentTables();
    *numOfRegsWritten = 0;
    for (uint32_t i = 0; i < regCount; ++i) {
        ZumoReg_t& rec = regs[i];
        if (rec.regNumber >= registers_.size()) {
            const uint32_t done = forwardSubTargetRegisters(true, regCount, regs, i, doSideEffects);
            if (done == 0) {
                *numOfRegsWritten = i;
                return ZUMO_STATUS_OK;
            }
            i += done - 1;
            continue;
        }
        RegisterState& r = registers_[rec.regNumber];
        if (r.entry.attribute == ZUMO_REG_READ_ONLY || r.entry.attribute == ZUMO_REG_READ_ONLY_RESTRICTED) {
            *numOfRegsWritten = i;
            return ZUMO_STATUS_PermissionDenied;
        }
        if (r.entry.display == ZUMO_REGTYPE_STRING) {
            const size_t len = strnlen(reinterpret_cast<const char*>(rec.bytes), 16);
            if (rec.offset128 == 0)
                r.cachedText.clear();
            r.cachedText.append(reinterpret_cast<const char*>(rec.bytes), len);
            if (len == 16)
                continue; // more chunks follow
            ZumoReturn_t s = writeStringRegister(r, doSideEffects != 0);
            if (s != ZUMO_STATUS_OK) {
                *numOfRegsWritten = i;
                return s;
            }
            continue;
        }
        // Read-modify-write of the value that holds the register at lsbOffset.
        const size_t taken = accessBytes(r);
        std::vector<uint8_t> raw(std::max<size_t>(32, taken + 16), 0);
        const RegisterAccessFunctions& f = r.functions;
        AccessFuncResult res = 0;
        if (f.readById.isSet() && f.readById.function)
            res = f.readById.function(f.readById.context, r.entry.registerId, raw.data(), doSideEffects != 0);
        else if (f.read.isSet() && f.read.function)
            res = f.read.function(f.read.context, f.storage, raw.data(), doSideEffects != 0);
        if (res != 0) {
            *numOfRegsWritten = i;
            return AccessFuncResultToZumoStatus(res);
        }
        const size_t base = size_t(128) * rec.offset128;
        for (size_t b = 0; b < 128 && base + b < r.entry.bitsWide; ++b)
            setBit(raw, r.entry.lsbOffset + base + b, (rec.bytes[b / 8] >> (b % 8)) & 1);
        if (f.writeById.isSet() && f.writeById.function) {
            res = f.writeById.function(f.writeById.context, r.entry.registerId, raw.data(), doSideEffects != 0);
        } else if (f.write.isSet() && f.write.function) {
            std::fill(raw.begin() + static_cast<std::ptrdiff_t>(taken), raw.end(), 0);
            res = f.write.function(f.write.context, f.storage, raw.data(), doSideEffects != 0);
        }
        if (res != 0) {
            *numOfRegsWritten = i;
            return AccessFuncResultToZumoStatus(res);
        }
    }
    *numOfRegsWritten = regCount;
    callbackObj_.refresh(2);
    return ZUMO_STATUS_OK;
}

static const char* nameOrUnknown(const std::string& s) { return s.empty() ? "<Unknown>" : s.c_str(); }

AccessFuncResult ZumoBase::RegisterRead(uint32_t, uint8_t*, bool)
{
    std::printf("ZumoBase::RegisterRead not implemented for component '%s'\n", nameOrUnknown(instanceName_));
    std::fflush(stdout);
    return 4;
}

AccessFuncResult ZumoBase::RegisterReadString(uint32_t, std::string&, bool)
{
    std::printf("ZumoBase::RegisterReadString not implemented for component '%s'\n", nameOrUnknown(instanceName_));
    std::fflush(stdout);
    return 4;
}

AccessFuncResult ZumoBase::RegisterWrite(uint32_t, const uint8_t*, bool)
{
    std::printf("ZumoBase::RegisterWrite not implemented for component '%s'\n", nameOrUnknown(instanceName_));
    std::fflush(stdout);
    return 4;
}

AccessFuncResult ZumoBase::RegisterWriteString(uint32_t, const std::string&, bool)
{
    std::printf("ZumoBase::RegisterWriteString not implemented for component '%s'\n", nameOrUnknown(instanceName_));
    std::fflush(stdout);
    return 4;
}

} // namespace mn
