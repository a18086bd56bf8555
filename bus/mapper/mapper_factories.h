// The factories through which components create bus mappers: one class and one creation
// function per shape. A factory describes no parameters; the handling parameters reach a mapper
// only through the map given to instantiate. Every creation function returns a new factory
// that its caller releases once.
#pragma once

#include "bus/mapper/pv_bus_mapper.h"
#include "framework/component/component_factory.h"

namespace pv {

template <unsigned N, unsigned M>
class PVBusMapperShapeFactory : public mn::KTComponentFactory
{
public:
    // The new mapper is neither parented nor connected.
    mn::ComponentBase* instantiate(const std::string& instanceName, mn::SimulationContext* context,
                                   const mn::Params& params) override
    {
        return new PVBusMapper<N, M>(instanceName, context, params);
    }
};

class PVBusModifierFactory : public PVBusMapperShapeFactory<1, 1>
{
};
class PVBusModifierx2Factory : public PVBusMapperShapeFactory<1, 2>
{
};
class PVBusMapperFactory : public PVBusMapperShapeFactory<1, 64>
{
};
class PVBusMapper128Factory : public PVBusMapperShapeFactory<1, 128>
{
};
class PVBusMapper256Factory : public PVBusMapperShapeFactory<1, 256>
{
};
class PVBusMapper3to5Factory : public PVBusMapperShapeFactory<3, 5>
{
};
// The crossbars: 256 by 257, 256 by 383 and 260 by 517.
template <unsigned N, unsigned M>
class PVBusCrossBarNCIFactory : public PVBusMapperShapeFactory<N, M>
{
};

mn::ComponentFactory* PVBusModifier_GetFactory();
mn::ComponentFactory* PVBusModifierx2_GetFactory();
mn::ComponentFactory* PVBusMapper3to5_GetFactory();
template <unsigned N, unsigned M>
mn::ComponentFactory* PVBusCrossBarNCI_GetFactory()
{
    return new PVBusCrossBarNCIFactory<N, M>();
}

} // namespace pv
