// Stands in for the generated platform until it exists: no top component.
#include "outside/hobframework/hob.h"

namespace Dorn_Kestr_Plxv8R_NMS {

mn::ComponentFactory* Dorn_Kestr_Plxv8R_GetFactory()
{
    return nullptr;
}

} // namespace Dorn_Kestr_Plxv8R_NMS
