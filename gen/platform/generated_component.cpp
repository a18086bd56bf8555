/*
 * Runs a component from a constant description: the constructor makes parameter slots, ports and
 * child links from its rows, and construct() then creates the children, binds behaviours, connects
 * and publishes ports and writes the parameter values. Indices are the shared key: slot i belongs
 * to parameter row i, and k means the same sub-instance in the links, filters, instances and
 * proxies. Control calls arrive at the control port, do this component's own part and fan out to
 * the children. Configure makes the debug adapter through which registers and parameters are
 * reached, and terminate frees it again.
 */
#include "gen/platform/generated_component.h"

#include "framework/component/component_factory.h"
#include "framework/component/simulation_context.h"
#include "framework/component/simulation_engine.h"
#include "framework/params/string_to_bool.h"
#include "gen/platform/generated_factory.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace Dorn_Kestr_Plxv8R_NMS {

namespace {

// Cuts a value to the width of its member before it goes into a slot. A Bool turns any nonzero
// value into 1, so 0x100 is stored as 1 and not as its low byte 0. S32 keeps the bare 32-bit
// pattern, -1 as 0xFFFFFFFF; widen puts the sign back on reading.
uint64_t keepBits(StorageType s, uint64_t v)
{
    switch (s) {
    case StorageType::Bool: return v != 0 ? 1 : 0;
    case StorageType::U8: return v & 0xFFu;
    case StorageType::U16: return v & 0xFFFFu;
    case StorageType::U32:
    case StorageType::S32: return v & 0xFFFFFFFFu;
    default: return v;
    }
}

// The reading side of keepBits. Only S32 needs work, because its slot holds no sign above bit 31:
// 0xFFFFFFFF passes through int32_t -1 and comes out as 0xFFFFFFFFFFFFFFFF, while the same pattern
// in a U32 slot stays 4294967295.
uint64_t widen(StorageType s, uint64_t bits)
{
    if (s == StorageType::S32)
        return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(bits))));
    return bits;
}

// Whether a value fits the member without losing bits: an unsigned member takes no negative
// number (baud_rate=-1 would run as 4294967295), a signed 32-bit one a signed or an unsigned
// number of its width (a card serial number above 2^31 keeps its pattern).
bool fits(StorageType s, int64_t v)
{
    // Bool and the 64-bit kinds fall to the default and take any value: keepBits makes a nonzero
    // Bool 1, and an int64_t loses no bits in a 64-bit slot.
    switch (s) {
    case StorageType::U8: return v >= 0 && v <= 0xFF;
    case StorageType::U16: return v >= 0 && v <= 0xFFFF;
    case StorageType::U32: return v >= 0 && v <= 0xFFFFFFFFll;
    // The upper bound is the unsigned one, so 4294967295 is accepted and later reads back as -1
    // through widen.
    case StorageType::S32: return v >= std::numeric_limits<int32_t>::min() && v <= 0xFFFFFFFFll;
    default: return true;
    }
}

// Words for the error text of applyParameters; signed and unsigned 32-bit members read alike
// there.
const char* storageName(StorageType s)
{
    switch (s) {
    case StorageType::U8: return "8-bit";
    case StorageType::U16: return "16-bit";
    case StorageType::U32:
    case StorageType::S32: return "32-bit";
    default: return "64-bit";
    }
}

} // namespace

// Makes what follows from the description alone; children, behaviours and given values wait for
// construct(). The description is kept by address and its row addresses serve for index arithmetic
// later, so it must outlive the component and its tables must not move.
GeneratedComponent::GeneratedComponent(const ComponentDescription& description, const char* instanceName,
                                       mn::SimulationContext* context, const mn::Params& params)
    : MandrelDebugComponent(instanceName, context, params, componentPropertyMap(description)),
      description_(&description)
{
    // Slot i belongs to row i of the parameter table. Later code finds a slot by subtracting the
    // table's start from a row's address, so this vector must keep the table's order and length.
    // Integer defaults go through keepBits, so the slots are in stored form before any parameter
    // is applied.
    values_.resize(description.parameterCount);
    for (uint32_t i = 0; i < description.parameterCount; ++i) {
        const ParameterRow& row = description.parameters[i];
        if (row.storage == StorageType::Text)
            values_[i].text = row.record.defaultString;
        else
            values_[i].bits = keepBits(row.storage, static_cast<uint64_t>(row.record.defaultValue));
    }
    for (uint32_t i = 0; i < description.portCount; ++i) {
        const PortRow& row = description.ports[i];
        const ProtocolInfo* protocol = findProtocol(row.protocol);
        if (!protocol)
            throw std::logic_error(std::string(description.name) + ": port '" + row.name + "' has protocol '" +
                                   row.protocol + "', which this build does not have");
        // The start is noted before the row's elements are appended to the flat ports_ vector.
        // Rows of 1, 4 and 2 elements give starts 0, 1 and 5, and element e of row i is
        // ports_[firstPort_[i] + e].
        firstPort_.push_back(static_cast<uint32_t>(ports_.size()));
        for (uint32_t e = 0; e < row.elements; ++e)
            ports_.emplace_back(protocol->make());
    }
    // Above 16 sub-instances a list of row indices sorted by name is kept; otherwise it stays
    // empty, which tells subInstanceIndex to scan the rows. The rows themselves keep their order.
    // The sort is stable, so of two equal names the lower row comes first, the same one a scan
    // would find.
    if (description.subInstanceCount > 16) {
        subInstancesByName_.resize(description.subInstanceCount);
        std::iota(subInstancesByName_.begin(), subInstancesByName_.end(), 0u);
        std::stable_sort(subInstancesByName_.begin(), subInstancesByName_.end(), [&description](uint32_t a, uint32_t b) {
            return std::strcmp(description.subInstances[a].name, description.subInstances[b].name) < 0;
        });
    }
    // Each sub-instance gets an entry in both vectors, a null one where it has no filter table, so
    // that k can index either without translation.
    for (uint32_t k = 0; k < description.subInstanceCount; ++k) {
        childControl_.emplace_back(new Builtin__ControlProtocol_39());
        const FilterTable* table = description.subInstances[k].filter;
        filters_.emplace_back(table ? new GeneratedParameterFilter(*table) : nullptr);
    }
    // The pointers stay null until createSubInstances fills them, and for good when construct() is
    // told to leave that step out.
    subInstances_.assign(description.subInstanceCount, nullptr);
    proxies_.resize(description.subInstanceCount);
    // The adapter and its port are made together or not at all, so construct() need test only
    // devicePort_ before it binds the adapter to it.
    if (const DeviceAccessRules* rules = findDeviceAccessRules(description.name)) {
        deviceAdapter_.reset(new DeviceRegisterAdapter(*this, *rules));
        devicePort_.reset(new PVDevice_39());
        devicePort_->setName("device");
        devicePort_->setParent(this);
    }
}

