#include "ZumoTools/Vistrel/GUI/core/target_machine.h"

#include <netdb.h>
#include <sys/socket.h>

std::string TargetMachineProblem(const std::string& value, bool resolve)
{
    const size_t colon = value.find(':');
    const std::string host = value.substr(0, colon);
    if (host.empty())
        return "expected HOST or HOST:PORT, with a host";
    if (colon != std::string::npos) {
        const std::string port = value.substr(colon + 1);
        bool digits = !port.empty() && port.size() <= 5;
        for (char c : port)
            digits = digits && c >= '0' && c <= '9';
        const unsigned long number = digits ? std::stoul(port) : 0;
        if (number < 1 || number > 65535)
            return "the port '" + port + "' is not a number from 1 to 65535";
    }
    if (!resolve)
        return "";
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int r = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (found)
        ::freeaddrinfo(found);
    if (r != 0)
        return "the host '" + host + "' does not resolve: " + ::gai_strerror(r);
    return "";
}
