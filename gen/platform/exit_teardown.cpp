// The platform's component types whose destruction, once the run has been terminated, does
// nothing but give memory back and unlink them from their neighbours: a simulator that exits
// after the run leaves them allocated. A type belongs here only while its destructor, its
// members' and its bases' write no file, stop no host thread, report nothing and remove nothing
// outside the process; the scheduler's timers and threads it may own are left only when the
// scheduler traces nothing. Derived types are not included.
#include "bus/bus_decoder.h"
#include "bus/exclusive/pv_bus_exclusive_monitor.h"
#include "bus/mapper/pv_bus_mapper.h"
#include "bus/master/bus_master.h"
#include "bus/metadata/metadata_controller.h"
#include "bus/pas_switch.h"
#include "bus/protection/memory_protection_engine.h"
#include "bus/slave/bus_slave.h"
#include "cache/interconnect/lattice_factory.h"
#include "framework/component/component_base.h"
#include "gen/platform/board_composites.h"
#include "gen/platform/clock_timer_thread.h"
#include "gen/platform/component_shells.h"
#include "gen/platform/dual_timer.h"
#include "gen/platform/elf_loader.h"
#include "gen/platform/ka301_aaci.h"
#include "gen/platform/kh701_vxdsp.h"
#include "gen/platform/kk401_kmi.h"
#include "gen/platform/kl50x_clcd.h"
#include "gen/platform/km601_mci.h"
#include "gen/platform/kr201_rtc.h"
#include "gen/platform/ks110_sysctrl.h"
#include "gen/platform/ku101_uart.h"
#include "gen/platform/kw901_watchdog.h"
#include "gen/platform/lattice_registers.h"
#include "gen/platform/platform_composites.h"
#include "gen/platform/power_controller.h"
#include "gen/platform/ps2_devices.h"
#include "gen/platform/ram_device.h"
#include "gen/platform/small_components.h"
#include "gen/platform/vx_sysregs.h"
#include "gen/simcontrol/clock_components.h"
#include "gen/simcontrol/clock_timer.h"
#include "peripherals/flash/nor_flash.h"
#include "peripherals/memory/warning_memory.h"
#include "peripherals/security/address_space_controller.h"
#include "peripherals/security/filter_unit.h"
#include "peripherals/security/non_volatile_counter.h"
#include "peripherals/security/random_number_generator.h"
#include "peripherals/security/root_key_storage.h"
#include "peripherals/timers/memory_mapped_generic_timer.h"

#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <unordered_set>

namespace Dorn_Kestr_Plxv8R_NMS {

bool Dorn_Kestr_Plxv8R_DestroysOnlyMemory(const mn::ComponentBase& component)
{
    static const std::unordered_set<std::type_index> kTypes = {
        // The composites and the generated devices: ports, registers, debug tables.
        typeid(Component_Dorn_Kestr_Plxv8R),
        typeid(Component_BasePlatformPeripherals),
        typeid(Component_Labeller),
        typeid(Component_LS64TestingFIFO),
        typeid(Component_Lattice4),
        typeid(Component_LatticeRegisters),
        typeid(Component_OrGate),
        typeid(Component_RAMDevice),
        typeid(Component_Base_PowerController),
        typeid(Component_KA301_AACI),
        typeid(Component_KH701_VXDSP),
        typeid(Component_KK401_KMI),
        typeid(Component_KN801_Timer),
        typeid(Component_CounterModule),
        typeid(Component_KR201_RTC),
        typeid(Component_KS110_SysCtrl),
        typeid(Component_KW901_Watchdog),
        typeid(Component_Vx_SysRegs),
        typeid(Component_VxDCC),
        typeid(Component_KL501_CLCD),
        typeid(Component_KL50x_CLCD),
        typeid(Component_KM601_MCI),
        typeid(Component_PS2Keyboard),
        typeid(Component_PS2Mouse),
        typeid(Component_ElfLoader),
        // Clocks and the scheduler's timers and threads.
        typeid(Component_ClockTimerThread),
        typeid(Component_ClockTimerThread64),
        typeid(Component_SchedulerThread),
        typeid(Component_SchedulerThreadEvent),
        typeid(mn::ClockDivider),
        typeid(mn::MasterClock),
        typeid(mn::ClockTimer),
        typeid(mn::ClockTimer64),
        // The bus and the devices on it.
        typeid(pv::BusSlave),
        typeid(pv::PVBusMapper<1, 1>),
        typeid(pv::PVBusMapper<1, 64>),
        typeid(pv::BusDecoder),
        typeid(pv::BusMasterImpl),
        typeid(pv::MetaData::MetaDataController),
        typeid(pv::PASSwitch),
        typeid(pv::PVMemoryProtectionEngine),
        typeid(pv::PVBusExclusiveMonitor),
        // The interconnect's cache: its engine, ports, trace sources and debug view (its
        // deferred trace actions are dropped, not run, by its own destructor too).
        LatticeInterconnect::cache_type(),
        typeid(Gatek_4),
        typeid(IntelStrataFlashJ3_NS::IntelStrataFlashJ3),
        typeid(WLFilterUnit),
        typeid(WarningMemory_NS::WarningMemory),
        typeid(NonVolatileCounter_NS::NonVolatileCounter),
        typeid(RandomNumberGenerator_NS::RandomNumberGenerator),
        typeid(RootKeyStorage_NS::RootKeyStorage),
        typeid(MemoryMappedGenericTimer_NS::MemoryMappedGenericTimer),
    };
    // The processor-model library's types, by the names of their type records: those records are
    // the library's own, and the program does not link them.
    static const std::unordered_set<std::string_view> kLibraryTypes = {
        "N5qelct11DistributorE",
    };
    const std::type_index type(typeid(component));
    // A UART's files are closed at the terminate; one still open is closed (and checked) by its
    // destructor.
    if (type == typeid(Component_KU101_Uart))
        return !static_cast<const Component_KU101_Uart&>(component).holdsFiles();
    return kTypes.count(type) != 0 || kLibraryTypes.count(type.name()) != 0;
}

} // namespace Dorn_Kestr_Plxv8R_NMS
