// The protocol port classes of the bus fabric's protocols: bus and device ports, the control
// ports of bus slaves, mappers, transaction masters and the address-space switch. Each connects
// behaviour by behaviour with the bus fabric's own port of that protocol.
#pragma once

#include "bus/bus_port.h"
#include "bus/dvm_node.h"
#include "bus/mapper_control.h"
#include "bus/master/transaction_master_control.h"
#include "bus/pas_switch_control.h"
#include "bus/slave/bus_slave_control.h"
#include "gen/platform/protocol_port.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// Calls X once for each protocol, with the protocol's name and a string. For each name there is a
// behaviour list below called KT_PROTOCOL_ plus that name, so a new protocol needs both a row here
// and such a list. The table is expanded twice further down, first for the interfaces and then for
// the port classes, which keeps the two sets in step.
#define KT_BUS_PROTOCOLS(X)                                                                    \
    X(PVBus, "QEL::pv.PVBus")                                                                  \
    X(PVDevice, "QEL::pv.PVDevice")                                                            \
    X(PVBusSlaveControl, "")                                                                   \
    X(PVBusMapperControl, "")                                                                  \
    X(PVTransactionMaster, "")                                                                 \
    X(PASSwitchControl, "")

// All eleven behaviours, the two DVM discovery behaviours included.
#define KT_PROTOCOL_PVBus(B, P)                                                                \
    B(P, Slave, pv::Tx_Result, read, (pv::ReadTransaction a1), (a1))                           \
    B(P, Slave, pv::Tx_Result, write, (pv::WriteTransaction a1), (a1))                         \
    B(P, Slave, pv::Tx_Result, debugRead, (pv::ReadTransaction a1), (a1))                      \
    B(P, Slave, pv::Tx_Result, debugWrite, (pv::WriteTransaction a1), (a1))                    \
    B(P, Master, void, busMapChanged, (uint64_t a1, uint64_t a2), (a1, a2))                    \
    B(P, Slave, void, discoverDownstreamChildDVMNodes, (DVM::DownstreamVisitor * a1), (a1))    \
    B(P, Master, void, discoverUpstreamParentDVMNodes, (DVM::UpstreamVisitor * a1), (a1))      \
    B(P, Master, void, aceSnoopRequest, (ACE::SnoopRequest * a1), (a1))                        \
    B(P, Master, void, debugACESnoopRequest, (ACE::SnoopRequest * a1), (a1))                   \
    B(P, Slave, pv::Tx_Result, doReadAccess, (pv::DownstreamRequest<pv::AccessRead> * a1), (a1)) \
    B(P, Slave, pv::Tx_Result, doWriteAccess, (pv::DownstreamRequest<pv::AccessWrite> * a1), (a1))

// Each row hands B six arguments: P unchanged, the side that implements the behaviour, the return
// type, the name, the parameter list and the argument list. The two lists are in parentheses so
// that their commas don't split them into further macro arguments. The argument list must repeat
// the parameter names in the same order, as in (a1, a2) for revokePrefetch, the one behaviour here
// that runs towards the master.
#define KT_PROTOCOL_PVDevice(B, P)                                                             \
    B(P, Slave, pv::Tx_Result, read, (pv::ReadTransaction a1), (a1))                           \
    B(P, Slave, pv::Tx_Result, write, (pv::WriteTransaction a1), (a1))                         \
    B(P, Slave, pv::Tx_Result, debugRead, (pv::ReadTransaction a1), (a1))                      \
    B(P, Slave, pv::Tx_Result, debugWrite, (pv::WriteTransaction a1), (a1))                    \
    B(P, Master, void, revokePrefetch, (pv::RevokeTransaction * a1, mn::range_t<uint64_t> a2), (a1, a2))

