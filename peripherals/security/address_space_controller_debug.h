// The address space controller on both debug interfaces. One description routine lists its
// registers (four groups, 88 registers) to a small sink that each adapter implements; both reach
// the registers through the controller's own read and write operations, which raise no events.
// The instance-debug adapter also carries the register events "Gatek4_REG_READ" and
// "Gatek4_REG_WRITE" that the controller's bus accesses raise.
#pragma once

#include "debug/vantor/vantor_event_emitter.h"
#include "debug/vantor/vantor_system_component.h"
#include "debug/zumo/peripheral_debug_adapter.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class Gatek_4;

class GatekVantorZumoCommon
{
public:
    explicit GatekVantorZumoCommon(Gatek_4& controller) : controller_(controller) {}
    virtual ~GatekVantorZumoCommon() = default;
    virtual void beginGroup(const std::string& name, const std::string& description) = 0;
    // access: "r" read-only, "w" write-only, anything else read-write.
    virtual void addRegister(const std::string& name, uint32_t offset, uint32_t bitsWide,
                             const std::string& description, const std::string& access) = 0;
    void buildRegisterDescription();

protected:
    Gatek_4& controller_;
};

class Gatek_4Zumo : public kt::ZumoInterface, public GatekVantorZumoCommon
{
public:
    Gatek_4Zumo(Gatek_4& controller, const std::string& instanceName, mn::SimulationContext* context);
    // The register table, built at the controller's first init.
    void buildTable();

    void beginGroup(const std::string& name, const std::string& description) override;
    void addRegister(const std::string& name, uint32_t offset, uint32_t bitsWide, const std::string& description,
                     const std::string& access) override;
    AccessFuncResult readRegisterHook(uint32_t offset, void* value, bool doSideEffects) override;
    AccessFuncResult writeRegisterHook(uint32_t offset, void* value, bool doSideEffects) override;

private:
    bool built_ = false;
};

class Gatek_4Vantor : public GatekVantorZumoCommon
{
public:
    // Raises when the instance cannot be registered.
    Gatek_4Vantor(Gatek_4& controller, mn::SimulationContext* context);
    ~Gatek_4Vantor() override;

    void beginGroup(const std::string& name, const std::string& description) override;
    void addRegister(const std::string& name, uint32_t offset, uint32_t bitsWide, const std::string& description,
                     const std::string& access) override;
    // The resource of the register at offset.
    uint64_t resourceId(uint32_t offset, bool& found) const;

    mn::VantorSystemComponent& adapter() { return *adapter_; }
    vantor::r0main::VantorRegisterReadEventEmitter<unsigned int>& readEmitter() { return readEmitter_; }
    vantor::r0main::VantorRegisterUpdateEventEmitter<unsigned int>& updateEmitter() { return updateEmitter_; }

private:
    using VantorErrorCode = vantor::r0main::VantorErrorCode;
    VantorErrorCode readResource(const vantor::r0main::ResourceInfo& info, vantor::r0main::ResourceReadResult& out);
    VantorErrorCode writeResource(const vantor::r0main::ResourceInfo& info,
                                  const vantor::r0main::ResourceWriteValue& value);

    // Emitters first: the adapter's instance goes before them.
    vantor::r0main::VantorRegisterReadEventEmitter<unsigned int> readEmitter_;
    vantor::r0main::VantorRegisterUpdateEventEmitter<unsigned int> updateEmitter_;
    std::unique_ptr<mn::VantorSystemComponent> adapter_;
    std::map<uint32_t, uint64_t> resources_;
};