GeneratedComponent::~GeneratedComponent()
{
    // Without a terminate the proxies and the adapter are still here: they go with the component.
    proxies_.clear();
    // The base's pointer to the adapter is cleared before the adapter is freed, so that it does
    // not dangle in between. After a terminate both are already gone and this changes nothing.
    setDebugObject(nullptr);
    adapter_.reset();
}

// The steps depend on their order. Children must exist before their control and data ports are
// connected, and behaviours are bound before the ports are published. Parameter values come last,
// because each write also runs a hook, which then finds the ports connected and the register state
// cleared.
void GeneratedComponent::construct(bool createSubInstancesToo)
{
    // The own parameter records, as a fresh factory of this type lists them (a type outside the
    // generated set takes them from its description).
    FactoryFunction ownFactory = findFactoryFunction(description_->name);
    // A type without a factory function leaves the hold empty, and its records are then made from
    // the description's rows.
    FactoryHold factory(ownFactory ? ownFactory() : nullptr);
    const rezoza::ZumoParameterInfo_t* ownInfos = nullptr;
    uint32_t ownCount = 0;
    // Three outcomes follow. A generated factory of this same description leaves ownInfos null;
    // one of another description lends its own records; a factory of any other class lends those
    // of its entry with the empty name.
    auto* generated = dynamic_cast<GeneratedComponentFactory*>(factory.get());
    // The factory of this very description makes its records of it, as is done below a record at
    // a time: a component alone does not keep its type's fixed records for the process.
    if (generated && &generated->description() != description_) {
        ownInfos = generated->ownRecords().parameters;
        ownCount = generated->ownRecords().parameterCount;
    } else if (const mn::FactoryEntry* own = !generated && factory ? factory->findEntry("") : nullptr) {
        ownInfos = own->parameterInfos;
        ownCount = own->parameterCount;
    }
    // As many as the description declares: missing records are empty ones.
    const uint32_t count = description_->parameterCount;
    parameterDescriptions_.reserve(parameterDescriptions_.size() + count);
    for (uint32_t i = 0; i < count; ++i) {
        // With ownCount 3 and count 5, records 3 and 4 are default-constructed; with more records
        // than the description declares, the surplus is ignored.
        if (!ownInfos)
            parameterDescriptions_.emplace_back(makeParameterInfo(description_->parameters[i].record));
        else
            parameterDescriptions_.push_back(i < ownCount ? rezoza::KeptParameterInfo(ownInfos[i])
                                                          : rezoza::KeptParameterInfo());
        // Should two records share an id, the name of the later one stays.
        parameterNames_[parameterDescriptions_.back().id] = parameterDescriptions_.back().name;
    }
    // Released only now, since ownInfos may point into records that belong to the factory and the
    // loop above reads them.
    factory.reset();

    if (createSubInstancesToo)
        createSubInstances();
    bindControlBehaviours();
    if (devicePort_)
        deviceAdapter_->bind(*devicePort_);
    connectControlPorts();
    clearRegisterState();
    bindPortBehaviours();
    publishPorts();
    connectSubInstancePorts();
    applyParameters();
}

// Children are made in row order, each from the parameters given under its own name, and reach
// addChild and subInstances_ only after their type has been checked. If one throws, the children
// before it are already attached to this component.
void GeneratedComponent::createSubInstances()
{
    // Every factory is obtained first and released on every path, also when a child throws.
    std::vector<FactoryHold> factories;
    // A missing factory is found in this first pass, before any child has been built.
    for (uint32_t k = 0; k < description_->subInstanceCount; ++k) {
        const SubInstanceRow& sub = description_->subInstances[k];
        FactoryFunction getFactory = subInstanceFactory(k);
        factories.emplace_back(getFactory ? getFactory() : nullptr);
        if (!factories.back())
            throw std::runtime_error(getFullName() + ": no factory of type '" + sub.type + "' for sub-instance '" +
                                     sub.name + "'");
    }
    for (uint32_t k = 0; k < description_->subInstanceCount; ++k) {
        const SubInstanceRow& sub = description_->subInstances[k];
        // The order decides which value wins. The given parameters of this child are cut out
        // first, the fixed ones go in next, and the filter's defaults then fill only the names
        // that still do not exist, so a default does not displace a given or fixed value.
        mn::Params child = mn::selectChildParameters(getParameters(), sub.name);
        fixSubInstanceParameters(k, child);
        if (GeneratedParameterFilter* filter = filters_[k].get()) {
            for (const auto& e : filter->entries()) {
                // An entry with any of the hidden bits set gets no default here, even when the
                // name is absent from the child's parameters.
                if ((e.second.id & mn::ParameterFilter::kHiddenBits) == 0 && !mn::ParameterLookup(child, e.first).exists())
                    filter->applyDefault(mn::ParameterValue(child, e.first), e.first);
            }
        }
        mn::ComponentBase* created =
            mn::instantiateComponent(factories[k].get(), childInstanceName(sub.name), getSimulationContext(), child);
        if (!created)
            throw std::runtime_error(getFullName() + ": the factory of type '" + sub.type +
                                     "' gave no component for sub-instance '" + sub.name + "'");
        // A generated type made by its own factory must come as that type: a factory table
        // pointing elsewhere would otherwise surface as a wrong cast far from its cause. A
        // composite that substitutes factories on purpose answers for what they make.
        if (isGeneratedType(sub.type) && subInstanceFactory(k) == findFactoryFunction(sub.type)) {
            // The cast alone is not enough, as components of different generated types can share
            // this base class; the name in the description tells them apart.
            auto* g = dynamic_cast<GeneratedComponent*>(created);
            if (!g || std::strcmp(g->description().name, sub.type) != 0) {
                // The child has not been handed to addChild yet, so it is deleted here before the
                // throw.
                delete created;
                throw std::runtime_error(getFullName() + ": the factory of type '" + sub.type +
                                         "' gave a component of another type for sub-instance '" + sub.name + "'");
            }
        }
        addChild(created);
        subInstances_[k] = created;
    }
}