// The behaviours of pv::BusSlaveControl, in its order.
#define KT_PROTOCOL_PVBusSlaveControl(B, P)                                                    \
    B(P, Slave, void, setFillPattern, (uint32_t a1, uint32_t a2), (a1, a2))                    \
    B(P, Slave, void, setAccess, (uint64_t a1, uint64_t a2, pv::accessType a3, pv::accessMode a4), \
      (a1, a2, a3, a4))                                                                        \
    B(P, Slave, const uint8_t*, getReadStorage, (uint64_t a1, uint64_t* a2), (a1, a2))         \
    B(P, Slave, uint8_t*, getWriteStorage, (uint64_t a1, uint64_t* a2), (a1, a2))              \
    B(P, Slave, uint32_t, getRegionIterHandle, (), ())                                         \
    B(P, Slave, bool, getNextRegionInfo, (uint32_t a1, pv::PVBusSlaveRegionInfo * a2), (a1, a2)) \
    B(P, Slave, void, closeRegionIterHandle, (uint32_t a1), (a1))                              \
    B(P, Slave, void, provideReadStorage, (uint64_t a1, uint64_t a2, const uint8_t* a3), (a1, a2, a3)) \
    B(P, Slave, void, provideReadStorageEx, (uint64_t a1, uint64_t a2, const uint8_t* a3, double a4), \
      (a1, a2, a3, a4))                                                                        \
    B(P, Slave, void, provideWriteStorage, (uint64_t a1, uint64_t a2, uint8_t* a3), (a1, a2, a3)) \
    B(P, Slave, void, provideWriteStorageEx, (uint64_t a1, uint64_t a2, uint8_t* a3, double a4), \
      (a1, a2, a3, a4))                                                                        \
    B(P, Slave, void, provideReadWriteStorage, (uint64_t a1, uint64_t a2, uint8_t* a3), (a1, a2, a3)) \
    B(P, Slave, void, provideReadWriteStorageEx,                                               \
      (uint64_t a1, uint64_t a2, uint8_t* a3, double a4, double a5), (a1, a2, a3, a4, a5))     \
    B(P, Slave, void, configure, (pv::slave_config_t * a1), (a1))                              \
    B(P, Slave, void, reset, (), ())

// Eleven of the bus fabric mapper control port's thirteen behaviours; the two DVM message
// handlers stand in the other order.
#define KT_PROTOCOL_PVBusMapperControl(B, P)                                                   \
    B(P, Slave, uint32_t, remap, (pv::RemapRequest & a1), (a1))                                \
    B(P, Master, void, allBusMapChanging, (), ())                                              \
    B(P, Master, void, sendAllBusMapChangingToUpstreamPort, (uint32_t a1), (a1))               \
    B(P, Slave, DVM::error_response_t, handleDownstreamDVMMessageFromUpstream,                 \
      (uint32_t a1, void* a2, DVM::Message* a3), (a1, a2, a3))                                 \
    B(P, Slave, DVM::error_response_t, handleUpstreamDVMMessageFromDownstream,                 \
      (uint32_t a1, void* a2, DVM::Message* a3), (a1, a2, a3))                                 \
    B(P, Master, bool, getDVMNodesCanSendTo,                                                   \
      (std::vector<pv::DVMNodeRecord> & a1, std::vector<pv::DVMNodeRecord> & a2), (a1, a2))    \
    B(P, Master, void*, getMyArcIdentifier, (), ())                                            \
    B(P, Master, void, printDVMNodes, (std::ostream & a1, const std::string& a2), (a1, a2))    \
    B(P, Slave, void, handleSnoopRequest, (ACE::SnoopRequest * a1, bool a2), (a1, a2))         \
    B(P, Master, void, injectSnoopRequest, (ACE::SnoopRequest * a1, bool a2), (a1, a2))        \
    B(P, Master, void, reset, (), ())

// All four behaviours are implemented on the slave side and take no parameters. The empty pairs of
// parentheses must stay, because B still expects a parameter list and an argument list.
#define KT_PROTOCOL_PVTransactionMaster(B, P)                                                  \
    B(P, Slave, pv::TransactionGenerator*, createTransactionGenerator, (), ())                 \
    B(P, Slave, pv::StreamingTransactionGenerator*, createStreamingTransactionGenerator, (), ()) \
    B(P, Slave, pv::RandomContextTransactionGenerator*, createRandomContextTransactionGenerator, (), ()) \
    B(P, Slave, void, reset, (), ())

