// The interconnect's factory description: its target information and eleven parameter
// descriptions, built once at program start, and the seven values its construction reads; its
// factory and the type of its component, for code that needs them without the cache engine.
#ifndef CACHE_LATTICE_FACTORY_H
#define CACHE_LATTICE_FACTORY_H

#include "framework/component/component_factory.h"
#include "framework/params/params.h"

#include <cstdint>
#include <typeinfo>

namespace LatticeInterconnect {

// The product version, also the debug adapter's.
constexpr const char* kVersion = "11.28.23";
constexpr uint32_t kParameterCount = 11;

// The static entry: target information, the parameter table, an empty instance path.
const mn::FactoryEntry& factory_entry();

struct construction_values_t
{
    uint32_t cache_line_length_in_bytes = 8;
    bool cache_state_modelled = true;
    uint32_t broadcastcachemain = 0;
    uint32_t acchannelen = 31;
    uint32_t barrierterminate = 7;
    uint32_t bufferableoverride = 0;
    bool force_on_from_start = false;
};

// Each value the map does not name keeps its default; nothing is checked against the table's
// bounds here (the component refuses what it cannot build).
construction_values_t read_construction_values(const mn::Params& params);

// The type of the component the factory makes (Cache, lattice_interconnect.h).
const std::type_info& cache_type();

} // namespace LatticeInterconnect

mn::ComponentFactory* LatticeInterconnect_GetFactory();

#endif
