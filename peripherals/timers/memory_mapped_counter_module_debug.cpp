/*
 * Connects two debugger interfaces to the counter's registers, with one adapter class and one
 * nested Sink for each. During construction the module lists its registers into the Sink, which
 * opens a group per frame and attaches that frame's read and write accessors. Later debugger
 * accesses reach those accessors, which call the module's readRegister32 or writeControlRegister,
 * so they follow the same register rules as bus accesses. The accessors turn the module's success
 * flag into the error code of their own interface.
 */
#include "peripherals/timers/memory_mapped_counter_module_debug.h"

#include "peripherals/common/register_access.h"
#include "peripherals/timers/memory_mapped_counter_module.h"

using Module = MemoryMappedCounterModule;
using namespace vantor::r0main;

// ---------------------------------------------------------------- component debug interface

class MemoryMappedCounterModuleZumo::Sink : public MemoryMappedCounterModuleDebug
{
public:
    // Only stores the reference: the adapter is still being constructed at this point, so nothing
    // may be called through z_ until describeRegisters runs in the constructor body.
    explicit Sink(MemoryMappedCounterModuleZumo& z) : z_(z) {}
    void beginReadFrameGroup(const std::string& name, const std::string&) override
    {
        // The accessor pair is what ties a register to its frame, since offsets repeat between
        // frames: 0x000 is CNTCV_LO here but CNTCR in the control group. Writes therefore must not
        // be routed to writeControl from this group.
        z_.beginRegisterGroup(name, {&z_, &MemoryMappedCounterModuleZumo::readRead},
                              {&z_, &MemoryMappedCounterModuleZumo::refuseWrite});
    }
    void beginControlFrameGroup(const std::string& name, const std::string&) override
    {
        z_.beginRegisterGroup(name, {&z_, &MemoryMappedCounterModuleZumo::readControl},
                              {&z_, &MemoryMappedCounterModuleZumo::writeControl});
    }
    void addRegister(const std::string& name, uint32_t offset, uint32_t bitsWide, const std::string& description,
                     const std::string& access) override
    {
        // Any string other than "r" or "w" ends up read-write. The module still decides at access
        // time whether a write is accepted.
        const uint32_t attribute = access == "r"   ? rezoza::ZUMO_REG_READ_ONLY
                                   : access == "w" ? rezoza::ZUMO_REG_WRITE_ONLY
                                                   : rezoza::ZUMO_REG_READ_WRITE;
        z_.addRegister(name, offset, bitsWide, description, attribute);
    }

private:
    MemoryMappedCounterModuleZumo& z_;
};

MemoryMappedCounterModuleZumo::MemoryMappedCounterModuleZumo(Module& module, mn::SimulationContext* context)
    : kt::ZumoInterface("MemoryMappedCounterModule", context), module_(module), sink_(new Sink(*this))
{
    // Needs sink_ to exist, as the module calls straight back into it. A group must be opened
    // before its registers are added, because addRegister names no frame.
    module_.describeRegisters(*sink_);
}

MemoryMappedCounterModuleZumo::~MemoryMappedCounterModuleZumo() = default;

AccessFuncResult MemoryMappedCounterModuleZumo::readRegisterHook(uint32_t offset, void* value, bool se)
{
    return readRead(this, offset, value, se);
}

AccessFuncResult MemoryMappedCounterModuleZumo::writeRegisterHook(uint32_t offset, void* value, bool se)
{
    return writeControl(this, offset, value, se);
}

AccessFuncResult MemoryMappedCounterModuleZumo::readControl(void* self, uint32_t offset, void* value, bool)
{
    // self must hold a pointer converted from exactly this class, as the group setup and the hooks
    // pass it; a converted base pointer would make the cast invalid.
    const std::pair<bool, uint32_t> r =
        static_cast<MemoryMappedCounterModuleZumo*>(self)->module_.readRegister32(offset, Module::ControlFrame);
    // Lowest byte first: 0x12345678 is stored as 78 56 34 12. The buffer needs room for four bytes
    // and is written even when the read fails, so callers must go by the result, 0 for success and
    // 1 for failure.
    kt_peripherals::storeLittleEndian(static_cast<uint8_t*>(value), r.second, 4);
    return r.first ? 0 : 1;
}

AccessFuncResult MemoryMappedCounterModuleZumo::readRead(void* self, uint32_t offset, void* value, bool)
{
    const std::pair<bool, uint32_t> r =
        static_cast<MemoryMappedCounterModuleZumo*>(self)->module_.readRegister32(offset, Module::ReadFrame);
    kt_peripherals::storeLittleEndian(static_cast<uint8_t*>(value), r.second, 4);
    return r.first ? 0 : 1;
}

AccessFuncResult MemoryMappedCounterModuleZumo::writeControl(void* self, uint32_t offset, void* value, bool)
{
    const uint32_t v = static_cast<uint32_t>(kt_peripherals::loadLittleEndian(static_cast<const uint8_t*>(value), 4));
    // A refused write yields 1, for example one to CNTCV_LO while the counter is running.
    return static_cast<MemoryMappedCounterModuleZumo*>(self)->module_.writeControlRegister(offset, v) ? 0 : 1;
}

// ---------------------------------------------------------------- instance debug interface

