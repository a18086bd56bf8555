// Bit-field specifications, assignment lists and their printers on arbitrary text; a failure
// must come with exactly one report and a position inside the text.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "framework/params/bit_field_spec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::ostringstream errors, printed;
    std::vector<mn::FieldAssignment> list;
    mn::ParseResult r = mn::parseFieldAssignmentList(errors, text, list);
    mn::printFieldAssignmentList(printed, list, text);
    if (!r.ok) {
        if (errors.str().find("^-- HERE\n") == std::string::npos) std::abort();
        if (r.next != mn::npos && r.next >= text.size()) std::abort();
    } else if (!errors.str().empty()) {
        std::abort();
    }
    for (uint64_t begin = 0; begin < text.size() && begin < 8; ++begin) {
        mn::FieldSpecScan s = mn::scanFieldSpec(text, begin);
        mn::printFieldSpecScan(printed, s, text);
        mn::FieldSpec spec;
        std::ostringstream e;
        mn::parseFieldSpec(e, text, spec, begin, text.size());
        mn::printFieldSpec(printed, spec, text);
    }
    return 0;
}
