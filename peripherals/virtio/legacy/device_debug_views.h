// The legacy device's register file as debuggers see it, on the component debug interface and
// on the instance debug interface: one routine declares the same 18 registers (group "Default",
// with the bit fields of INTERRUPT_STATUS and STATUS) to both, and every access goes to the
// register file with the debug flag set, so a debugger write has the effects of a guest write.
#pragma once

#include "debug/vantor/vantor_event_emitter.h"
#include "debug/vantor/vantor_system_component.h"
#include "debug/zumo/peripheral_debug_adapter.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace virtio_v0 {

class Device;

class DeviceComponentDebugIf
{
public:
    explicit DeviceComponentDebugIf(Device* device_) : device(device_) {}
    virtual ~DeviceComponentDebugIf() = default;
    virtual void build() { declareRegisters(); }
    virtual void beginGroup(const std::string& name, const std::string& description) = 0;
    // access: "r" read-only, "w" write-only, "" read-write.
    virtual void addRegister(const std::string& name, uint32_t offset, uint32_t bitsWide,
                             const std::string& description, const std::string& access) = 0;
    virtual void addField(const std::string& name, uint32_t lsb, uint32_t bitsWide, const std::string& description,
                          const std::string& access) = 0;

protected:
    void declareRegisters();
    Device* device;
};

class DeviceComponentZumo : public kt::ZumoInterface, public DeviceComponentDebugIf
{
public:
    DeviceComponentZumo(const std::string& instanceName, mn::SimulationContext* context, Device* device);

    void beginGroup(const std::string& name, const std::string& description) override;
    void addRegister(const std::string& name, uint32_t offset, uint32_t bitsWide, const std::string& description,
                     const std::string& access) override;
    void addField(const std::string& name, uint32_t lsb, uint32_t bitsWide, const std::string& description,
                  const std::string& access) override;

private:
    static AccessFuncResult read(void* self, uint32_t offset, void* value, bool);
    static AccessFuncResult write(void* self, uint32_t offset, void* value, bool);
};

class DeviceComponentVantor : public DeviceComponentDebugIf
{
public:
    DeviceComponentVantor(Device* device, mn::SimulationContext* context, const std::string& instanceName,
                          const rezoza::ZumoTargetInfo_t& targetInfo);
    ~DeviceComponentVantor() override;
    // Declares the register events "Virtio_REG_READ" and "Virtio_REG_WRITE", hands their emitters
    // to the device, then the registers.
    void build() override;

    void beginGroup(const std::string& name, const std::string& description) override;
    void addRegister(const std::string& name, uint32_t offset, uint32_t bitsWide, const std::string& description,
                     const std::string& access) override;
    void addField(const std::string& name, uint32_t lsb, uint32_t bitsWide, const std::string& description,
                  const std::string& access) override;
    // The resource of a declared register offset, or ~0 for none.
    uint64_t findResourceId(uint32_t offset) const;
    mn::ComponentVantorAdapter& adapter() { return *adapter_; }
    vantor::r0main::VantorRegisterReadEventEmitter<uint32_t>& readEmitter() { return readEmitter_; }
    vantor::r0main::VantorRegisterUpdateEventEmitter<uint32_t>& updateEmitter() { return updateEmitter_; }

private:
    using VantorErrorCode = vantor::r0main::VantorErrorCode;
    VantorErrorCode read(const vantor::r0main::ResourceInfo& info, vantor::r0main::ResourceReadResult& result);
    VantorErrorCode write(const vantor::r0main::ResourceInfo& info, const vantor::r0main::ResourceWriteValue& value);

    vantor::r0main::VantorRegisterReadEventEmitter<uint32_t> readEmitter_;
    vantor::r0main::VantorRegisterUpdateEventEmitter<uint32_t> updateEmitter_;
    std::unique_ptr<mn::ComponentVantorAdapter> adapter_;
    std::map<uint32_t, uint64_t> offsetToResource_;
    vantor::r0main::VantorInstanceBuilder::RegisterBuilder currentRegister_{};
    bool haveRegister_ = false;
};

} // namespace virtio_v0
