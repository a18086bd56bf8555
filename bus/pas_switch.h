// The address-space switch (pv::PASSwitch): routes bus accesses by their physical address
// space (secure, non-secure, root, realm, system agent, non-secure protected) to one of four
// downstream ports, or ignores or aborts them; a JSON port map can send chosen address regions
// to fixed ports whatever their space. The forwarding is an internal mapper's.
#pragma once

#include "bus/bus_port.h"
#include "bus/mapper_control.h"
#include "bus/pas_switch_control.h"
#include "framework/component/zumo_target_info.h"
#include "debug/zumo/zumo_trace_stub.h"
#include "framework/component/component.h"
#include "framework/component/component_factory.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pv {

class PASSwitch : public mn::Component
{
public:
    PASSwitch(const std::string& instanceName, mn::SimulationContext* context, const mn::Params& params);
    ~PASSwitch() override;

    // secure, non-secure, root, realm, system agent, non-secure protected
    void routeAccessesForRmeWorlds(PASSwitch_RouteOption secure, PASSwitch_RouteOption nonSecure,
                                   PASSwitch_RouteOption root, PASSwitch_RouteOption realm,
                                   PASSwitch_RouteOption systemAgent, PASSwitch_RouteOption nonSecureProtected);
    uint32_t remap(RemapRequest& request);
    // Reports the collected configuration errors, then a fatal line.
    void reportErrors(int level);
    // Assigns the port to [first, last] (last may be all ones).
    void assignPort(uint64_t first, uint64_t last, int32_t port) { assignPort(portMap_, first, last, port); }
    static void assignPort(std::map<uint64_t, int32_t>& map, uint64_t first, uint64_t last, int32_t port);
    // Reads a port_map_json text into the map; false with one text per problem when it is not
    // a valid map (regions read before a bad one stay applied).
    static bool parsePortMap(const std::string& text, std::map<uint64_t, int32_t>& map,
                             std::vector<std::string>& problems);

    const std::map<uint64_t, int32_t>& portMap() const { return portMap_; }
    bool portMapLoaded() const { return portMapLoaded_; }
    const std::vector<std::string>& errors() const { return errors_; }
    int32_t routeOption(uint32_t space) const { return space < 6 ? routes_[space] : -1; }
    // The output an access of the address space at the address leaves by: the port map's region
    // holding it, else the space's route option (-1 ABORT, -2 IGNORE).
    int32_t routeOf(uint32_t space, uint64_t address) const;

    Bus pvbus_m[4];
    Bus pvbus_s;
    PASSwitchControl control;

private:
    void loadPortMap(const std::string& text);
    void record(const std::string& text);

    PVBusMapperControl mapperControl_;
    mn::Component* mapper_ = nullptr; // a child
    int32_t routes_[6] = {0, 1, 2, 3, 4, 5};
    std::map<uint64_t, int32_t> portMap_{{0, -2}}; // -2: no region covers the address
    bool portMapLoaded_ = false;
    std::vector<std::string> errors_;
    std::unique_ptr<kt::ZumoTraceStub> debug_;
};

class PASSwitchFactory : public mn::KTComponentFactory
{
public:
    class PASSwitchTargetInfo : public ::BasicTargetInfo
    {
    public:
        void describe() override;
    };

    PASSwitchFactory();
    mn::ComponentBase* instantiate(const std::string& instanceName, mn::SimulationContext* context,
                                   const mn::Params& params) override;
    static PASSwitchTargetInfo& description();
};

// A new factory of the address-space switch; released by the caller.
mn::ComponentFactory* PASSwitch_GetFactory();

} // namespace pv
