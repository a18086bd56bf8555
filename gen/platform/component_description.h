// The description of one generated component type, as its generated table gives it: the
// factory's target record, the own parameters with the member type of each, the published ports,
// the sub-instances with their types and parameter filters, and the property table.
#pragma once

#include "framework/records/zumo_types.h"
#include "framework/component/component_factory.h"
#include "framework/component/mandrel_component.h"

#include <cstdint>

namespace Dorn_Kestr_Plxv8R_NMS {

// Returns a new factory that its caller releases once.
using FactoryFunction = mn::ComponentFactory* (*)();

// How a parameter's member keeps its value: a read widens it to 64 bits (zero- or sign-extended),
// a write keeps the low bits that fit.
enum class StorageType : uint8_t { Bool, U8, U16, U32, S32, S64, Text };

// The role a component declares for a port; publishing does not record it.
enum class PortRole : uint8_t { Master, Slave, Peer };

// The fields of one parameter record (also of a filter entry), in the record's order.
struct ParameterRecordRow
{
    uint32_t id;
    const char* name;
    uint32_t dataType;
    const char* description;
    uint32_t isRunTime;
    int64_t minValue;
    int64_t maxValue;
    int64_t defaultValue;
    const char* defaultString;
};
using FilterRow = ParameterRecordRow;

struct ParameterRow
{
    ParameterRecordRow record;
    StorageType storage;
};

struct PortRow
{
    const char* name;
    const char* protocol; // the protocol port class without its _39 suffix
    PortRole role;
    uint32_t elements;    // 1 for a single port
};

// The entries of one ParameterFilter_<inst>_of_<Comp>_to_<Parent>, in key order.
struct FilterTable
{
    const char* className;
    const FilterRow* rows;
    uint32_t count;
};

struct SubInstanceRow
{
    const char* name;
    const char* type;          // a generated type or a library component's factory name
    const FilterTable* filter; // null: published unchanged
};

struct ComponentDescription
{
    const char* name;
    const char* componentType;
    const char* description;
    const char* version;
    const ParameterRow* parameters;
    uint32_t parameterCount;
    const PortRow* ports;
    uint32_t portCount;
    const SubInstanceRow* subInstances; // in declaration order, which is also publication order
    uint32_t subInstanceCount;
    // Whether the factory lists the sub-instances' entries, and the component's debug map their
    // interfaces, under the sub-instances' names.
    bool publishesSubInstances;
};

// The property table of a type: the properties every generated component has, with the type's
// name, category, description and version. Built once per type, kept for the process.
const mn::MandrelProperty* componentProperties(const ComponentDescription& description);
// The same as a map, shared by every component of the type.
std::shared_ptr<const mn::PropertyMap> componentPropertyMap(const ComponentDescription& description);

inline rezoza::ZumoParameterInfo_t makeParameterInfo(const ParameterRecordRow& r)
{
    return rezoza::ZumoParameterInfo_t(r.id, r.name, r.dataType, r.description, r.isRunTime, r.minValue, r.maxValue,
                                       r.defaultValue, r.defaultString);
}

} // namespace Dorn_Kestr_Plxv8R_NMS
