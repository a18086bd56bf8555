// RISC-V programs as users run them: the simulator program itself (`Dorn_Kestr_Plxv8R -a IMAGE`,
// whole process, start-up included, the UART enabled by the program's control write and writing
// to a file) beside raw runners of the Unicorn emulator on flat memory (one counting every
// instruction in slices of 10,000 as the cores must, one counting per translated block with the
// same slice ends, one not counting at all) and beside QEMU's
// RISC-V system emulator on its virt board (whole process, in its exact instruction-count mode
// and free-running), on the same program linked for that board's memory map.
//
// Programs: a compute program (CRC-32 and a matrix product, at -O2 and built to be debugged at
// -O0), a printing program (two million characters through the UART, each after a flag read) and
// workloads of real programs' shapes beside QEMU (BM_Workload). A run's files are in a folder of
// its own.
// Each way's output is checked against the counting runner's, so a way that computed something
// else does not count. Beside QEMU only: a loop of stores to a volatile global, frames copied
// byte by byte, a program with a 64 MiB .bss, busy cores (the same CRC work on one, two and four cores) and a program that exits
// at once (start-up and teardown, with the peak memory of each process). Beside the raw runner
// not counting: first touch of 1 MiB to 1 GiB of memory.
#include "loaders/object_loader.h"

#include <benchmark/benchmark.h>
#include <unicorn/unicorn.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint64_t kRamSize = 0x200000;
constexpr uint64_t kUart = 0x9c090000;
constexpr uint64_t kSlice = 10000;
const std::string kPrograms = KT_BENCH_PROGRAMS;

struct Image : ObjectLoaderInterface
{
    Image(const std::string& path, uint8_t* ram, uint64_t ramSize) : ram(ram), ramSize(ramSize)
    {
        ObjectLoader loader(nullptr, this);
        loader.setLoaderParameter("ObjectLoader", "putPacketChunks", "1");
        loader.load(path.c_str());
    }
    void putPacket(uint32_t, uint64_t a, const unsigned char* d, uint32_t n, int32_t, int32_t) override
    {
        if (a < ramSize && n <= ramSize - a)
            std::memcpy(ram + a, d, n);
    }
    bool putZeroFill(uint32_t, uint64_t a, uint64_t n, int32_t, int32_t) override
    {
        if (a < ramSize && n <= ramSize - a)
            std::memset(ram + a, 0, n);
        return true;
    }
    void putSymbol(uint32_t, const char*, uint64_t, uint64_t, int32_t, int32_t) override {}
    void putProgramExecutionStartAddress(uint64_t a) override { entry = a; }
    void putSourceReference(uint32_t, uint64_t, const char*, int32_t) override {}
    uint8_t* ram;
    uint64_t ramSize;
    uint64_t entry = 0;
};

struct Outcome
{
    double seconds = 0;
    uint64_t instructions = 0; // counted ways only (BlockCallOnly: the block hook's calls)
    uint64_t slices = 0;       // counted ways only
    std::string output;
    double peakMiB = 0;        // whole processes only: the most resident memory
    double cpuSeconds = 0;     // whole processes only: user and system time of all its threads
};

// BlockCallOnly: a block hook that counts its calls and nothing else (the library's call per block
// alone); BlockHookElsewhere: a block hook bounded to addresses no code runs at (the hook present,
// never called); AtBlockStarts: per block, each slice ending before the block that would pass its
// end and the rest carried into the next, as a busy core's slice beside others ends.
enum class Counting { None, EveryInstruction, PerBlock, BlockCallOnly, BlockHookElsewhere, AtBlockStarts };

// The raw runner: flat RAM at 0, the UART's data register printing into the outcome, semihosting
// answering SYS_EXIT (and -1 to anything else). Counting, it runs slices of kSlice instructions,
// either with a code hook on every instruction, as the platform's cores do, or per translated
// block: a block hook adds the block's instruction count (decoded once from its bytes), stops
// before a block that would pass the slice's end, and a second engine on the same memory with a
// hook on every instruction runs the slice's last instructions. Both ways end every slice at the
// same instruction (the runner checks the two counts agree); device accesses are not placed at
// an exact count by either.
struct RawRunner
{
    static uint64_t uartRead(uc_engine*, uint64_t, unsigned, void*) { return 0; }
    static void uartWrite(uc_engine*, uint64_t offset, unsigned, uint64_t value, void* self)
    {
        if (offset == 0)
            static_cast<RawRunner*>(self)->out.output += static_cast<char>(value);
    }
    // The two hooks start cache lines of their own: code added elsewhere in this file moved them
    // and the per-block runner's time with them (by 5 %).
    [[gnu::aligned(64)]] static void count(uc_engine* uc, uint64_t, uint32_t, void* self)
    {
        RawRunner& r = *static_cast<RawRunner*>(self);
        if (r.inSlice >= kSlice) {
            uc_emu_stop(uc);
            return;
        }
        ++r.inSlice;
    }

    // Instructions in a translated block, by its start and byte size.
    struct Block
    {
        uint64_t start = ~uint64_t(0);
        uint32_t size = 0, instructions = 0;
    };
    static constexpr uint32_t kBlockSlots = 4096;
    Block blocks[kBlockSlots];
    // Counting::BlockCallOnly: the calls, into the outcome's instructions at each step's end.
    static void callOnly(uc_engine*, uint64_t, uint32_t, void* self) { ++static_cast<RawRunner*>(self)->inSlice; }
    uint8_t* ram = nullptr;
    uint64_t ramSize;

    Block& described(uint64_t address, uint32_t size)
    {
        Block& b = blocks[(address / 2) % kBlockSlots];
        if (b.start != address || b.size != size) {
            b = Block{address, size, 0};
            for (uint64_t a = address; a < address + size && a + 1 < ramSize; ++b.instructions)
                a += (ram[a] & 3) == 3 ? 4 : 2;
        }
        return b;
    }

    [[gnu::aligned(64)]] static void block(uc_engine* uc, uint64_t address, uint32_t size, void* self)
    {
        RawRunner& r = *static_cast<RawRunner*>(self);
        const Block& b = r.described(address, size);
        if (r.inSlice + b.instructions <= kSlice) {
            r.inSlice += b.instructions;
            return;
        }
        // Stopped here, the block does not run; the pc register is not kept up to date by the
        // emulator at this point, so the block's start is kept instead.
        r.stoppedAt = address;
        uc_emu_stop(uc);
    }

    // Counting::AtBlockStarts: the slice's end is sliceEnd, its length and what the slice before
    // fell short of its own by.
    [[gnu::aligned(64)]] static void blockAtStarts(uc_engine* uc, uint64_t address, uint32_t size, void* self)
    {
        RawRunner& r = *static_cast<RawRunner*>(self);
        const Block& b = r.described(address, size);
        if (r.inSlice + b.instructions <= r.sliceEnd) {
            r.inSlice += b.instructions;
            return;
        }
        r.stoppedAt = address;
        uc_emu_stop(uc);
    }

    // The registers a program's run depends on, handed between the two engines.
    struct Registers
    {
        int ids[70];
        void* values[70];
        uint64_t storage[70] = {};
        int n = 0;
        Registers()
        {
            for (int i = 0; i < 31; ++i)
                add(UC_RISCV_REG_X1 + i);
            for (int i = 0; i < 32; ++i)
                add(UC_RISCV_REG_F0 + i);
            for (int id : {UC_RISCV_REG_FCSR, UC_RISCV_REG_MSTATUS, UC_RISCV_REG_PC})
                add(id);
        }
        void add(int id)
        {
            ids[n] = id;
            values[n] = &storage[n];
            ++n;
        }
        void move(uc_engine* from, uc_engine* to)
        {
            uc_reg_read_batch(from, ids, values, n);
            uc_reg_write_batch(to, ids, values, n);
        }
    };

    // RAM from 0 of ramSize bytes, in one piece; the host gives its pages as they are first
    // touched, as it gives the platform's.
    explicit RawRunner(uint64_t ramSize = kRamSize) : ramSize(ramSize) {}
    // Counting::AtBlockStarts with slices of this many instructions (a copy of one not begun yet:
    // it moves no registers between engines).
    static RawRunner withSlices(uint64_t length)
    {
        RawRunner r;
        r.sliceLength = r.sliceEnd = length;
        return r;
    }

    Outcome run(const std::string& path, Counting counting)
    {
        if (!begin(path, counting))
            return out;
        while (step())
            ;
        return finish();
    }

