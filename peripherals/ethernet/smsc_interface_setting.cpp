#include "peripherals/ethernet/smsc_interface_setting.h"

#include <netdb.h>
#include <sys/socket.h>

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
    bool digits = !port.empty() && port.size() <= 5;
    for (char c : port)
        digits = digits && c >= '0' && c <= '9';
    const unsigned long number = digits ? std::stoul(port) : 0;
    if (number < 1024 || number > 65535)
        return "the pipe's port " + port + " is not a number from 1024 to 65535";
    if (!resolve)
        return "";
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int r = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (found)
        ::freeaddrinfo(found);
    if (r != 0)
        return "the pipe's host " + host + " does not resolve: " + ::gai_strerror(r);
    return "";
}

} // namespace smsc
