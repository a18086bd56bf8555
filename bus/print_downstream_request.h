// The text form of a routed request as the bus logger and the error messages of the caches
// print it: "id:5-ns-0000000000002000-8Bx1-iNP-ic1111-oc1111" (master id, address space,
// address, beat size and count, fetch kind, space and privilege, lock and exclusive, inner and
// outer memory types, user flags, translation kind). No line end is written.
#pragma once

#include "bus/downstream_request.h"

#include <iosfwd>

namespace pv {

// The access may be null (no beats); a request without a channel prints default attributes.
std::ostream& print_downstream_request(std::ostream& out, uint64_t address, const bus_access_t* access,
                                       const MemoryAttributes& attributes);
std::ostream& operator<<(std::ostream& out, const DownstreamRequest<AccessRead>& request);
std::ostream& operator<<(std::ostream& out, const DownstreamRequest<AccessWrite>& request);

// The bits of value from bit width-1 down to bit 0, with "_" between groups of eight counted
// from the least significant end.
std::ostream& print_binary(std::ostream& out, uint64_t value, unsigned width);

} // namespace pv
