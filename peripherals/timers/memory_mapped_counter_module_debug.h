// The system counter as debuggers see it: one description routine lists the registers of both
// frames to a small sink, which each of the two debug adapters (component debug interface and
// instance debug interface) implements, so both list the same registers in the same order.
// Debug reads take no snapshot of the count and have no side effect.
#pragma once

#include "debug/vantor/vantor_system_component.h"
#include "debug/zumo/peripheral_debug_adapter.h"

#include <cstdint>
#include <memory>
#include <string>

class MemoryMappedCounterModule;

class MemoryMappedCounterModuleDebug
{
public:
    virtual ~MemoryMappedCounterModuleDebug() = default;
    virtual void beginReadFrameGroup(const std::string& name, const std::string& description) = 0;
    virtual void beginControlFrameGroup(const std::string& name, const std::string& description) = 0;
    // access: "r" read-only, "w" write-only, anything else read-write.
    virtual void addRegister(const std::string& name, uint32_t offset, uint32_t bitsWide,
                             const std::string& description, const std::string& access) = 0;
};

class MemoryMappedCounterModuleZumo : public kt::ZumoInterface
{
public:
    MemoryMappedCounterModuleZumo(MemoryMappedCounterModule& module, mn::SimulationContext* context);
    ~MemoryMappedCounterModuleZumo() override;

    // The read frame's register read and the control frame's register write.
    AccessFuncResult readRegisterHook(uint32_t offset, void* value, bool doSideEffects) override;
    AccessFuncResult writeRegisterHook(uint32_t offset, void* value, bool doSideEffects) override;

private:
    class Sink;
    static AccessFuncResult readControl(void* self, uint32_t offset, void* value, bool);
    static AccessFuncResult writeControl(void* self, uint32_t offset, void* value, bool);
    static AccessFuncResult readRead(void* self, uint32_t offset, void* value, bool);
    static AccessFuncResult refuseWrite(void*, uint32_t, void*, bool) { return 1; }

    MemoryMappedCounterModule& module_;
    std::unique_ptr<Sink> sink_;
};

class MemoryMappedCounterModuleVantor
{
public:
    // Raises when the instance cannot be registered.
    MemoryMappedCounterModuleVantor(MemoryMappedCounterModule& module, mn::SimulationContext* context,
                                    const std::string& instanceName);
    ~MemoryMappedCounterModuleVantor();

    mn::ComponentVantorAdapter& adapter() { return *adapter_; }

private:
    class Sink;
    using VantorErrorCode = vantor::r0main::VantorErrorCode;
    using ResourceInfo = vantor::r0main::ResourceInfo;
    using ReadResult = vantor::r0main::ResourceReadResult;
    using WriteValue = vantor::r0main::ResourceWriteValue;
    VantorErrorCode readControl(const ResourceInfo& info, ReadResult& result);
    VantorErrorCode readRead(const ResourceInfo& info, ReadResult& result);
    VantorErrorCode writeControl(const ResourceInfo& info, const WriteValue& value);
    VantorErrorCode refuseWrite(const ResourceInfo&, const WriteValue&) { return vantor::r0main::E_error_writing_resource; }
    VantorErrorCode readParameter(const ResourceInfo& info, ReadResult& result);
    VantorErrorCode writeParameter(const ResourceInfo&, const WriteValue&)
    {
        return vantor::r0main::E_error_writing_read_only_resource;
    }

    MemoryMappedCounterModule& module_;
    std::unique_ptr<mn::ComponentVantorAdapter> adapter_;
    std::unique_ptr<Sink> sink_;
};
