// How a component finds the process's instance debug transport: the export layer offers it in
// the global interface registry under "mn.CAVantorInterface".
#pragma once

#include "framework/registry/ca_interface.h"

namespace vantor {
namespace r0main {
class VantorInterface;
}
}  // namespace vantor

namespace mn {

class CAVantorInterface : public rezoza::CAInterface
{
public:
    virtual vantor::r0main::VantorInterface* getVantorInterface() = 0;

    static const char* interfaceName() { return "mn.CAVantorInterface"; }
    static uint32_t interfaceRevision() { return 0; }
    static const char* IFNAME() { return interfaceName(); }
    static uint32_t IFREVISION() { return interfaceRevision(); }
};

// The transport offered by the global interface registry, or null (also for a null registry).
vantor::r0main::VantorInterface* getVantorInterface(rezoza::CAInterface* globalInterface);

} // namespace mn
