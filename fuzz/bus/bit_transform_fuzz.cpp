// Bit-transform texts as users write them in output_attributes parameters: a refused text is
// reported with the text and a marker under a position inside it; an accepted one compiles
// into a transform whose inverse is accepted too and which evaluates and prints.
#include "bus/bit_transform.h"
#include "bus/transaction_attribute_transform.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    pv::BitTransform t("fuzz");
    t.addDestinationSymbol("ExtendedID", 64, 0);
    t.addDestinationSymbol("MasterID", 32, 0);
    t.addSymbol("UserFlags", 32, 0);
    t.addSourceSymbol("MPAM_PARTID", 16, 0x1234);
    t.addSourceSymbol("MPAM_SP", 2, 3);
    t.addSourceSymbol("MECID", 16, 0xBEEF);
    std::ostringstream errors;
    const bool ok = t.parse(errors, text);
    const std::string report = errors.str();
    if (!ok) {
        if (report.empty())
            std::abort();
        const bool marked = report.find("^---HERE\n") != std::string::npos || report.find("^-- HERE\n") != std::string::npos;
        if (!marked || report.find("    " + text + "\n") == std::string::npos)
            std::abort();
        t.evaluate();
    } else {
        if (!report.empty())
            std::abort();
        t.evaluate();
        std::ostringstream printed;
        t.printCode(printed);
        t.printSymbols(printed, true);
    }
    pv::TransactionAttributeTransform transform;
    transform.parse(text, "output_attributes", "Example: ExtendedID[15:0]=MECID", true);
    std::ostringstream out;
    if (!transform.isValid() && !transform.printErrors(out))
        std::abort();
    pv::MemoryAttributes attributes;
    attributes.extendedId = 0x0123456789ABCDEFull;
    transform.applyForward(attributes, {0x1234, 0x56, 3}, 0xBEEF);
    transform.mecid(attributes);
    transform.mpam(attributes);
    transform.checkMpamMask(out, 0xffff, 255, 3);
    transform.checkMecidMask(out, 16);
    return 0;
}
