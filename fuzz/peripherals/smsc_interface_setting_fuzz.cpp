// KELTRA_SMSC_INTERFACE's check (without name resolution) on arbitrary text: it answers and never
// crashes; the two carriers without options are taken whatever follows their colon, and a pipe
// is taken only with a port from 1024 to 65535.
#include "peripherals/ethernet/smsc_interface_setting.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string value = text.substr(0, text.find('\0'));
    const std::string problem = smsc::packetInterfaceProblem(value, false);
    const std::string type = value.substr(0, value.find(':'));
    if ((type == "none" || type == "vep") != problem.empty() && type != "pipe")
        std::abort();
    if (type == "pipe" && problem.empty()) {
        const std::string rest = value.substr(5);
        const size_t colon = rest.find(':');
        const std::string port = colon == std::string::npos ? rest : rest.substr(colon + 1);
        if (!port.empty() && (port.size() > 5 || std::atoi(port.c_str()) < 1024 || std::atoi(port.c_str()) > 65535))
            std::abort();
    }
    return 0;
}
