// Bypass commands from a debugger: any bytes, a command length that may claim less than the text,
// and response buffers of exactly the size given, so a read or write past either is caught.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "debug/zumo/zumo_base.h"

namespace {

struct Fixture
{
    Fixture() : adapter("fuzz", nullptr)
    {
        for (uint32_t i = 0; i < 4; ++i) {
            mn::RegisterTableEntry e;
            e.name = "R";
            e.groups = "g";
            e.registerId = i * 16;
            e.bitsWide = 32;
            e.dwarfIndex = static_cast<int32_t>(i);
            adapter.AddRegister(e, mn::RegisterAccessFunctions());
        }
        adapter.parameterPort().GetProperty.bindFunction(nullptr, [](void*, const std::string& name, std::string& v) {
            v = name + name;
            return rezoza::ZUMO_STATUS_OK;
        });
        adapter.parameterPort().LoadApplicationFile.bindFunction(nullptr, [](void*, const std::string&) {});
    }
    mn::ZumoBase adapter;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Fixture f;
    if (size < 2)
        return 0;
    const uint32_t room = data[0];
    // The command is the rest; its length leaves the last byte as the place of a terminator.
    std::vector<char> command(data + 1, data + size);
    const uint32_t length = static_cast<uint32_t>(command.size() - 1);
    std::vector<char> response(room);
    f.adapter.ZumoXfaceBypass(length, command.data(), room, room ? response.data() : nullptr);
    const char* rest = nullptr;
    mn::ZumoBase::matchBypassCommand(length, command.data(), "GetProperty:", &rest);
    return 0;
}
