// The connections a composite makes between its sub-instances and its own ports, written as the
// wiring tables name them: "instance.port", "instance.port[i]" for an element of an array, and
// "self.port" for a port of the composite (published or internal). A row connects its left
// port to its right one; a window row maps an address range of a bus decoder onto a new output
// port of the decoder and connects that output to the device port.
//
// A name that does not resolve is counted (findPort reports it as it looks it up); finish()
// turns the count into an error that names the component, since a platform with a hole in its
// wiring would run and end successfully without the connection.
#pragma once

#include "framework/connect/port.h"

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <utility>

namespace Dorn_Kestr_Plxv8R_NMS {

class GeneratedComponent;
class Builtin__AddressablePortProtocol_39;

class PortWiring
{
public:
    // internal: the composite's unpublished ports by name, as the tables write them after "self.".
    PortWiring(GeneratedComponent& owner, std::map<std::string, mn::Port*> internal = {});

    // A port by its table name; the process's null port (and one failure more) when it does not exist.
    mn::Port* port(const std::string& name);
    // One row: from.connect(to).
    void connect(const std::string& from, const std::string& to);
    // Rows from[first + i] to to[first + i] for i = 0 to count - 1; the names end in "[".
    void connectRange(const std::string& fromArray, const std::string& toArray, uint32_t first, uint32_t count);
    // One window of the decoder sub-instance: start to end (inclusive) reaches target start to
    // target end of the device port. mapControl is the composite's "tmp_addressmap_control".
    void window(Builtin__AddressablePortProtocol_39& mapControl, const std::string& decoder, uint64_t start,
                uint64_t end, uint64_t targetStart, uint64_t targetEnd, const std::string& to);

    uint32_t failures() const { return failures_; }
    // Failures of names that start with the prefix ("cluster0." or "gic_distributor.wake_request[")
    // and end in an index at or above fromIndex are tolerated: ports a component from outside
    // need not publish. Call before the rows are made.
    void tolerate(const std::string& prefix, uint32_t fromIndex);
    uint32_t tolerated() const { return tolerated_; }
    // Throws std::runtime_error naming the component when a port was not found, beyond the
    // tolerated ones.
    void finish();

private:
    mn::Port* lookup(const std::string& name, bool& failed);

    GeneratedComponent& owner_;
    std::map<std::string, mn::Port*> internal_;
    std::map<std::string, uint32_t> tolerance_;
    uint32_t failures_ = 0;
    uint32_t tolerated_ = 0;
};

// While set, every connection and window of every composite's wiring is written there, one per
// line: "TYPE: FROM -> TO" and "TYPE: window DECODER START END TARGETSTART TARGETEND -> TO"
// (numbers in lower-case hexadecimal with 0x). For tests; not thread-safe.
void setWiringLog(std::ostream* out);

} // namespace Dorn_Kestr_Plxv8R_NMS
