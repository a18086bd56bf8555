// The port protocols of every bus connection (pv::Bus, "QEL::pv.PVBus") and of the link between
// a bus slave and its device model (pv::Device, "QEL::pv.PVDevice"): their behaviours in their
// fixed order, direction and signature.
#pragma once

#include "bus/downstream_request.h"
#include "bus/transactions.h"
#include "bus/tx_result.h"
#include "framework/connect/port.h"
#include "framework/support/range.h"
#include "framework/connect/typed_connector.h"

#include <cstdint>

namespace ACE {
struct SnoopRequest;
}
namespace DVM {
class DownstreamVisitor;
class UpstreamVisitor;
} // namespace DVM

namespace pv {

// Slave behaviours are implemented downstream and called from upstream; master behaviours the
// other way round.
class Bus : public mn::Port
{
public:
    // Mask bits of connectBehaviours, one per behaviour.
    enum BehaviourMask : uint32_t
    {
        MaskRead = 0x1,
        MaskWrite = 0x2,
        MaskDebugRead = 0x4,
        MaskDebugWrite = 0x8,
        MaskBusMapChanged = 0x80,
        MaskDiscoverDownstream = 0x100,
        MaskDiscoverUpstream = 0x200,
        MaskSnoop = 0x400,
        MaskDebugSnoop = 0x800,
        MaskDoReadAccess = 0x1000,
        MaskDoWriteAccess = 0x2000
    };

    // A non-zero flag leaves the two DVM discovery behaviours unregistered (nine behaviours).
    explicit Bus(uint32_t flag = 0);
    ~Bus() override;
    static const char* getProtocolNameStatic() { return "QEL::pv.PVBus"; }

    // Connects, behaviour by behaviour, those selected by the mask to the peer's of the same
    // name; the others are left alone.
    void connectBehaviours(Bus* peer, uint32_t mask);

    mn::SlaveConnector<Tx_Result(ReadTransaction)> read;
    mn::SlaveConnector<Tx_Result(WriteTransaction)> write;
    mn::SlaveConnector<Tx_Result(ReadTransaction)> debugRead;
    mn::SlaveConnector<Tx_Result(WriteTransaction)> debugWrite;
    // Base and size of the upstream-visible range whose routing changed.
    mn::MasterConnector<void(uint64_t, uint64_t)> busMapChanged;
    mn::SlaveConnector<void(DVM::DownstreamVisitor*)> discoverDownstreamChildDVMNodes;
    mn::MasterConnector<void(DVM::UpstreamVisitor*)> discoverUpstreamParentDVMNodes;
    mn::MasterConnector<void(ACE::SnoopRequest*)> aceSnoopRequest;
    mn::MasterConnector<void(ACE::SnoopRequest*)> debugACESnoopRequest;
    mn::SlaveConnector<Tx_Result(DownstreamRequest<AccessRead>*)> doReadAccess;
    mn::SlaveConnector<Tx_Result(DownstreamRequest<AccessWrite>*)> doWriteAccess;
};

// The device model is the slave end (it implements the four accesses); the bus slave the master
// end (it implements revokePrefetch).
class Device : public mn::Port
{
public:
    Device();
    ~Device() override;
    static const char* getProtocolNameStatic() { return "QEL::pv.PVDevice"; }

    mn::SlaveConnector<Tx_Result(ReadTransaction)> read;
    mn::SlaveConnector<Tx_Result(WriteTransaction)> write;
    mn::SlaveConnector<Tx_Result(ReadTransaction)> debugRead;
    mn::SlaveConnector<Tx_Result(WriteTransaction)> debugWrite;
    mn::MasterConnector<void(RevokeTransaction*, mn::range_t<uint64_t>)> revokePrefetch;
};

} // namespace pv
