// The parameter and application protocol between a component and its debug adapter. The
// component owns one end and implements the first nine behaviours there; the adapter owns the
// other end and serves the last two.
#pragma once

#include "framework/records/zumo_types.h"
#include "framework/connect/port.h"
#include "framework/connect/typed_connector.h"

#include <cstdint>
#include <map>
#include <string>

namespace mn {

class ZumoProtocol : public Port
{
public:
    using ApplicationMap = std::map<std::string, std::string>;

    ZumoProtocol();
    static const char* getProtocolNameStatic() { return "QEL::mn.ZumoProtocol"; }

    // start index, wanted count, out count, out descriptions
    SlaveConnector<rezoza::ZumoReturn_t(uint32_t, uint32_t, uint32_t*, rezoza::ZumoParameterInfo_t*)> GetParameters;
    // name, out description
    SlaveConnector<rezoza::ZumoReturn_t(const char*, rezoza::ZumoParameterInfo_t*)> GetParameterInfo;
    // count, out count, values (ids filled in by the caller)
    SlaveConnector<rezoza::ZumoReturn_t(uint32_t, uint32_t*, rezoza::ZumoParameterValue_t*)> GetParameterValues;
    // count, values, out error
    SlaveConnector<rezoza::ZumoReturn_t(uint32_t, rezoza::ZumoParameterValue_t*, rezoza::ZumoFactoryErrorMessage_t*)>
        SetParameters;
    SlaveConnector<rezoza::ZumoReturn_t(uint64_t&)> GetInstructionCount;
    // count, system cycles rather than the component's own
    SlaveConnector<rezoza::ZumoReturn_t(uint64_t&, bool)> GetCycleCount;
    SlaveConnector<void(const std::string&)> LoadApplicationFile;
    // property name, out value
    SlaveConnector<rezoza::ZumoReturn_t(const std::string&, std::string&)> GetProperty;
    SlaveConnector<void(ApplicationMap&)> GetApplicationsAndCommandLineParams;
    MasterConnector<void()> simShutdown;
    // refresh reason
    MasterConnector<void(uint32_t)> zumoRefresh;
};

} // namespace mn
