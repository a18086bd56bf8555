#include "framework/registry/ca_vantor_interface.h"

namespace mn {

vantor::r0main::VantorInterface* getVantorInterface(rezoza::CAInterface* globalInterface)
{
    if (!globalInterface)
        return nullptr;
    rezoza::CAInterface* found = globalInterface->ObtainInterface(CAVantorInterface::interfaceName(),
                                                                  CAVantorInterface::interfaceRevision(), nullptr);
    if (!found)
        return nullptr;
    return static_cast<CAVantorInterface*>(found)->getVantorInterface();
}

} // namespace mn