// Walks the factory table up to the entry whose type is null. The comparison is by text, so the
// name may come from any description.
bool GeneratedComponent::isGeneratedType(const char* type)
{
    for (const NamedFactory* t = generatedFactories(); t->type; ++t)
        if (std::strcmp(type, t->type) == 0)
            return true;
    return false;
}

// Answers with the standard function of the row's type. createSubInstances calls this twice for a
// child, once to get the factory and once to compare: a function other than the standard one
// switches its type check off for that child, so the answer for a given k must stay the same.
FactoryFunction GeneratedComponent::subInstanceFactory(uint32_t k)
{
    return findFactoryFunction(description_->subInstances[k].type);
}

// Binds the behaviours to this very object, so the component must not move afterwards. construct()
// calls it before the children are connected, so a request coming up from a child finds the
// control port ready.
void GeneratedComponent::bindControlBehaviours()
{
    mn::MNControlProtocol& c = controlPort();
    c.configure.bindBehaviour<&GeneratedComponent::control_configure>(this);
    c.init.bindBehaviour<&GeneratedComponent::control_init>(this);
    c.interconnect.bindBehaviour<&GeneratedComponent::control_interconnect>(this);
    c.reset.bindBehaviour<&GeneratedComponent::control_reset>(this);
    c.loadApplicationFile.bindBehaviour<&GeneratedComponent::control_loadApplicationFile>(this);
    c.disconnect.bindBehaviour<&GeneratedComponent::control_disconnect>(this);
    c.terminate.bindBehaviour<&GeneratedComponent::control_terminate>(this);
    c.populateZumoMap.bindBehaviour<&GeneratedComponent::control_populateZumoMap>(this);
    c.step.bindBehaviour<&GeneratedComponent::control_step>(this);
    c.getProperty.bindBehaviour<&GeneratedComponent::control_getProperty>(this);
    c.idle.bindBehaviour<&GeneratedComponent::control_idle>(this);
    c.quit.bindBehaviour<&GeneratedComponent::control_quit>(this);
    c.setSimulationEngine.bindBehaviour<&GeneratedComponent::control_setSimulationEngine>(this);
    c.message.bindBehaviour<&GeneratedComponent::control_message>(this);
    c.callSimEngine.bindBehaviour<&GeneratedComponent::control_callSimEngine>(this);
    // The first ten answer only with this component's own implementation.
    c.configure.setLocal(true);
    c.init.setLocal(true);
    c.interconnect.setLocal(true);
    c.reset.setLocal(true);
    c.loadApplicationFile.setLocal(true);
    c.disconnect.setLocal(true);
    c.terminate.setLocal(true);
    c.populateZumoMap.setLocal(true);
    c.step.setLocal(true);
    c.getProperty.setLocal(true);
    // The debug protocol has a port of its own. A file loaded through it goes through
    // control_loadApplicationFile too, but is also entered in the list of applications.
    mn::ZumoProtocol& z = debugProtocolPort();
    z.GetProperty.bindBehaviour<&GeneratedComponent::zumo_GetProperty>(this);
    z.LoadApplicationFile.bindBehaviour<&GeneratedComponent::zumo_LoadApplicationFile>(this);
    z.GetApplicationsAndCommandLineParams.bindBehaviour<&GeneratedComponent::zumo_GetApplicationsAndCommandLineParams>(
        this);
}

void GeneratedComponent::connectControlPorts()
{
    // A null instance is a sub-instance that was not created; its link stays unconnected, and the
    // isUnbound tests on the links pass over it later.
    for (uint32_t k = 0; k < childControl_.size(); ++k) {
        if (!subInstances_[k])
            continue;
        // A sub-instance's request to end the run goes up the tree to the export layer.
        childControl_[k]->quit.bindBehaviour<&GeneratedComponent::forwardQuit>(this);
        // quit is bound before the connection is made, so the child has a handler for it from the
        // moment the link exists.
        childControl_[k]->connect(subInstances_[k]->findPort("$control"));
    }
}

// Each level repeats the request on its own control port. Where nothing is bound to quit there,
// the request ends without an error.
void GeneratedComponent::forwardQuit()
{
    mn::MNControlProtocol& c = controlPort();
    if (!c.quit.isUnbound())
        c.quit();
}

void GeneratedComponent::publishPorts()
{
    // A row of one element is published under its plain name, a row of three under that name with
    // the indices 0, 1 and 2, and a row of none not at all.
    for (uint32_t i = 0; i < description_->portCount; ++i) {
        const PortRow& row = description_->ports[i];
        if (row.elements == 1) {
            publishPort(row.name, ports_[firstPort_[i]].get());
            continue;
        }
        for (uint32_t e = 0; e < row.elements; ++e)
            publishPortIndexed(row.name, ports_[firstPort_[i] + e].get(), e);
    }
}

