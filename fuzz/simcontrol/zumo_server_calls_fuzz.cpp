// The debug server's call decoder: any call type with any arguments, at every protocol version,
// on a real adapter over a test core. Input: call type (4 bytes, little-endian), a flags byte
// (bit 0 broker channel, bits 1-3 the version), then the arguments.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "outside/hobframework/zumo_server_calls.h"
#include "tests/debugger/connection/connection_test_support.h"

namespace {

using namespace rezoza;

class NoCallbacks : public ZumoCallbackObj
{
public:
    CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    uint32_t appliOpen(const char*, const char*) override { return 0; }
    void appliInput(uint32_t, uint32_t, uint32_t* actual, char*) override
    {
        if (actual)
            *actual = 0;
    }
    void appliOutput(uint32_t, uint32_t count, uint32_t* actual, const char*) override
    {
        if (actual)
            *actual = count;
    }
    uint32_t appliClose(uint32_t) override { return 0; }
    void doString(const char*) override {}
    void modeChange(uint32_t, uint32_t) override {}
    void reset(uint32_t) override {}
    void cycleTick() override {}
    void killInterface() override {}
    ZumoReturn_t bypass(uint32_t, const char*, uint32_t, char*) override { return ZUMO_STATUS_CmdNotSupported; }
    ZumoReturn_t lookupSymbol(uint32_t, const char*, uint32_t, char*) override { return ZUMO_STATUS_CmdNotSupported; }
    void refresh(uint32_t) override {}
};

class Context : public hob::zumo_call_context
{
public:
    ZumoReturn_t add_callback(Zumo* target, const char* flags) override
    {
        return target->ZumoXfaceAddCallback(&callbacks, flags);
    }
    ZumoReturn_t remove_callback(Zumo* target) override { return target->ZumoXfaceRemoveCallback(&callbacks); }
    void console_input_notified() override {}
    void shutdown(bool) override {}
    uint16_t reference(int delta) override { return references = static_cast<uint16_t>(references + delta); }
    uint64_t select_simulation(uint32_t, uint64_t, uint64_t, const uint8_t*) override { return 0; }
    bool simulation_handle(uint64_t handle) override { return handle == 1; }
    std::vector<ZumoTargetInfo_t> target_infos() override
    {
        return {ZumoTargetInfo_t(0, "TestCore", "top.cpu0", "1.0", "", "Core", 0, true, 0, "Dorn_Kestr_Plxv8R", 0, "",
                                 false)};
    }
    NoCallbacks callbacks;
    uint16_t references = 1;
};

const uint32_t kVersions[8] = {0x20000, 0x30000, 0x40000, 0x50000, 0x60000, 0x70000, 0x70001, 0x70002};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static connection_test::TestEngine engine;
    static kt_test::ZumoTestCore core("top.cpu0", &engine);
    static Context context;
    if (size < 5)
        return 0;
    uint32_t type;
    std::memcpy(&type, data, 4);
    type %= 256;
    const uint8_t flags = data[4];
    const uint8_t* args = data + 5;
    const size_t n = size - 5;
    // Loading names a file the simulator reads: a fifo or a device would block the run.
    if (type == ZUMO_EXEC_LOAD_APPLICATION || memmem(args, n, "LoadApp:", 8))
        return 0;
    ZumoWire codec;
    codec.SetVersion(kVersions[(flags >> 1) & 7]);
    WireIn in(args, n);
    WireOut answer(64, true);
    hob::serve_zumo_call(codec, type, in, &core.adapter(), flags & 1, context, answer);
    // Nothing the target was asked may have been larger than the frame cap.
    if (answer.size() > kZumoMaxFrameBytes)
        std::abort();
    engine.stop();
    return 0;
}
