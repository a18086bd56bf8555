// The control protocol of the bus decoder (pv::AddressMapControl): map an address range to a
// new downstream port, unmap it, or create the default port.
#pragma once

#include "framework/connect/port.h"
#include "framework/connect/typed_connector.h"

#include <cstdint>

namespace pv {

class AddressMapControl : public mn::Port
{
public:
    AddressMapControl();
    ~AddressMapControl() override;

    // begin, end, remap begin, remap end (ends inclusive) -> the new downstream port.
    mn::SlaveConnector<mn::Port*(uint64_t, uint64_t, uint64_t, uint64_t)> mapRange;
    mn::SlaveConnector<void(mn::Port*)> unmapRange;
    mn::SlaveConnector<mn::Port*()> mapDefault;
};

} // namespace pv
