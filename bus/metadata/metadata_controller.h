// The metadata controller (pv::MetaData::MetaDataController): end-point storage of the 4-bit
// memory tags (one per 16-byte granule) that tagged accesses read and write. Accesses pass a
// child mapper between pvbus_s and pvbus_m; tagged ones inside their address space's storage
// region are routed through the controller, which sends the data on to the memory behind
// pvbus_m and serves the tags from its own storage.
#pragma once

#include "bus/bus_port.h"
#include "bus/mapper_control.h"
#include "bus/metadata/carveout_handler.h"
#include "bus/metadata/carveout_region_parser.h"
#include "bus/metadata/metadata_json_parser.h"
#include "bus/metadata/no_metadata_storage_handler.h"
#include "bus/metadata/tag_storage_map.h"
#include "bus/pvbusmaster.h"
#include "framework/component/zumo_target_info.h"
#include "framework/component/component.h"
#include "framework/component/component_factory.h"
#include "framework/params/params.h"

#include <memory>
#include <string>
#include <vector>

namespace pv {
namespace MetaData {

class MDController_Zumo;

// Attribute flag bit 25: a metadata operation travels with the access.
constexpr uint32_t kTaggedAccess = 1u << 25;

class MetaDataController : public mn::Component, public RemapTransactionIntermediary
{
public:
    MetaDataController(const std::string& instanceName, mn::SimulationContext* context, const mn::Params& params);
    ~MetaDataController() override;

    // The mapper's routing decision for a new transaction: always output 0.
    uint32_t remap(RemapRequest& request);
    Tx_Result read(Tx_Result* result, uint64_t address, bus_access_t* record,
                   RemapContextTransactionGenerator* generator) override;
    Tx_Result write(Tx_Result* result, uint64_t address, bus_access_t* record,
                    RemapContextTransactionGenerator* generator) override;
    Tx_Result serveTaggedAccess(Tx_Result* result, uint64_t address, bus_access_t* record,
                                RemapContextTransactionGenerator* generator);
    // Prints the configuration errors and stops the simulation when there are any.
    void reset(int level);

    bool enabled() const { return enabled_; }
    TagStorageMap& tagStorage() { return tags_; }
    NoMetaDataStorageHandler& noStorageHandler() { return noStorage_; }
    const std::vector<std::string>& initializationErrors() const { return errors_; }
    MDController_Zumo* debugAdapter() { return debug_.get(); }
    // Null unless a carve-out was configured without errors.
    MTECarveoutHandler* carveoutHandler() { return carveout_.get(); }
    ResetHandler& resetHandler() { return resetHandler_; }

    Bus pvbus_s;
    Bus pvbus_m;

private:
    void addError(const std::string& text) { errors_.push_back(getFullName() + text); }
    // The carve-out step of a routing decision; false when the request was completed by a reset.
    bool carveoutStep(RemapRequest& request, uint32_t& decision);

    pvbusmaster_t downstream_;
    mn::Component* mapper_ = nullptr; // a child
    PVBusMapperControl mapperControl_;
    TagStorageMap tags_;
    std::unique_ptr<MDController_Zumo> debug_;
    bool enabled_ = false;
    NoMetaDataStorageHandler noStorage_;
    ResetHandler resetHandler_;
    std::unique_ptr<MTECarveoutHandler> carveout_;
    MTETagCarveoutRegionParser parser_;
    std::vector<std::string> errors_;
    MetaDataDefaultValueFiller filler_;
};

class MetaDataControllerFactory : public mn::KTComponentFactory
{
public:
    class TargetInfo : public ::BasicTargetInfo
    {
    public:
        void describe() override;
    };

    MetaDataControllerFactory();
    mn::ComponentBase* instantiate(const std::string& instanceName, mn::SimulationContext* context,
                                   const mn::Params& params) override;
    static TargetInfo& bti();
};

// A new factory of the metadata controller; released by the caller.
mn::ComponentFactory* MetaDataController_GetFactory();

} // namespace MetaData
} // namespace pv
