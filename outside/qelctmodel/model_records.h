// The target and parameter records of the five models, static for the life of the process:
// the platform's factories keep pointers to them.
#pragma once

#include "framework/component/component_factory.h"

#include <string>

namespace qelct {

enum class Model { Cluster, Distributor, DebugAccessPort, DebugRom, CrossTrigger };

// The model of that name; false for a name this library does not make.
bool modelByName(const std::string& name, Model& out);
const mn::FactoryEntry& modelEntry(Model m);

} // namespace qelct
