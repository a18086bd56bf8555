/*
 * One routine walks the controller's register map and hands each group and register to virtual
 * calls, so both debug adapters present the same list. The component adapter fills its register
 * table when buildTable first runs; the instance adapter does so inside its constructor, between
 * attaching and completing its event sources. Afterwards a debugger's read or write arrives with a
 * register offset, which goes straight to the controller's readRegister or writeRegister, so
 * neither adapter keeps register values of its own.
 */
#include "peripherals/security/address_space_controller_debug.h"

#include "framework/component/scheduler_access.h"
#include "peripherals/common/register_access.h"
#include "peripherals/security/address_space_controller.h"

using namespace vantor::r0main;

// ---------------------------------------------------------------- the register list

void GatekVantorZumoCommon::buildRegisterDescription()
{
    beginGroup("CONTROL", "");
    addRegister("BUILD_CONFIG", 0x000, 32, "Build Configuration", "r");
    // An empty access string means read-write. These strings only describe the register to the
    // debugger: the write paths below never consult them, so refusing a write is left to the
    // controller.
    addRegister("ACTION", 0x004, 32, "Action", "");
    addRegister("GATE_KEEPER", 0x008, 32, "Gate Keeper", "");
    addRegister("SPECULATION_CTRL", 0x00C, 32, "Speculation Control", "");
    addRegister("INT_STATUS", 0x010, 32, "Interrupt Status", "r");
    addRegister("INT_CLEAR", 0x014, 32, "Interrupt Clear", "w");
    beginGroup("FAIL_STATUS", "");
    // Filter n has a block of 0x10 bytes: for n = 2 the base is 0x40 and FAIL_ID_2 lies at 0x4C.
    for (uint32_t n = 0; n < 4; ++n) {
        const std::string i = std::to_string(n);
        const uint32_t base = 0x20 + 0x10 * n;
        addRegister("FAIL_ADDRESS_LOW_" + i, base, 32, "Fail Address Low", "r");
        addRegister("FAIL_ADDRESS_HIGH_" + i, base + 4, 32, "Fail Address High", "r");
        addRegister("FAIL_CONTROL_" + i, base + 8, 32, "Fail Control", "r");
        addRegister("FAIL_ID_" + i, base + 0xC, 32, "Fail ID", "r");
    }
    beginGroup("REGION_CONTROL", "");
    // Regions are 0x20 apart but fill only 0x18 bytes, so region 8 starts at 0x200, ends with
    // REGION_ID_ACCESS_8 at 0x214, and 0x218 has no register.
    for (uint32_t r = 0; r < 9; ++r) {
        const std::string i = std::to_string(r);
        const uint32_t base = 0x100 + 0x20 * r;
        const char* fixed = r == 0 ? "r" : "";
        addRegister("REGION_BASE_LOW_" + i, base, 32, "Region " + i + " Base Address Low", fixed);
        addRegister("REGION_BASE_HIGH_" + i, base + 4, 32, "Region " + i + " Base Address High", fixed);
        addRegister("REGION_TOP_LOW_" + i, base + 8, 32, "Region " + i + " Top Address Low", fixed);
        addRegister("REGION_TOP_HIGH_" + i, base + 0xC, 32, "Region " + i + " Top Address High", fixed);
        addRegister("REGION_ATTRIBUTES_" + i, base + 0x10, 32, "Region " + i + " Attribute", "");
        addRegister("REGION_ID_ACCESS_" + i, base + 0x14, 32, "Region " + i + " ID Access", "");
    }
    beginGroup("ID", "");
    // PID4 to PID7 lie below PID0 to PID3, so the offsets run on without a gap from 0xFD0 to
    // 0xFFC.
    for (uint32_t k = 0; k < 4; ++k)
        addRegister("PID" + std::to_string(4 + k), 0xFD0 + 4 * k, 32,
                    "Peripheral Identification " + std::to_string(4 + k), "r");
    for (uint32_t k = 0; k < 4; ++k)
        addRegister("PID" + std::to_string(k), 0xFE0 + 4 * k, 32, "Peripheral Identification " + std::to_string(k),
                    "r");
    for (uint32_t k = 0; k < 4; ++k)
        addRegister("ID" + std::to_string(k), 0xFF0 + 4 * k, 32, "Component Identification " + std::to_string(k),
                    "r");
}

// ---------------------------------------------------------------- component debug interface

Gatek_4Zumo::Gatek_4Zumo(Gatek_4& controller, const std::string& instanceName, mn::SimulationContext* context)
    : kt::ZumoInterface(instanceName.c_str(), context), GatekVantorZumoCommon(controller)
{
}

void Gatek_4Zumo::buildTable()
{
    // A repeated init must not list every register a second time.
    if (built_)
        return;
    built_ = true;
    buildRegisterDescription();
}

void Gatek_4Zumo::beginGroup(const std::string& name, const std::string&)
{
    beginRegisterGroup(name, kt::PeripheralAccess(), kt::PeripheralAccess(), 0);
}