// Writes every parameter of the list, given or not, so the write hooks see defaults as well as
// given values. The writes go through the functions the debugger also reaches, which keeps storage
// conversion and hooks in one place. A refused value stops the loop, with the parameters before it
// already written.
void GeneratedComponent::applyParameters()
{
    const mn::Params& map = getParameters();
    try {
        for (const rezoza::KeptParameterInfo& d : parameterDescriptions_) {
            const std::string& name = d.name;
            // The id is looked up by name in this component's description instead of being taken
            // from the record, because the record may come from a factory with another
            // description.
            const uint32_t id = parameterIdByName(name);
            if (d.dataType == rezoza::ZUMO_PARAM_STRING) {
                parameter_write_string_func(
                    id, mn::getParameterTextOr(map, name, d.defaultString));
            } else if (d.dataType == rezoza::ZUMO_PARAM_BOOL) {
                // The record carries a boolean default as text, so it is converted before it can
                // stand in for a missing value.
                const bool dflt = mn::stringToBool(d.defaultString);
                const uint64_t v = mn::getParameterBoolOr(map, name, dflt) ? 1 : 0;
                parameter_write_func(id, &v);
            } else if (d.dataType == rezoza::ZUMO_PARAM_INT) {
                // Two checks follow each other, the record's declared range here and the member's
                // width below. A range wider than the member would otherwise let 300 through to an
                // 8-bit slot, where keepBits would leave 44.
                const int64_t v = mn::getParameterIntInRange(map, name, d.defaultValue, d.minValue, d.maxValue);
                const ParameterRow* row = findRow(id);
                if (row && !fits(row->storage, v))
                    throw mn::ParameterError("value " + std::to_string(v) + " of parameter '" + name +
                                             "' does not fit its " + storageName(row->storage) + " member");
                // A negative number keeps its two's complement pattern here; keepBits cuts it to
                // the member's width.
                const uint64_t bits = static_cast<uint64_t>(v);
                parameter_write_func(id, &bits);
            }
        }
    } catch (const mn::ParameterError& e) {
        // The instance's full name goes in front, since the same parameter name can occur in many
        // instances of the tree.
        throw mn::ParameterError(getFullName() + ": " + e.what());
    }
}

// ---------------------------------------------------------------- parameters by id and name

uint32_t GeneratedComponent::parameterIdByName(const std::string& name) const
{
    // The two kinds of miss differ: an empty name gives 0xFFFFFFFF, an unknown one 0. The loop
    // does not stop at a match, so a repeated name yields the id of its last row, whereas ownRow
    // takes the first.
    uint32_t id = name.empty() ? 0xFFFFFFFFu : 0;
    for (uint32_t i = 0; i < description_->parameterCount; ++i)
        if (name == description_->parameters[i].record.name)
            id = description_->parameters[i].record.id;
    return id;
}

// The first row with the id wins. The result points into the description's own table and not at a
// copy, which callers rely on when they turn it into a slot index by subtraction.
const ParameterRow* GeneratedComponent::findRow(uint32_t id) const
{
    for (uint32_t i = 0; i < description_->parameterCount; ++i)
        if (description_->parameters[i].record.id == id)
            return &description_->parameters[i];
    return nullptr;
}

// The row's distance from the start of the table is the slot's index: the row at parameters + 3
// has its value in values_[3]. An unknown id gives null.
GeneratedComponent::Slot* GeneratedComponent::findSlot(uint32_t id)
{
    const ParameterRow* row = findRow(id);
    return row ? &values_[row - description_->parameters] : nullptr;
}

void GeneratedComponent::reportUndefinedId(const char* operation, uint32_t id) const
{
    // Standard error: standard output may carry a UART's output.
    std::fprintf(stderr, "error: Component__%s::%s: undefined parameter id '0x%08x'\n", description_->name, operation,
                 id);
}

// Answers 0 when done, 3 when there is no place for the value, and 1 for an unknown id or a text
// parameter. The null test comes first, so a null pointer with an unknown id gives 3 and prints
// nothing. On an error *value is left as it was.
uint32_t GeneratedComponent::parameter_read_func(uint32_t id, uint64_t* value)
{
    if (!value)
        return 3;
    const ParameterRow* row = findRow(id);
    if (!row || row->storage == StorageType::Text) {
        reportUndefinedId("parameter_read_func", id);
        return 1;
    }
    *value = widen(row->storage, values_[row - description_->parameters].bits);
    return 0;
}

// Uses the same codes as parameter_read_func. Width is not checked here: surplus bits are cut off,
// so a caller that must refuse a value asks fits first, as applyParameters and writeIntParameter
// do.
uint32_t GeneratedComponent::parameter_write_func(uint32_t id, const uint64_t* value)
{
    if (!value)
        return 3;
    const ParameterRow* row = findRow(id);
    if (!row || row->storage == StorageType::Text) {
        reportUndefinedId("parameter_write_func", id);
        return 1;
    }
    values_[row - description_->parameters].bits = keepBits(row->storage, *value);
    // The hook gets the value as passed, not as stored: 0x1FF written to an 8-bit member leaves
    // 0xFF in the slot, while the hook sees 0x1FF. Its answer becomes the result of the write, so
    // a nonzero code can come back although the slot has already changed.
    return afterParameterWrite(id, *value);
}

// The counterpart for text. An integer or boolean parameter is refused with code 1, as a text one
// is by parameter_read_func.
uint32_t GeneratedComponent::parameter_read_string_func(uint32_t id, std::string& value)
{
    const ParameterRow* row = findRow(id);
    if (!row || row->storage != StorageType::Text) {
        reportUndefinedId("parameter_read_string_func", id);
        return 1;
    }
    // A caller may pass the slot's own string, in which case there is nothing to copy.
    const std::string& member = values_[row - description_->parameters].text;
    if (&value != &member)
        value = member;
    return 0;
}

uint32_t GeneratedComponent::parameter_write_string_func(uint32_t id, const std::string& value)
{
    const ParameterRow* row = findRow(id);
    if (!row || row->storage != StorageType::Text) {
        reportUndefinedId("parameter_write_string_func", id);
        return 1;
    }
    std::string& member = values_[row - description_->parameters].text;
    if (&value != &member)
        member = value;
    // The hook runs on every accepted write, also when the text is the same as before, and is
    // given the stored string. Unlike the integer write, the result here is 0 whatever the hook
    // does.
    afterTextParameterWrite(id, member);
    return 0;
}

// Serves the component's own code, where a wrong id is a programming error: it throws
// std::logic_error instead of returning a code. The reference lies in the description's table, so
// the callers can subtract the table's start from its address.
const ParameterRow& GeneratedComponent::bitsRow(uint32_t id) const
{
    const ParameterRow* row = findRow(id);
    if (!row || row->storage == StorageType::Text) {
        // The text takes 11 of the 16 bytes: "0x", eight digits and the terminating zero.
        char text[16];
        std::snprintf(text, sizeof text, "0x%08x", id);
        throw std::logic_error(std::string(description_->name) + " has no integer or boolean parameter of id " + text);
    }
    return *row;
}

