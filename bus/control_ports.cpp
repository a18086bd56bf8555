// Constructors of the bus fabric's control protocols: behaviours registered in protocol order.
#include "bus/address_map_control.h"
#include "bus/mapper_control.h"
#include "bus/master/transaction_master_control.h"
#include "bus/pas_switch_control.h"
#include "bus/slave/bus_slave_control.h"

namespace pv {

AddressMapControl::AddressMapControl()
{
    addBehaviour("mapRange", &mapRange);
    addBehaviour("unmapRange", &unmapRange);
    addBehaviour("mapDefault", &mapDefault);
}
AddressMapControl::~AddressMapControl() = default;

PASSwitchControl::PASSwitchControl() { addBehaviour("routeAccessesForRmeWorlds", &routeAccessesForRmeWorlds); }
PASSwitchControl::~PASSwitchControl() = default;

PVBusMapperControl::PVBusMapperControl()
{
    reserveBehaviours(13);
    addBehaviour("remap", &remap);
    addBehaviour("allBusMapChanging", &allBusMapChanging);
    addBehaviour("sendAllBusMapChangingToUpstreamPort", &sendAllBusMapChangingToUpstreamPort);
    addBehaviour("handleUpstreamDVMMessageFromDownstream", &handleUpstreamDVMMessageFromDownstream);
    addBehaviour("handleDownstreamDVMMessageFromUpstream", &handleDownstreamDVMMessageFromUpstream);
    addBehaviour("getDVMNodesCanSendTo", &getDVMNodesCanSendTo);
    addBehaviour("sendDVMMessage", &sendDVMMessage);
    addBehaviour("getMyArcIdentifier", &getMyArcIdentifier);
    addBehaviour("printDVMNodes", &printDVMNodes);
    addBehaviour("handleSnoopRequest", &handleSnoopRequest);
    addBehaviour("injectSnoopRequest", &injectSnoopRequest);
    addBehaviour("injectSnoopRequestOnUpstreamPort", &injectSnoopRequestOnUpstreamPort);
    addBehaviour("reset", &reset);
}
PVBusMapperControl::~PVBusMapperControl() = default;

BusSlaveControl::BusSlaveControl()
{
    reserveBehaviours(15);
    addBehaviour("setFillPattern", &setFillPattern);
    addBehaviour("setAccess", &setAccess);
    addBehaviour("getReadStorage", &getReadStorage);
    addBehaviour("getWriteStorage", &getWriteStorage);
    addBehaviour("getRegionIterHandle", &getRegionIterHandle);
    addBehaviour("getNextRegionInfo", &getNextRegionInfo);
    addBehaviour("closeRegionIterHandle", &closeRegionIterHandle);
    addBehaviour("provideReadStorage", &provideReadStorage);
    addBehaviour("provideReadStorageEx", &provideReadStorageEx);
    addBehaviour("provideWriteStorage", &provideWriteStorage);
    addBehaviour("provideWriteStorageEx", &provideWriteStorageEx);
    addBehaviour("provideReadWriteStorage", &provideReadWriteStorage);
    addBehaviour("provideReadWriteStorageEx", &provideReadWriteStorageEx);
    addBehaviour("configure", &configure);
    addBehaviour("reset", &reset);
}
BusSlaveControl::~BusSlaveControl() = default;

TransactionMasterControl::TransactionMasterControl()
{
    addBehaviour("createTransactionGenerator", &createTransactionGenerator);
    addBehaviour("createStreamingTransactionGenerator", &createStreamingTransactionGenerator);
    addBehaviour("createRandomContextTransactionGenerator", &createRandomContextTransactionGenerator);
    addBehaviour("reset", &reset);
}
TransactionMasterControl::~TransactionMasterControl() = default;

} // namespace pv
