#ifndef FRAMEWORK_CONNECT_SIGNAL_PORT_H
#define FRAMEWORK_CONNECT_SIGNAL_PORT_H

#include "framework/connect/port.h"
#include "framework/connect/typed_connector.h"

#include <cstdint>

namespace mn {

// One wire that is set or cleared. Set is 0 and Clear is 1.
class Signal : public Port {
public:
    enum State : uint32_t { Set = 0, Clear = 1 };

    Signal();
    static const char* getProtocolNameStatic() { return "QEL::mn.Signal"; }

    PeerConnector<void(State)> setValue;

private:
    static void ignore(void*, State) {}
};

// A 64-bit value pushed to every port of the connected group.
class ValuePort64 : public Port {
public:
    ValuePort64();

    PeerConnector<void(uint64_t)> setValue;

private:
    static void ignore(void*, uint64_t) {}
};

// A 64-bit value that can also be read back; getValue has no fallback.
class ValueStatePort64 : public ValuePort64 {
public:
    ValueStatePort64();

    PeerConnector<uint64_t()> getValue;
};

} // namespace mn

#endif