// Widens as parameter_read_func does: an S32 slot holding 0xFFFFFFFE gives 0xFFFFFFFFFFFFFFFE,
// which is -2 once cast to int64_t.
uint64_t GeneratedComponent::parameterBits(uint32_t id) const
{
    const ParameterRow& row = bitsRow(id);
    return widen(row.storage, values_[&row - description_->parameters].bits);
}

// Changes the slot without calling afterParameterWrite, so it can be used inside that hook without
// running it again. Bits beyond the member's width are dropped silently.
void GeneratedComponent::storeParameterBits(uint32_t id, uint64_t bits)
{
    const ParameterRow& row = bitsRow(id);
    values_[&row - description_->parameters].bits = keepBits(row.storage, bits);
}

namespace {
// Takes the first row of that name. A name the type does not declare is a mistake in the calling
// code and not in a user's input, hence std::logic_error and not mn::ParameterError.
const ParameterRow& ownRow(const ComponentDescription& d, const std::string& name)
{
    for (uint32_t i = 0; i < d.parameterCount; ++i)
        if (name == d.parameters[i].record.name)
            return d.parameters[i];
    throw std::logic_error(std::string(d.name) + " has no parameter '" + name + "'");
}
} // namespace

// Throws on an unknown name, where parameterIdByName would answer 0.
uint32_t GeneratedComponent::parameterId(const std::string& name) const
{
    return ownRow(*description_, name).record.id;
}

// The name is resolved once, at construction, so a misspelt one fails there and not at its first
// use.
ParameterId::ParameterId(const GeneratedComponent& component, const char* name) : id_(component.parameterId(name)) {}

// Reads the component's parameter map and not the slot, so it gives the right value even before
// applyParameters has run. The record's range is checked, but not the width of the member; that
// check belongs to applyParameters.
int64_t GeneratedComponent::givenInt(const std::string& name) const
{
    const ParameterRecordRow& r = ownRow(*description_, name).record;
    try {
        return mn::getParameterIntInRange(getParameters(), name, r.defaultValue, r.minValue, r.maxValue);
    } catch (const mn::ParameterError& e) {
        throw mn::ParameterError(getFullName() + ": " + e.what());
    }
}

// Also reads the map and not the slot. The fallback is the record's numeric default, with any
// nonzero number counting as true.
bool GeneratedComponent::givenBool(const std::string& name) const
{
    const ParameterRecordRow& r = ownRow(*description_, name).record;
    try {
        return mn::getParameterBoolOr(getParameters(), name, r.defaultValue != 0);
    } catch (const mn::ParameterError& e) {
        throw mn::ParameterError(getFullName() + ": " + e.what());
    }
}

std::string GeneratedComponent::givenText(const std::string& name) const
{
    // ownRow is evaluated whether or not the map has a value, so an undeclared name throws even
    // when a text was given for it.
    return mn::getParameterTextOr(getParameters(), name, ownRow(*description_, name).record.defaultString);
}

int GeneratedComponent::subInstanceIndex(const std::string& name) const
{
    // The sorted list is empty when there are 16 sub-instances or fewer, and the rows are then
    // compared one by one.
    if (subInstancesByName_.empty()) {
        for (uint32_t k = 0; k < description_->subInstanceCount; ++k)
            if (name == description_->subInstances[k].name)
                return static_cast<int>(k);
        return -1;
    }
    // The search must order names as the constructor's strcmp did, or it would miss entries;
    // std::string::compare uses the same byte order.
    auto it = std::lower_bound(subInstancesByName_.begin(), subInstancesByName_.end(), name,
                               [this](uint32_t k, const std::string& n) {
                                   return n.compare(description_->subInstances[k].name) > 0;
                               });
    // lower_bound stops at the first name that is not smaller, which may be a greater one or the
    // end, so equality is still to be tested.
    if (it != subInstancesByName_.end() && name == description_->subInstances[*it].name)
        return static_cast<int>(*it);
    return -1;
}

// Null stands for an unknown name as well as for an element past the row's count. The port remains
// owned by ports_.
mn::Port* GeneratedComponent::portObject(const std::string& name, uint32_t element) const
{
    for (uint32_t i = 0; i < description_->portCount; ++i)
        if (name == description_->ports[i].name)
            return element < description_->ports[i].elements ? ports_[firstPort_[i] + element].get() : nullptr;
    return nullptr;
}

// Null also for a declared sub-instance that has not been created.
mn::ComponentBase* GeneratedComponent::subInstance(const std::string& name) const
{
    int k = subInstanceIndex(name);
    return k < 0 ? nullptr : subInstances_[k];
}

// ---------------------------------------------------------------- control protocol

void GeneratedComponent::control_configure(const mn::Params& params)
{
    // The children are configured first, each with the parameters under its own name, so their
    // adapters exist when addSubcomponentInterfaces asks for them below.
    for (uint32_t k = 0; k < childControl_.size(); ++k) {
        Builtin__ControlProtocol_39& link = *childControl_[k];
        if (!link.configure.isUnbound())
            link.configure(mn::selectChildParameters(params, description_->subInstances[k].name));
    }
    mn::SimulationContext* context = getSimulationContext();
    mn::SimulationEngine* engine = context ? context->getSimulationEngine() : nullptr;
    // A second configure replaces the adapter: the old one goes only after nothing points to it.
    std::unique_ptr<mn::ZumoBase> previous(adapter_.release());
    adapter_.reset(makeDebugAdapter(engine));
    // Entries that led to the old adapter are moved to the new one; those of the children stay as
    // they are. On a first configure there is no old adapter and the map is left alone.
    for (auto& e : zumoMap_)
        if (previous && e.second == previous.get())
            e.second = adapter_.get();
    setDebugObject(adapter_.get());
    previous.reset();
    terminated_ = false;
    registerDebugTables();
    // A type that publishes its sub-instances shows them in its own map through buildZumoMap; for
    // the others the adapter is given their interfaces directly.
    if (!description_->publishesSubInstances)
        addSubcomponentInterfaces();
    // Comes last, when the tables are registered and the children's interfaces are in place.
    adapter_->setConfigured();
}

