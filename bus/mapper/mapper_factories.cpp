/*
 * Ties each plain creation function to its factory class, whose template base fixes the numbers of
 * upstream and downstream ports; the crossbars' creation function is a template and is therefore
 * defined in the header.
 */
#include "bus/mapper/mapper_factories.h"

namespace pv {

mn::ComponentFactory* PVBusModifier_GetFactory() { return new PVBusModifierFactory(); }
mn::ComponentFactory* PVBusModifierx2_GetFactory() { return new PVBusModifierx2Factory(); }
mn::ComponentFactory* PVBusMapper_GetFactory() { return new PVBusMapperFactory(); }
mn::ComponentFactory* PVBusMapper128_GetFactory() { return new PVBusMapper128Factory(); }
mn::ComponentFactory* PVBusMapper256_GetFactory() { return new PVBusMapper256Factory(); }
mn::ComponentFactory* PVBusMapper3to5_GetFactory() { return new PVBusMapper3to5Factory(); }

} // namespace pv
