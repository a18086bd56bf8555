// The transaction-to-request adapter: bound as the "read", "write", "debugRead" and
// "debugWrite" implementation of a bus slave port, it turns each transaction into a request
// issued through a private master port connected to the same port's doReadAccess and
// doWriteAccess, so one routing code serves every access kind.
#pragma once

#include "bus/bus_port.h"

#include <cstdint>
#include <memory>
#include <string>

namespace mn {
class Component;
}

namespace pv {

class pvbusmaster_t;

class TransactionToRequestAdapter
{
public:
    // Binds the four transaction behaviours of the target port to this adapter. The private
    // master is named "<name>[<index>].pvbusmaster" under the owner.
    TransactionToRequestAdapter(Bus* target, const std::string& name, mn::Component* owner, int32_t index = 0);
    ~TransactionToRequestAdapter();
    TransactionToRequestAdapter(const TransactionToRequestAdapter&) = delete;
    TransactionToRequestAdapter& operator=(const TransactionToRequestAdapter&) = delete;

    // Plain accesses clear the debug and cache-maintenance bits, debug accesses set the debug
    // bit; both keep the exclusive bit. Every beat of the transaction is marked done.
    Tx_Result read(ReadTransaction tx);
    Tx_Result write(WriteTransaction tx);
    Tx_Result debugRead(ReadTransaction tx);
    Tx_Result debugWrite(WriteTransaction tx);

private:
    pvbusmaster_t& master();
    Tx_Result issue(bool isRead, uint64_t address, bus_access_t* access, const MemoryAttributes* attributes,
                    bool debug);

    Bus* target_;
    std::string name_;
    mn::Component* owner_;
    int32_t index_;
    std::unique_ptr<pvbusmaster_t> master_; // created on first use
};

// The endpoints' name for the same adapter.
using LegacyAccessAdapter = TransactionToRequestAdapter;

} // namespace pv