// A single behaviour with six route options of one and the same type. The compiler can't notice
// two of them being swapped, so callers and implementers must agree on the positions a1 to a6.
#define KT_PROTOCOL_PASSwitchControl(B, P)                                                     \
    B(P, Slave, void, routeAccessesForRmeWorlds,                                               \
      (pv::PASSwitch_RouteOption a1, pv::PASSwitch_RouteOption a2, pv::PASSwitch_RouteOption a3, \
       pv::PASSwitch_RouteOption a4, pv::PASSwitch_RouteOption a5, pv::PASSwitch_RouteOption a6), \
      (a1, a2, a3, a4, a5, a6))

// Expanded at global scope, before the namespace opens, whereas the port classes are expanded
// inside it.
KT_BUS_PROTOCOLS(KT_PROTOCOL_DECLARE_INTERFACE_ENTRY)

namespace Dorn_Kestr_Plxv8R_NMS {

// Declared ahead of its definition so that the specialisation below can name it as a template
// argument.
class PVBus_39;
// The port class derives from this specialisation, as the downcast in hasAceCapableMaster()
// requires. It therefore has to stand before the port classes are expanded: a specialisation that
// follows the first use of the general template is an error.
template <>
struct ProtocolPortExtras<PVBus_39>
{
    // Empty because a PVBus port gets no default behaviours; the slave control's specialisation
    // has a member of the same name that does have work to do.
    void bindDefaultBehaviours() {}
    // Whether the master connected here can take part in coherency: true with no master, or one
    // that takes no part in bus-map and DVM traffic; otherwise only when it accepts snoops.
    bool hasAceCapableMaster();
};

// Storage offered without latencies goes to the latency forms with latencies of 0, unless the
// slave takes the plain forms itself.
class PVBusSlaveControl_39;
// Like the one for PVBus, this has to come before the expansion that defines the port class.
template <>
struct ProtocolPortExtras<PVBusSlaveControl_39>
{
    void bindDefaultBehaviours();
    // Takes the same parameters as provideReadStorage, so it can be bound in its place. The
    // latency form has one more parameter, a double.
    void provideReadStorageWithoutLatency(uint64_t base, uint64_t limit, const uint8_t* storage);
    // The counterpart for provideWriteStorage; the storage pointer is not const here, since the
    // bus writes through it.
    void provideWriteStorageWithoutLatency(uint64_t base, uint64_t limit, uint8_t* storage);
    // The counterpart for provideReadWriteStorage. Its latency form takes two doubles, not one, so
    // both need a value of 0.
    void provideReadWriteStorageWithoutLatency(uint64_t base, uint64_t limit, uint8_t* storage);
};

// Has to stand between the specialisations above, which the port classes inherit, and the inline
// function below, which needs PVBus_39 to be a complete type.
KT_BUS_PROTOCOLS(KT_PROTOCOL_DECLARE_PORT_ENTRY)

inline bool ProtocolPortExtras<PVBus_39>::hasAceCapableMaster()
{
    // Valid only because this object is the base part of a PVBus_39; the extras must not be
    // created on their own.
    PVBus_39& port = static_cast<PVBus_39&>(*this);
    // With no master connected both behaviours are unbound, so the answer is true. If either one
    // is bound, the master does take part and the snoop behaviour decides.
    if (port.discoverUpstreamParentDVMNodes.isUnbound() && port.busMapChanged.isUnbound())
        return true;
    // For example, a master that binds busMapChanged but not aceSnoopRequest gives false, and one
    // that binds both gives true.
    return !port.aceSnoopRequest.isUnbound();
}

} // namespace Dorn_Kestr_Plxv8R_NMS
