#include "peripherals/ethernet/smsc_interface_setting.h"

#include "framework/host/host_queries.h"

namespace smsc {

std::string packetInterfaceProblem(const std::string& value, bool resolve)
{
    const size_t colon = value.find(':');
    const std::string type = value.substr(0, colon);
    if (type == "none" || type == "vep")
        return "";
    if (type != "pipe")
        return "expected none, vep or pipe:[HOST:]PORT";
    if (colon == std::string::npos)
        return "a pipe needs its port: pipe:[HOST:]PORT";
    const std::string options = value.substr(colon + 1);
    std::string host = "127.0.0.1";
    std::string port = "4152";
    const size_t second = options.find(':');
    if (second != std::string::npos) {
        if (second > 0)
            host = options.substr(0, second);
        if (second + 1 < options.size())
            port = options.substr(second + 1);
    } else if (!options.empty()) {
        port = options;
    }
    uint32_t number = 0;
    if (!mn::parsePortNumber(port, 1024, 65535, number))
        return "the pipe's port " + port + " is not a number from 1024 to 65535";
    const std::string unresolved = resolve ? mn::hostNameProblem(host) : std::string();
    return unresolved.empty() ? "" : "the pipe's host " + host + " does not resolve: " + unresolved;
}

} // namespace smsc