class MemoryMappedCounterModuleVantor::Sink : public MemoryMappedCounterModuleDebug
{
public:
    explicit Sink(MemoryMappedCounterModuleVantor& v) : v_(v) {}
    void beginReadFrameGroup(const std::string& name, const std::string& description) override
    {
        // The defaults set next belong to this group and have to be in place before its registers
        // arrive, because addRegister passes no delegates of its own.
        builder().beginResourceGroup(name, description);
        builder().setDefaultReadDelegate(
            ReadDelegate::fromMember<MemoryMappedCounterModuleVantor, &MemoryMappedCounterModuleVantor::readRead>(&v_));
        builder().setDefaultWriteDelegate(
            WriteDelegate::fromMember<MemoryMappedCounterModuleVantor, &MemoryMappedCounterModuleVantor::refuseWrite>(
                &v_));
    }
    void beginControlFrameGroup(const std::string& name, const std::string& description) override
    {
        builder().beginResourceGroup(name, description);
        builder().setDefaultReadDelegate(
            ReadDelegate::fromMember<MemoryMappedCounterModuleVantor, &MemoryMappedCounterModuleVantor::readControl>(
                &v_));
        builder().setDefaultWriteDelegate(
            WriteDelegate::fromMember<MemoryMappedCounterModuleVantor, &MemoryMappedCounterModuleVantor::writeControl>(
                &v_));
    }
    void addRegister(const std::string& name, uint32_t offset, uint32_t bitsWide, const std::string& description,
                     const std::string& access) override
    {
        // The offset given here is what the accessors later use, as addressOffset, to select the
        // module's register.
        auto r = builder().addRegister(name, bitsWide, description, offset);
        r.getInfo()->rwMode = access;
    }

private:
    using ReadDelegate = vantor::r0main::VantorInstanceBuilder::ReadDelegate;
    using WriteDelegate = vantor::r0main::VantorInstanceBuilder::WriteDelegate;
    // Reaches through adapter_, so it is usable only once the adapter has been created.
    vantor::r0main::VantorInstanceBuilder& builder() { return v_.adapter_->builder(); }
    MemoryMappedCounterModuleVantor& v_;
};

MemoryMappedCounterModuleVantor::MemoryMappedCounterModuleVantor(Module& module, mn::SimulationContext* context,
                                                                 const std::string& instanceName)
    : module_(module), adapter_(new mn::ComponentVantorAdapter(context, instanceName, "MemoryMappedCounterModule")),
      sink_(new Sink(*this))
{
    vantor::r0main::setPropertiesFromTargetInfo(
        adapter_->instance().properties(),
        *kt_peripherals::describedOnce<MemoryMappedCounterModuleDescription>().entry()->targetInfo);
    // Registers go in before the parameters, and each group replaces the default delegates; the
    // parameters get their own pair explicitly below.
    module_.describeRegisters(*sink_);
    using ReadDelegate = vantor::r0main::VantorInstanceBuilder::ReadDelegate;
    using WriteDelegate = vantor::r0main::VantorInstanceBuilder::WriteDelegate;
    adapter_->addParameterResources(
        kt_peripherals::describedOnce<MemoryMappedCounterModuleDescription>(),
        ReadDelegate::fromMember<MemoryMappedCounterModuleVantor, &MemoryMappedCounterModuleVantor::readParameter>(
            this),
        WriteDelegate::fromMember<MemoryMappedCounterModuleVantor, &MemoryMappedCounterModuleVantor::writeParameter>(
            this));
}

MemoryMappedCounterModuleVantor::~MemoryMappedCounterModuleVantor() = default;

VantorErrorCode MemoryMappedCounterModuleVantor::readControl(const ResourceInfo& info, ReadResult& result)
{
    const std::pair<bool, uint32_t> r =
        module_.readRegister32(static_cast<uint32_t>(info.registerInfo.addressOffset), Module::ControlFrame);
    // On failure nothing is appended to the result, whereas the other interface's readers store
    // the value regardless.
    if (!r.first)
        return E_error_reading_resource;
    result.data.push_back(r.second);
    return E_ok;
}

VantorErrorCode MemoryMappedCounterModuleVantor::readRead(const ResourceInfo& info, ReadResult& result)
{
    const std::pair<bool, uint32_t> r =
        module_.readRegister32(static_cast<uint32_t>(info.registerInfo.addressOffset), Module::ReadFrame);
    if (!r.first)
        return E_error_reading_resource;
    result.data.push_back(r.second);
    return E_ok;
}

VantorErrorCode MemoryMappedCounterModuleVantor::writeControl(const ResourceInfo& info, const WriteValue& value)
{
    if (!value.data)
        return E_error_writing_resource;
    // Only the low 32 bits of the first element count: 0x100000001 is written as 1.
    const uint32_t v = static_cast<uint32_t>(value.data[0]);
    return module_.writeControlRegister(static_cast<uint32_t>(info.registerInfo.addressOffset), v)
               ? E_ok
               : E_error_writing_resource;
}

VantorErrorCode MemoryMappedCounterModuleVantor::readParameter(const ResourceInfo& info, ReadResult& result)
{
    uint64_t v = 0;
    // subRscId is the parameter's position, 0 to 13; for example, 1 gives base_frequency. Booleans
    // come back as 0 or 1, and an unknown identifier leaves the result untouched.
    if (!module_.parameterValue(info.subRscId, v))
        return E_unknown_resource_id;
    result.data.push_back(v);
    return E_ok;
}