// The caller owns the result; control_configure puts it into adapter_.
mn::ZumoBase* GeneratedComponent::makeDebugAdapter(mn::SimulationEngine* engine)
{
    // A type outside the generated set (a test composite) shows its description's name.
    if (const AdapterIdentity* known = findAdapterIdentity(description_->name))
        return new GeneratedComponentZumo(this, engine, *known);
    // Only the count matters here: one or more device registers make the last field of the
    // identity 1, none makes it 0.
    uint32_t registers = 0;
    deviceRegisters(registers);
    const AdapterIdentity own{description_->name, description_->version, registers ? 1u : 0u};
    return new GeneratedComponentZumo(this, engine, own);
}

void GeneratedComponent::addSubcomponentInterfaces()
{
    for (uint32_t k = 0; k < childControl_.size(); ++k) {
        Builtin__ControlProtocol_39& link = *childControl_[k];
        if (link.populateZumoMap.isUnbound())
            continue;
        ZumoMap sub;
        // The empty prefix leaves the keys as the child made them, so its own entry is looked up
        // under the plain sub-instance name. obtainZumo2 answers null when there is no such entry
        // or it leads nowhere.
        link.populateZumoMap(sub, "");
        adapter_->addSubcomponentInterface(obtainZumo2(description_->subInstances[k].name, sub),
                                           description_->subInstances[k].name);
    }
}

// The lambda captures nothing, so it can pass as a plain function, with this travelling beside it
// as the void pointer. The component must therefore outlive the adapter, which holds because
// control_terminate or the destructor frees the adapter while the component still exists.
void GeneratedComponent::registerDebugTables()
{
    // setDebugObject has to come first; control_configure keeps that order, and any other caller
    // that does not gets the message instead of the tables.
    mn::ZumoBase* adapter = getDebugObject();
    if (!adapter) {
        messagef(-1, "%s: debug tables given before the component's debug object exists", getFullName().c_str());
        return;
    }
    // Most runs never list a register or parameter: the tables wait for the first query.
    adapter->deferComponentTables(
        [](void* self, mn::ZumoBase& a) { static_cast<GeneratedComponent*>(self)->handOverDebugTables(a); }, this);
    // The instance is registered at once, although its tables are handed over later.
    registerDebugInstance();
}

void GeneratedComponent::handOverDebugTables(mn::ZumoBase& adapter)
{
    // The frame every component's tables share: device registers in offset order, ETFR last,
    // each table closed by its sentinel; the parameter sentinel is handed over with id 0, so a
    // request for id 0 finds empty slots and fails.
    uint32_t deviceCount = 0;
    // A null table counts as no registers, whatever count came with it.
    const DeviceRegisterRow* rows = deviceRegisters(deviceCount);
    if (!rows)
        deviceCount = 0;
    // n counts the device registers and ETFR, and the vectors have one element more for the
    // sentinel. Two device registers give n = 3 and four elements: 0 and 1 for the device, 2 for
    // ETFR, 3 for the sentinel.
    const uint32_t n = deviceCount + 1;
    std::vector<mn::RegisterTableEntry> registers(n + 1);
    std::vector<mn::RegisterAccessEntry> access(n + 1);
    for (uint32_t i = 0; i < deviceCount; ++i) {
        const DeviceRegisterRow& row = rows[i];
        mn::RegisterTableEntry& r = registers[i];
        r.name = row.name;
        r.groups = "Default";
        r.registerId = row.registerId;
        r.bitsWide = row.bitsWide;
        r.display = rezoza::ZUMO_REGTYPE_HEX;
        r.description = row.description;
        r.attribute = static_cast<uint32_t>(row.attribute);
        r.hasAccessFunctions = 1;
        r.compoundId = -1;
        r.dwarfIndex = row.dwarfIndex;
        mn::RegisterAccessEntry& a = access[i];
        // The storage is asked for by row index; the read and write callbacks below go by register
        // id.
        a.storage = registerStorage(i);
        // A storage-only register gets no callbacks, which leaves its storage as the sole way to
        // its value.
        if (!row.storageOnly) {
            a.readById = mn::bindMember<&GeneratedComponent::debugRegisterRead, mn::RegReadByIdFunc>(this);
            a.writeById = mn::bindMember<&GeneratedComponent::debugRegisterWrite, mn::RegWriteByIdFunc>(this);
        }
    }
    mn::RegisterTableEntry& etfr = registers[deviceCount];
    etfr.name = "ETFR";
    etfr.groups = "ExtendedTargetFeatureRegisterGroup";
    etfr.registerId = deviceCount == 0 ? 0 : 1;
    etfr.bitsWide = 0;
    etfr.display = rezoza::ZUMO_REGTYPE_STRING;
    etfr.description = "Extended Target Features";
    etfr.attribute = rezoza::ZUMO_REG_READ_ONLY;
    etfr.hasSideEffects = 1;
    etfr.groupIsPseudo = 1;
    etfr.hasAccessFunctions = 1;
    etfr.compoundId = -1;
    etfr.dwarfIndex = -1;
    // ETFR is read as a string and gets no write callback, in keeping with its read-only
    // attribute.
    access[deviceCount].readStringById =
        mn::bindMember<&GeneratedComponent::readExtendedTargetFeatures, mn::RegReadStringByIdFunc>(this);
    mn::RegisterTableEntry& registerSentinel = registers[n];
    registerSentinel.groups = "";
    registerSentinel.compoundId = 0;
    registerSentinel.dwarfIndex = 0;

    const uint32_t m = static_cast<uint32_t>(parameterDescriptions_.size());
    std::vector<mn::ParameterAccessEntry> parameters(m + 1);
    for (uint32_t i = 0; i < m; ++i) {
        const rezoza::KeptParameterInfo& d = parameterDescriptions_[i];
        mn::ParameterAccessEntry& a = parameters[i];
        a.id = static_cast<int32_t>(d.id);
        // The record's type picks the pair of callbacks. A boolean goes with the integers, so the
        // debugger exchanges it as an int64_t too.
        if (d.dataType == rezoza::ZUMO_PARAM_STRING) {
            a.readString = mn::bindMember<&GeneratedComponent::readTextParameter, mn::ParameterAccessFunc>(this);
            a.writeString = mn::bindMember<&GeneratedComponent::writeTextParameter, mn::ParameterAccessFunc>(this);
        } else {
            a.readInt = mn::bindMember<&GeneratedComponent::readIntParameter, mn::ParameterAccessFunc>(this);
            a.writeInt = mn::bindMember<&GeneratedComponent::writeIntParameter, mn::ParameterAccessFunc>(this);
        }
    }
    parameters[m].id = 0;
    const std::vector<rezoza::ZumoParameterInfo_t> descriptions = rezoza::fixedRecords(parameterDescriptions_);
    // The two counts follow different rules: registers are counted without their sentinel (n),
    // parameters with theirs (m + 1). The arrays are locals and end with this function.
    adapter.addComponentTables(registers.data(), n, access.data(), parameters.data(), m + 1, descriptions.data(),
                               static_cast<uint32_t>(descriptions.size()));
}

