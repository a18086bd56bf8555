// The device side of a register-mapped generated component: the read, write, debugRead and
// debugWrite behaviours of its internal device port check an access's width and alignment by the
// rules of the type, answer ABORT when they fail, and otherwise hand a register offset and a
// 32-bit value to the component's register handlers. Debug accesses have the same side effects.
#pragma once

#include "bus/bus_port.h"
#include "gen/platform/bus_protocol_ports.h"

#include <cstdint>

namespace Dorn_Kestr_Plxv8R_NMS {

class GeneratedComponent;

enum class DeviceReadRule : uint8_t
{
    Standard,  // byte, halfword or word, naturally aligned; narrow reads take their byte lanes
    WordsOnly, // aligned words only
    Own,       // the component binds its own read
};

enum class DeviceWriteRule : uint8_t
{
    Standard, // aligned words only
    AnyWidth, // any width and alignment: the unrounded address, the data and its width passed on
    LowByte,  // up to a word at a word address; only the data's low byte is written
    Merged,   // up to a word, naturally aligned; the bytes merged into the register at their lanes
    Refused,  // always ABORT
};

struct DeviceAccessRules
{
    DeviceReadRule read;
    DeviceWriteRule write;
    bool debugRefused; // debug reads and writes answer ABORT
};

// The rules of a generated type's register block; null for a type without one or whose device
// behaviours are wholly its own.
const DeviceAccessRules* findDeviceAccessRules(const char* typeName);

class DeviceRegisterAdapter
{
public:
    DeviceRegisterAdapter(GeneratedComponent& component, const DeviceAccessRules& rules)
        : component_(component), rules_(rules)
    {
    }

    // An aligned word read, the common case, is decided inline (defined with GeneratedComponent);
    // everything else in readChecked.
    inline pv::Tx_Result read(pv::ReadTransaction tx);
    pv::Tx_Result write(pv::WriteTransaction tx);
    pv::Tx_Result debugRead(pv::ReadTransaction tx);
    pv::Tx_Result debugWrite(pv::WriteTransaction tx);

    // Binds the behaviours the rules cover to a device port's slave side.
    void bind(PVDevice_39& port);

    const DeviceAccessRules& rules() const { return rules_; }

private:
    pv::Tx_Result readChecked(pv::ReadTransaction tx);

    GeneratedComponent& component_;
    DeviceAccessRules rules_;
};

} // namespace Dorn_Kestr_Plxv8R_NMS
