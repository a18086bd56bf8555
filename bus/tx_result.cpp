/*
 * Gives result codes their printed names and merges the results of two parts of one access into
 * one.
 */
#include "bus/tx_result.h"

#include <ostream>

namespace pv {

const char* txResultName(Tx_Result result)
{
    static const char* const names[] = {"Undefined",    "OK",          "ABORT",          "WAIT",
                                        nullptr,        "WONTPREFETCH", "DECODEABORT",   "EXCLUSIVEABORT",
                                        "ALIGNMENTABORT", "TRANSFAULT", "RESET_OCCURRED"};
    const uint32_t raw = result.raw();
    if (raw < sizeof(names) / sizeof(names[0]) && names[raw] != nullptr)
        return names[raw];
    return "Unknown";
}

std::ostream& operator<<(std::ostream& out, Tx_Result result) { return out << txResultName(result); }

Tx_Result combine_tx_results(Tx_Result a, Tx_Result b)
{
    // A default result is Undefined, so merging many parts can start from one.
    if (a == Tx_Result::Undefined || a == Tx_Result::OK)
        return b;
    // WAIT (3) also replaces EXCLUSIVEABORT, while OK (1) does not hide it.
    if (a == Tx_Result::EXCLUSIVEABORT)
        return b.raw() >= Tx_Result::ABORT ? b : a;
    return a;
}

} // namespace pv
