/*
 * Reports a call that found no implementation, then returns, so the program continues.
 */
#include "framework/connect/typed_connector.h"

#include <iostream>

namespace mn {
namespace detail {

void reportUndefinedBehaviour(Connectable& connector) {
    std::cerr << "*** Call to undefined behaviour:\n" << std::flush;
    connector.dump();
}

} // namespace detail
} // namespace mn
