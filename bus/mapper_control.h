// The control protocol of every bus mapper (pv::PVBusMapperControl): the controlling component
// implements the slave behaviours (it decides where accesses go, handles DVM messages and
// snoops) and may call the master behaviours, which the mapper implements.
#pragma once

#include "bus/dvm_message.h"
#include "bus/remap_request.h"
#include "framework/connect/port.h"
#include "framework/connect/typed_connector.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace ACE {
struct SnoopRequest;
}

namespace pv {

struct DVMNodeRecord;

class PVBusMapperControl : public mn::Port
{
public:
    PVBusMapperControl();
    ~PVBusMapperControl() override;

    // The output index, PVBUSMAPPER_IGNORE or PVBUSMAPPER_ABORT.
    mn::SlaveConnector<uint32_t(RemapRequest&)> remap;
    mn::MasterConnector<void()> allBusMapChanging;
    mn::MasterConnector<void(uint32_t)> sendAllBusMapChangingToUpstreamPort;
    // (port, sender's arc identifier, message)
    mn::SlaveConnector<DVM::error_response_t(uint32_t, void*, DVM::Message*)> handleUpstreamDVMMessageFromDownstream;
    mn::SlaveConnector<DVM::error_response_t(uint32_t, void*, DVM::Message*)> handleDownstreamDVMMessageFromUpstream;
    mn::MasterConnector<bool(std::vector<DVMNodeRecord>&, std::vector<DVMNodeRecord>&)> getDVMNodesCanSendTo;
    mn::MasterConnector<DVM::error_response_t(const DVMNodeRecord&, DVM::Message*)> sendDVMMessage;
    mn::MasterConnector<void*()> getMyArcIdentifier;
    mn::MasterConnector<void(std::ostream&, const std::string&)> printDVMNodes;
    mn::SlaveConnector<void(ACE::SnoopRequest*, bool)> handleSnoopRequest;
    mn::MasterConnector<void(ACE::SnoopRequest*, bool)> injectSnoopRequest;
    mn::MasterConnector<void(uint32_t, ACE::SnoopRequest*, bool)> injectSnoopRequestOnUpstreamPort;
    mn::MasterConnector<void()> reset;
};

} // namespace pv
