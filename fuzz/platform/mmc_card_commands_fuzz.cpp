// Card commands as target software sends them, in any order and with any argument, to an SDHC
// card on a small image, mixed with a debugger's writes of the card's registers: every block the
// card hands over is read or filled whole, so a pointer or length outside the mapped image shows
// up under the address sanitizer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

#include "gen/platform/components.h"
#include "tests/simcontrol/kernel_fixture.h"

// The SystemC library asks for sc_main; this target never starts the kernel.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char*[]) { return 0; }

namespace {

using namespace Dorn_Kestr_Plxv8R_NMS;

struct Host
{
    MMC_Protocol_39 port;
    uint32_t sum = 0;
    Host()
    {
        port.Rx.bindBehaviour<&Host::rx>(this);
        port.Tx.bindBehaviour<&Host::tx>(this);
    }
    bool rx(const uint8_t* data, uint32_t length)
    {
        for (uint32_t i = 0; i < length; ++i)
            sum += data[i];
        return true;
    }
    bool tx(uint8_t* buffer, uint32_t length)
    {
        std::memset(buffer, static_cast<int>(sum & 0xFF), length);
        return true;
    }
};

struct Fixture
{
    std::string image = "/tmp/mmc_card_commands_fuzz." + std::to_string(::getpid()) + ".img";
    Fixture()
    {
        simtest::setUpKernel();
        FILE* f = std::fopen(image.c_str(), "wb");
        if (!f || ::ftruncate(fileno(f), 1 << 20) != 0)
            std::abort();
        std::fclose(f);
        FactoryHold factory(MMC_GetFactory());
        card.reset(dynamic_cast<Component_MMC*>(
            factory->instantiate("card", hob::hob_get_simulation_context(), {{"p_mmc_file", image}})));
        host.port.connect(card->findPort("mmc"));
        card->control_configure({});
        card->control_init();
        ::unlink(image.c_str()); // the mapping keeps it while the card lives
    }
    std::unique_ptr<Component_MMC> card;
    Host host;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Kept to the end of the process: the card's debug adapter outlives the framework's own
    // teardown at exit, which it must not reach.
    static Fixture& f = *new Fixture;
    f.card->control_reset(0);
    const size_t kRecord = 6;
    for (size_t at = 0; at + kRecord <= size; at += kRecord) {
        const uint8_t* r = data + at;
        uint32_t argument;
        std::memcpy(&argument, r + 2, 4);
        uint32_t response[4] = {};
        switch (r[0] & 3) {
        case 0: f.host.port.cmd(static_cast<mmc_cmd_t>(r[1]), argument, response); break;
        case 1: f.host.port.Rx_rdy(); break;
        case 2: f.host.port.Tx_done(); break;
        default:
            if (r[0] & 4) { // a debugger writes one of the card's fourteen registers
                rezoza::ZumoReg_t reg;
                std::memset(&reg, 0, sizeof reg);
                reg.regNumber = r[1] % 14;
                std::memcpy(reg.bytes, &argument, 4);
                uint32_t n = 0;
                f.card->debugAdapter()->ZumoRegWrite(1, &reg, &n, 1);
            } else {
                f.card->control_reset(0);
            }
            break;
        }
    }
    return 0;
}
