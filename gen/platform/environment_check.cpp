#include "gen/platform/environment_check.h"

#include "bus/slave/slave_placement.h"
#include "framework/registry/process_singleton.h"
#include "loaders/object_loader.h"
#include "peripherals/ethernet/smsc_interface_setting.h"

#include <climits>
#include <cstdint>
#include <stdexcept>

namespace Dorn_Kestr_Plxv8R_NMS {

namespace {

mn::SettingCheck switches() { return mn::switchProblem; }

// A verbosity as the cache reads it: a C integer literal, no sign, no blank.
std::string cacheVerbosityProblem(const std::string& value)
{
    if (!value.empty() && (value[0] == '-' || value[0] == '+'))
        return "expected a whole number from 0 to " + std::to_string(INT_MAX);
    return mn::wholeNumberCheck(0, INT_MAX, true)(value);
}

} // namespace

const std::vector<mn::EnvironmentSetting>& simulatorEnvironmentSettings()
{
    // Variables that only have to exist, and those whose every text means something, have no
    // check; they are listed all the same, so that the list is every variable the simulator reads.
    static const std::vector<mn::EnvironmentSetting> settings = {
        // framework
        {"KELTRA_SINGLETON_REGISTRY", mn::singletonRegistryLibraryProblem},
        {"KELTRA_USE_SINGLETON_REGISTRY", switches()},
        {"KELTRA_LOGPARAMS", nullptr},
        {"KELTRA_LOGPARAMS_FILE", mn::writableFileProblem},
        {"KY_ENABLE_PORT_DISCOVERY", nullptr},
        // trace
        {"KY_TRACE_BYPASS", mn::wholeNumberCheck(LONG_MIN, LONG_MAX, true)},
        {"KY_TRACE_BYPASS_FORMAT", mn::wholeNumberCheck(0, UINT32_MAX, true)},
        {"KELTRA_SHOW_HIDDEN_TRACE_SOURCES", mn::wholeNumberCheck(LONG_MIN, LONG_MAX, true)},
        {"KY_TRACE_PLUGINS", nullptr}, // each file is loaded before the run, and refused there
        // bus
        {"KELTRA_BUS_SLAVE_UNALIGNED", pv::slavePlacementProblem},
        {"KELTRA_FASTRAM", nullptr}, // a switch or a file name; the file's errors end the run
        {"KELTRA_METADATA_AS_ATOMIC", nullptr},
        // cache
        {"KY_REENTRANCY_SUPPORT", mn::oneOfCheck({"on", "off", "cacheglobal"}, true)},
        {"KELTRA_PVCACHE_VERBOSE", cacheVerbosityProblem},
        // simulation control and the export layer
        {"KY_HOB_DISABLE_BANNER", nullptr},
        {"KY_HOB_DISABLE_NON_DEFAULT_SYSC_ACTIONS", nullptr},
        {"KY_HOB_DISABLE_IDLE", nullptr},
        {"KY_HOB_ENABLE_ASYNC_REPORT", nullptr},
        {"KY_HOB_STOP_PERIOD", mn::wholeNumberCheck(0, INT_MAX, false)},
        {"KY_HOB_DEPRECATION_WARNINGS", mn::wholeNumberCheck(INT_MIN, INT_MAX, false)},
        {"KY_HOB_VERBOSITY_LEVEL", mn::wholeNumberCheck(INT_MIN, INT_MAX, false)},
        {"KY_HOB_ASYNC_REPORT_MAX_SIZE", mn::wholeNumberCheck(0, INT_MAX, false)},
        {"HOB_EVS_VERBOSE", mn::wholeNumberCheck(0, UINT32_MAX, true)},
        {"KELTRA_ENABLE_TIMER_LOCAL_TIME", switches()},
        // devices
        {"KELTRA_DETERMINISM_CHECKS", switches()},
        {"KELTRA_DETERMINISM", switches()},
        {"KELTRA_DISABLE_VERSIONCHECK", switches()},
        {"KT_UART_DC4_INSPECT", switches()},
        {"KELTRA_SMSC_INTERFACE", [](const std::string& v) { return smsc::packetInterfaceProblem(v, true); }},
        {"KELTRA_SMSC_DUMP", nullptr},    // "stderr", any other text standard output
        {"KELTRA_USERNET_DUMP", nullptr}, // names of the network stack's dump points
        // image loaders
        {"OBJECT_LOADER_VERBOSE",  // empty: everything
         [](const std::string& v) { return v.empty() ? "" : mn::wholeNumberCheck(0, UINT32_MAX, true)(v); }},
        {"OBJECT_LOADER_PARAMETERS", nullptr},  // checked with OBJECT_LOADER_PARAMETERS_* below
        {"OBJECT_LOADER_PARAMETERS_*", nullptr},
        // the processor-model library's own
        {"QELCTMODEL_VERSION", nullptr},
        {"QELCTMODEL_FAULT", nullptr},
        {"QELCTMODEL_EXIT_DUMP", nullptr},
    };
    return settings;
}

void checkSimulatorEnvironment()
{
    std::vector<std::string> errors = mn::environmentSettingErrors(simulatorEnvironmentSettings());
    for (const std::string& e : ObjectLoader::environmentParameterErrors())
        errors.push_back(e);
    if (errors.empty())
        return;
    std::string text;
    for (const std::string& e : errors)
        text += (text.empty() ? "" : "\n") + e;
    throw std::runtime_error(text);
}

} // namespace Dorn_Kestr_Plxv8R_NMS
