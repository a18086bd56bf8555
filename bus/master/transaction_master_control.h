// The control protocol of a bus master (pv::TransactionMasterControl): the holder of the peer
// port obtains transaction generators through it and resets the master's channels.
#pragma once

#include "framework/connect/port.h"
#include "framework/connect/typed_connector.h"

namespace pv {

class TransactionGenerator;
class StreamingTransactionGenerator;
class RandomContextTransactionGenerator;

class TransactionMasterControl : public mn::Port
{
public:
    TransactionMasterControl();
    ~TransactionMasterControl() override;

    // Each returns a new generator owned by the caller.
    mn::SlaveConnector<TransactionGenerator*()> createTransactionGenerator;
    mn::SlaveConnector<StreamingTransactionGenerator*()> createStreamingTransactionGenerator;
    mn::SlaveConnector<RandomContextTransactionGenerator*()> createRandomContextTransactionGenerator;
    mn::SlaveConnector<void()> reset;
};

} // namespace pv
