// Builds the whole platform, takes it through init, reset and terminate, and destroys it: the
// program that memory checkers run. Prints the resident memory with the platform built.
//   platform_lifecycle [--max-rss-mib N]   exit 1 when the resident memory passes N MiB
#ifndef SC_INCLUDE_DYNAMIC_PROCESSES
#define SC_INCLUDE_DYNAMIC_PROCESSES
#endif
#include <systemc>

#include "framework/connect/control_protocol.h"
#include "framework/host/process_info.h"
#include "gen/simcontrol/hob_simcontroller.h"
#include "gen/platform/components.h"
#include "outside/hobframework/hob.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

extern "C" __attribute__((visibility("default"))) int sc_main(int argc, char* argv[])
{
    uint64_t maxMiB = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--max-rss-mib") == 0 && i + 1 < argc) {
            char* end = nullptr;
            maxMiB = std::strtoull(argv[++i], &end, 10);
            if (!end || *end || maxMiB == 0) {
                std::fprintf(stderr, "platform_lifecycle: --max-rss-mib wants a positive number\n");
                return 2;
            }
        } else {
            std::fprintf(stderr, "usage: platform_lifecycle [--max-rss-mib N]\n");
            return 2;
        }
    }
    using namespace Dorn_Kestr_Plxv8R_NMS;
    hob::hob_initialize("lifecycle", hob::hob_simcontroller::instance());
    const uint64_t before = mn::residentMemoryKiB();
    uint64_t built = 0;
    {
        FactoryHold f(Dorn_Kestr_Plxv8R_GetFactory());
        std::unique_ptr<mn::ComponentBase> top(f->instantiate("top", hob::hob_get_simulation_context(), {}));
        if (!top) {
            std::fprintf(stderr, "platform_lifecycle: the platform was not built\n");
            return 1;
        }
        mn::MNControlProtocol control;
        control.connect(top->findPort("$control"));
        control.init();
        control.reset(0);
        built = mn::residentMemoryKiB();
        control.terminate();
    }
    std::printf("VmRSS: %llu KiB before, %llu KiB with the platform built, %llu KiB after teardown\n",
                static_cast<unsigned long long>(before), static_cast<unsigned long long>(built),
                static_cast<unsigned long long>(mn::residentMemoryKiB()));
    if (maxMiB && built > maxMiB * 1024) {
        std::fprintf(stderr, "platform_lifecycle: %llu KiB resident with the platform built, above %llu MiB\n",
                     static_cast<unsigned long long>(built), static_cast<unsigned long long>(maxMiB));
        return 1;
    }
    return 0;
}
