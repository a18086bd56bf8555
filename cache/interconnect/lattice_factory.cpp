/*
 * Describes the interconnect to the framework and turns a parameter map into the values its
 * constructor takes. One table, built during static initialisation and never freed, holds the
 * target information, the parameter rows and the entry that points to both. Factory registers that
 * entry and passes its address to each Cache it makes, while read_construction_values looks up
 * seven of the parameters by the same names as the rows.
 */
#include "cache/interconnect/lattice_factory.h"

#include "framework/records/zumo_types.h"

namespace LatticeInterconnect {

namespace {

// Ports 3 and 4 are named because the control block can enable snoops on those two only (mask
// 0x18).
constexpr const char* kForceOnFromStartText =
    "Enables snooping on upstream ports from the start of simulation.\n"
    "The Lattice will normally start up with snooping disabled, however, using this parameter we allow the model "
    "to start with snooping enabled without having to program it. This is only setup at simulation reset and not "
    "at signal reset.  If the upstreams can ever be held in reset then you *must* connect the "
    "reset_state_of_upstream_port_3 and reset_state_of_upstream_port_4 so that it knows when to disable snoops to "
    "the upstream systems.  Otherwise, the upstream system will receive snoop messages whilst in reset and it will "
    "complain that it 'received a snoop request whilst it was in reset'.";

constexpr const char* kReentrancyText =
    "Must be one of: on/off/cacheglobal/env: 'on': hazard checking per cache line (normal mode), 'off': no hazard "
    "checking (use only for single master systems), 'cacheglobal': hazard checking globally for cache (not per "
    "cache line, testing feature, provokes more hazards than necessary), 'env' (or empty string): take value from "
    "KY_REENTRANCY_SUPPORT env var, if this is not set use 'on', default is 'env'";

using rezoza::ZumoParameterInfo_t;

// The entry stores the addresses of its sibling members, so an object of this type must stay where
// it was built: a copy's entry would still point into the original.
struct tables_t
{
    // kParameterCount sizes the array and is also told to the framework here and in the entry. An
    // extra row without a higher count does not compile; a higher count without a row publishes an
    // empty one.
    rezoza::ZumoTargetInfo_t target{0, "LatticeInterconnect", "", kVersion, "Lattice Interconnect Cache", "Bus",
                                    kParameterCount, false, 0, "", 0, "", false};
    // Each row ends with its lower bound, upper bound, integer default and string default, as in
    // 0, 31, 31 for acchannelen. The defaults of the seven construction parameters repeat those in
    // construction_values_t and have to change with them. The ids skip 4, so an id is not a row's
    // index plus one.
    ZumoParameterInfo_t parameters[kParameterCount] = {
        {1, "cache_line_length_in_bytes", rezoza::ZUMO_PARAM_INT, "Number of bytes in a cache line", 0, 8,
         0xFFFFFFFFll, 8, ""},
        {2, "cache_state_modelled", rezoza::ZUMO_PARAM_BOOL, "Model the cache state.", 1, 0, 1, 1, ""},
        {3, "broadcastcachemain", rezoza::ZUMO_PARAM_INT,
         "For each downstream port a bit determines if broadcast cache maintenance operations are forwarded down "
         "that port.",
         0, 0, 7, 0, ""},
        {5, "acchannelen", rezoza::ZUMO_PARAM_INT,
         "For each upstream port, determine if it is enabled or not w.r.t. snoop requests.", 0, 0, 31, 31, ""},
        {6, "barrierterminate", rezoza::ZUMO_PARAM_INT,
         "For each downstream port, determine if barriers will be terminated at that port.", 0, 0, 7, 7, ""},
        {7, "bufferableoverride", rezoza::ZUMO_PARAM_INT,
         "For each downstream port, determine if all transactions will be marked as non-bufferable as they exit.", 0,
         0, 7, 0, ""},
        {8, "force_on_from_start", rezoza::ZUMO_PARAM_BOOL, kForceOnFromStartText, 0, 0, 1, 0, ""},
        {9, "reentrancy_support", rezoza::ZUMO_PARAM_STRING, kReentrancyText, 0, 0, 0, 0, "env"},
        {10, "number_of_phantom_entries", rezoza::ZUMO_PARAM_INT,
         "Number of phantom entries in the cache. Phantom entries are used by certain cache operations to hold "
         "temporary data. Usually this should be left at the default value which is safe for all systems "
         "containing up to 32 masters.",
         0, 1, 0xFFFFFFFFll, 32, ""},
        {11, "snoop_issue_latency", rezoza::ZUMO_PARAM_INT,
         "Timing annotation latency for snoop accesses issued by this interconnect in total ticks.  This is only "
         "used when cache_state_modelled=true",
         0, 0, int64_t(0xFFFFFFFFFFFFFFFFull), 0, ""},
        {12, "is_downstream_domain_boundary_for_far_atomic", rezoza::ZUMO_PARAM_BOOL,
         "Configures whether this interconnect will be at the domain boundary for far atomics. If yes, atomics "
         "will be consumed by this interconnect.",
         0, 0, 1, 0, ""},
    };
    mn::FactoryEntry entry{&target, kParameterCount, parameters, "", nullptr};
};

// Built before main runs and kept to exit, so every factory and component shares one table.
const tables_t& tables()
{
    // A function-local static is built on first use, so a static initialiser elsewhere that asks
    // for the entry before built_at_start is set still gets a complete table. As it is never
    // deleted, destructors running at exit can still read it.
    static const tables_t* t = new tables_t();
    return *t;
}
const tables_t& built_at_start = tables();

} // namespace

// Returns the same object on every call, so callers may keep its address for the life of the
// program.
const mn::FactoryEntry& factory_entry()
{
    return tables().entry;
}

// Starts from the struct's defaults and overwrites what the map names. Cache's constructor reads
// snoop_issue_latency and is_downstream_domain_boundary_for_far_atomic itself, from the map it is
// given.
construction_values_t read_construction_values(const mn::Params& params)
{
    construction_values_t v;
    // Lookup is by string: a row renamed in the table but not here would leave this value at its
    // default without any error.
    mn::ParameterLookup(params, "cache_line_length_in_bytes").getU32(v.cache_line_length_in_bytes);
    mn::ParameterLookup(params, "cache_state_modelled").getBool(v.cache_state_modelled);
    mn::ParameterLookup(params, "broadcastcachemain").getU32(v.broadcastcachemain);
    // A value beyond five bits passes through here and is cut in the control block: 0x3F becomes
    // 0x1F.
    mn::ParameterLookup(params, "acchannelen").getU32(v.acchannelen);
    // Stays 7 when not named, and control_parameters_of copies it over the 0 that
    // control_parameters_t starts with.
    mn::ParameterLookup(params, "barrierterminate").getU32(v.barrierterminate);
    mn::ParameterLookup(params, "bufferableoverride").getU32(v.bufferableoverride);
    mn::ParameterLookup(params, "force_on_from_start").getBool(v.force_on_from_start);
    return v;
}

} // namespace LatticeInterconnect