    // The program loaded and the engines made; step() then runs a slice at a time. false (with
    // the outcome saying why) where the RAM cannot be had.
    bool begin(const std::string& path, Counting counting)
    {
        void* memory = ::mmap(nullptr, ramSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (memory == MAP_FAILED) {
            out.output = "cannot map the raw runner's RAM";
            return false;
        }
        ram = static_cast<uint8_t*>(memory);
        Image image(path, ram, ramSize);
        started = Clock::now();
        how = counting;
        uc = open();
        uc_hook hook;
        if (counting == Counting::EveryInstruction)
            uc_hook_add(uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&RawRunner::count), this, 1, 0);
        if (counting == Counting::PerBlock) {
            uc_hook_add(uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&RawRunner::block), this, 1, 0);
            exact = open();
            uc_hook_add(exact, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&RawRunner::count), this, 1, 0);
        }
        if (counting == Counting::AtBlockStarts)
            uc_hook_add(uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&RawRunner::blockAtStarts), this, 1, 0);
        if (counting == Counting::BlockCallOnly)
            uc_hook_add(uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&RawRunner::callOnly), this, 1, 0);
        if (counting == Counting::BlockHookElsewhere)
            uc_hook_add(uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&RawRunner::callOnly), this, ramSize,
                        ramSize + 1);
        pc = image.entry;
        return true;
    }

    // One slice (uncounted: up to a semihosting call); false once the program has ended.
    bool step()
    {
        stoppedAt = ~uint64_t(0);
        uc_engine* engine = uc;
        uc_err e = uc_emu_start(uc, pc, ~uint64_t(0), 0, 0);
        if (e == UC_ERR_OK && stoppedAt != ~uint64_t(0) && exact) {
            // The slice's last instructions, one by one.
            pc = stoppedAt;
            uc_reg_write(uc, UC_RISCV_REG_PC, &pc);
            registers.move(uc, exact);
            engine = exact;
            e = uc_emu_start(exact, pc, ~uint64_t(0), 0, 0);
            registers.move(exact, uc);
        }
        if (how == Counting::AtBlockStarts && e == UC_ERR_OK && stoppedAt != ~uint64_t(0)) {
            // Stopped before a block: the next slice runs from there, owed this one's shortfall.
            pc = stoppedAt;
            sliceEnd = sliceLength + (sliceEnd - inSlice);
        } else {
            uc_reg_read(engine, UC_RISCV_REG_PC, &pc);
            sliceEnd = sliceLength;
        }
        out.instructions += inSlice;
        inSlice = 0;
        if (e == UC_ERR_OK) {
            // The slice's end.
            out.slices += how != Counting::None;
            return true;
        }
        if (e != UC_ERR_INSN_INVALID)
            return false;
        // ebreak: a semihosting call.
        uint64_t op = 0;
        uc_reg_read(uc, UC_RISCV_REG_A0, &op);
        if (op == 0x18 || op == 0x20)
            return false;
        uint64_t minusOne = ~uint64_t(0);
        uc_reg_write(uc, UC_RISCV_REG_A0, &minusOne);
        pc += 4;
        return true;
    }

    Outcome finish()
    {
        if (exact)
            uc_close(exact);
        uc_close(uc);
        exact = uc = nullptr;
        out.seconds = std::chrono::duration<double>(Clock::now() - started).count();
        ::munmap(ram, ramSize);
        ram = nullptr;
        return out;
    }

    uc_engine* open()
    {
        uc_engine* uc = nullptr;
        uc_open(UC_ARCH_RISCV, UC_MODE_RISCV64, &uc);
        uc_mem_map_ptr(uc, 0, ramSize, UC_PROT_ALL, ram);
        uc_mmio_map(uc, kUart, 0x1000, &RawRunner::uartRead, this, &RawRunner::uartWrite, this);
        return uc;
    }

    uint64_t inSlice = 0;
    uint64_t sliceLength = kSlice, sliceEnd = kSlice;
    uint64_t stoppedAt = ~uint64_t(0);
    Outcome out;
    uc_engine* uc = nullptr;
    uc_engine* exact = nullptr;
    Registers registers;
    uint64_t pc = 0;
    Counting how = Counting::None;
    Clock::time_point started;
};

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A whole process: its words, the file its output is read from, and the file its standard output
// and error go to.
struct Command
{
    std::vector<std::string> words;
    std::string outputFile, log;
};

struct Started
{
    pid_t pid = -1;
    Clock::time_point start;
};

