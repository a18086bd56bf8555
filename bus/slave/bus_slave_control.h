// The control protocol of a bus slave (pv::BusSlaveControl): its owner shapes the slave's
// regions, fill pattern, storage and configuration through it. The slave implements all.
#pragma once

#include "bus/slave/slave_config.h"
#include "framework/connect/port.h"
#include "framework/connect/typed_connector.h"

#include <cstdint>

namespace pv {

class BusSlaveControl : public mn::Port
{
public:
    BusSlaveControl();
    ~BusSlaveControl() override;

    mn::SlaveConnector<void(uint32_t, uint32_t)> setFillPattern;
    // base, top (exclusive; 0 or the last address: to the end of the space), type, mode
    mn::SlaveConnector<void(uint64_t, uint64_t, accessType, accessMode)> setAccess;
    // address, out limit (may be null)
    mn::SlaveConnector<const uint8_t*(uint64_t, uint64_t*)> getReadStorage;
    mn::SlaveConnector<uint8_t*(uint64_t, uint64_t*)> getWriteStorage;
    mn::SlaveConnector<uint32_t()> getRegionIterHandle;
    mn::SlaveConnector<bool(uint32_t, PVBusSlaveRegionInfo*)> getNextRegionInfo;
    mn::SlaveConnector<void(uint32_t)> closeRegionIterHandle;
    // base, limit, storage [, latencies in seconds]
    mn::SlaveConnector<void(uint64_t, uint64_t, const uint8_t*)> provideReadStorage;
    mn::SlaveConnector<void(uint64_t, uint64_t, const uint8_t*, double)> provideReadStorageEx;
    mn::SlaveConnector<void(uint64_t, uint64_t, uint8_t*)> provideWriteStorage;
    mn::SlaveConnector<void(uint64_t, uint64_t, uint8_t*, double)> provideWriteStorageEx;
    mn::SlaveConnector<void(uint64_t, uint64_t, uint8_t*)> provideReadWriteStorage;
    mn::SlaveConnector<void(uint64_t, uint64_t, uint8_t*, double, double)> provideReadWriteStorageEx;
    mn::SlaveConnector<void(slave_config_t*)> configure;
    mn::SlaveConnector<void()> reset;
};

} // namespace pv
