// The protocol between a filter unit, which sits in a bus path and must decide for every access
// whether it may pass, and the component that owns the access rules. The unit asks (slave
// behaviours, implemented by the deciding side); the deciding side pushes the unit's response
// configuration (master behaviour, implemented by the unit).
#pragma once

#include "bus/memory_attributes.h"
#include "bus/remap_request.h"
#include "framework/connect/port.h"
#include "framework/connect/typed_connector.h"

#include <cstdint>

namespace WLFilter {

// The response to a refused access when none is configured.
const uint32_t kNoAction = 0xFFFFFFFFu;

class WLFilterControlProtocol : public mn::Port
{
public:
    WLFilterControlProtocol();
    ~WLFilterControlProtocol() override;

    // (attributes, page base: the address with bits 11:0 clear, is read, the access's remap
    // request, abort flag) -> may pass. The deciding side may attach a decision group to the
    // request so that the answer can be revoked, and may set the abort flag to ask that a
    // refusal be aborted when the unit has no action configured.
    mn::SlaveConnector<bool(const pv::MemoryAttributes*, uint64_t, bool, pv::RemapRequest&, bool&)> checkPermission;
    // A unit that is not enabled lets nothing through.
    mn::SlaveConnector<bool()> isEnabled;
    // A secure-only slave: every access is made secure and passed without a check.
    mn::SlaveConnector<bool()> isSecureSlave;
    // (read speculation allowed, write speculation allowed, action 0 to 3 or kNoAction)
    mn::MasterConnector<void(bool, bool, uint32_t)> setConfig;
};

} // namespace WLFilter
