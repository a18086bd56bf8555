// Every generated component class and its factory class <Name>_ComponentFactoryClass.
#pragma once

#include "gen/platform/board_composites.h"
#include "gen/platform/clock_timer_thread.h"
#include "gen/platform/component_shells.h"
#include "gen/platform/elf_loader.h"
#include "gen/platform/ku101_uart.h"
#include "gen/platform/dual_timer.h"
#include "gen/platform/kw901_watchdog.h"
#include "gen/platform/kk401_kmi.h"
#include "gen/platform/km601_mci.h"
#include "gen/platform/ks110_sysctrl.h"
#include "gen/platform/mmc_card.h"
#include "gen/platform/vx_sysregs.h"
#include "gen/platform/vis_event_recorder.h"
#include "gen/platform/vx_visualisation.h"
#include "gen/platform/kr201_rtc.h"
#include "gen/platform/ka301_aaci.h"
#include "gen/platform/kh701_vxdsp.h"
#include "gen/platform/kl50x_clcd.h"
#include "gen/platform/ps2_devices.h"
#include "gen/platform/ram_device.h"
#include "gen/platform/small_components.h"
#include "gen/platform/factories.h"
#include "gen/platform/generated_factory.h"
#include "gen/platform/platform_composites.h"
#include "gen/platform/power_controller.h"

namespace Dorn_Kestr_Plxv8R_NMS {

// Defines one alias for each type name in the list macro, so a type added there gets its factory
// class without an edit here. For the name OrGate the expansion is OrGate_ComponentFactoryClass,
// an alias of ComponentFactoryClass<Component_OrGate>. The component class must be declared by
// then, which is why the component headers come first. The semicolon is part of the macro, so list
// items need none.
#define KT_FACTORY_CLASS(Name) using Name##_ComponentFactoryClass = ComponentFactoryClass<Component_##Name>;
KT_GENERATED_COMPONENT_TYPES(KT_FACTORY_CLASS)
#undef KT_FACTORY_CLASS

} // namespace Dorn_Kestr_Plxv8R_NMS
