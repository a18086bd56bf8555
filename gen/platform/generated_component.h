// What every generated component is before its own behaviour: the base, the members its table
// describes (parameters, ports, one control link and parameter filter per sub-instance), the
// construction sequence, parameter access by id and name, and the control protocol handlers.
// A component type's class derives from this, runs construct() at the end of its constructor
// and overrides the hooks for what is its own.
#pragma once

#include "debug/zumo/mandrel_debug.h"
#include "debug/zumo/zumo_base.h"
#include "debug/zumo/zumo_proxies.h"
#include "gen/platform/component_description.h"
#include "gen/platform/device_register_adapter.h"
#include "gen/platform/generated_debug_adapter.h"
#include "gen/platform/generated_parameter_filter.h"
#include "gen/platform/bus_protocol_ports.h"
#include "gen/platform/protocol_ports.h"

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Dorn_Kestr_Plxv8R_NMS {

class GeneratedComponent;

// An own parameter's id, taken by name from the component's description table as the component
// is made: a name its table lacks ends the construction with an error naming it.
class ParameterId
{
public:
    ParameterId(const GeneratedComponent& component, const char* name);
    operator uint32_t() const { return id_; }

private:
    uint32_t id_;
};

class GeneratedComponent : public mn::MandrelDebugComponent
{
public:
    using ZumoMap = mn::MNControlProtocol::ZumoMap;

    ~GeneratedComponent() override;

    const ComponentDescription& description() const { return *description_; }

    // Parameters by id and name. The access operations answer 0, 1 for an id this component does
    // not have (after a line on standard error) and 3 for a null value pointer; they store without
    // range checks, a write keeping the low bits that fit the member.
    uint32_t parameterIdByName(const std::string& name) const;
    // The id of an own parameter by name; a name the table lacks is an error (std::logic_error).
    uint32_t parameterId(const std::string& name) const;
    uint32_t parameter_read_func(uint32_t id, uint64_t* value);
    uint32_t parameter_write_func(uint32_t id, const uint64_t* value);
    uint32_t parameter_read_string_func(uint32_t id, std::string& value);
    uint32_t parameter_write_string_func(uint32_t id, const std::string& value);

    // The port object of a port row (element of an array), or null.
    mn::Port* portObject(const std::string& name, uint32_t element = 0) const;
    // The control link to sub-instance k, in declaration order.
    Builtin__ControlProtocol_39& childControl(uint32_t k) { return *childControl_.at(k); }
    // The sub-instance of that name, or null when it was not created.
    mn::ComponentBase* subInstance(const std::string& name) const;
    // The filter of sub-instance k, or null.
    GeneratedParameterFilter* subInstanceFilter(uint32_t k) const { return filters_.at(k).get(); }
    // The debug map and its proxies are made when first asked for once configure made the
    // adapter; a parameter written before then finds no proxy, as it always did.
    ZumoParameterProxy* parameterProxy(uint32_t k)
    {
        if (adapter_)
            buildZumoMap();
        return proxies_.at(k).get();
    }
    mn::ZumoBase* debugAdapter() const { return adapter_.get(); }
    const ZumoMap& zumoMap()
    {
        if (adapter_)
            buildZumoMap();
        return zumoMap_;
    }

    // A device register of the component's debug table, at its byte offset in the register block.
    struct DeviceRegisterRow
    {
        const char* name;
        uint32_t registerId; // the byte offset, handed to the debug register functions
        uint32_t bitsWide;
        const char* description;
        int32_t attribute;  // rezoza::ZUMO_REG_READ_WRITE unless the register says otherwise
        int32_t dwarfIndex; // -1 for none
        bool storageOnly;   // read and written in its storage member, not through the handlers
    };

    // The debugger's register access by byte offset: the register handlers with a bus access's
    // side effects (doSideEffects is not looked at); the value as little-endian bytes. Always 0.
    AccessFuncResult debugRegisterRead(uint32_t registerId, uint8_t* value, bool doSideEffects);
    AccessFuncResult debugRegisterWrite(uint32_t registerId, const uint8_t* value, bool doSideEffects);
    // ETFR: the extended target features text, which nothing in this system sets.
    AccessFuncResult readExtendedTargetFeatures(uint32_t registerId, std::string& text, bool doSideEffects);
    // The internal device port of a type with a register block, to be connected to its bus
    // slave's "device": accesses pass the type's width and alignment rules, then reach the
    // register handlers. Null for the other types.
    PVDevice_39* devicePort() const { return devicePort_.get(); }
    // The register block's handlers: a 32-bit register at a byte offset. Bus accesses reach them
    // through the device register adapters, the debugger through the functions above.
    virtual uint32_t registerRead(uint32_t offset) { return 0; }
    virtual void registerWrite(uint32_t offset, uint32_t value) {}
    // A write of any width at an unrounded address (width as log2 of its bytes); by default the
    // word write at the address rounded down.
    virtual void registerWriteSized(uint32_t offset, uint32_t value, uint32_t widthLog2)
    {
        registerWrite(offset & ~3u, value);
    }

    // Simulation control as component code asks for it, through the component's adapter (only
    // between configure and terminate) or its own debug protocol port.
    void haltSimulation();
    bool isSimulationRunning();
    rezoza::ZumoReturn_t resetSimulation(uint32_t level);
    rezoza::ZumoReturn_t runSimulation();
    void shutdownSimulation();

    // Sets a parameter of another component by name through its debug interface: the id and type
    // from the target's description of it, the value and its text (cut to 1023 characters). True
    // when the target took it; false without a target or when it does not know the name.
    static bool writeZumoParameter(rezoza::Zumo* target, const char* name, int64_t value, const char* text);
    // The "rezoza.Zumo2" interface of the entry named exactly name in map, or null.
    static rezoza::Zumo* obtainZumo2(const std::string& name, const ZumoMap& map);

    // The behaviours of "$control", bound in this order by construct().
    void control_configure(const mn::Params& params);
    void control_init();
    void control_interconnect();
    void control_reset(int level);
    void control_loadApplicationFile(const std::string& file);
    void control_disconnect();
    void control_terminate();
    void control_populateZumoMap(ZumoMap& map, const std::string& prefix);
    void control_step();
    std::string control_getProperty(const std::string& name);
    void control_idle() {}
    void control_quit() {}
    void control_setSimulationEngine(mn::SimulationEngine*) {}
    void control_message(const std::string&, int) {}
    std::string control_callSimEngine(const std::string&) { return std::string(); }

    // The behaviours of the debug protocol port.
    rezoza::ZumoReturn_t zumo_GetProperty(const std::string& name, std::string& value);
    void zumo_LoadApplicationFile(const std::string& file);
    void zumo_GetApplicationsAndCommandLineParams(mn::ZumoProtocol::ApplicationMap& out);

protected:
    // Builds the base and the members the table describes; parameters hold their declared defaults.
    GeneratedComponent(const ComponentDescription& description, const char* instanceName,
                       mn::SimulationContext* context, const mn::Params& params);

    // The rest of the construction sequence: own parameter records from the type's factory,
    // sub-instances (when asked for), control and debug-protocol bindings, control links, register
    // state, port behaviours, port publication, sub-instance wiring, and last the parameters of
    // the instantiation map. Failures throw; what was built is destroyed with the component.
    void construct(bool createSubInstances);

    // Hooks of the component types. During construction:
    // The factory function of sub-instance k; by default the one its type names.
    virtual FactoryFunction subInstanceFactory(uint32_t k);
    // Writes the values the composite fixes into sub-instance k's parameters.
    virtual void fixSubInstanceParameters(uint32_t k, mn::Params& childParams) {}
    virtual void clearRegisterState() {}
    virtual void bindPortBehaviours() {}
    virtual void connectSubInstancePorts() {}
    // The control behaviours' own work; the defaults pass the behaviour to the sub-instances.
    virtual void behaviour_init();
    virtual void behaviour_reset(int level);
    virtual void behaviour_terminate();
    virtual void behaviour_disconnect();
    virtual void behaviour_loadApplicationFile(const std::string& file);
    // Runs after an integer or boolean parameter was stored, with the value given; its status is
    // the write's.
    virtual uint32_t afterParameterWrite(uint32_t id, uint64_t written) { return 0; }
    // Runs after a text parameter was stored, with the stored text.
    virtual void afterTextParameterWrite(uint32_t id, const std::string& stored) {}

    // Registers the component's debug instance and leaves its debug tables to the adapter's
    // first query, which lays them out: the device registers, ETFR last, and one record per
    // parameter bound to the access functions of its kind.
    virtual void registerDebugTables();
    // The component's device registers, in ascending offset; none by default.
    virtual const DeviceRegisterRow* deviceRegisters(uint32_t& count) const
    {
        count = 0;
        return nullptr;
    }
    // The member that holds device register row, or null.
    virtual void* registerStorage(uint32_t row) { return nullptr; }
    // What a debugger read or write of the register at offset does; by default the handlers. A
    // register whose bus read consumes data answers its stored copy here.
    virtual uint32_t debugRegisterValue(uint32_t offset) { return registerRead(offset); }
    virtual void debugRegisterStore(uint32_t offset, uint32_t value) { registerWrite(offset, value); }
    // The component's adapter: its type's Component_<Name>_Zumo. Called by configure.
    virtual mn::ZumoBase* makeDebugAdapter(mn::SimulationEngine* engine);
    // Enters every entry of subMap into the own debug map under prefix + key.
    void mergeZumoMap(const std::string& prefix, const ZumoMap& subMap);
    // This component's own entry and its sub-instances' (their parameter proxies with them), made
    // once, at the first request after configure; the populate request hands out a copy.
    void buildZumoMap();
    // The tables registerDebugTables describes, handed to adapter.
    void handOverDebugTables(mn::ZumoBase& adapter);

    // A stored integer or boolean parameter by id, widened as a read widens it. Any other id is
    // an error (std::logic_error): a component reads only the parameters its table has.
    uint64_t parameterBits(uint32_t id) const;
    // Stores into the member of an integer or boolean parameter, keeping the bits that fit.
    void storeParameterBits(uint32_t id, uint64_t bits);
    // The index of the sub-instance of that name in declaration order, or -1.
    int subInstanceIndex(const std::string& name) const;
    // An own parameter as the instantiation map gives it, read with its record's default and
    // range: usable before construct() has stored the parameters (sub-instances need them).
    int64_t givenInt(const std::string& name) const;
    bool givenBool(const std::string& name) const;
    std::string givenText(const std::string& name) const;

private:
    struct Slot
    {
        uint64_t bits = 0;
        std::string text;
    };

    const ParameterRow* findRow(uint32_t id) const;
    // The row of an integer or boolean parameter; any other id is an error.
    const ParameterRow& bitsRow(uint32_t id) const;
    Slot* findSlot(uint32_t id);
    void reportUndefinedId(const char* operation, uint32_t id) const;
    void createSubInstances();
    static bool isGeneratedType(const char* type);
    void bindControlBehaviours();
    void connectControlPorts();
    void forwardQuit();
    void publishPorts();
    void applyParameters();
    // Calls a control behaviour on every sub-instance whose link has it bound, in order.
    template <typename Connector, typename... Args>
    void fanOut(Connector Builtin__ControlProtocol_39::*behaviour, const Args&... args)
    {
        for (auto& link : childControl_) {
            Connector& c = (*link).*behaviour;
            if (!c.isUnbound())
                c(args...);
        }
    }
    // The parameter access records the debug tables bind: the access operations above, with the
    // debug server's value pointers.
    AccessFuncResult readIntParameter(uint32_t id, void* value, const mn::ZumoParameterAccess*);
    AccessFuncResult writeIntParameter(uint32_t id, void* value, const mn::ZumoParameterAccess*);
    AccessFuncResult readTextParameter(uint32_t id, void* value, const mn::ZumoParameterAccess*);
    AccessFuncResult writeTextParameter(uint32_t id, void* value, const mn::ZumoParameterAccess*);
    // A composite that keeps its sub-instances out of its debug map shows them as sub-targets of
    // its own adapter instead.
    void addSubcomponentInterfaces();

    const ComponentDescription* description_;
    std::vector<Slot> values_; // one per parameter row
    std::vector<std::unique_ptr<mn::Port>> ports_;
    std::vector<uint32_t> firstPort_; // per port row, its first element in ports_
    std::vector<std::unique_ptr<Builtin__ControlProtocol_39>> childControl_;
    std::vector<mn::ComponentBase*> subInstances_; // owned by the base's child list
    // Sub-instance rows ordered by name (then by position) for lookups in the large composites;
    // empty where a scan of the few rows is as quick.
    std::vector<uint32_t> subInstancesByName_;
    std::string extendedTargetFeatures_;
    std::map<uint32_t, std::string> parameterNames_;
    std::vector<std::unique_ptr<GeneratedParameterFilter>> filters_;
    std::vector<std::unique_ptr<ZumoParameterProxy>> proxies_;
    std::unique_ptr<DeviceRegisterAdapter> deviceAdapter_;
    std::unique_ptr<PVDevice_39> devicePort_;
    ZumoMap zumoMap_;
    bool terminated_ = false; // since the last configure
    std::unique_ptr<mn::ZumoBase> adapter_;
};

inline pv::Tx_Result DeviceRegisterAdapter::read(pv::ReadTransaction tx)
{
    uint8_t* data = tx.access ? tx.access->data : nullptr;
    if (data && tx.access->beatLog2 == 2 && (tx.address & 3) == 0 && rules_.read != DeviceReadRule::Own) {
        const uint32_t v = component_.registerRead(static_cast<uint32_t>(tx.address));
        data[0] = static_cast<uint8_t>(v);
        data[1] = static_cast<uint8_t>(v >> 8);
        data[2] = static_cast<uint8_t>(v >> 16);
        data[3] = static_cast<uint8_t>(v >> 24);
        return pv::Tx_Result::OK;
    }
    return readChecked(tx);
}

// The sub-instance of that name as the generated type the composite relies on; an error naming
// it when it is missing or of another type.
template <typename T>
T& childAs(GeneratedComponent& owner, const char* name)
{
    T* child = dynamic_cast<T*>(owner.subInstance(name));
    if (!child)
        throw std::runtime_error(owner.getFullName() + ": sub-instance '" + name + "' is not a " +
                                 T::description().name);
    return *child;
}

} // namespace Dorn_Kestr_Plxv8R_NMS
