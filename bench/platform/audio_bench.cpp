// Sound from a RISC-V program on the whole platform, as users run it: the simulator program
// (`Dorn_Kestr_Plxv8R -a tone.elf`) plays half a second of a 1 kHz tone through the audio codec
// interface, and SDL2's disk audio driver writes what the host would hear, at the host's pace, to
// a file on /dev/shm. From each run's file: the silence before the first sound (the latency
// from the codec's start to the first sample heard) and the silent gaps inside the sound
// (underruns: the device found nothing to play), in frames of 1/48 ms. Beside it, one period of
// the device (the least a callback device can hold back) and the 10 ms period of a sound card
// as virtual machines drive it. Each iteration is one run; the counters are the median and the
// worst of the iterations, and the underruns added up.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace {

const std::string kPrograms = KT_BENCH_PROGRAMS;
const std::string kSimulator = KT_BENCH_SIMULATOR;
constexpr double kFramesPerMs = 48;
constexpr uint32_t kDevicePeriodFrames = 512; // the audio output's callback size

struct Heard
{
    double latencyMs = -1;
    uint64_t gaps = 0, gapFrames = 0;
};

// One run: what the file holds, or a negative latency with the reason in `error`.
Heard runTone(const std::string& dir, std::string& error)
{
    const std::string raw = dir + "/out.raw", log = dir + "/run.log";
    ::unlink(raw.c_str());
    std::vector<std::string> words = {kSimulator, "-a", kPrograms + "/tone.elf", "-C",
                                      "bp.ku101_uart0.out_file=" + dir + "/uart.txt", "-C",
                                      "bp.vis.disable_visualisation=1"};
    const size_t argc = words.size();
    // The run's environment: ours with the disk driver writing to the scratch file.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "SDL_AUDIODRIVER=", 16) != 0 && std::strncmp(*e, "SDL_DISKAUDIOFILE=", 18) != 0)
            words.emplace_back(*e);
    for (const char* e : {"SC_COPYRIGHT_MESSAGE=DISABLE", "KY_HOB_DISABLE_BANNER=1", "SDL_AUDIODRIVER=disk"})
        words.emplace_back(e);
    words.push_back("SDL_DISKAUDIOFILE=" + raw);
    std::vector<char*> argv, envp;
    for (size_t i = 0; i < words.size(); ++i)
        (i < argc ? argv : envp).push_back(&words[i][0]);
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, kSimulator.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    Heard h;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = "the simulator did not end with 0 (see " + log + ")";
        return h;
    }
    std::ifstream in(raw, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint32_t> frames(bytes.size() / 4);
    std::memcpy(frames.data(), bytes.data(), frames.size() * 4);
    const auto first = std::find_if(frames.begin(), frames.end(), [](uint32_t f) { return f != 0; });
    const auto last = std::find_if(frames.rbegin(), frames.rend(), [](uint32_t f) { return f != 0; });
    if (first == frames.end()) {
        error = "nothing was heard";
        return h;
    }
    h.latencyMs = (first - frames.begin()) / kFramesPerMs;
    // The tone passes through 0 on both channels once every 24 frames: a gap is two silent
    // frames or more.
    uint64_t run = 0;
    for (auto f = first; f != last.base(); ++f) {
        if (*f == 0) {
            ++run;
            continue;
        }
        if (run >= 2) {
            ++h.gaps;
            h.gapFrames += run;
        }
        run = 0;
    }
    return h;
}

void BM_ToneLatencyAndUnderruns(benchmark::State& state)
{
    std::string dir = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/audio_bench_XXXXXX");
    if (!mkdtemp(&dir[0])) {
        state.SkipWithError("no scratch folder");
        return;
    }
    std::vector<double> latencies;
    uint64_t gaps = 0, gapFrames = 0;
    for (auto _ : state) {
        std::string error;
        const Heard h = runTone(dir, error);
        if (h.latencyMs < 0) {
            state.SkipWithError(error.c_str());
            break;
        }
        latencies.push_back(h.latencyMs);
        gaps += h.gaps;
        gapFrames += h.gapFrames;
    }
    for (const char* f : {"out.raw", "run.log", "uart.txt"})
        ::unlink((dir + "/" + f).c_str());
    ::rmdir(dir.c_str());
    if (latencies.empty())
        return;
    std::sort(latencies.begin(), latencies.end());
    state.counters["latency_ms_median"] = latencies[latencies.size() / 2];
    state.counters["latency_ms_worst"] = latencies.back();
    state.counters["device_period_ms"] = kDevicePeriodFrames / kFramesPerMs;
    state.counters["sound_card_period_ms"] = 10;
    state.counters["underruns"] = static_cast<double>(gaps);
    state.counters["underrun_ms"] = gapFrames / kFramesPerMs;
}
BENCHMARK(BM_ToneLatencyAndUnderruns)->Unit(benchmark::kMillisecond)->Iterations(9)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
