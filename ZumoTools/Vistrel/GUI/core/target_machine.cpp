#include "ZumoTools/Vistrel/GUI/core/target_machine.h"

#include "framework/host/host_queries.h"

std::string TargetMachineProblem(const std::string& value, bool resolve)
{
    const size_t colon = value.find(':');
    const std::string host = value.substr(0, colon);
    if (host.empty())
        return "expected HOST or HOST:PORT, with a host";
    uint32_t port = 0;
    if (colon != std::string::npos && !mn::parsePortNumber(value.substr(colon + 1), 1, 65535, port))
        return "the port '" + value.substr(colon + 1) + "' is not a number from 1 to 65535";
    const std::string unresolved = resolve ? mn::hostNameProblem(host) : std::string();
    return unresolved.empty() ? "" : "the host '" + host + "' does not resolve: " + unresolved;
}
