/*
 * Makes the routing decisions for a bus component whose traffic is carried by an internal mapper
 * between pvbus_s and the four pvbus_m outputs. The mapper asks remap() for an output; remap()
 * takes the address space code and address to routeOf(), which looks first in the port map and
 * then in routes_. The constructor wires the mapper, stores the route options and loads the port
 * map. Problems in the map text are kept in errors_ and reported when the reset signal arrives.
 * The control port can replace the route options later through routeAccessesForRmeWorlds().
 */
#include "bus/pas_switch.h"

#include "bus/mapper/pv_bus_mapper.h"
#include "framework/text/json_reader.h"
#include "framework/text/json_typed_reader.h"
#include "framework/params/params.h"

#include <sstream>

namespace pv {

namespace {

const char* const kPortMapDescription =
    "A JSON value describing ports for different address regions. The begin address and size values should be "
    "aligned to 4KiB. The format is as follows:"
    "[{\"begin\": 0x0, \"size\": 0x1000, \"port\": 0}, {\"begin\": 0x20000, \"size\": 0x50000, \"port\": 2}]";

// The parameter, or its documented default when the instantiation does not carry it.
int32_t routeParameter(const mn::Params& params, const char* name, int32_t fallback)
{
    int32_t value = fallback;
    mn::ParameterLookup(params, name).getS32(value);
    return value;
}

} // namespace

void PASSwitchFactory::PASSwitchTargetInfo::describe()
{
    setPeripheral("PASSwitch",
                  "Allow transaction from RME world (realm/pas/secure/non_secure) to be routed separately.", nullptr);
    addIntParameter("secure_port_index", -2, 3, 0, false,
                    "Port Index for Secure world transactions to exit or -2 for IGNORE or -1 for ABORT [Default "
                    "Index of 0]");
    addIntParameter("non_secure_port_index", -2, 3, 1, false,
                    "Port Index for Non-secure world transactions to exit or -2 for IGNORE or -1 for ABORT [Default "
                    "Index of 1]");
    addIntParameter("root_port_index", -2, 3, 2, false,
                    "Port Index for Root world transactions to exit or -2 for IGNORE or -1 for ABORT [Default Index "
                    "of 2]");
    addIntParameter("realm_port_index", -2, 3, 3, false,
                    "Port Index for Realm world transactions to exit or -2 for IGNORE or -1 for ABORT [Default "
                    "Index of 3]");
    addStringParameter("port_map_json", "", false, kPortMapDescription);
}

PASSwitchFactory::PASSwitchTargetInfo& PASSwitchFactory::description()
{
    // Built once, on the first call. The factory constructor and each PASSwitch constructor use
    // this one object, so the entry a factory registers and the one handed to the trace stub are
    // the same.
    static PASSwitchTargetInfo* info = [] {
        auto* d = new PASSwitchTargetInfo(); // lives to exit
        d->getFactoryEntry();
        return d;
    }();
    return *info;
}

PASSwitchFactory::PASSwitchFactory() { addEntry(*description().getFactoryEntry(), ""); }

mn::ComponentBase* PASSwitchFactory::instantiate(const std::string& instanceName, mn::SimulationContext* context,
                                                 const mn::Params& params)
{
    return new PASSwitch(instanceName, context, params);
}

mn::ComponentFactory* PASSwitch_GetFactory() { return new PASSwitchFactory(); }

PASSwitch::PASSwitch(const std::string& instanceName, mn::SimulationContext* context, const mn::Params& params)
    : mn::Component(instanceName, context), pvbus_m{Bus(0), Bus(0), Bus(0), Bus(0)}, pvbus_s(0)
{
    mn::ComponentFactory* factory = PVBusMapper_GetFactory();
    mapper_ = static_cast<mn::Component*>(factory->instantiate(getFullName() + ":mapper", nullptr, mn::Params()));
    factory->release();
    addChild(mapper_);
    pvbus_s.connect(mapper_->findPort("pvbus_s"));
    for (int i = 0; i < 4; ++i)
        mapper_->findPortIndexed("pvbus_m", i)->connect(&pvbus_m[i]);
    // This connection has to exist before the constructor calls routeAccessesForRmeWorlds(),
    // because that method ends with a call out through mapperControl_.
    mapper_->findPort("control")->connect(&mapperControl_);

    publishPort("pvbus_s", &pvbus_s);
    for (uint32_t i = 0; i < 4; ++i)
        publishPortIndexed("pvbus_m", &pvbus_m[i], i);
    publishPort("control", &control);

    mapperControl_.remap.bindBehaviour<&PASSwitch::remap>(this);
    control.routeAccessesForRmeWorlds.bindBehaviour<&PASSwitch::routeAccessesForRmeWorlds>(this);
    controlPort().reset.bindBehaviour<&PASSwitch::reportErrors>(this);

    // Replaces the initial values of all six routes. describe() declares no parameter for the last
    // two names, so unless params carries them, system agent and non-secure protected accesses
    // leave by port 0.
    routeAccessesForRmeWorlds(
        static_cast<PASSwitch_RouteOption>(routeParameter(params, "secure_port_index", 0)),
        static_cast<PASSwitch_RouteOption>(routeParameter(params, "non_secure_port_index", 1)),
        static_cast<PASSwitch_RouteOption>(routeParameter(params, "root_port_index", 2)),
        static_cast<PASSwitch_RouteOption>(routeParameter(params, "realm_port_index", 3)),
        static_cast<PASSwitch_RouteOption>(routeParameter(params, "system_agent_port_index", 0)),
        static_cast<PASSwitch_RouteOption>(routeParameter(params, "non_secure_protected_port_index", 0)));

    const std::string portMapText = mn::getParameterText(params, "port_map_json", "");
    if (!portMapText.empty())
        loadPortMap(portMapText);

    debug_.reset(new kt::ZumoTraceStub(context, "PASSwitch", getFullName().c_str(), this));
    debug_->setTargetInfo(*PASSwitchFactory::description().getFactoryEntry(), params);
}

PASSwitch::~PASSwitch() = default;

void PASSwitch::routeAccessesForRmeWorlds(PASSwitch_RouteOption secure, PASSwitch_RouteOption nonSecure,
                                          PASSwitch_RouteOption root, PASSwitch_RouteOption realm,
                                          PASSwitch_RouteOption systemAgent, PASSwitch_RouteOption nonSecureProtected)
{
    routes_[0] = secure;
    routes_[1] = nonSecure;
    routes_[2] = root;
    routes_[3] = realm;
    routes_[4] = systemAgent;
    routes_[5] = nonSecureProtected;
    // Comes after the six stores, so that a remap() that follows this notice sees the complete new
    // set and not a mix of old and new routes.
    mapperControl_.allBusMapChanging();
}

uint32_t PASSwitch::remap(RemapRequest& request)
{
    // With a port map the route depends on the address: the decision stays per page.
    if (request.permitsAddressIndependentDecision() && !portMapLoaded_)
        request.declareAddressIndependent();
    request.setSecondDecisionFlag();
    const MemoryAttributes* attributes = request.getAttributes();
    const MemoryAttributes none;
    if (attributes == nullptr)
        attributes = &none;
    // Such a request is aborted whatever its payload kind; the kind only decides whether the
    // message is printed as well.
    if (attributes->isNonAddressRouted()) {
        if (attributes->payloadKind() == PayloadNone)
            message(getFullName() +
                        ": received a request that is marked as not being routed based on the address\n"
                        "field of the transaction.  However, this component routes based on the security world of "
                        "the\ntransaction which conceptually is part of the address.\n"
                        "Typically this indicates a topological error where the bus has been connect to somewhere\n"
                        "it shouldn't have.\n",
                    -2);
        return PVBUSMAPPER_ABORT;
    }
    // The negative options survive the cast as large values: ABORT (-1) becomes 0xFFFFFFFF and
    // IGNORE (-2) becomes 0xFFFFFFFE.
    return static_cast<uint32_t>(routeOf(attributes->addressSpaceCode(), request.getAddress()));
}

int32_t PASSwitch::routeOf(uint32_t space, uint64_t address) const
{
    if (portMapLoaded_) {
        // Each key starts a region that runs up to the next key, so the entry before upper_bound()
        // holds the address. With {0: -2, 0x20000: 2, 0x70000: -2}, address 0x6FFFF finds key
        // 0x20000 and port 2, while 0x70000 finds -2 and falls back to the route of its space.
        auto it = portMap_.upper_bound(address);
        --it; // the map always holds address 0
        if (it->second != -2)
            return it->second;
    }
    return routeOption(space);
}

// Overwrites [a, b] and keeps two rules: key 0 exists, and neighbouring regions have different
// ports. A later call wins where ranges overlap. Starting from {0: -2}, assigning 0x20000 to
// 0x6FFFF to port 2 first adds 0x70000: -2 to restore what followed the range, then 0x20000: 2.
void PASSwitch::assignPort(std::map<uint64_t, int32_t>& portMap_, uint64_t a, uint64_t b, int32_t p)
{
    auto at = [&](uint64_t address) {
        auto it = portMap_.upper_bound(address);
        return std::prev(it);
    };
    auto s = at(a);
    const uint64_t sKey = s->first;
    // b + 1 would wrap to 0 here, so an open-ended range just drops every key above a.
    if (b == ~0ull) {
        portMap_.erase(portMap_.upper_bound(a), portMap_.end());
    } else {
        // Read before the erase, which may remove the entry that holds b + 1. If that port equals
        // p, no key is put back and the new range merges with the region behind it.
        const int32_t v = at(b + 1)->second;
        portMap_.erase(portMap_.upper_bound(a), portMap_.upper_bound(b + 1));
        if (v != p)
            portMap_[b + 1] = v;
    }
    s = at(a);
    // When a already starts a region and the region before it has port p, dropping the key joins
    // the two. Key 0 has no predecessor and is overwritten in place instead. When a lies inside a
    // region that already has port p, no new key is needed.
    if (sKey == a) {
        if (a != 0 && s != portMap_.begin() && std::prev(s)->second == p) {
            portMap_.erase(s);
            return;
        }
    } else if (s->second == p) {
        return;
    }
    portMap_[a] = p;
}

// Nothing is printed here, since this runs during construction; the texts wait in errors_ for
// reportErrors().
void PASSwitch::record(const std::string& text)
{
    std::string entry = getFullName() + ": parameter port_map_json: " + text;
    if (entry.empty() || entry.back() != '\n')
        entry += "\n";
    errors_.push_back(entry);
}

bool PASSwitch::parsePortMap(const std::string& text, std::map<uint64_t, int32_t>& map,
                             std::vector<std::string>& problems)
{
    std::istringstream in(text);
    mn::JSONStreamReader reader(in);
    mn::JSONValue value;
    if (!reader.read(value)) {
        problems.push_back(reader.errorText());
        return false;
    }
    std::ostringstream arrayErrors;
    mn::JSONTypedReader regions("regions array", value, arrayErrors, mn::JSONTypedReader::ArrayForm);
    if (!regions.expectArray()) {
        problems.push_back(arrayErrors.str());
        return false;
    }
    bool ok = true;
    size_t index = 0;
    // A bad region does not end the loop, so one pass gathers the problems of every region, and
    // good regions after a bad one are applied too.
    for (auto it = value.arrayBegin(); it != value.arrayEnd(); ++it, ++index) {
        std::ostringstream errors;
        mn::JSONTypedReader region("region " + std::to_string(index), *it, errors);
        uint64_t begin = 0, size = 0, port = 0;
        region.readRequiredKey("begin", "begin address of a range", begin, &mn::alignedTo<0x1000, uint64_t>);
        region.readRequiredKey("size", "size of a range", size, &mn::alignedTo<0x1000, uint64_t>);
        region.readRequiredKey("port", "port number", port, &mn::inRange<0, 3, uint64_t>);
        if (region.finish()) {
            // An inclusive end lets a range reach the top of the address space: begin
            // 0xFFFFFFFFFFFFF000 with size 0x1000 wraps to 0 and then to all ones, which is
            // accepted. Size 0, or a range that wraps past the top, assigns nothing.
            const uint64_t last = begin + size - 1;
            if (size != 0 && last >= begin)
                assignPort(map, begin, last, static_cast<int32_t>(port));
        } else {
            problems.push_back("region " + std::to_string(index) + ": " + errors.str());
            ok = false;
        }
    }
    return ok;
}

void PASSwitch::loadPortMap(const std::string& text)
{
    std::vector<std::string> problems;
    // On failure portMap_ may already hold the good regions, but portMapLoaded_ stays false, so
    // routeOf() ignores them and routing goes by address space alone.
    if (parsePortMap(text, portMap_, problems)) {
        portMapLoaded_ = true;
        return;
    }
    for (const std::string& p : problems)
        record(p);
    record("error loading JSON");
    errors_.push_back(getFullName() + ": errors were encountered loading the JSON specified in parameter port_map_json\n");
}

// Bound to the reset signal by the constructor. The list is not cleared, so a further reset
// reports the same errors again.
void PASSwitch::reportErrors(int)
{
    if (errors_.empty())
        return;
    for (const std::string& e : errors_) {
        std::string line = e;
        while (!line.empty() && line.back() == '\n')
            line.pop_back();
        message(line, -1);
    }
    message(getFullName() + ": errors encountered during initialization\n", -2);
}

} // namespace pv