// Started without waiting for it: its time runs from here.
Started startProcess(Command command)
{
    std::vector<char*> argv;
    for (std::string& w : command.words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);
    Started s;
    s.start = Clock::now();
    s.pid = ::fork();
    if (s.pid == 0) {
        const int fd = ::open(command.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    return s;
}

// The commands' processes at once, started one after another without waiting; each one's time
// ends at its own exit, whichever exits first.
std::vector<Outcome> runAtOnce(const std::vector<Command>& commands)
{
    std::vector<Started> started;
    for (const Command& c : commands)
        started.push_back(startProcess(c));
    std::vector<Outcome> outcomes(commands.size());
    // One that could not be started has no time (and no output).
    for (auto left = std::count_if(started.begin(), started.end(), [](const Started& s) { return s.pid > 0; });
         left > 0;) {
        int status = 0;
        struct rusage usage = {};
        const pid_t pid = ::wait4(-1, &status, 0, &usage);
        if (pid < 0)
            break;
        const auto it = std::find_if(started.begin(), started.end(), [pid](const Started& s) { return s.pid == pid; });
        if (it == started.end())
            continue;
        Outcome& o = outcomes[static_cast<size_t>(it - started.begin())];
        o.seconds = std::chrono::duration<double>(Clock::now() - it->start).count();
        o.peakMiB = double(usage.ru_maxrss) / 1024;
        o.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        --left;
    }
    for (size_t i = 0; i < commands.size(); ++i)
        outcomes[i].output = readFile(commands[i].outputFile);
    return outcomes;
}

Outcome runProcess(std::vector<std::string> words, const std::string& outputFile, const std::string& log)
{
    return runAtOnce({Command{std::move(words), outputFile, log}}).front();
}

// The folder of this run's files (outputs, logs, images made here): one of its own, so that two
// runs at once neither overwrite nor check each other's; removed at exit.
const std::string& runFolder()
{
    struct Folder
    {
        std::string path;
        Folder()
        {
            char pattern[] = "/tmp/kt_bench_program_core_XXXXXX";
            if (!::mkdtemp(pattern)) {
                std::perror("bench_program_core: cannot make its folder in /tmp");
                std::exit(1);
            }
            path = pattern;
        }
        ~Folder()
        {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static const Folder folder;
    return folder.path;
}

std::string inRunFolder(const std::string& name) { return runFolder() + "/" + name; }

// The simulator as the README runs it, no terminal client, UART0 into a file; `settings` are
// further `-C` settings.
Command platformCommand(const std::string& image, const std::vector<std::string>& settings = {})
{
    const std::string uart = inRunFolder("platform.uart"), log = inRunFolder("platform.log");
    std::vector<std::string> words = {KT_BENCH_SIMULATOR, "-a", image, "-C", "bp.terminal_0.start_telnet=0", "-C",
                                      "bp.ku101_uart0.out_file=" + uart};
    for (const std::string& setting : settings) {
        words.push_back("-C");
        words.push_back(setting);
    }
    return Command{words, uart, log};
}

Outcome onThePlatform(const std::string& image, const std::vector<std::string>& settings = {})
{
    return runAtOnce({platformCommand(image, settings)}).front();
}

// memory: QEMU's -m, for programs larger than its default RAM.
Command qemuCommand(const std::string& image, bool exactCount, uint32_t cores = 1, const std::string& memory = "")
{
    const std::string log = inRunFolder("qemu.log");
    std::vector<std::string> words = {"qemu-system-riscv64", "-M", "virt", "-smp", std::to_string(cores), "-bios",
                                      "none", "-kernel", image, "-display", "none", "-serial", "null", "-monitor",
                                      "none", "-semihosting-config", "enable=on,target=native"};
    if (!memory.empty()) {
        words.push_back("-m");
        words.push_back(memory);
    }
    if (exactCount) {
        words.push_back("-icount");
        words.push_back("shift=0");
    }
    return Command{words, log, log};
}

Outcome onQemu(const std::string& image, bool exactCount, uint32_t cores = 1, const std::string& memory = "")
{
    return runAtOnce({qemuCommand(image, exactCount, cores, memory)}).front();
}

bool haveQemu() { return std::system("qemu-system-riscv64 --version > /dev/null 2>&1") == 0; }

// Whole processes are compared over this many runs each, taken in turns so that the host's load
// moves them alike, and by their medians: one run alone may be the one the host slowed.
constexpr int kTurns = 5;

// An untimed run of the program that exits at once, before a timed platform run: the first
// platform process after a peer's pays more for its fresh huge pages on this host (3 to 6 % of a
// run of a second).
void warmUpPlatform() { onThePlatform(kPrograms + "/exit_at_once.elf"); }

// A platform run compared with a peer's, after the warm-up.
Outcome onThePlatformBesidePeer(const std::string& image)
{
    warmUpPlatform();
    return onThePlatform(image);
}

// One turn of two platform runs compared with each other, each first in every other turn and
// each after a warm-up of its own: the second of two runs after one warm-up took 1 to 2 % less
// time than the first, and over an odd number of turns the program run first more often paid
// that more often.
struct PlatformTurn
{
    Outcome a, b;
};
PlatformTurn platformTurn(int turn, const Command& a, const Command& b)
{
    PlatformTurn runs;
    Outcome& first = turn % 2 == 0 ? runs.a : runs.b;
    Outcome& second = turn % 2 == 0 ? runs.b : runs.a;
    warmUpPlatform();
    first = runAtOnce({turn % 2 == 0 ? a : b}).front();
    warmUpPlatform();
    second = runAtOnce({turn % 2 == 0 ? b : a}).front();
    return runs;
}

// The run of median wall time; its output emptied unless every run printed the same.
Outcome medianRun(std::vector<Outcome> runs)
{
    if (runs.empty())
        return Outcome{};
    bool alike = true;
    for (const Outcome& o : runs)
        alike = alike && o.output == runs.front().output;
    std::sort(runs.begin(), runs.end(), [](const Outcome& a, const Outcome& b) { return a.seconds < b.seconds; });
    Outcome m = runs[runs.size() / 2];
    if (!alike)
        m.output.clear();
    return m;
}

// The platform beside QEMU exact-count and free-running, each QEMU run's output checked against
// the expected one (above 1: the platform takes longer than QEMU).
void reportQemu(benchmark::State& state, bool qemu, const Outcome& platform, const std::string& expected,
                const Outcome& qemuExact, const Outcome& qemuFree)
{
    if (!qemu) {
        state.SetLabel("qemu-system-riscv64 missing (./bench.sh installs qemu-system-misc)");
        return;
    }
    if (qemuExact.output != expected || qemuFree.output != expected) {
        state.SkipWithError(("QEMU printed '" + qemuFree.output + "', the platform '" + expected + "'").c_str());
        return;
    }
    state.counters["s_qemu_icount"] = qemuExact.seconds;
    state.counters["s_qemu_free"] = qemuFree.seconds;
    state.counters["platform_per_qemu_icount"] = platform.seconds / qemuExact.seconds;
    state.counters["platform_per_qemu_free"] = platform.seconds / qemuFree.seconds;
}

void report(benchmark::State& state, const Outcome& platform, const Outcome& counting, const Outcome& uncounted,
            const Outcome& blocks)
{
    if (platform.output != counting.output || uncounted.output != counting.output ||
        blocks.output != counting.output) {
        state.SkipWithError(("the ways printed different things: platform '" + platform.output + "', counting '" +
                             counting.output + "', counting per block '" + blocks.output + "'")
                                .c_str());
        return;
    }
    if (blocks.instructions != counting.instructions || blocks.slices != counting.slices) {
        state.SkipWithError(("counting per block ran " + std::to_string(blocks.instructions) + " instructions in " +
                             std::to_string(blocks.slices) + " slices, counting every instruction " +
                             std::to_string(counting.instructions) + " in " + std::to_string(counting.slices))
                                .c_str());
        return;
    }
    state.counters["instructions_M"] = double(counting.instructions) / 1e6;
    state.counters["s_platform"] = platform.seconds;
    state.counters["s_raw_counting"] = counting.seconds;
    state.counters["s_raw_uncounted"] = uncounted.seconds;
    state.counters["Mips_platform"] = double(counting.instructions) / platform.seconds / 1e6;
    // Speed of the platform as a share of each raw runner's.
    state.counters["x_raw_counting"] = counting.seconds / platform.seconds;
    state.counters["x_raw_uncounted"] = uncounted.seconds / platform.seconds;
    // What counting per block costs beside the emulator alone, and its gain over counting every
    // instruction: the room a platform core that counts per block would have.
    state.counters["s_raw_block_counting"] = blocks.seconds;
    state.counters["x_uncounted_raw_block_counting"] = uncounted.seconds / blocks.seconds;
    state.counters["x_uncounted_raw_counting"] = uncounted.seconds / counting.seconds;
}

// The compute program, at -O2 (0), built to be debugged at -O0 (1), where it keeps its
// variables in memory: a store every few instructions, and at -O2 with ten times its rounds (2),
// where the platform's start-up is a small part of the run. The platform and QEMU as medians of
// kTurns runs in turns; the raw runners once. x_floor is the platform's time over the emulator
// library's with a bare call per block, the least an exact count per block can cost there.
void BM_ComputeProgram(benchmark::State& state)
{
    static const char* const names[] = {"crc_matrix", "crc_matrix_o0", "crc_matrix_x10"};
    const std::string name = names[state.range(0)];
    const std::string image = kPrograms + "/" + name + ".elf", virt = kPrograms + "/" + name + "_virt.elf";
    Outcome platform, counting, uncounted, blocks, callOnly, qemuExact, qemuFree;
    const bool qemu = haveQemu();
    for (auto _ : state) {
        std::vector<Outcome> platforms, exacts, frees;
        for (int turn = 0; turn < kTurns; ++turn) {
            platforms.push_back(onThePlatformBesidePeer(image));
            if (qemu) {
                exacts.push_back(onQemu(virt, true));
                frees.push_back(onQemu(virt, false));
            }
        }
        platform = medianRun(platforms);
        qemuExact = medianRun(exacts);
        qemuFree = medianRun(frees);
        counting = RawRunner().run(image, Counting::EveryInstruction);
        uncounted = RawRunner().run(image, Counting::None);
        blocks = RawRunner().run(image, Counting::PerBlock);
        callOnly = RawRunner().run(image, Counting::BlockCallOnly);
        state.SetIterationTime(platform.seconds);
    }
    report(state, platform, counting, uncounted, blocks);
    if (callOnly.output != counting.output) {
        state.SkipWithError(("the raw runner with a call per block printed '" + callOnly.output + "'").c_str());
        return;
    }
    state.counters["s_raw_call_only"] = callOnly.seconds;
    state.counters["x_floor"] = platform.seconds / callOnly.seconds;
    reportQemu(state, qemu, platform, counting.output, qemuExact, qemuFree);
}
BENCHMARK(BM_ComputeProgram)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The workloads of real programs' shapes (programs/workloads/): SHA-256 and CRC-32 over a buffer,
// a bytecode interpreter's dispatch loop, sorting and list manipulation, a fixed-point FFT, a
// state machine over a table, malloc-heavy code; each at -O2 (range(1) 0) and -O0 (1), on the
// platform beside QEMU exact-count and free-running, whole processes, medians of kTurns runs in
// turns. Each checks its own result; every run's result line must be the platform's, and the
// platform's second line gives the instructions the program ran (minstret).
const std::vector<std::string>& workloads()
{
    static const std::vector<std::string> names = {"sha256",      "crc",     "bytecode",    "sort",
                                                   "fixed_fft",   "state_machine", "malloc_tree",
                                                   "records",     "float_filter"};
    return names;
}

// The platform's time beside QEMU's for each workload run so far, for the geometric means.
struct WorkloadRatios
{
    double icount = 0, free = 0;
};
std::map<std::string, WorkloadRatios>& workloadRatios()
{
    static std::map<std::string, WorkloadRatios> ratios;
    return ratios;
}

// The output's first line, and the number on its "instructions N" line (0 where it has none).
std::string resultLine(const std::string& output, uint64_t* instructions = nullptr)
{
    const size_t end = output.find('\n');
    if (instructions) {
        const size_t at = output.find("instructions ", end == std::string::npos ? output.size() : end);
        *instructions = at == std::string::npos ? 0 : std::strtoull(output.c_str() + at + 13, nullptr, 10);
    }
    return output.substr(0, end);
}

void BM_Workload(benchmark::State& state)
{
    const std::string workload = workloads().at(static_cast<size_t>(state.range(0)));
    const std::string name = "workload_" + workload + (state.range(1) ? "_o0" : "_o2");
    state.SetLabel(workload + (state.range(1) ? " -O0" : " -O2"));
    const std::string image = kPrograms + "/" + name + ".elf", virt = kPrograms + "/" + name + "_virt.elf";
    const bool qemu = haveQemu();
    Outcome platform, qemuExact, qemuFree;
    uint64_t instructions = 0;
    for (auto _ : state) {
        std::vector<Outcome> platforms, exacts, frees;
        // The result line alone: QEMU running free gives no instruction count.
        auto kept = [](Outcome o) {
            o.output = resultLine(o.output);
            return o;
        };
        for (int turn = 0; turn < kTurns; ++turn) {
            Outcome o = onThePlatformBesidePeer(image);
            resultLine(o.output, &instructions);
            platforms.push_back(kept(o));
            if (qemu) {
                exacts.push_back(kept(onQemu(virt, true)));
                frees.push_back(kept(onQemu(virt, false)));
            }
        }
        platform = medianRun(platforms);
        qemuExact = medianRun(exacts);
        qemuFree = medianRun(frees);
        state.SetIterationTime(platform.seconds);
    }
    if (platform.output.rfind(workload + " ok ", 0) != 0 || instructions == 0) {
        state.SkipWithError(("the platform printed '" + platform.output + "' (or not the same in every run)").c_str());
        return;
    }
    state.counters["instructions_M"] = double(instructions) / 1e6;
    state.counters["s_platform"] = platform.seconds;
    state.counters["ns_per_instruction"] = platform.seconds * 1e9 / double(instructions);
    reportQemu(state, qemu, platform, platform.output, qemuExact, qemuFree);
    if (qemu && qemuExact.output == platform.output && qemuFree.output == platform.output)
        workloadRatios()[name] = {platform.seconds / qemuExact.seconds, platform.seconds / qemuFree.seconds};
}
BENCHMARK(BM_Workload)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 8, 1), {0, 1}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The geometric means of the workloads' times beside QEMU's (exact-count and free-running) and
// the largest of them, over the workloads run before it in this run (goals: the mean at most 1
// beside exact-count QEMU, none over 1.5).
void BM_WorkloadsMean(benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime(1);
    const auto& ratios = workloadRatios();
    if (ratios.empty()) {
        state.SkipWithError("no workload ran beside QEMU before this row");
        return;
    }
    double icount = 0, free = 0, most = 0;
    std::string worst;
    for (const auto& [name, r] : ratios) {
        icount += std::log(r.icount);
        free += std::log(r.free);
        if (r.icount > most) {
            most = r.icount;
            worst = name;
        }
    }
    state.SetLabel("largest: " + worst);
    state.counters["workloads"] = double(ratios.size());
    state.counters["geomean_per_qemu_icount"] = std::exp(icount / double(ratios.size()));
    state.counters["geomean_per_qemu_free"] = std::exp(free / double(ratios.size()));
    state.counters["largest_per_qemu_icount"] = most;
}
BENCHMARK(BM_WorkloadsMean)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// What counting per block costs in the emulator library itself, on the compute program: the raw
// runner not counting, with a block hook bounded to addresses no code runs at (present, never
// called: the library adds a call only to blocks in a hook's range), with a block hook that only
// counts its calls (the library's call per block alone), and counting per block. ns_per_call is
// the call's cost over each executed block, ns_per_block_counting the per-block counter's.
void BM_RawBlockHookCost(benchmark::State& state)
{
    const std::string image = kPrograms + "/crc_matrix.elf";
    Outcome uncounted, elsewhere, callOnly, blocks;
    for (auto _ : state) {
        uncounted = RawRunner().run(image, Counting::None);
        elsewhere = RawRunner().run(image, Counting::BlockHookElsewhere);
        callOnly = RawRunner().run(image, Counting::BlockCallOnly);
        blocks = RawRunner().run(image, Counting::PerBlock);
        state.SetIterationTime(callOnly.seconds);
    }
    for (const Outcome* o : {&elsewhere, &callOnly, &blocks})
        if (o->output.empty() || o->output != uncounted.output) {
            state.SkipWithError(("a raw runner printed '" + o->output + "', the uncounted one '" + uncounted.output + "'")
                                    .c_str());
            return;
        }
    if (elsewhere.instructions != 0 || callOnly.instructions == 0) {
        state.SkipWithError("the bounded hook was called, or the unbounded one never");
        return;
    }
    const double calls = double(callOnly.instructions);
    state.counters["blocks_M"] = calls / 1e6;
    state.counters["s_raw_uncounted"] = uncounted.seconds;
    state.counters["s_raw_hook_elsewhere"] = elsewhere.seconds;
    state.counters["s_raw_call_only"] = callOnly.seconds;
    state.counters["s_raw_block_counting"] = blocks.seconds;
    state.counters["ns_per_call"] = (callOnly.seconds - uncounted.seconds) * 1e9 / calls;
    state.counters["ns_per_block_counting"] = (blocks.seconds - uncounted.seconds) * 1e9 / calls;
}
BENCHMARK(BM_RawBlockHookCost)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// One program on the platform, on the raw runner counting per block and on QEMU (exact-count and
// free-running).
struct BesideQemu
{
    Outcome platform, blocks, qemuExact, qemuFree;
    void run(const std::string& image, const std::string& virt, bool qemu)
    {
        platform = onThePlatform(image);
        blocks = RawRunner().run(image, Counting::PerBlock);
        if (qemu) {
            qemuExact = onQemu(virt, true);
            qemuFree = onQemu(virt, false);
        }
    }
    // False, the benchmark skipped, where the platform printed nothing or not what the runner did.
    bool same(benchmark::State& state) const
    {
        if (!platform.output.empty() && platform.output == blocks.output)
            return true;
        state.SkipWithError(("the platform printed '" + platform.output + "', the raw runner '" + blocks.output + "'")
                                .c_str());
        return false;
    }
};

// Fifty million stores to a volatile global beside QEMU, and beside the raw runner counting per
// block (whose stores take the emulator library's slow path, as the platform's would).
void BM_StoreLoop(benchmark::State& state)
{
    BesideQemu r;
    const bool qemu = haveQemu();
    for (auto _ : state) {
        r.run(kPrograms + "/store_loop.elf", kPrograms + "/store_loop_virt.elf", qemu);
        state.SetIterationTime(r.platform.seconds);
    }
    if (!r.same(state))
        return;
    state.counters["instructions_M"] = double(r.blocks.instructions) / 1e6;
    state.counters["s_platform"] = r.platform.seconds;
    state.counters["s_raw_block_counting"] = r.blocks.seconds;
    state.counters["Mips_platform"] = double(r.blocks.instructions) / r.platform.seconds / 1e6;
    reportQemu(state, qemu, r.platform, r.platform.output, r.qemuExact, r.qemuFree);
}
BENCHMARK(BM_StoreLoop)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Frames copied byte by byte (182 million instructions, nearly all of them the copy loop's) by the
// C library's memcpy (0) and by the program's own loop that sums as it copies (1), beside QEMU and
// the raw runner counting per block; the platform's cost of an instruction leaves out its start-up
// (the program that exits at once, in the same run).
void BM_ByteCopy(benchmark::State& state)
{
    const std::string name = state.range(0) ? "byte_copy_summed" : "byte_copy";
    BesideQemu r;
    Outcome startUp, qemuStartUp;
    const bool qemu = haveQemu();
    for (auto _ : state) {
        // The quickest of three start-ups.
        startUp.seconds = qemuStartUp.seconds = 1e9;
        for (int i = 0; i < 3; ++i) {
            startUp.seconds = std::min(startUp.seconds, onThePlatform(kPrograms + "/exit_at_once.elf").seconds);
            if (qemu)
                qemuStartUp.seconds =
                    std::min(qemuStartUp.seconds, onQemu(kPrograms + "/exit_at_once_virt.elf", false).seconds);
        }
        r.run(kPrograms + "/" + name + ".elf", kPrograms + "/" + name + "_virt.elf", qemu);
        state.SetIterationTime(r.platform.seconds);
    }
    if (!r.same(state))
        return;
    const Outcome& platform = r.platform;
    const double instructions = double(r.blocks.instructions);
    state.counters["instructions_M"] = instructions / 1e6;
    state.counters["s_platform"] = platform.seconds;
    state.counters["s_raw_block_counting"] = r.blocks.seconds;
    state.counters["ns_per_instruction_platform"] = (platform.seconds - startUp.seconds) / instructions * 1e9;
    reportQemu(state, qemu, platform, platform.output, r.qemuExact, r.qemuFree);
    if (qemu && r.qemuFree.output == platform.output)
        state.counters["ns_per_instruction_qemu_free"] = (r.qemuFree.seconds - qemuStartUp.seconds) / instructions * 1e9;
}
BENCHMARK(BM_ByteCopy)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// One byte stored into each page of memory nothing touched before (1, 8, 64 and 1024 MiB), beside
// the raw runner with the RAM mapped in one piece (not counting: the emulator and the host's
// pages alone), and beside free-running QEMU with 2 GiB of RAM, whole processes (ten turns at
// 1 GiB, three otherwise, after an untimed run of each). In each turn the two run side by side,
// started together, so that both meet the host's memory as it is at that moment: on a virtual
// machine that hands its free large pages back to its host (within a second here), whichever
// process takes them next has them faulted in again by the host, at about 2 s a GiB, and one
// run after the other meets that at random. They also run one after the other, each side first
// in every other turn (worst_per_qemu_one_after_other). The time per MiB shows whether first
// touch stays linear in size; worst_per_qemu is the largest of the side-by-side turns' ratios
// (goal at 1 GiB: at most 2). Side by side, each wants two cores of its own (taskset -c with four).
void BM_FirstTouch(benchmark::State& state)
{
    const uint64_t mib = static_cast<uint64_t>(state.range(0));
    const std::string image = kPrograms + "/touch_" + std::to_string(mib) + ".elf",
                      virt = kPrograms + "/touch_" + std::to_string(mib) + "_virt.elf";
    const bool qemu = haveQemu();
    const int turns = mib >= 1024 ? 10 : 3;
    const Command onPlatform = platformCommand(image), onQemuBoard = qemuCommand(virt, false, 1, "2G");
    std::vector<Outcome> platforms, qemus;
    Outcome platform, raw;
    double worst = 0, worstOneAfterOther = 0;
    for (auto _ : state) {
        // One untimed run of each first: the first process after a pause (the rows before, the
        // raw runner) has the host's large pages compacted for it.
        onThePlatform(image);
        if (qemu)
            runAtOnce({onQemuBoard});
        for (int turn = 0; turn < turns; ++turn) {
            if (!qemu) {
                platforms.push_back(runAtOnce({onPlatform}).front());
                continue;
            }
            // Each side is started first in every other turn.
            std::vector<Outcome> both = turn % 2 ? runAtOnce({onQemuBoard, onPlatform}) : runAtOnce({onPlatform, onQemuBoard});
            if (turn % 2)
                std::swap(both[0], both[1]);
            platforms.push_back(both[0]);
            qemus.push_back(both[1]);
            worst = std::max(worst, both[0].seconds / both[1].seconds);
            // One after the other: the one that follows finds the host's large pages just freed.
            const Outcome first = runAtOnce({turn % 2 ? onQemuBoard : onPlatform}).front();
            const Outcome second = runAtOnce({turn % 2 ? onPlatform : onQemuBoard}).front();
            worstOneAfterOther = std::max(worstOneAfterOther, turn % 2 ? second.seconds / first.seconds
                                                                       : first.seconds / second.seconds);
        }
        platform = medianRun(platforms);
        raw = RawRunner((16 + mib + 1) << 20).run(image, Counting::None);
        state.SetIterationTime(platform.seconds);
    }
    if (platform.output.empty() || platform.output != raw.output) {
        state.SkipWithError(("the platform printed '" + platform.output + "', the raw runner '" + raw.output + "'")
                                .c_str());
        return;
    }
    state.counters["s_platform"] = platform.seconds;
    state.counters["s_raw"] = raw.seconds;
    state.counters["platform_per_raw"] = platform.seconds / raw.seconds;
    state.counters["ms_per_MiB_platform"] = platform.seconds * 1e3 / double(mib);
    state.counters["ms_per_MiB_raw"] = raw.seconds * 1e3 / double(mib);
    state.counters["s_platform_worst"] = std::max_element(platforms.begin(), platforms.end(), [](auto& a, auto& b) {
                                             return a.seconds < b.seconds;
                                         })->seconds;
    if (!qemu) {
        state.SetLabel("qemu-system-riscv64 missing (./bench.sh installs qemu-system-misc)");
        return;
    }
    const Outcome qemuMedian = medianRun(qemus);
    if (qemuMedian.output != platform.output) {
        state.SkipWithError(("QEMU printed '" + qemuMedian.output + "', the platform '" + platform.output + "'").c_str());
        return;
    }
    state.counters["s_qemu"] = qemuMedian.seconds;
    state.counters["platform_per_qemu"] = platform.seconds / qemuMedian.seconds;
    state.counters["worst_per_qemu"] = worst;
    state.counters["worst_per_qemu_one_after_other"] = worstOneAfterOther;
}
BENCHMARK(BM_FirstTouch)->Arg(1)->Arg(8)->Arg(64)->Arg(1024)->Iterations(1)->UseManualTime()->Unit(
    benchmark::kMillisecond);

// The program named (in kPrograms, and name_virt for QEMU) on the platform beside QEMU (with
// memory for its -m), the platform's output starting with prefix.
void besideQemu(benchmark::State& state, const std::string& name, const std::string& prefix = "state ",
                const std::string& memory = "")
{
    Outcome platform, qemuExact, qemuFree;
    const bool qemu = haveQemu();
    for (auto _ : state) {
        platform = onThePlatformBesidePeer(kPrograms + "/" + name + ".elf");
        if (qemu) {
            qemuExact = onQemu(kPrograms + "/" + name + "_virt.elf", true, 1, memory);
            qemuFree = onQemu(kPrograms + "/" + name + "_virt.elf", false, 1, memory);
        }
        state.SetIterationTime(platform.seconds);
    }
    if (platform.output.find(prefix) != 0) {
        state.SkipWithError(("the platform printed '" + platform.output + "'").c_str());
        return;
    }
    state.counters["s_platform"] = platform.seconds;
    reportQemu(state, qemu, platform, platform.output, qemuExact, qemuFree);
}

// The tests' program with a 64 MiB .bss (the C library's start-up clears it, then main touches
// every page) beside QEMU running it in 256 MiB of RAM.
void BM_BigBss(benchmark::State& state) { besideQemu(state, "big_bss", "pages 16384 sum ", "256M"); }
BENCHMARK(BM_BigBss)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A loop calling two small functions in turn (40 M calls), their code side by side (0) and 8 KiB
// apart (1), as two functions of a large program can be, beside QEMU. The two runs should take
// about the same time.
void BM_TwoCalls(benchmark::State& state)
{
    besideQemu(state, state.range(0) ? "two_calls_apart" : "two_calls_adjacent");
}
BENCHMARK(BM_TwoCalls)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A loop calling 256, 4,096 or 16,384 small functions in turn through a table (20 M calls), at
// -O2 (0) and -O0 (1, on the cores' interpreter), beside QEMU: code that runs more blocks than
// the cores' tables of block descriptions hold.
void BM_ManyFunctions(benchmark::State& state)
{
    besideQemu(state,
                    "many_functions_" + std::to_string(state.range(0)) + (state.range(1) ? "_o0" : "_o2"));
}
BENCHMARK(BM_ManyFunctions)
    ->ArgsProduct({{256, 4096, 16384}, {0, 1}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// 20,000 rounds of 2,000 steps of a loop, each round ended by fence.i, as code that loads or
// writes code and makes it visible does, beside QEMU.
void BM_FenceI(benchmark::State& state) { besideQemu(state, "fence_i"); }
BENCHMARK(BM_FenceI)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// 3 M rounds of an atomic add (0), of a spinlock taken with amoswap around an update (1) and of a
// compare-and-swap loop of lr and sc (2), beside QEMU.
void BM_Atomics(benchmark::State& state) { besideQemu(state, "atomics_" + std::to_string(state.range(0))); }
BENCHMARK(BM_Atomics)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// 10 M reads of the core timer's count (0), 20 M rounds of a walk along a list (1), 20 M rounds of
// a CRC step with a timed critical section every 16th (2) and 30 M rounds of it taking a timer
// interrupt every 2,000 instructions (3), beside QEMU.
void BM_DeviceLoops(benchmark::State& state) { besideQemu(state, "device_loops_" + std::to_string(state.range(0))); }
BENCHMARK(BM_DeviceLoops)
    ->DenseRange(0, 3)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A frame buffer of 320 x 240 32-bit pixels filled 500 times by the C library's memset (0), 2,000
// times by a loop storing one colour (1) and 1,000 times by a loop computing each pixel (2),
// beside QEMU.
void BM_FrameFill(benchmark::State& state) { besideQemu(state, "frame_fill_" + std::to_string(state.range(0))); }
BENCHMARK(BM_FrameFill)->DenseRange(0, 2)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The compute program with the platform's cache state unmodelled (0, the default: plain accesses
// pass the interconnect with their grants) and modelled (1: the coherent interconnect's snooping
// paths engaged). Each run's output is checked against the counting runner's, whose instruction
// count gives the rate.
void BM_ComputeProgramCacheState(benchmark::State& state)
{
    const std::string image = kPrograms + "/crc_matrix.elf";
    const std::string setting = "cache_state_modelled=" + std::to_string(state.range(0));
    Outcome platform, counting;
    for (auto _ : state) {
        platform = onThePlatform(image, {setting});
        counting = RawRunner().run(image, Counting::EveryInstruction);
        state.SetIterationTime(platform.seconds);
    }
    if (platform.output.empty() || platform.output != counting.output) {
        state.SkipWithError(("with " + setting + " the platform printed '" + platform.output +
                             "', the counting runner '" + counting.output + "'")
                                .c_str());
        return;
    }
    state.counters["instructions_M"] = double(counting.instructions) / 1e6;
    state.counters["s_platform"] = platform.seconds;
    state.counters["Mips_platform"] = double(counting.instructions) / platform.seconds / 1e6;
}
BENCHMARK(BM_ComputeProgramCacheState)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// kTurns runs of each of two programs on the platform, in turns (platformTurn), so that the
// host's load moves both alike.
struct InTurns
{
    std::vector<Outcome> first, second;
};
InTurns inTurns(benchmark::State& state, const std::string& first, const std::vector<std::string>& firstSettings,
                const std::string& second, const std::vector<std::string>& secondSettings)
{
    InTurns runs;
    for (auto _ : state) {
        for (int turn = 0; turn < kTurns; ++turn) {
            const PlatformTurn both =
                platformTurn(turn, platformCommand(first, firstSettings), platformCommand(second, secondSettings));
            runs.first.push_back(both.a);
            runs.second.push_back(both.b);
        }
        state.SetIterationTime(runs.first.back().seconds);
    }
    return runs;
}

// False, the benchmark skipped, unless both programs printed the same non-empty output.
bool printedAlike(benchmark::State& state, const InTurns& runs, const std::string& which)
{
    const std::string &a = runs.first.back().output, &b = runs.second.back().output;
    if (!a.empty() && a == b)
        return true;
    state.SkipWithError((which + " printed '" + a + "' and '" + b + "'").c_str());
    return false;
}

// The median of one field over runs.
double median(std::vector<Outcome> runs, double Outcome::*field)
{
    std::sort(runs.begin(), runs.end(), [field](const Outcome& a, const Outcome& b) { return a.*field < b.*field; });
    return runs[runs.size() / 2].*field;
}

// The compute program with UART0 enabled from the start (idle while the program computes) beside
// the same program enabling it only to print its results: an enabled UART with nothing to do
// costs nothing. Five runs of each, one after the other, their medians compared.
void BM_ComputeProgramIdleUart(benchmark::State& state)
{
    const InTurns runs =
        inTurns(state, kPrograms + "/crc_matrix.elf", {}, kPrograms + "/crc_matrix_uart_at_end.elf", {});
    if (!printedAlike(state, runs, "the two builds"))
        return;
    const double enabled = median(runs.first, &Outcome::seconds), atEnd = median(runs.second, &Outcome::seconds);
    state.counters["s_uart_enabled"] = enabled;
    state.counters["s_uart_at_end"] = atEnd;
    // Goal: at most 1.05.
    state.counters["enabled_per_at_end"] = enabled / atEnd;
}
BENCHMARK(BM_ComputeProgramIdleUart)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The compute program after setting up a device the way its driver would, the device then left
// with nothing to do while the program computes (idle_devices.h), beside the same program without
// it (UART0 enabled only to print in both), five runs of each in turns, medians of the whole
// process's wall and CPU time: a device with nothing to do costs nothing. The network cards
// have the user-mode network, the block device a sparse image and the 9P device a directory.
struct IdleDevice
{
    const char* name;
    std::vector<std::string> settings;
};
const std::vector<IdleDevice>& idleDevices()
{
    static const std::string disk = inRunFolder("idle_devices.img"), share = inRunFolder("idle_devices.share");
    static const std::vector<std::string> smsc = {"bp.smsc_91c111.enabled=1", "bp.hostbridge.userNetworking=1"},
                                          net = {"bp.virtio_net.hostbridge.userNetworking=1"},
                                          block = {"bp.virtioblockdevice.image_path=" + disk},
                                          p9 = {"bp.virtiop9device.root_path=" + share,
                                                "bp.virtiop9device.mount_tag=host"};
    static const std::vector<IdleDevice> devices = {
        {"distributor", {}}, {"core_timer", {}}, {"timers", {}}, {"watchdogs", {}}, {"rtc", {}},
        {"generic_timers", {}}, {"uart1", {}}, {"kmi", {}}, {"lcd", {}}, {"hdlcd", {}}, {"audio", {}},
        {"smsc", smsc}, {"virtio_net", net}, {"virtio_block", block}, {"virtio_9p", p9}, {"virtio_rng", {}},
        {"mci", {}}, {"all", [] {
             std::vector<std::string> all;
             for (const auto* part : {&smsc, &net, &block, &p9})
                 all.insert(all.end(), part->begin(), part->end());
             return all;
         }()}};
    return devices;
}

void BM_ComputeProgramIdleDevice(benchmark::State& state)
{
    const IdleDevice& device = idleDevices().at(static_cast<size_t>(state.range(0)));
    state.SetLabel(device.name);
    const std::string disk = inRunFolder("idle_devices.img"), share = inRunFolder("idle_devices.share");
    std::filesystem::create_directories(share);
    std::ofstream(disk, std::ios::binary).close();
    std::filesystem::resize_file(disk, 64u << 20);
    const std::string noWindow = "bp.vis.disable_visualisation=1";
    std::vector<std::string> settings = device.settings;
    settings.push_back(noWindow);
    const InTurns runs = inTurns(state, kPrograms + "/crc_matrix_idle_" + device.name + ".elf", settings,
                                 kPrograms + "/crc_matrix_uart_at_end.elf", {noWindow});
    std::filesystem::remove_all(share);
    std::filesystem::remove(disk);
    if (!printedAlike(state, runs, "with and without the device the program"))
        return;
    const double with = median(runs.first, &Outcome::seconds), without = median(runs.second, &Outcome::seconds);
    const double cpuWith = median(runs.first, &Outcome::cpuSeconds),
                 cpuWithout = median(runs.second, &Outcome::cpuSeconds);
    state.counters["s_with"] = with;
    state.counters["s_without"] = without;
    state.counters["cpu_s_with"] = cpuWith;
    state.counters["cpu_s_without"] = cpuWithout;
    // Goal: at most 1.05 for each device.
    state.counters["with_per_without"] = with / without;
    state.counters["cpu_with_per_without"] = cpuWith / cpuWithout;
}
BENCHMARK(BM_ComputeProgramIdleDevice)
    ->DenseRange(0, static_cast<int>(idleDevices().size()) - 1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_PrintingProgram(benchmark::State& state)
{
    const std::string image = kPrograms + "/print.elf";
    Outcome platform, counting, uncounted, blocks;
    for (auto _ : state) {
        platform = onThePlatform(image);
        counting = RawRunner().run(image, Counting::EveryInstruction);
        uncounted = RawRunner().run(image, Counting::None);
        blocks = RawRunner().run(image, Counting::PerBlock);
        state.SetIterationTime(platform.seconds);
    }
    report(state, platform, counting, uncounted, blocks);
}
BENCHMARK(BM_PrintingProgram)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Busy cores: each of range(0) cores runs the same CRC work, so that the run's time beside the
// one-core run's, per core's work, shows what more cores cost (1: no worse than linear), beside
// QEMU with as many harts, exact-count and free-running. Whole processes, medians of kTurns runs
// in turns (the two platform runs as platformTurn takes them, then QEMU's); the printed results
// are checked against each other.
void BM_BusyCores(benchmark::State& state)
{
    const std::string cores = std::to_string(state.range(0));
    const std::string image = kPrograms + "/crc_cores" + cores + ".elf",
                      virt = kPrograms + "/crc_cores" + cores + "_virt.elf";
    Outcome platform, one, qemuExact, qemuFree;
    const bool qemu = haveQemu();
    for (auto _ : state) {
        std::vector<Outcome> platforms, ones, exacts, frees;
        for (int turn = 0; turn < kTurns; ++turn) {
            const PlatformTurn both =
                platformTurn(turn, platformCommand(image), platformCommand(kPrograms + "/crc_cores1.elf"));
            platforms.push_back(both.a);
            ones.push_back(both.b);
            if (qemu) {
                exacts.push_back(onQemu(virt, true, uint32_t(state.range(0))));
                frees.push_back(onQemu(virt, false, uint32_t(state.range(0))));
            }
        }
        platform = medianRun(platforms);
        one = medianRun(ones);
        qemuExact = medianRun(exacts);
        qemuFree = medianRun(frees);
        state.SetIterationTime(platform.seconds);
    }
    const size_t lines = static_cast<size_t>(std::count(platform.output.begin(), platform.output.end(), '\n'));
    if (lines != static_cast<size_t>(state.range(0)) || one.output.empty() ||
        platform.output.compare(0, one.output.size(), one.output) != 0) {
        state.SkipWithError(("the platform printed '" + platform.output + "', on one core '" + one.output + "'").c_str());
        return;
    }
    state.counters["s_platform"] = platform.seconds;
    state.counters["s_platform_one_core"] = one.seconds;
    // Above 1: a core's work takes longer beside other busy cores than alone.
    state.counters["x_per_work_of_one_core"] = platform.seconds / double(state.range(0)) / one.seconds;
    reportQemu(state, qemu, platform, platform.output, qemuExact, qemuFree);
}
BENCHMARK(BM_BusyCores)->Arg(1)->Arg(2)->Arg(4)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Two busy cores as raw runners counting per block, each on memory of its own, in slices of
// kSlice instructions: on one host thread taking turns a slice at a time (as the platform's cores
// do), and on a host thread each, the two meeting at every slice's end (cores side by side within
// a quantum). The gain is the most that host threads of their own could give two busy cores.
void BM_RawCoresOnHostThreads(benchmark::State& state)
{
    const std::string image = kPrograms + "/crc_cores1.elf";
    double turns = 0, sideBySide = 0;
    std::string outputs[4];
    for (auto _ : state) {
        RawRunner taking[2];
        Clock::time_point start = Clock::now();
        for (RawRunner& r : taking)
            r.begin(image, Counting::PerBlock);
        for (bool going[2] = {true, true}; going[0] || going[1];)
            for (int i = 0; i < 2; ++i)
                if (going[i])
                    going[i] = taking[i].step();
        for (int i = 0; i < 2; ++i)
            outputs[i] = taking[i].finish().output;
        turns = std::chrono::duration<double>(Clock::now() - start).count();

        RawRunner apart[2];
        start = Clock::now();
        for (RawRunner& r : apart)
            r.begin(image, Counting::PerBlock);
        std::atomic<uint64_t> arrived{0};
        std::atomic<int> running{2};
        auto core = [&](int i) {
            bool going = true;
            for (uint64_t round = 1;; ++round) {
                if (going && !(going = apart[i].step()))
                    running.fetch_sub(1);
                // Every slice's end is a meeting; a core that has ended still comes to them.
                arrived.fetch_add(1);
                while (arrived.load() < 2 * round)
                    std::this_thread::yield();
                if (running.load() == 0)
                    return;
            }
        };
        std::thread other(core, 1);
        core(0);
        other.join();
        for (int i = 0; i < 2; ++i)
            outputs[2 + i] = apart[i].finish().output;
        sideBySide = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(sideBySide);
    }
    for (const std::string& o : outputs)
        if (o.empty() || o != outputs[0]) {
            state.SkipWithError(("the runners printed '" + outputs[0] + "' and '" + o + "'").c_str());
            return;
        }
    state.counters["s_one_thread"] = turns;
    state.counters["s_two_threads"] = sideBySide;
    state.counters["x_gain"] = turns / sideBySide;
}
BENCHMARK(BM_RawCoresOnHostThreads)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// What busy cores cost in the emulator library itself, with no simulation around it: N raw
// runners, each on memory of its own, on one host thread taking turns a slice of kSlice at a time
// (their slices ending at blocks' starts, as the platform's busy cores' do), beside one runner
// alone with the same slices and one alone with slices a hundred times as long. x_per_work_in_turns
// is the turns' time per runner over the lone runner's (above 1: the switches between engines cost
// more than their starts and stops alone); x_slices_alone the lone runner's over the long slices'.
// Medians of kTurns runs in turns.
void BM_RawCoresTakingTurns(benchmark::State& state)
{
    const std::string image = kPrograms + "/crc_cores1.elf";
    const size_t cores = static_cast<size_t>(state.range(0));
    std::vector<Outcome> turns, alone, longer;
    std::vector<Outcome> ends; // every runner's, its output and count
    for (auto _ : state) {
        for (int turn = 0; turn < kTurns; ++turn) {
            std::vector<RawRunner> taking(cores, RawRunner::withSlices(kSlice));
            const Clock::time_point start = Clock::now();
            std::vector<bool> going(cores, true);
            for (RawRunner& r : taking)
                r.begin(image, Counting::AtBlockStarts);
            for (size_t left = cores; left;)
                for (size_t i = 0; i < cores; ++i)
                    if (going[i] && !(going[i] = taking[i].step()))
                        --left;
            for (RawRunner& r : taking)
                ends.push_back(r.finish());
            Outcome all;
            all.seconds = std::chrono::duration<double>(Clock::now() - start).count();
            turns.push_back(all);
            alone.push_back(RawRunner::withSlices(kSlice).run(image, Counting::AtBlockStarts));
            longer.push_back(RawRunner::withSlices(100 * kSlice).run(image, Counting::AtBlockStarts));
            ends.push_back(alone.back());
            ends.push_back(longer.back());
        }
        state.SetIterationTime(median(turns, &Outcome::seconds));
    }
    for (const Outcome& o : ends)
        if (o.output.empty() || o.output != ends[0].output || o.instructions != ends[0].instructions) {
            state.SkipWithError(("the runners printed '" + ends[0].output + "' after " +
                                 std::to_string(ends[0].instructions) + " instructions and '" + o.output +
                                 "' after " + std::to_string(o.instructions))
                                    .c_str());
            return;
        }
    const double taken = median(turns, &Outcome::seconds), one = median(alone, &Outcome::seconds),
                 hundred = median(longer, &Outcome::seconds);
    state.counters["s_in_turns"] = taken;
    state.counters["s_one_alone"] = one;
    state.counters["s_one_long_slices"] = hundred;
    state.counters["x_per_work_in_turns"] = taken / double(cores) / one;
    state.counters["x_slices_alone"] = one / hundred;
}
BENCHMARK(BM_RawCoresTakingTurns)->Arg(2)->Arg(4)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// What the emulator library's atomic operations are worth across host threads: two engines on one
// shared mapping, each on a host thread of its own, add 1 to the same word 4 M times with
// amoadd.w, as two harts taking a lock or a counter would. lost_share is the part of the adds the
// word does not show at the end (0 on a library whose atomic operations are the host's); the
// platform's cores take such instructions on their own interpreter, in turn.
void BM_RawAtomicsOnHostThreads(benchmark::State& state)
{
    constexpr uint32_t kAdds = 4u << 20;
    static const uint32_t code[] = {
        0x000802b7, // lui t0, 0x80         the word at 0x80000
        0x00100313, // li t1, 1
        0x004003b7, // lui t2, 0x400        4 M rounds
        0x0062a02f, // amoadd.w zero, t1, (t0)
        0xfff38393, // addi t2, t2, -1
        0xfe039ce3, // bnez t2, the amoadd
        0x00000073, // ecall
    };
    constexpr uint64_t kRam = 1u << 20, kEnd = 6 * 4;
    void* ram = ::mmap(nullptr, kRam, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (ram == MAP_FAILED) {
        state.SkipWithError("no memory to share");
        return;
    }
    uint32_t counted = 0;
    bool ran = true;
    for (auto _ : state) {
        std::memset(ram, 0, kRam);
        std::memcpy(ram, code, sizeof code);
        std::atomic<bool> failed{false};
        auto hart = [&] {
            uc_engine* uc = nullptr;
            if (uc_open(UC_ARCH_RISCV, UC_MODE_RISCV64, &uc) != UC_ERR_OK) {
                failed = true;
                return;
            }
            uint64_t left = 1;
            if (uc_mem_map_ptr(uc, 0, kRam, UC_PROT_ALL, ram) != UC_ERR_OK || uc_emu_start(uc, 0, kEnd, 0, 0) != UC_ERR_OK ||
                uc_reg_read(uc, UC_RISCV_REG_T2, &left) != UC_ERR_OK || left != 0)
                failed = true;
            uc_close(uc);
        };
        const Clock::time_point start = Clock::now();
        std::thread other(hart);
        hart();
        other.join();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        ran = ran && !failed;
        std::memcpy(&counted, static_cast<uint8_t*>(ram) + 0x80000, sizeof counted);
    }
    ::munmap(ram, kRam);
    if (!ran) {
        state.SkipWithError("an engine did not run its rounds");
        return;
    }
    state.counters["adds_M"] = 2.0 * kAdds / 1e6;
    state.counters["counted_M"] = counted / 1e6;
    state.counters["lost_share"] = 1.0 - counted / (2.0 * kAdds);
}
BENCHMARK(BM_RawAtomicsOnHostThreads)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A program that exits at once: start-up and teardown of the whole process beside QEMU's, and the
// peak resident memory of each. The median of five runs of each, taken in turns.
void BM_StartUp(benchmark::State& state)
{
    const std::string image = kPrograms + "/exit_at_once.elf", virt = kPrograms + "/exit_at_once_virt.elf";
    const bool qemu = haveQemu();
    std::vector<Outcome> platform, qemuFree;
    for (auto _ : state) {
        for (int i = 0; i < 5; ++i) {
            platform.push_back(onThePlatform(image));
            if (qemu)
                qemuFree.push_back(onQemu(virt, false));
        }
        state.SetIterationTime(platform.back().seconds);
    }
    state.counters["s_platform"] = median(platform, &Outcome::seconds);
    state.counters["MiB_platform"] = median(platform, &Outcome::peakMiB);
    if (!qemu) {
        state.SetLabel("qemu-system-riscv64 missing (./bench.sh installs qemu-system-misc)");
        return;
    }
    state.counters["s_qemu"] = median(qemuFree, &Outcome::seconds);
    state.counters["MiB_qemu"] = median(qemuFree, &Outcome::peakMiB);
    state.counters["platform_per_qemu"] = state.counters["s_platform"] / state.counters["s_qemu"];
    state.counters["memory_per_qemu"] = state.counters["MiB_platform"] / state.counters["MiB_qemu"];
}
BENCHMARK(BM_StartUp)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Text records of `bytes` of data from `base` on, 32 bytes a record: S-records (S3, an S7
// closing them with no start address) or Intel hex (extended linear address records).
void writeRecordImage(const std::string& path, bool srec, uint64_t base, uint64_t bytes)
{
    std::ofstream out(path, std::ios::binary);
    char text[16];
    auto hexByte = [&](std::string& line, uint8_t b, uint8_t& sum) {
        std::snprintf(text, sizeof text, "%02X", b);
        line += text;
        sum = static_cast<uint8_t>(sum + b);
    };
    uint64_t upper = ~uint64_t(0);
    for (uint64_t at = 0; at < bytes; at += 32) {
        const uint64_t address = base + at;
        const uint8_t count = static_cast<uint8_t>(std::min<uint64_t>(32, bytes - at));
        uint8_t sum = 0;
        std::string line;
        if (srec) {
            line = "S3";
            hexByte(line, static_cast<uint8_t>(count + 5), sum);
            for (int shift = 24; shift >= 0; shift -= 8)
                hexByte(line, static_cast<uint8_t>(address >> shift), sum);
        } else {
            if ((address >> 16) != upper) {
                upper = address >> 16;
                std::string ext = ":";
                uint8_t extSum = 0;
                for (uint8_t b : {uint8_t(2), uint8_t(0), uint8_t(0), uint8_t(4), uint8_t(upper >> 8), uint8_t(upper)})
                    hexByte(ext, b, extSum);
                hexByte(ext, static_cast<uint8_t>(-extSum), extSum);
                out << ext << "\n";
            }
            line = ":";
            for (uint8_t b : {count, uint8_t(address >> 8), uint8_t(address), uint8_t(0)})
                hexByte(line, b, sum);
        }
        for (uint8_t i = 0; i < count; ++i)
            hexByte(line, static_cast<uint8_t>((at + i) * 131 + ((at + i) >> 9)), sum);
        hexByte(line, static_cast<uint8_t>(srec ? ~sum : -sum), sum);
        out << line << "\n";
    }
    out << (srec ? "S70500000000FA\n" : ":00000001FF\n");
}

// 16 MiB of data as text records (Arg 0: S-records, 1: Intel hex) loaded with -a before the
// program that exits at once, beside the program alone (three turns of platformTurn): the
// difference is the cost of the load (at -a and again at the reset). QEMU's generic loader takes
// Intel hex, so the hex run has QEMU beside it loading the same records into its RAM.
void BM_LoadRecordImage(benchmark::State& state)
{
    const bool srec = state.range(0) == 0;
    const uint64_t bytes = 16ull << 20;
    const std::string image = inRunFolder(std::string("records") + (srec ? ".srec" : ".hex"));
    const std::string virtImage = inRunFolder("records_virt.hex");
    writeRecordImage(image, srec, 0x1000000, bytes);
    if (!srec)
        writeRecordImage(virtImage, false, 0x88000000, bytes);
    const std::string program = kPrograms + "/exit_at_once.elf", virt = kPrograms + "/exit_at_once_virt.elf";
    const bool qemu = !srec && haveQemu();
    const Command withRecords{{KT_BENCH_SIMULATOR, "-a", image, "-a", program, "-C", "bp.terminal_0.start_telnet=0"},
                              "/dev/null", inRunFolder("records.log")};
    std::vector<Outcome> loaded, alone, qemuLoaded, qemuAlone;
    for (auto _ : state) {
        for (int turn = 0; turn < 3; ++turn) {
            const PlatformTurn both = platformTurn(turn, withRecords, platformCommand(program));
            loaded.push_back(both.a);
            alone.push_back(both.b);
            if (qemu) {
                qemuLoaded.push_back(runProcess({"qemu-system-riscv64", "-M", "virt", "-m", "512M", "-bios", "none",
                                                 "-kernel", virt, "-device", "loader,file=" + virtImage,
                                                 "-display", "none", "-serial", "null", "-monitor", "none",
                                                 "-semihosting-config", "enable=on,target=native"},
                                                "/dev/null", inRunFolder("records.qemu")));
                qemuAlone.push_back(onQemu(virt, false, 1, "512M"));
            }
        }
        state.SetIterationTime(median(loaded, &Outcome::seconds));
    }
    const std::string log = readFile(inRunFolder("records.log"));
    std::remove(image.c_str());
    std::remove(virtImage.c_str());
    if (log.find("rror") != std::string::npos) {
        state.SkipWithError(("the platform did not load the records: " + log).c_str());
        return;
    }
    state.counters["s_platform_load"] = median(loaded, &Outcome::seconds) - median(alone, &Outcome::seconds);
    state.counters["MiB_platform"] = median(loaded, &Outcome::peakMiB);
    if (srec)
        return;
    if (!qemu) {
        state.SetLabel("qemu-system-riscv64 missing (./bench.sh installs qemu-system-misc)");
        return;
    }
    state.counters["s_qemu_load"] = median(qemuLoaded, &Outcome::seconds) - median(qemuAlone, &Outcome::seconds);
}
BENCHMARK(BM_LoadRecordImage)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