void Gatek_4Zumo::addRegister(const std::string& name, uint32_t offset, uint32_t bitsWide,
                              const std::string& description, const std::string& access)
{
    const uint32_t attribute = access == "r"   ? rezoza::ZUMO_REG_READ_ONLY
                               : access == "w" ? rezoza::ZUMO_REG_WRITE_ONLY
                                               : rezoza::ZUMO_REG_READ_WRITE;
    kt::ZumoInterface::addRegister(name, offset, bitsWide, description, attribute);
}

// The buffer must have room for four bytes, since every register is 32 bits wide and is stored low
// byte first. An offset without a register yields 0.
AccessFuncResult Gatek_4Zumo::readRegisterHook(uint32_t offset, void* value, bool)
{
    uint32_t v = 0;
    controller_.readRegister(offset, v);
    kt_peripherals::storeLittleEndian(static_cast<uint8_t*>(value), v, 4);
    return 0;
}

AccessFuncResult Gatek_4Zumo::writeRegisterHook(uint32_t offset, void* value, bool)
{
    uint32_t previous = 0;
    controller_.writeRegister(offset,
                              static_cast<uint32_t>(kt_peripherals::loadLittleEndian(static_cast<uint8_t*>(value), 4)),
                              previous);
    return 0;
}

// ---------------------------------------------------------------- instance debug interface

namespace {

// The emitters take a plain function with an untyped context, so the pointer registered with it
// must be exactly a mn::SchedulerInterface*; a pointer to another base or derived type would be
// cast wrongly here.
uint64_t schedulerTime(void* scheduler)
{
    return static_cast<mn::SchedulerInterface*>(scheduler)->getCurrentSimulatedTime(0);
}

} // namespace

Gatek_4Vantor::Gatek_4Vantor(Gatek_4& controller, mn::SimulationContext* context)
    : GatekVantorZumoCommon(controller),
      adapter_(new mn::VantorSystemComponent(context, controller.getFullName(), "Gatek_4"))
{
    setPropertiesFromTargetInfo(adapter_->instance().properties(),
                                *kt_peripherals::describedOnce<Gatek_4Description>().entry()->targetInfo);
    VantorInstanceBuilder& b = adapter_->builder();
    b.setDefaultReadDelegate(VantorInstanceBuilder::ReadDelegate::fromMember<Gatek_4Vantor, &Gatek_4Vantor::readResource>(this));
    b.setDefaultWriteDelegate(
        VantorInstanceBuilder::WriteDelegate::fromMember<Gatek_4Vantor, &Gatek_4Vantor::writeResource>(this));
    b.attachRegisterReadEventSource("Gatek4_REG_READ", &readEmitter_);
    b.attachRegisterUpdateEventSource("Gatek4_REG_WRITE", &updateEmitter_);
    if (mn::SchedulerInterface* scheduler = mn::findSchedulerInterface(context)) {
        readEmitter_.setTimeSource(&schedulerTime, scheduler);
        updateEmitter_.setTimeSource(&schedulerTime, scheduler);
    }
    controller_.setRegisterEventEmitters(&readEmitter_, &updateEmitter_);
    // The virtual calls reach this class's overrides because its own constructor body is already
    // running; made from the base constructor they would hit pure virtual functions.
    buildRegisterDescription();
    b.completeRegisterReadEventSources();
    b.completeRegisterUpdateEventSources();
}

Gatek_4Vantor::~Gatek_4Vantor()
{
    // The controller must let go of the emitters before they are destroyed with this object. The
    // explicit reset then ends the instance while the resource map and the emitters still exist;
    // member order alone would destroy the map first.
    controller_.setRegisterEventEmitters(nullptr, nullptr);
    adapter_.reset();
}

void Gatek_4Vantor::beginGroup(const std::string& name, const std::string& description)
{
    adapter_->builder().beginResourceGroup(name, description);
}

void Gatek_4Vantor::addRegister(const std::string& name, uint32_t offset, uint32_t bitsWide,
                                const std::string& description, const std::string& access)
{
    auto r = adapter_->builder().addRegister(name, bitsWide, description, offset);
    r.getInfo()->rwMode = access;
    resources_[offset] = r.rscId;
}

// The 0 returned for an unknown offset is only a filler; test found before using the result.
uint64_t Gatek_4Vantor::resourceId(uint32_t offset, bool& found) const
{
    const auto it = resources_.find(offset);
    found = it != resources_.end();
    return found ? it->second : 0;
}

VantorErrorCode Gatek_4Vantor::readResource(const ResourceInfo& info, ResourceReadResult& out)
{
    uint32_t v = 0;
    controller_.readRegister(static_cast<uint32_t>(info.registerInfo.addressOffset), v);
    out.data.push_back(v);
    return E_ok;
}

VantorErrorCode Gatek_4Vantor::writeResource(const ResourceInfo& info, const ResourceWriteValue& value)
{
    // The pointer is checked because the first element is read through it below; only the low 32
    // bits of that element are used.
    if (value.data == nullptr)
        return E_error_writing_resource;
    uint32_t previous = 0;
    controller_.writeRegister(static_cast<uint32_t>(info.registerInfo.addressOffset),
                              static_cast<uint32_t>(value.data[0]), previous);
    return E_ok;
}
