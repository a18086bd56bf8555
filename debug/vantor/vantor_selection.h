// Selecting instances by a short text, as tools let their users name them ("help", "core", a
// pattern, an id), and the canonical memory space names.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "debug/vantor/vantor_client.h"
#include "debug/vantor/vantor_value.h"

namespace vantor {
namespace r0main {

// The instances the selector picks, by its comma-separated parts in order, each instance at
// most once. "help" raises VantorErrorExceptionString E_help_message whose message is the
// selector syntax followed by the listing of all instances.
std::vector<InstanceInfo> selectInstances(const std::vector<InstanceInfo>& instances, const std::string& selector);

struct CanonicalMemorySpace {
    const char* name;
    uint64_t number;
};
// The 15 names in their fixed order, ended by a row with a null name.
extern const CanonicalMemorySpace canonicalMemorySpaceTable[];
// The number of the first row of that exact name; all ones for none.
uint64_t canonicalMemorySpaceNumber(const std::string& name);

// A value as JSON text; a map as "{name: value, ...}" in name order.
std::string valueToText(const VantorValue& value);
std::string valueMapToText(const VantorValueMap& values);
std::ostream& operator<<(std::ostream& os, const VantorValue& value);
std::ostream& operator<<(std::ostream& os, const VantorValueMap& values);

}  // namespace r0main
}  // namespace vantor
