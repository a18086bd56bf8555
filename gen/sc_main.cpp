// Simulator entry: for now it answers --version; the platform comes with the top component.
#include <systemc>

#include <cstdio>
#include <cstring>

// The SystemC library calls sc_main from its own main, so it must stay visible.
__attribute__((visibility("default"))) int sc_main(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Dorn_Kestr_Plxv8R %s (SystemC %s)\n", KT_VERSION, sc_core::sc_release());
            return 0;
        }
    }
    std::fprintf(stderr, "Dorn_Kestr_Plxv8R: no top component is built yet; try --version\n");
    return 1;
}
