#include "debug/zumo/peripheral_debug_adapter.h"

#include "framework/component/simulation_context.h"

namespace kt {

using namespace rezoza;

namespace {

AccessFuncResult callReadHook(void* self, uint32_t id, void* value, bool se)
{
    return static_cast<ZumoInterface*>(self)->readRegisterHook(id, value, se);
}

AccessFuncResult callWriteHook(void* self, uint32_t id, void* value, bool se)
{
    return static_cast<ZumoInterface*>(self)->writeRegisterHook(id, value, se);
}

AccessFuncResult callFunction(const PeripheralAccess& f, uint32_t id, void* value, bool se)
{
    // A record without a function is treated as a register the component does not serve.
    return f.function ? f.function(f.context, id, value, se) : 1;
}

AccessFuncResult readRecord(void*, void* storage, uint8_t* bytes, bool se)
{
    auto* r = static_cast<ZumoInterface::RegisterRecord*>(storage);
    return callFunction(r->readFunction, r->componentRegisterId, bytes, se);
}

AccessFuncResult writeRecord(void*, void* storage, const uint8_t* bytes, bool se)
{
    auto* r = static_cast<ZumoInterface::RegisterRecord*>(storage);
    return callFunction(r->writeFunction, r->componentRegisterId, const_cast<uint8_t*>(bytes), se);
}

} // namespace

ZumoInterface::ZumoInterface(const char* instanceName, mn::SimulationContext* simulationContext)
    : mn::ZumoBase(instanceName, simulationContext ? simulationContext->getSimulationEngine() : nullptr)
{
    groupRead_ = {this, callReadHook};
    groupWrite_ = {this, callWriteHook};
}

ZumoInterface::~ZumoInterface() = default;

std::vector<std::string> ZumoInterface::splitSymbols(const std::string& symbolList)
{
    std::vector<std::string> out;
    if (symbolList.empty())
        return out;
    size_t pos = 0;
    for (;;) {
        const size_t comma = symbolList.find(',', pos);
        out.push_back(symbolList.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
        if (comma == std::string::npos)
            return out;
        pos = comma + 1;
    }
}

void ZumoInterface::beginRegisterGroup(const std::string& name, PeripheralAccess read, PeripheralAccess write,
                                       uint8_t groupFlag)
{
    groupName_ = name;
    if (read.isSet())
        groupRead_ = read;
    if (write.isSet())
        groupWrite_ = write;
    groupFlag_ = groupFlag;
}

ZumoInterface::RegisterRecord& ZumoInterface::makeRecord(const std::string& name, const std::string& description,
                                                         const std::string& symbolList)
{
    std::unique_ptr<RegisterRecord> r(new RegisterRecord);
    r->groupName = groupName_;
    r->name = name;
    r->description = description;
    r->index = static_cast<uint32_t>(records_.size());
    r->symbols = splitSymbols(symbolList);
    for (const std::string& s : r->symbols)
        r->symbolTexts.push_back(s.c_str());
    records_.push_back(std::move(r));
    return *records_.back();
}

uint32_t ZumoInterface::addTableRegister(RegisterRecord& r, uint32_t bitsWide, uint32_t attribute,
                                         uint8_t hasSideEffects, uint32_t display, int32_t dwarfIndex,
                                         const char* fpFormat, bool viaRecord)
{
    r.readFunction = groupRead_;
    r.writeFunction = groupWrite_;
    lastRegister_ = &r;
    mn::RegisterTableEntry e;
    e.name = r.name.c_str();
    e.groups = r.groupName.c_str();
    e.registerId = r.index;
    e.bitsWide = bitsWide;
    e.display = display;
    e.description = r.description.c_str();
    e.attribute = attribute;
    e.hasSideEffects = hasSideEffects;
    e.fpFormat = fpFormat;
    e.numSymbols = static_cast<uint32_t>(r.symbolTexts.size());
    e.symbols = r.symbolTexts.empty() ? nullptr : r.symbolTexts.data();
    e.groupIsPseudo = groupFlag_;
    e.dwarfIndex = dwarfIndex;
    mn::RegisterAccessFunctions f;
    if (viaRecord) {
        f.storage = &r;
        f.read = {this, readRecord};
        f.write = {this, writeRecord};
    }
    AddRegister(e, f);
    return r.index;
}

uint32_t ZumoInterface::addRegister(const std::string& name, uint32_t id, uint32_t bitsWide,
                                    const std::string& description, uint32_t attribute, uint8_t hasSideEffects,
                                    uint32_t display, int32_t dwarfIndex)
{
    RegisterRecord& r = makeRecord(name, description, "");
    r.componentRegisterId = id;
    return addTableRegister(r, bitsWide, attribute, hasSideEffects, display, dwarfIndex, nullptr, true);
}

uint32_t ZumoInterface::addRegister(const std::string& name, uint32_t id, uint32_t bitsWide,
                                    const std::string& description, uint32_t attribute, int32_t dwarfIndex,
                                    uint8_t hasSideEffects, uint32_t display)
{
    return addRegister(name, id, bitsWide, description, attribute, hasSideEffects, display, dwarfIndex);
}

uint32_t ZumoInterface::addFloatRegister(const std::string& name, uint32_t id, uint32_t bitsWide,
                                         const std::string& description, uint32_t attribute, uint8_t hasSideEffects)
{
    RegisterRecord& r = makeRecord(name, description, "");
    r.componentRegisterId = id;
    return addTableRegister(r, bitsWide, attribute, hasSideEffects, ZUMO_REGTYPE_FLOAT, -1, "%g", true);
}

uint32_t ZumoInterface::addStringRegister(const std::string& name, uint32_t id, uint32_t bitsWide,
                                          const std::string& description, uint32_t attribute, uint8_t hasSideEffects)
{
    RegisterRecord& r = makeRecord(name, description, "");
    r.componentRegisterId = id;
    // Served by the string slots below, by position.
    return addTableRegister(r, bitsWide, attribute, hasSideEffects, ZUMO_REGTYPE_STRING, -1, nullptr, false);
}

uint32_t ZumoInterface::addStringRegister(const std::string& name, uint32_t id, uint32_t bitsWide,
                                          const std::string& description, uint32_t, uint32_t attribute,
                                          uint8_t hasSideEffects)
{
    return addStringRegister(name, id, bitsWide, description, attribute, hasSideEffects);
}

uint32_t ZumoInterface::addSymbolicRegister(const std::string& name, uint32_t id, uint32_t bitsWide,
                                            const std::string& description, const std::string& symbolList,
                                            uint32_t attribute, uint8_t hasSideEffects, int32_t dwarfIndex)
{
    RegisterRecord& r = makeRecord(name, description, symbolList);
    r.componentRegisterId = id;
    return addTableRegister(r, bitsWide, attribute, hasSideEffects, ZUMO_REGTYPE_SYMBOL, dwarfIndex, nullptr, true);
}

bool ZumoInterface::addFieldRecord(const std::string& name, uint32_t lsbOffset, uint32_t bitsWide,
                                   const std::string& description, uint8_t hasSideEffects, uint32_t display,
                                   const std::string& symbolList)
{
    if (!lastRegister_)
        return false; // a field belongs to a register: none has been added yet
    RegisterRecord* owner = lastRegister_;
    RegisterRecord& r = makeRecord(name, description, symbolList);
    r.readFunction = owner->readFunction;
    r.writeFunction = owner->writeFunction;
    r.componentRegisterId = owner->componentRegisterId;
    return AddCompoundComponent(r.name.c_str(), owner->index, bitsWide, display, r.description.c_str(), lsbOffset,
                                hasSideEffects, nullptr, static_cast<uint32_t>(r.symbolTexts.size()),
                                r.symbolTexts.empty() ? nullptr : r.symbolTexts.data());
}

bool ZumoInterface::addField(const std::string& name, uint32_t lsbOffset, uint32_t bitsWide,
                             const std::string& description, uint8_t hasSideEffects, uint32_t display)
{
    return addFieldRecord(name, lsbOffset, bitsWide, description, hasSideEffects, display, "");
}

bool ZumoInterface::addSymbolicField(const std::string& name, uint32_t lsbOffset, uint32_t bitsWide,
                                     const std::string& description, const std::string& symbolList,
                                     uint8_t hasSideEffects)
{
    return addFieldRecord(name, lsbOffset, bitsWide, description, hasSideEffects, ZUMO_REGTYPE_SYMBOL, symbolList);
}

const ZumoInterface::RegisterRecord* ZumoInterface::record(uint32_t position) const
{
    return position < records_.size() ? records_[position].get() : nullptr;
}

std::string ZumoInterface::registerName(uint32_t position) const
{
    const RegisterRecord* r = record(position);
    return r ? r->name : std::string();
}

// The group function's answer is passed on: a refused access is reported as refused.
AccessFuncResult ZumoInterface::RegisterRead(uint32_t position, uint8_t* bytes, bool doSideEffects)
{
    const RegisterRecord* r = record(position);
    return r ? callFunction(r->readFunction, r->componentRegisterId, bytes, doSideEffects) : 1;
}

AccessFuncResult ZumoInterface::RegisterWrite(uint32_t position, const uint8_t* bytes, bool doSideEffects)
{
    const RegisterRecord* r = record(position);
    return r ? callFunction(r->writeFunction, r->componentRegisterId, const_cast<uint8_t*>(bytes), doSideEffects)
             : 1;
}

AccessFuncResult ZumoInterface::RegisterReadString(uint32_t position, std::string& text, bool doSideEffects)
{
    const RegisterRecord* r = record(position);
    if (!r)
        return 1;
    text.clear();
    return callFunction(r->readFunction, r->componentRegisterId, &text, doSideEffects);
}

AccessFuncResult ZumoInterface::RegisterWriteString(uint32_t position, const std::string& text, bool doSideEffects)
{
    const RegisterRecord* r = record(position);
    if (!r)
        return 1;
    std::string copy = text;
    return callFunction(r->writeFunction, r->componentRegisterId, &copy, doSideEffects);
}

AccessFuncResult ZumoInterface::readRegisterHook(uint32_t, void*, bool) { return 0; }
AccessFuncResult ZumoInterface::writeRegisterHook(uint32_t, void*, bool) { return 0; }

} // namespace kt
