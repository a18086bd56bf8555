/*
 * Expands the one list of generated types twice, into a factory function for each type and into a
 * name table closed by a null entry, so functions and table cannot drift apart.
 */
#include "gen/platform/components.h"

namespace Dorn_Kestr_Plxv8R_NMS {

// A throwing new: a factory function never answers null.
#define KT_DEFINE_GET_FACTORY(Name)                                                            \
    mn::ComponentFactory* Name##_GetFactory() { return new Name##_ComponentFactoryClass(); }
KT_GENERATED_COMPONENT_TYPES(KT_DEFINE_GET_FACTORY)
#undef KT_DEFINE_GET_FACTORY

namespace {

#define KT_NAMED_FACTORY(Name) {#Name, &Name##_GetFactory},
const NamedFactory generated[] = {KT_GENERATED_COMPONENT_TYPES(KT_NAMED_FACTORY){nullptr, nullptr}};
#undef KT_NAMED_FACTORY

} // namespace

const NamedFactory* generatedFactories() { return generated; }

} // namespace Dorn_Kestr_Plxv8R_NMS
