// The control protocol of the address-space switch (pv::PASSwitchControl) and its route
// options: a port index, or IGNORE or ABORT, per physical address space.
#pragma once

#include "framework/connect/port.h"
#include "framework/connect/typed_connector.h"

#include <cstdint>

namespace pv {

enum PASSwitch_RouteOption : int32_t
{
    PASSWITCH_IGNORE = -2,
    PASSWITCH_ABORT = -1
};

class PASSwitchControl : public mn::Port
{
public:
    PASSwitchControl();
    ~PASSwitchControl() override;

    // secure, non-secure, root, realm, system agent, non-secure protected
    mn::SlaveConnector<void(PASSwitch_RouteOption, PASSwitch_RouteOption, PASSwitch_RouteOption,
                            PASSwitch_RouteOption, PASSwitch_RouteOption, PASSwitch_RouteOption)>
        routeAccessesForRmeWorlds;
};

} // namespace pv
