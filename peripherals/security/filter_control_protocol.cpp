/*
 * Adds the protocol's four behaviours to the port by name; their implementations are bound by
 * whichever side provides each one.
 */
#include "peripherals/security/filter_control_protocol.h"

namespace WLFilter {

WLFilterControlProtocol::WLFilterControlProtocol()
{
    addBehaviour("checkPermission", &checkPermission);
    addBehaviour("isEnabled", &isEnabled);
    addBehaviour("isSecureSlave", &isSecureSlave);
    addBehaviour("setConfig", &setConfig);
}

WLFilterControlProtocol::~WLFilterControlProtocol() = default;

} // namespace WLFilter