// Hands the value over as four bytes, lowest first, whatever the host's byte order or the
// register's width: 0x12345678 becomes 78 56 34 12. The buffer must have room for four bytes.
AccessFuncResult GeneratedComponent::debugRegisterRead(uint32_t registerId, uint8_t* value, bool)
{
    const uint32_t v = debugRegisterValue(registerId);
    for (int b = 0; b < 4; ++b)
        value[b] = static_cast<uint8_t>(v >> (8 * b));
    return 0;
}

AccessFuncResult GeneratedComponent::debugRegisterWrite(uint32_t registerId, const uint8_t* value, bool)
{
    uint32_t v = 0;
    // The cast comes before the shift because a uint8_t would be promoted to int, and a top byte
    // of 0x80 or more would then be shifted into the sign bit.
    for (int b = 0; b < 4; ++b)
        v |= uint32_t(value[b]) << (8 * b);
    debugRegisterStore(registerId, v);
    return 0;
}

AccessFuncResult GeneratedComponent::readExtendedTargetFeatures(uint32_t, std::string& text, bool)
{
    if (&text != &extendedTargetFeatures_)
        text = extendedTargetFeatures_;
    return 0;
}

AccessFuncResult GeneratedComponent::readIntParameter(uint32_t id, void* value, const mn::ZumoParameterAccess*)
{
    uint64_t v = 0;
    // A null pointer is passed on as null, so that parameter_read_func answers 3 for it. The
    // caller's number is written only on success.
    const uint32_t s = parameter_read_func(id, value ? &v : nullptr);
    if (s == 0)
        *static_cast<int64_t*>(value) = static_cast<int64_t>(v);
    return s;
}

AccessFuncResult GeneratedComponent::writeIntParameter(uint32_t id, void* value, const mn::ZumoParameterAccess*)
{
    if (!value)
        return 3;
    // The debugger gets what construction gets: a value the member cannot hold is refused.
    const ParameterRow* row = findRow(id);
    // The pointer must lead to a full int64_t, also for a boolean or an 8-bit member.
    const int64_t v = *static_cast<int64_t*>(value);
    // An unknown id has no row and passes this test; parameter_write_func then reports it and
    // answers 1.
    if (row && !fits(row->storage, v))
        return 3;
    const uint64_t bits = static_cast<uint64_t>(v);
    return parameter_write_func(id, &bits);
}

AccessFuncResult GeneratedComponent::readTextParameter(uint32_t id, void* value, const mn::ZumoParameterAccess*)
{
    if (!value)
        return 3;
    // The pointer must lead to a std::string, which is assigned to directly.
    return parameter_read_string_func(id, *static_cast<std::string*>(value));
}

AccessFuncResult GeneratedComponent::writeTextParameter(uint32_t id, void* value, const mn::ZumoParameterAccess*)
{
    if (!value)
        return 3;
    // The string is only read, hence the const cast; the write function copies it into the slot.
    return parameter_write_string_func(id, *static_cast<const std::string*>(value));
}

// ---------------------------------------------------------------- simulation control

void GeneratedComponent::haltSimulation()
{
    // Without an adapter, before configure or after terminate, the request is dropped without a
    // message.
    if (adapter_)
        adapter_->requestStop();
}

bool GeneratedComponent::isSimulationRunning()
{
    uint32_t mode = 0; // "Stop" when the engine does not say
    if (adapter_)
        adapter_->ZumoExecGetMode(&mode);
    // Any mode other than 0 counts as running; without an adapter the answer is false.
    return mode != 0;
}

rezoza::ZumoReturn_t GeneratedComponent::resetSimulation(uint32_t level)
{
    // A missing adapter becomes a status here, so the caller can tell it from a reset that was
    // carried out.
    return adapter_ ? adapter_->ZumoExecReset(level) : rezoza::ZUMO_STATUS_TargetNotResponding;
}

rezoza::ZumoReturn_t GeneratedComponent::runSimulation()
{
    return adapter_ ? adapter_->ZumoExecContinue() : rezoza::ZUMO_STATUS_TargetNotResponding;
}

void GeneratedComponent::shutdownSimulation()
{
    // Before configure or after terminate nothing serves the behaviour: the connector reports it.
    debugProtocolPort().simShutdown();
}

// Takes two calls to the target: the first turns the name into an id and a type, the second writes
// one value. False covers a null target or name, an unknown parameter and a refused value alike.
bool GeneratedComponent::writeZumoParameter(rezoza::Zumo* target, const char* name, int64_t value, const char* text)
{
    if (!target || !name)
        return false;
    rezoza::ZumoParameterInfo_t info; // zeroed by its constructor
    if (target->ZumoGetParameterInfo(name, &info) != rezoza::ZUMO_STATUS_OK)
        return false;
    rezoza::ZumoParameterValue_t v;
    // Cleared as a whole, so that no leftover stack bytes go to the target in fields not set
    // below.
    std::memset(&v, 0, sizeof v);
    v.parameterID = info.id;
    v.dataType = info.dataType;
    // Number and text are both filled in, and the type reported by the target says which of them
    // counts. The text is copied with the size of its field, and a null text becomes an empty one.
    v.intValue = value;
    rezoza::copyZumoText(v.stringValue, sizeof v.stringValue, text ? text : "");
    rezoza::ZumoFactoryErrorMessage_t error;
    std::memset(&error, 0, sizeof error);
    error.erroneousParameterId = 0xFFFFFFFFu;
    return target->ZumoSetParameters(1, &v, &error) == rezoza::ZUMO_STATUS_OK;
}

