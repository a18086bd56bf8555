// Bypass commands from a debugger to a generated component's adapter: any bytes, a command length
// that may claim less than the text, and response buffers of exactly the size given, so a read or
// write past either is caught.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "gen/platform/components.h"

// The SystemC library asks for sc_main; this target never starts the kernel.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char*[]) { return 0; }

namespace {

struct Fixture
{
    Fixture()
    {
        using namespace Dorn_Kestr_Plxv8R_NMS;
        FactoryHold f(KU101_Uart_GetFactory());
        uart.reset(dynamic_cast<GeneratedComponent*>(f->instantiate("uart", nullptr, mn::Params())));
        uart->control_configure(mn::Params());
    }
    std::unique_ptr<Dorn_Kestr_Plxv8R_NMS::GeneratedComponent> uart;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Fixture f;
    if (size < 2)
        return 0;
    const uint32_t room = data[0];
    std::vector<char> command(data + 1, data + size);
    const uint32_t length = static_cast<uint32_t>(command.size() - 1);
    std::vector<char> response(room);
    f.uart->debugAdapter()->ZumoXfaceBypass(length, command.data(), room, room ? response.data() : nullptr);
    return 0;
}
