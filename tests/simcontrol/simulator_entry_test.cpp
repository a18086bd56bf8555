/*
 * Checks the helpers the simulator program runs around the kernel: the scan of its own options,
 * the exit code, the default report actions and two ways of handling memory. The scan and the exit
 * code are driven by tables of input and expected result, while the memory tests look at the
 * process itself through mincore and /proc/self/smaps. Several tests change state of the whole
 * process, such as the environment, the report actions and the heap, so their order can matter.
 * The scratch test in particular needs a process in which nothing has concatenated yet.
 */
#include "gen/simcontrol/simulator_entry.h"

#include "kernel_fixture.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Set when AddressSanitizer replaces malloc; the heap test then skips itself, as its blocks would
// not come from the program break.
#define KT_OTHER_ALLOCATOR 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define KT_OTHER_ALLOCATOR 1
#endif

namespace {

using hob_main::compute_exit_code;
using hob_main::entry_options;
using hob_main::prescan_options;

// A writable argument vector shaped like main's: the strings are owned here, and the pointer array
// ends in a null. The pointers reach into storage, so storage must not change or move once they
// are taken.
struct Argv
{
    std::vector<std::string> storage;
    std::vector<char*> ptrs;
    explicit Argv(std::vector<std::string> args) : storage(std::move(args))
    {
        // Taken by reference, since a pointer into a loop copy would dangle. An empty argument
        // still yields a valid pointer, to its terminating zero.
        for (auto& s : storage)
            ptrs.push_back(&s[0]);
        ptrs.push_back(nullptr);
    }
    // Counts the strings, not the pointers, so the closing null is left out and the original count
    // survives after prescan_options has shortened the list.
    int argc() const { return static_cast<int>(storage.size()); }
};

TEST(SimulatorEntry, PrescanTakesItsOwnOptionsAndLeavesTheRest)
{
    struct Case
    {
        std::vector<std::string> in;
        std::vector<std::string> left;
        double quantum, latency;
        bool modelExit, versionOnly;
    };
    // Rows without an option show the defaults, 10000 and 100. The others pin the matching rules:
    // an empty value after the equals sign reads as 0, the last of repeated options wins, a longer
    // word such as -Qx is not the option, leading blanks and a plus sign are accepted, and
    // 2147483647 is still in range.
    const Case cases[] = {
        {{"sim"}, {"sim"}, 10000, 100, true, false},
        {{"sim", "-Q", "5000", "-C", "a=b"}, {"sim", "-C", "a=b"}, 5000, 100, true, false},
        {{"sim", "--quantum=5000"}, {"sim"}, 5000, 100, true, false},
        {{"sim", "-Q="}, {"sim"}, 0, 100, true, false},
        {{"sim", "-M", "7", "--min-sync-latency=9", "x"}, {"sim", "x"}, 10000, 9, true, false},
        {{"sim", "-Q", "1", "-Q", "2"}, {"sim"}, 2, 100, true, false},
        {{"sim", "-Qx", "--quantum5", "--logfile", "-q"}, {"sim", "-Qx", "--quantum5", "--logfile", "-q"}, 10000, 100, true, false},
        {{"sim", "--disable-model-exitcode", "a", "--version"}, {"sim", "a"}, 10000, 100, false, true},
        {{"sim", "-C", "-Q", "3"}, {"sim", "-C"}, 3, 100, true, false},  // values are examined like any argument
        {{"sim", "-Q", " +42"}, {"sim"}, 42, 100, true, false},
        {{"sim", "-M", "2147483647"}, {"sim"}, 10000, 2147483647.0, true, false},
    };
    for (const Case& c : cases) {
        Argv a(c.in);
        int argc = a.argc();
        entry_options o;
        std::string err;
        // The scan edits the count and the pointer array in place, so both are passed as pointers.
        // An assertion stops here because the checks below read what the scan left.
        ASSERT_TRUE(prescan_options(&argc, a.ptrs.data(), &o, &err)) << err;
        std::vector<std::string> left(a.ptrs.begin(), a.ptrs.begin() + argc);
        EXPECT_EQ(left, c.left) << c.in.size();
        // Slots freed by the scan must be null. For sim -Q 5000 -C a=b the count drops from 5 to
        // 3, so slots 3 and 4 are checked.
        for (int i = argc; i < a.argc(); ++i)
            EXPECT_EQ(a.ptrs[i], nullptr);
        EXPECT_EQ(o.quantum_ticks, c.quantum);
        EXPECT_EQ(o.min_sync_latency_ticks, c.latency);
        EXPECT_EQ(o.use_model_exitcode, c.modelExit);
        EXPECT_EQ(o.version_only, c.versionOnly);
    }
}

TEST(SimulatorEntry, PrescanRefusesMissingNegativeAndMalformedValues)
{
    struct Case { std::vector<std::string> in; const char* message; };
    // An error names the option as typed, so -M=abc appears whole with abc as its value, and -5
    // after -Q is taken as a value, not as another option. A null message means that only the
    // words "invalid value" are looked for.
    const Case cases[] = {
        {{"./sim", "-Q"}, "./sim: option '-Q' requires an argument\n"},
        {{"./sim", "--log"}, "./sim: option '--log' requires an argument\n"},
        {{"./sim", "-Q", "-5"}, "./sim: invalid value '-5' for option '-Q': expected a number of ticks from 0 to 2147483647\n"},
        {{"./sim", "-M=abc"}, "./sim: invalid value 'abc' for option '-M=abc': expected a number of ticks from 0 to 2147483647\n"},
        {{"./sim", "--quantum", "2147483648"}, nullptr},
        {{"./sim", "-Q", "12x"}, nullptr},
        {{"./sim", "-Q", "99999999999999999999999"}, nullptr},
    };
    for (const Case& c : cases) {
        Argv a(c.in);
        int argc = a.argc();
        entry_options o;
        std::string err;
        EXPECT_FALSE(prescan_options(&argc, a.ptrs.data(), &o, &err)) << c.in.back();
        if (c.message)
            EXPECT_EQ(err, c.message);
        else
            EXPECT_NE(err.find("invalid value"), std::string::npos) << err;
    }
}

TEST(SimulatorEntry, VersionRemovesTheBannerSwitch)
{
    // Set first so that there is something to remove; the scan must take it out of the environment
    // of the whole process.
    setenv("KY_HOB_DISABLE_BANNER", "1", 1);
    Argv a({"sim", "--version"});
    int argc = a.argc();
    entry_options o;
    std::string err;
    ASSERT_TRUE(prescan_options(&argc, a.ptrs.data(), &o, &err));
    EXPECT_EQ(std::getenv("KY_HOB_DISABLE_BANNER"), nullptr);
}

TEST(SimulatorEntry, ExitCodeFromErrorsAndModelCodes)
{
    using E = std::vector<hob::hob_exitcode_entry>;
    struct Case { int flag; unsigned long long sce, scf, hob; bool useModel; E entries; int expected; };
    // The highest positive model code wins over the plain 1 for errors: 3 and -2 with one error
    // give 3, or 1 once model codes are switched off. Negative codes never count, so -5 alone
    // gives 0 and -2 with an error gives 1. The codes 256 and 512 have a zero low byte and become
    // 1.
    const Case cases[] = {
        {0, 0, 0, 0, true, {}, 0},
        {0, 1, 0, 0, true, {{3, "m"}, {-2, "p"}}, 3},
        {0, 1, 0, 0, false, {{3, "m"}, {-2, "p"}}, 1},
        {0, 0, 0, 0, true, {{300, "m"}}, 300},
        {0, 0, 0, 0, true, {{256, "m"}}, 1},  // would read as success to the shell
        {0, 0, 0, 0, true, {{512, "m"}, {-7, "p"}}, 1},
        {0, 1, 0, 0, true, {{-2, "m"}}, 1},
        {1, 0, 0, 0, true, {}, 1},
        {0, 0, 2, 0, true, {}, 1},
        {0, 0, 0, 5, true, {}, 1},
        {0, 0x100000000ull, 0, 0, true, {}, 1},  // a count that wraps in 32 bits still fails
        {0, 0, 0, 0, true, {{-5, "m"}}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(compute_exit_code(c.flag, c.sce, c.scf, c.hob, c.useModel, c.entries, nullptr), c.expected)
            << c.entries.size();
}

TEST(SimulatorEntry, ExitCodeMessagesAtVerbosity500)
{
    simtest::ReportCollector::install();
    hob::hob_report_handler_if* rh = hob::hob_get_curr_report_handler();
    rh->set_verbosity(500);
    // 300 is 256 + 44, so the shell would see 44. That is not zero, so the code is returned
    // unchanged and only the message mentions the truncation.
    EXPECT_EQ(compute_exit_code(0, 0, 0, 0, true, {{300, "model"}}, rh), 300);
    EXPECT_EQ(simtest::ReportCollector::count("SimulationEngine", "sc_main(): 0 errors returned by the simulation, exitcode set to 0"), 1);
    EXPECT_EQ(simtest::ReportCollector::count("SimulationEngine", "sc_main(): hob_get_exitcode_list() provided exitcode 300"), 1);
    EXPECT_EQ(simtest::ReportCollector::count(
                  "SimulationEngine", "sc_main(): current highest (most positive) exitcode found 300 (truncated to one byte 44)"),
              1);
}

TEST(SimulatorEntry, DefaultReportActionsNeitherThrowNorAbort)
{
    hob_main::apply_default_report_actions();
    // set_actions returns the actions it replaces, which is how the defaults are read here. Both
    // severities are left at 0 afterwards.
    sc_core::sc_actions e = sc_core::sc_report_handler::set_actions(sc_core::SC_ERROR, 0);
    sc_core::sc_actions f = sc_core::sc_report_handler::set_actions(sc_core::SC_FATAL, 0);
    EXPECT_EQ(e & (sc_core::SC_THROW | sc_core::SC_ABORT), 0u);
    EXPECT_EQ(f & (sc_core::SC_THROW | sc_core::SC_ABORT), 0u);
    EXPECT_NE(e & sc_core::SC_LOG, 0u);
}

// Pages of [begin, end) that are resident, by mincore.
size_t residentPages(const char* begin, const char* end)
{
    // mincore needs a start on a page boundary, so the range is widened to whole pages. With pages
    // of 4096 bytes, 5000 to 9000 becomes 4096 to 12288, which is two pages and two flags.
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(begin) / page * page;
    const std::uintptr_t last = (reinterpret_cast<std::uintptr_t>(end) + page - 1) / page * page;
    std::vector<unsigned char> flags((last - first) / page);
    // A failed query gives the largest size_t, which cannot pass for a small number of resident
    // pages.
    if (::mincore(reinterpret_cast<void*>(first), last - first, flags.data()) != 0)
        return SIZE_MAX;
    size_t n = 0;
    // Only the lowest bit of each byte tells whether the page is resident.
    for (unsigned char f : flags)
        n += f & 1;
    return n;
}

// The kernel's concatenation scratch, handed back before anything took from it, is no longer
// resident, reads as zero and still serves the kernel's allocations; once in use it is left alone.
TEST(SimulatorEntry, KernelScratchIsHandedBackOnlyWhileUnused)
{
    sc_core::sc_byte_heap& heap = sc_core::sc_temp_heap;
    ASSERT_NE(heap.m_bgn_p, nullptr);
    // Equal pointers mean that nothing has been taken yet. Any earlier concatenation in this
    // process would make the release below return 0.
    ASSERT_EQ(heap.m_next_p, heap.m_bgn_p) << "something in this process concatenated before the test";
    const size_t length = static_cast<size_t>(heap.m_end_p - heap.m_bgn_p);
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    ASSERT_GT(residentPages(heap.m_bgn_p, heap.m_end_p), length / page / 2) << "the library zero-fills it";

    const size_t released = hob_main::release_untouched_kernel_scratch();
    // Only whole pages can be given back, so a range that starts and ends inside a page may lose a
    // part at either end, less than two pages together.
    EXPECT_GE(released, length - 2 * page);
    EXPECT_LE(released, length);
    // Must come before the loop below, because reading the bytes brings the pages back in.
    EXPECT_LE(residentPages(heap.m_bgn_p, heap.m_end_p), 2u);
    size_t nonZero = 0;
    for (const char* p = heap.m_bgn_p; p != heap.m_end_p; ++p)
        nonZero += *p != 0;
    EXPECT_EQ(nonZero, 0u);

    // Taken as the kernel's own concatenations take it: zero, then written across pages.
    const size_t taken = 3 * page + 100;
    char* block = heap.allocate(taken);
    ASSERT_EQ(block, heap.m_bgn_p);
    EXPECT_EQ(std::count(block, block + taken, 0), static_cast<std::ptrdiff_t>(taken));
    // Neighbouring bytes differ and the pattern runs over several pages, so a page handed back by
    // mistake would show up as zeros.
    for (size_t i = 0; i < taken; ++i)
        block[i] = static_cast<char>(i * 7 + 1);

    // In use now: a second call hands nothing back and what was written stays.
    const std::vector<char> before(block, block + taken);
    EXPECT_EQ(hob_main::release_untouched_kernel_scratch(), 0u);
    EXPECT_EQ(std::vector<char>(block, block + taken), before);
}

struct Mapping
{
    std::uintptr_t first = 0, end = 0;
    bool largePages = false;
};

// The heap's mappings, by /proc/self/smaps, with whether each is advised large pages.
std::vector<Mapping> heapMappings()
{
    std::vector<Mapping> out;
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inHeap = false;
    while (std::getline(smaps, line)) {
        unsigned long first = 0, end = 0;
        // Only the header of a mapping starts with two hexadecimal addresses joined by a dash. The
        // attribute lines after it fail this test and belong to the last header, which is why
        // inHeap is kept between lines.
        if (std::sscanf(line.c_str(), "%lx-%lx ", &first, &end) == 2 && line.find(' ') < line.size()) {
            inHeap = line.find("[heap]") != std::string::npos;
            if (inHeap)
                out.push_back({first, end, false});
        } else if (inHeap && line.compare(0, 8, "VmFlags:") == 0) {
            // The added blank lets hg match as a whole word even at the end of the line. An entry
            // exists here, since inHeap is set only together with one being added.
            out.back().largePages = (line + " ").find(" hg ") != std::string::npos;
        }
    }
    return out;
}

// The heap grows by the reserve at once, that growth is advised large pages, and what the
// program takes from the heap afterwards lies in it.
TEST(SimulatorEntry, HeapGrowsByTheReserveAdvisedLargePages)
{
#ifdef KT_OTHER_ALLOCATOR
    GTEST_SKIP() << "the sanitizer's allocator does not take its memory from the program break";
#endif
    struct stat st;
    if (::stat("/sys/kernel/mm/transparent_hugepage", &st) != 0)
        GTEST_SKIP() << "this host has no large pages";
    // 16 MiB of reserve and large pages of 2 MiB. Aligning the start may cost up to one large
    // page, so at least 14 MiB must be advised.
    const size_t reserve = size_t(16) << 20, large = size_t(2) << 20;
    const size_t advised = hob_main::advise_large_pages_for_heap(reserve);
    EXPECT_GE(advised, reserve - large);

    std::vector<Mapping> advisedHeap;
    for (const Mapping& m : heapMappings())
        if (m.largePages)
            advisedHeap.push_back(m);
    // A mapping has one set of flags, so advising part of the heap splits it into several entries.
    // Exactly one of them may carry the advice.
    ASSERT_EQ(advisedHeap.size(), 1u);
    EXPECT_EQ(advisedHeap[0].first % large, 0u);
    EXPECT_EQ(advisedHeap[0].end - advisedHeap[0].first, advised);

    // Blocks under the mapping threshold, as building the platform takes them: once the space
    // below the advised range is used again (it held the growth's probes), they come from it.
    std::vector<std::unique_ptr<char[]>> blocks;
    // The 192 blocks of 32 KiB stay alive together, 6 MiB in all. The first 64, 2 MiB, may fill
    // the space below the range; the remaining 128 must all lie inside it.
    size_t inside = 0;
    for (int i = 0; i < 192; ++i) {
        blocks.emplace_back(new char[32 * 1024]);
        const auto at = reinterpret_cast<std::uintptr_t>(blocks.back().get());
        inside += i >= 64 && at >= advisedHeap[0].first && at < advisedHeap[0].end;
    }
    EXPECT_EQ(inside, 128u);
    // A block of SystemC's scratch heap's size, above the allocator's mapping threshold, is carved
    // from the growth as well: the program advises the heap before the libraries' initialisers.
    std::unique_ptr<char[]> scratch(new char[size_t(3) << 20]);
    const auto at = reinterpret_cast<std::uintptr_t>(scratch.get());
    EXPECT_TRUE(at >= advisedHeap[0].first && at < advisedHeap[0].end);
}

} // namespace
