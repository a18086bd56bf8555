// The simulator's whole command line as a user types it: the input is the argument vector, one
// argument per NUL-ended piece. The simulator's own options (quantum, latency, log, exit code,
// version) are taken out first, then the layer's (-C, -f, -a, -d, plugins, server switches,
// listings). Any vector gives settings or messages, never a crash; an option that wants a
// value and has none is an error, never a read past the vector. The argument after -f is the
// configuration file's text (written to a file of the run's own), and a log goes to a file
// there too, so that nothing outside is read or written.
#include "gen/simcontrol/simulator_entry.h"
#include "outside/hobframework/hob_options.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

// The SystemC library asks for sc_main; this target never starts the kernel.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char*[]) { return 0; }

namespace {

const std::string& scratch()
{
    // Never destroyed: the exit handler still needs it.
    static const std::string* dir = [] {
        char name[] = "/tmp/kt_fuzz_command_line_XXXXXX";
        if (!mkdtemp(name))
            std::abort();
        return new std::string(name);
    }();
    return *dir;
}

void removeScratch()
{
    std::remove((scratch() + "/config").c_str());
    std::remove((scratch() + "/log").c_str());
    rmdir(scratch().c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool cleanup = (std::atexit(removeScratch), true);
    (void)cleanup;
    if (size > 4096)
        return 0;
    std::vector<std::string> words{"simulator"};
    std::string piece;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.push_back(piece);
            piece.clear();
        } else {
            piece += char(data[i]);
        }
    }
    if (!piece.empty())
        words.push_back(piece);
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        if ((w == "-f" || w == "--config-file") && i + 1 < words.size()) {
            std::FILE* f = std::fopen((scratch() + "/config").c_str(), "wb");
            if (!f)
                std::abort();
            std::fwrite(words[i + 1].data(), 1, words[i + 1].size(), f);
            std::fclose(f);
            words[++i] = scratch() + "/config";
        } else if (w == "--log" && i + 1 < words.size()) {
            words[++i] = scratch() + "/log";
        } else if (w.rfind("--log=", 0) == 0) {
            words[i] = "--log=" + scratch() + "/log";
        }
    }
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(&w[0]);
    const size_t given = argv.size();
    argv.push_back(nullptr);
    int argc = int(given);
    hob_main::entry_options options;
    std::string error;
    if (!hob_main::prescan_options(&argc, argv.data(), &options, &error)) {
        if (error.empty())
            std::abort();
        return 0;
    }
    if (argc < 1 || size_t(argc) > given || argv[argc] != nullptr)
        std::abort();
    hob::parsed_options parsed = hob::parse_command_line(argc, argv.data());
    for (const hob::parameter_setting& s : parsed.settings)
        if (s.parameter.empty())
            std::abort();
    return 0;
}
