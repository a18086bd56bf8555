// The port through which a peer drives a cache's maintenance and configuration at run time: clean
// and invalidate by address, by set and way or of the whole cache, preload, presence query,
// lock-down, the enables, state modelling, per-port snoop and DVM enables, re-sizing and the
// shareability policies. Every behaviour is implemented by the cache; the port calls nothing out.
#pragma once

#include "bus/memory_attributes.h"
#include "bus/tx_result.h"
#include "framework/connect/port.h"
#include "framework/connect/typed_connector.h"

#include <cstdint>

namespace pv {

class PVCacheMaintenance : public mn::Port
{
public:
    PVCacheMaintenance();
    ~PVCacheMaintenance() override;

    mn::SlaveConnector<void()> clean_all;
    mn::SlaveConnector<void(uint64_t, bool)> clean_by_addr;
    mn::SlaveConnector<void(uint64_t, PASpace_t)> clean_by_addr_by_pas;
    mn::SlaveConnector<void(uint32_t, uint32_t, bool)> clean_by_set_way;
    mn::SlaveConnector<void(uint32_t, uint32_t, PASpace_t)> clean_by_set_way_by_pas;
    mn::SlaveConnector<void()> invalidate_all;
    mn::SlaveConnector<void()> clean_and_invalidate_all;
    mn::SlaveConnector<void(uint64_t, bool)> invalidate_by_addr;
    mn::SlaveConnector<void(uint64_t, PASpace_t)> invalidate_by_addr_by_pas;
    mn::SlaveConnector<void(uint64_t, bool)> clean_and_invalidate_by_addr;
    mn::SlaveConnector<void(uint64_t, PASpace_t)> clean_and_invalidate_by_addr_by_pas;
    mn::SlaveConnector<void(uint64_t, bool)> invalidate_by_addr_if_clean;
    mn::SlaveConnector<void(uint64_t, PASpace_t)> invalidate_by_addr_if_clean_by_pas;
    mn::SlaveConnector<void(uint32_t, uint32_t, bool)> invalidate_by_set_way;
    mn::SlaveConnector<void(uint32_t, uint32_t, PASpace_t)> invalidate_by_set_way_by_pas;
    mn::SlaveConnector<void(uint32_t, uint32_t, bool)> clean_and_invalidate_by_set_way;
    mn::SlaveConnector<void(uint32_t, uint32_t, PASpace_t)> clean_and_invalidate_by_set_way_by_pas;
    mn::SlaveConnector<Tx_Result(const MemoryAttributes&, uint64_t, bool, uint64_t&)> preload;
    mn::SlaveConnector<bool(const MemoryAttributes&, uint64_t)> find_in_cache;
    mn::SlaveConnector<void(uint32_t)> setLockDown;
    mn::SlaveConnector<uint32_t()> getLockDown;
    mn::SlaveConnector<void(bool)> setIsInner;
    mn::SlaveConnector<bool(bool)> getEnabled;
    mn::SlaveConnector<void(bool, bool)> setEnabled;
    mn::SlaveConnector<void(bool)> setCacheStateModelled;
    mn::SlaveConnector<bool()> getCacheStateModelled;
    mn::SlaveConnector<void(uint32_t, bool)> enableUpstreamAcceptsSnoopRequests;
    mn::SlaveConnector<void(uint32_t, bool)> enableUpstreamAcceptsDVM;
    mn::SlaveConnector<void(bool)> enableLocalDVMMessageProcessing;
    mn::SlaveConnector<void(uint32_t, uint32_t, uint32_t)> cacheSizeOverride;
    mn::SlaveConnector<void(uint64_t)> setBitmapOfUpstreamPortsThatTreatNonSharedAsShared;
    mn::SlaveConnector<void(uint64_t)> setBitmapOfDownstreamPortsThatIsDomainBoundaryForReallyNonShared;
    mn::SlaveConnector<void(bool)> setNoDistinctionBetweenIshAndOsh;
};

} // namespace pv