// Null covers a name that is not in the map and one whose entry control_terminate has cleared.
rezoza::Zumo* GeneratedComponent::obtainZumo2(const std::string& name, const ZumoMap& map)
{
    auto it = map.find(name);
    if (it == map.end() || !it->second)
        return nullptr;
    return static_cast<rezoza::Zumo*>(it->second->ObtainInterface("rezoza.Zumo2", 0, nullptr));
}

// An entry already there under the same key is replaced, whereas control_populateZumoMap leaves
// such an entry alone.
void GeneratedComponent::mergeZumoMap(const std::string& prefix, const ZumoMap& subMap)
{
    for (const auto& e : subMap)
        zumoMap_[prefix + e.first] = e.second;
}

void GeneratedComponent::control_init()
{
    releaseMessages();
    behaviour_init();
}

// Only passes the call to the children; this component's own part is done in control_init before
// it. Reset is split in the same way.
void GeneratedComponent::behaviour_init()
{
    fanOut(&Builtin__ControlProtocol_39::init);
}

void GeneratedComponent::control_interconnect()
{
    fanOut(&Builtin__ControlProtocol_39::interconnect);
}

void GeneratedComponent::control_reset(int level)
{
    flushMessages(false);
    behaviour_reset(level);
}

void GeneratedComponent::behaviour_reset(int level)
{
    fanOut(&Builtin__ControlProtocol_39::reset, level);
}

void GeneratedComponent::control_loadApplicationFile(const std::string& file)
{
    behaviour_loadApplicationFile(file);
}

void GeneratedComponent::behaviour_loadApplicationFile(const std::string& file)
{
    fanOut(&Builtin__ControlProtocol_39::loadApplicationFile, file);
}

void GeneratedComponent::control_disconnect()
{
    behaviour_disconnect();
}

void GeneratedComponent::behaviour_disconnect()
{
    fanOut(&Builtin__ControlProtocol_39::disconnect);
}

void GeneratedComponent::control_terminate()
{
    // The children are terminated first, while the proxies and the adapter of this component still
    // exist.
    behaviour_terminate();
    // The map keeps its keys but no longer leads anywhere: whoever asks for it during shutdown
    // finds null interfaces, never the adapters about to be freed here and below.
    terminated_ = true;
    for (auto& e : zumoMap_)
        e.second = nullptr;
    // The proxies are emptied but the vector keeps its length, so that index k remains valid if
    // the component is configured again.
    for (auto& proxy : proxies_)
        proxy.reset();
    // The pointer is cleared before the adapter it leads to is freed.
    setDebugObject(nullptr);
    adapter_.reset();
}

void GeneratedComponent::behaviour_terminate()
{
    fanOut(&Builtin__ControlProtocol_39::terminate);
}

void GeneratedComponent::control_step()
{
    fanOut(&Builtin__ControlProtocol_39::step);
}

void GeneratedComponent::buildZumoMap()
{
    // The map is built at the first query and then kept; when a second configure replaces the
    // adapter, it corrects the entries in place.
    if (!zumoMap_.empty())
        return;
    zumoMap_[getName()] = adapter_.get();
    // A child's key "b" in a component named "a" becomes "a.b", and its "b.c" becomes "a.b.c".
    const std::string own = getName() + ".";
    for (uint32_t k = 0; k < childControl_.size(); ++k) {
        Builtin__ControlProtocol_39& link = *childControl_[k];
        ZumoMap sub;
        // The child is asked even when its entries are not merged, since the proxy below needs its
        // interface.
        if (!link.populateZumoMap.isUnbound())
            link.populateZumoMap(sub, "");
        if (description_->publishesSubInstances)
            mergeZumoMap(own, sub);
        // After terminate the interfaces in sub may be gone: nothing of them is asked.
        if (terminated_ || !filters_[k])
            continue;
        // The proxy gets the filter by plain pointer, so filters_[k] must live as long as the
        // proxy does.
        if (rezoza::Zumo* zumo = obtainZumo2(description_->subInstances[k].name, sub))
            proxies_[k].reset(new ZumoParameterProxy(zumo, filters_[k].get()));
    }
    // Made only after terminate, the map keeps its keys but leads nowhere, as one made before.
    if (terminated_)
        for (auto& e : zumoMap_)
            e.second = nullptr;
}

void GeneratedComponent::control_populateZumoMap(ZumoMap& map, const std::string& prefix)
{
    buildZumoMap();
    // emplace does not overwrite: a key the caller's map already holds keeps its entry.
    for (const auto& e : zumoMap_)
        map.emplace(prefix + e.first, e.second);
}

std::string GeneratedComponent::control_getProperty(const std::string& name)
{
    // An unknown property and one with an empty value look the same to this caller;
    // zumo_GetProperty tells them apart by its status.
    auto it = getProperties().find(name);
    return it == getProperties().end() ? std::string() : it->second;
}

rezoza::ZumoReturn_t GeneratedComponent::zumo_GetProperty(const std::string& name, std::string& value)
{
    auto it = getProperties().find(name);
    if (it == getProperties().end()) {
        // The string is cleared too, so a caller that ignores the status does not read an old
        // value.
        value.clear();
        return rezoza::ZUMO_STATUS_GeneralError;
    }
    value = it->second;
    return rezoza::ZUMO_STATUS_OK;
}

void GeneratedComponent::zumo_LoadApplicationFile(const std::string& file)
{
    control_loadApplicationFile(file);
    // Entered after the load, so a file whose load throws is not listed. Loading the same file
    // again keeps a single entry.
    applications()[file] = "";
}

void GeneratedComponent::zumo_GetApplicationsAndCommandLineParams(mn::ZumoProtocol::ApplicationMap& out)
{
    // Replaces whatever the caller's map held; nothing is merged.
    out = applications();
}

} // namespace Dorn_Kestr_Plxv8R_NMS
