// Asks the platform's processor-model loader for one model and prints what came of it:
// "entries N" and "instantiated" on success, else "ERROR: " and the loader's text (exit 1).
// Usage: model_probe MODEL [instantiate]
#include "framework/component/component_base.h"
#include "gen/platform/processor_model_loader.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: model_probe MODEL [instantiate]\n");
        return 2;
    }
    try {
        mn::ComponentFactory* f = Dorn_Kestr_Plxv8R_NMS::getProcessorModelFactory(argv[1]);
        std::printf("entries %d\n", f->getEntryCount());
        if (argc > 2 && std::strcmp(argv[2], "instantiate") == 0) {
            std::unique_ptr<mn::ComponentBase> c(f->instantiate("probe", nullptr, mn::Params()));
            std::printf("instantiated\n");
        }
        f->release();
    } catch (const std::exception& e) {
        std::printf("ERROR: %s", e.what());
        return 1;
    }
    return 0;
}

// The kernel library asks for one; the probe never starts the kernel.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char*[]) { return 0; }
