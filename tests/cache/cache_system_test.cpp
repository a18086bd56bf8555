// The system driver built from the component factories: seeded traffic through the processor-side
// caches that pass every request below (alone or over an interconnect) agrees with the driver's
// model of memory, and arguments it cannot use are refused by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

struct Outcome
{
    int code = -1;
    std::string out; // standard output and error together
};

Outcome run_system(const std::vector<std::string>& args, const std::string& environment = "")
{
    std::string command = environment.empty() ? KT_CACHE_SYSTEM : environment + " " + KT_CACHE_SYSTEM;
    for (const std::string& a : args)
        command += " '" + a + "'";
    command += " 2>&1";
    Outcome o;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr)
        return o;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        o.out.append(buffer, n);
    const int status = pclose(p);
    o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return o;
}

// The last line the driver printed on standard output.
std::string verdict(const std::string& out)
{
    std::string s = out;
    while (!s.empty() && s.back() == '\n')
        s.pop_back();
    const size_t nl = s.rfind('\n');
    return nl == std::string::npos ? s : s.substr(nl + 1);
}

} // namespace

TEST(CacheSystem, SeededTrafficThroughCachesThatPassItBelowAgrees)
{
    // Reads and writes of 1 to 64 bytes, far atomics of each integer code and size (and sizes no
    // far atomic has), debug accesses and resets mid-run, on both security sides; every memory type
    // unless the row says otherwise.
    const std::vector<std::vector<std::string>> systems = {
        {"l1.number_of_sets=0", "run.seed=11"},
        {"l1.type=PVCache64", "l1.number_of_ways=0", "run.seed=12"},
        {"run.enabled=none", "run.seed=13"},
        {"run.enabled=none", "l1.type=PVCache64", "l1.number_of_sets=256", "l1.cache_line_length_in_bytes=32", "run.seed=14"},
        {"l1.number_of_sets=0", "run.broadcastatomic_ncdv=0", "run.broadcastinner=0", "run.seed=15"},
        {"run.enabled=none", "run.broadcastatomic_ncdv=0", "run.base=0x7fff1", "run.span=0x1000",
         "mem.size=0x80ff1", "run.seed=16"},
        // A storing cache serving both sides, the traffic on memory it never holds: far atomics carried
        // out at its boundary (atomics kept local) or by memory.
        {"run.types=6", "run.broadcastatomic_ncdv=0", "run.seed=19"},
        {"run.types=6", "l1.type=PVCache64", "run.seed=20"},
        // Through an interconnect below the cache, its state modelled or not.
        {"run.interconnect=1", "l1.number_of_sets=0", "ic.cache_line_length_in_bytes=16", "run.seed=17"},
        {"run.interconnect=1", "ic.cache_state_modelled=false", "ic.cache_line_length_in_bytes=64",
         "l1.cache_line_length_in_bytes=64", "run.enabled=none", "run.broadcastatomic_ncdv=0", "run.seed=18"},
    };
    for (std::vector<std::string> args : systems) {
        args.push_back("run.requests=300");
        std::string shown;
        for (const std::string& a : args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        const Outcome o = run_system(args);
        EXPECT_EQ(o.code, 0) << o.out;
        EXPECT_EQ(verdict(o.out), "agrees");
    }
}

// A small storing cache (4 sets x 2 ways of 64 bytes unless a row says otherwise) under four
// masters: every memory type and allocation hint, exclusive increments, far atomics, debug
// accesses, maintenance and resets mixed in; the held lines checked against the model every 25
// requests, memory after clean-and-invalidate-all.
TEST(CacheSystem, SeededTrafficThroughAStoringCacheAgrees)
{
    const std::vector<std::string> storing = {"l1.number_of_sets=4", "l1.number_of_ways=2",
                                              "l1.cache_line_length_in_bytes=64", "run.masters=4", "run.kinds=127",
                                              "run.types=63", "run.check=25", "run.requests=1500"};
    const std::vector<std::vector<std::string>> systems = {
        {"l1.supports_wt=true", "run.seed=21"},
        {"run.seed=22", "run.span=0x400"},
        {"l1.percent_of_stexes_to_fail=50", "run.seed=23", "run.span=0x400"},
        // A memory that refuses everything from the last page of the window: the fills there fail.
        {"run.refused=1", "l1.supports_wt=true", "run.seed=24"},
        {"l1.type=PVCache64", "run.enabled=secure", "run.seed=25"},
        // Lines shorter than the accesses: one access covers up to five of them, each under its
        // own memory type and side. More than 32 ways in the second.
        {"l1.cache_line_length_in_bytes=16", "run.seed=30"},
        {"l1.cache_line_length_in_bytes=32", "l1.number_of_ways=40", "l1.supports_wt=true", "run.seed=29"},
        {"run.interconnect=1", "ic.cache_state_modelled=false", "run.seed=26"},
        // The latency charges on everything the cache takes in, per transfer and per byte.
        {"run.latency=1", "l1.read_access_latency=10", "l1.read_bus_width_in_bytes=16", "l1.write_latency=3",
         "run.kinds=15", "run.seed=27"},
        {"run.latency=1", "l1.read_latency=2", "l1.write_access_latency=7", "l1.write_bus_width_in_bytes=0xFFFFFFFF",
         "run.kinds=15", "run.seed=28"},
    };
    for (const std::vector<std::string>& row : systems) {
        std::vector<std::string> args = storing;
        for (const std::string& a : row) {
            // A row's own setting replaces the common one of the same name.
            const std::string key = a.substr(0, a.find('='));
            args.erase(std::remove_if(args.begin(), args.end(),
                                      [&](const std::string& c) { return c.substr(0, c.find('=')) == key; }),
                       args.end());
            args.push_back(a);
        }
        std::string shown;
        for (const std::string& a : args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        const Outcome o = run_system(args);
        EXPECT_EQ(o.code, 0) << o.out;
        EXPECT_EQ(verdict(o.out), "agrees");
    }
}

TEST(CacheSystem, ArgumentsItCannotUseAreRefusedByName)
{
    struct Case
    {
        std::vector<std::string> args;
        const char* named;
    };
    const Case cases[] = {
        {{"l1.number_of_sets"}, "'l1.number_of_sets' is not INST.PARAM=VALUE"},
        {{"l3.size=1"}, "no instance 'l3'"},
        {{"cc.number_of_sets=1"}, "cc.number_of_sets: no coherent system without run.system"},
        {{"run.system=e"}, "run.system=e is not a, b, c or d"},
        {{"run.system=d", "run.zero=3"}, "run.zero=3 names no cache of system d"},
        {{"run.system=a", "run.pages=0x77,wb"}, "run.pages=0x77,wb is not mixed or a list"},
        {{"run.system=a", "run.pages=0x100"}, "run.pages=0x100 is not mixed or a list"},
        {{"run.system=a", "run.seeds=0"}, "run.seeds=0 is not a number in [1"},
        {{"run.system=a", "run.kinds=1"}, "run.kinds: no such setting with run.system"},
        {{"run.system=b", "run.span=0x1800"}, "whole 4 KB pages"},
        {{"run.system=a", "run.clash=2"}, "run.clash=2 is not a number in [0"},
        {{"l1.no_such=1"}, "l1.no_such: PVCache has no such parameter"},
        {{"l1.number_of_sets=0x10000", "l1.number_of_ways=0x10000"}, "number_of_sets x number_of_ways"},
        {{"ic.cache_state_modelled=false"}, "no interconnect without run.interconnect=1"},
        {{"run.enabled=maybe"}, "run.enabled=maybe"},
        {{"mem.size=0x1000"}, "outside memory of 0x1000 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        const Outcome o = run_system(c.args);
        EXPECT_EQ(o.code, 2) << o.out;
        EXPECT_NE(o.out.find(c.named), std::string::npos) << o.out;
        EXPECT_EQ(o.out.find("agrees"), std::string::npos);
    }
}

// Coherent systems: processor-side caches on an interconnect's snooped ports beside masters
// without a cache (a), three caches above a shared cache that snoops them (b), and either with a
// cache that holds no line (c, run.zero). Seeded reads, writes, far atomics, exclusive pairs,
// maintenance by address (MakeInvalid of whole lines and of parts of them among it), local cleans
// and debug accesses on pages of every memory type, both
// shareable domains and non-shareable ones of one user, with memory-tag writes and reads beside
// them; the driver checks every read, every copy and the single writer at quiescent points, debug
// reads against tags, every tag read against its tag model, and memory's data and tags after
// cleaning.
// At verbosity 2 no coherency report is printed: the attributes never clash.
TEST(CacheSystem, CoherentSystemsAgree)
{
    const std::vector<std::vector<std::string>> systems = {
        {"run.system=a", "run.seed=31"},
        {"run.system=a", "run.seed=32", "cc.number_of_phantom_entries=2"},
        {"run.system=c", "run.seed=33"},
        {"run.system=c", "run.zero=3", "run.seed=34"},
        {"run.system=b", "run.c0_line=64", "run.seed=35"},
        {"run.system=b", "run.c0_line=64", "run.zero=1", "run.seed=36"},
        // c0 with 32-byte lines over a shared cache of 64 that holds no line: snoops over two of
        // c0's lines, parts of lines written back and merged below.
        {"run.system=b", "run.c0_line=32", "l2.number_of_sets=0", "run.seed=37"},
        {"run.system=b", "run.c0_line=32", "run.zero=0", "run.seed=39"},
        {"run.system=b", "run.seed=1", "run.requests=800"},
        {"run.system=b", "run.zero=2", "run.seed=38"},
        // A MakeInvalid of part of a line reaching the interconnect: the other cache's dirty bytes
        // outside it must reach memory, not vanish with its copy.
        {"run.system=a", "run.seed=101", "run.requests=1500"},
        {"run.system=a", "run.seed=104", "run.requests=1500"},
    };
    for (std::vector<std::string> args : systems) {
        if (args.back().rfind("run.requests=", 0) != 0)
            args.push_back("run.requests=800");
        std::string shown;
        for (const std::string& a : args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        const Outcome o = run_system(args, "KELTRA_PVCACHE_VERBOSE=2");
        EXPECT_EQ(o.code, 0) << o.out;
        EXPECT_EQ(verdict(o.out), "agrees");
        EXPECT_EQ(o.out.find("coherent state has been corrupted"), std::string::npos) << o.out;
        EXPECT_EQ(o.out.find("must not be Dirty or Unique"), std::string::npos) << o.out;
    }
}

// A cache whose lines are shorter than those of a cache below it that holds lines too: the lower
// one never snoops the port a request came from, so the requester's copies of the rest of its
// line would go stale. The configuration check refuses the shape at the first bus discovery and
// the run ends before its first request; over a shared cache that holds no line, or with c0 the
// one that holds none, the shape is sound and runs.
TEST(CacheSystem, CachesThatBothHoldLinesOfDifferentLengthsAreRefusedBeforeTheRun)
{
    for (const char* system : {"run.system=b", "run.system=d"}) {
        SCOPED_TRACE(system);
        const Outcome o = run_system({system, "run.c0_line=32", "run.requests=50", "run.log=1"});
        EXPECT_EQ(o.code, 1) << o.out;
        EXPECT_NE(o.out.find("Incompatible Cache Configuration\nLine length is 64 bytes in top.l2\nLine length is 32 "
                             "bytes in top.c0"),
                  std::string::npos)
            << o.out;
        EXPECT_NE(o.out.find("Caches that both hold lines need one line length on a bus path.\nThe model will now exit."),
                  std::string::npos)
            << o.out;
        EXPECT_EQ(o.out.find("0: "), std::string::npos) << "a request was made: " << o.out;
        EXPECT_EQ(o.out.find("agrees"), std::string::npos);
    }
    for (const std::vector<std::string>& sound :
         {std::vector<std::string>{"run.system=b", "run.c0_line=32", "l2.number_of_sets=0"},
          std::vector<std::string>{"run.system=b", "run.c0_line=32", "run.zero=0"},
          std::vector<std::string>{"run.system=d", "run.c0_line=32", "run.zero=0"}}) {
        std::vector<std::string> args = sound;
        for (const char* a : {"run.pages=mixed", "run.requests=300", "run.seed=1", "run.seeds=8"})
            args.push_back(a);
        SCOPED_TRACE(args[1] + " " + args[2]);
        const Outcome o = run_system(args);
        EXPECT_EQ(o.code, 0) << verdict(o.out);
        EXPECT_EQ(verdict(o.out), "agrees");
        EXPECT_EQ(o.out.find("The model will now exit"), std::string::npos);
    }
}

// With run.untagged=1 memory keeps no tags for the window's last pages: every tag write and read
// there must be refused and change neither tags nor data, every other one carried out; the log
// counts the refusals. Caches hold lines of those pages and hand them to each other, or hold no
// line (number_of_sets=0), when every tag operation is carried out below them.
TEST(CacheSystem, TagOperationsOnPagesWithoutTagsAreRefusedAndChangeNothing)
{
    const std::vector<std::vector<std::string>> systems = {
        {"run.system=a", "run.seed=3"},
        {"run.system=a", "run.seed=6", "run.threads=1"},
        // A master without a cache meets the line a cache holds dirty, merged in the interconnect.
        {"run.system=a", "run.seed=16"},
        {"run.system=b", "run.seed=3"},
        {"run.system=b", "run.seed=6", "run.threads=1"},
        // The master beside the shared cache meets lines it holds or snoops from above.
        {"run.system=b", "run.seed=16"},
        {"run.system=c", "run.seed=7"},
        {"run.system=c", "run.seed=7", "run.threads=1"},
        {"run.system=a", "cc.number_of_sets=0", "run.seed=81"},
        {"run.system=a", "cc.number_of_sets=0", "run.seed=82", "run.threads=1"},
        {"run.system=b", "cc.number_of_sets=0", "l2.number_of_sets=0", "run.seed=83"},
        {"run.system=b", "cc.number_of_sets=0", "l2.number_of_sets=0", "run.seed=84", "run.threads=1"},
        {"run.system=b", "cc.number_of_sets=0", "l2.number_of_sets=0", "run.seed=85", "run.span=0x2000"},
    };
    for (std::vector<std::string> args : systems) {
        for (const char* a : {"run.untagged=1", "run.requests=800", "run.log=1"})
            args.push_back(a);
        std::string shown;
        for (const std::string& a : args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        const Outcome o = run_system(args);
        EXPECT_EQ(o.code, 0) << verdict(o.out);
        EXPECT_EQ(verdict(o.out), "agrees");
        const std::string counted = "refused on pages without tags ";
        const size_t at = o.out.find(counted);
        if (at == std::string::npos) {
            ADD_FAILURE() << "the counts are not logged";
            continue;
        }
        EXPECT_GT(std::stoull(o.out.substr(at + counted.size())), 0u) << "no tag operation met a page without tags";
    }
}

// The same seed gives the same log, request by request, and the same counts at the end.
TEST(CacheSystem, CoherentRunsRepeat)
{
    const std::vector<std::string> args = {"run.system=b", "run.c0_line=64", "run.seed=41", "run.requests=300",
                                           "run.log=1"};
    const Outcome first = run_system(args);
    const Outcome second = run_system(args);
    EXPECT_EQ(first.code, 0) << first.out;
    EXPECT_EQ(first.out, second.out);
    EXPECT_NE(first.out.find("299: "), std::string::npos) << "every request logged";
    EXPECT_NE(first.out.find("l2: read hits "), std::string::npos) << "the counts logged";
}

// A deliberate clash: every other agent uses the window's first page as outer shareable, the rest
// as inner shareable. At verbosity 2 the caches report what they meet (a snoop hitting a line of
// the other shareability, a request meeting one); at verbosity 0 nothing; either way the other
// pages still agree.
TEST(CacheSystem, AClashOfInnerAndOuterIsReportedAtVerbosityTwo)
{
    struct Case
    {
        std::vector<std::string> args;
        const char* report;
    };
    const Case cases[] = {
        {{"run.system=a", "run.seed=51"},
         "and we hit an existing entry in the cache but it was incompatible with\nbeing the response to a snoop request:"},
        {{"run.system=b", "run.seed=52"}, "Mismatch in transaction from upstream port"},
        {{"run.system=b", "run.c0_line=64", "run.seed=53"}, "Mismatch in transaction from upstream port"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("run.clash=1");
        args.push_back("run.requests=800");
        SCOPED_TRACE(args[0] + " " + args[1]);
        const Outcome loud = run_system(args, "KELTRA_PVCACHE_VERBOSE=2");
        EXPECT_EQ(loud.code, 0) << loud.out;
        EXPECT_EQ(verdict(loud.out), "agrees");
        EXPECT_NE(loud.out.find(c.report), std::string::npos) << loud.out;
        const Outcome quiet = run_system(args, "KELTRA_PVCACHE_VERBOSE=0");
        EXPECT_EQ(quiet.code, 0) << quiet.out;
        EXPECT_EQ(quiet.out.find(c.report), std::string::npos) << quiet.out;
        EXPECT_EQ(quiet.out.find("Mismatch in transaction"), std::string::npos);
        EXPECT_EQ(quiet.out.find("being the response to a snoop request"), std::string::npos);
    }
    // Without the clash the same seeds print no such report.
    const Outcome plain = run_system({"run.system=b", "run.seed=52", "run.requests=800"}, "KELTRA_PVCACHE_VERBOSE=2");
    EXPECT_EQ(verdict(plain.out), "agrees");
    EXPECT_EQ(plain.out.find("Mismatch in transaction"), std::string::npos) << plain.out;
}

namespace {

bool fails(const std::vector<std::string>& args, const std::string& environment, Outcome* out = nullptr)
{
    const Outcome o = run_system(args, environment);
    if (out != nullptr)
        *out = o;
    return o.code != 0 || verdict(o.out) != "agrees";
}

// A failing run's fewest requests that still fail (fewer requests replay a prefix of the same
// seed's traffic), as the command line that replays it and what it says.
std::string shrink_requests(std::vector<std::string> args, const std::string& environment)
{
    auto at = std::find_if(args.begin(), args.end(), [](const std::string& a) { return a.rfind("run.requests=", 0) == 0; });
    if (at == args.end())
        return "no run.requests to shrink";
    uint64_t failing = std::stoull(at->substr(13)), passing = 0;
    Outcome last;
    while (failing - passing > 1) {
        const uint64_t middle = passing + (failing - passing) / 2;
        *at = "run.requests=" + std::to_string(middle);
        if (fails(args, environment, &last))
            failing = middle;
        else
            passing = middle;
    }
    *at = "run.requests=" + std::to_string(failing);
    fails(args, environment, &last);
    std::string shown = environment + " cache_system";
    for (const std::string& a : args)
        shown += " " + a;
    return shown + "\n" + verdict(last.out);
}

} // namespace

// The same systems with every agent on its own SystemC thread over a memory that waits a seeded
// time per access, so that requests of different agents overlap in simulated time and meet in
// the caches' hazard checks. Every read (debug reads and far atomics' old values too) must give,
// byte by byte, the newest write done before it began or a write in flight beside it; at each
// quiescent point the engines' lines and the "Cache Content" rows hold the model and one writer;
// after cleaning, memory holds the model. A failure is shrunk to its fewest requests.
TEST(ConcurrentCacheSystem, CoherentSystemsAreLinearisable)
{
    const std::vector<std::vector<std::string>> systems = {
        {"run.system=a", "run.seed=61"},
        {"run.system=a", "run.seed=62", "run.wait=60"},
        {"run.system=a", "run.seed=63", "cc.number_of_phantom_entries=2"},
        {"run.system=b", "run.seed=64"},
        {"run.system=b", "run.seed=65", "run.c0_line=64"},
        {"run.system=b", "run.seed=66", "run.zero=2"},
        {"run.system=c", "run.seed=67"},
        {"run.system=c", "run.seed=68", "run.zero=3", "run.wait=5"},
        // Few hot lines, so that requests meet: a debug read while the interconnect writes a merged
        // dirty line below from a phantom entry must read that entry, not memory's older bytes.
        {"run.system=c", "run.seed=6", "run.hot=128"},
        {"run.system=a", "run.seed=1", "run.hot=256", "run.span=0x2000"},
        {"run.system=b", "run.seed=3", "run.hot=128"},
        // Few hot lines: writes from beside the small caches snoop lines that l2 holds dirty.
        {"run.system=b", "run.seed=8", "run.hot=128"},
        // c0 with 32-byte lines over an l2 of 64 that holds no line.
        {"run.system=b", "run.seed=9", "run.c0_line=32", "l2.number_of_sets=0", "run.hot=128"},
        // A tag write that c3 carries out below beside another agent's write of the same byte:
        // the byte written is kept.
        {"run.system=a", "run.seed=17"},
    };
    for (std::vector<std::string> args : systems) {
        args.push_back("run.threads=1");
        args.push_back("run.requests=300");
        std::string shown;
        for (const std::string& a : args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        Outcome o;
        if (fails(args, "KELTRA_PVCACHE_VERBOSE=2", &o)) {
            ADD_FAILURE() << o.out << "\nshrunk to: " << shrink_requests(args, "KELTRA_PVCACHE_VERBOSE=2");
            continue;
        }
        EXPECT_EQ(o.out.find("coherent state has been corrupted"), std::string::npos) << o.out;
        EXPECT_EQ(o.out.find("must not be Dirty or Unique"), std::string::npos) << o.out;
    }
}

// The same seed gives the same log, simulated times included; the log shows that requests of
// different agents were in flight together and that reads met writes in flight.
TEST(ConcurrentCacheSystem, RunsRepeatAndOverlap)
{
    const std::vector<std::string> args = {"run.system=b", "run.seed=70", "run.requests=200", "run.threads=1",
                                           "run.log=1"};
    const Outcome first = run_system(args);
    const Outcome second = run_system(args);
    ASSERT_EQ(first.code, 0) << first.out;
    EXPECT_EQ(verdict(first.out), "agrees");
    EXPECT_EQ(first.out, second.out);
    const size_t racing = first.out.find("reads beside a write in flight: ");
    ASSERT_NE(racing, std::string::npos) << first.out;
    EXPECT_NE(first.out.compare(racing + 32, 2, "0\n"), 0) << "no read ever met a write in flight";
    EXPECT_NE(first.out.find("l2: read hits "), std::string::npos) << "the counts logged";
}

// A memory that spoils a bit of every 7th write it takes: the checks see it, name the seed, and
// the run shrinks to fewer requests that still show it; without the fault the same run agrees.
TEST(ConcurrentCacheSystem, AFailureNamesItsSeedAndShrinks)
{
    const std::vector<std::string> args = {"run.system=a", "run.seed=70", "run.threads=1", "run.requests=150",
                                           "run.fault=7"};
    Outcome o;
    ASSERT_TRUE(fails(args, "", &o)) << o.out;
    EXPECT_EQ(o.code, 1) << o.out;
    EXPECT_EQ(verdict(o.out).rfind("seed 70, at ", 0), 0u) << o.out;
    const std::string small = shrink_requests(args, "");
    const size_t n = small.find("run.requests=");
    ASSERT_NE(n, std::string::npos) << small;
    EXPECT_LT(std::stoull(small.substr(n + 13)), 150u) << small;
    EXPECT_NE(small.find("\nseed 70, at "), std::string::npos) << small;
    std::vector<std::string> faultless = args;
    faultless.back() = "run.fault=0";
    EXPECT_FALSE(fails(faultless, "", &o)) << o.out;
    // The fault belongs to the waiting memory of the concurrent runs.
    const Outcome refused = run_system({"run.system=a", "run.fault=7"});
    EXPECT_EQ(refused.code, 2) << refused.out;
    EXPECT_NE(refused.out.find("run.fault needs run.threads=1"), std::string::npos) << refused.out;
}

namespace {

// Seeds per row of the many-seeds test: KT_COHERENT_SEEDS raises (or lowers) the default.
uint64_t seeds_per_row(uint64_t byDefault)
{
    const char* v = std::getenv("KT_COHERENT_SEEDS");
    if (v == nullptr || *v == '\0')
        return byDefault;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(v, &end, 10);
    return (*end == '\0' && n > 0) ? n : byDefault;
}

} // namespace

// Many seeds of every coherent system: several masters on SystemC threads over a memory that
// waits a seeded time, caches at one, two and three levels, every memory type of the caches'
// policies (no write allocation alone, and mixed), 32- and 64-byte lines, far atomics, exclusive
// pairs and maintenance on lines other agents share, and counters that no increment may miss.
// A failure prints the seed and the command that replays it.
// KT_OWN_PROCESS: a row runs for a minute or more under the sanitizers; as entries of their own
// the rows run side by side.
struct SeedRow {
    const char* name;
    std::vector<std::string> args;
    bool oneAtATime; // one request at a time: every read exact, every old value the counter's
};

const SeedRow kSeedRows[] = {
    // Three levels: a write that l2 does not allocate meets a dirty copy above it while c4
    // writes the same line through the interconnect.
    {"ThreeLevelsNoWriteAllocateHot", {"run.system=d", "run.pages=0x77", "run.hot=128", "run.wait=60"}, false},
    {"ThreeLevelsNoWriteAllocateWide", {"run.system=d", "run.pages=0x77", "run.span=0x2000", "run.hot=256"}, false},
    {"ThreeLevelsMixedHot", {"run.system=d", "run.pages=mixed", "run.hot=256"}, false},
    {"ThreeLevelsMixedZeroing", {"run.system=d", "run.pages=mixed", "run.zero=4"}, false},
    {"ThreeLevelsAllocating", {"run.system=d", "run.pages=0xFF,0xBB,0x33"}, false},
    // Two levels and one.
    {"TwoLevelsMixed", {"run.system=b", "run.pages=mixed", "run.c0_line=64", "run.hot=256"}, false},
    {"TwoLevelsNoWriteAllocateZeroing", {"run.system=b", "run.pages=0x77", "run.zero=1", "run.c0_line=64"}, false},
    {"OneLevelMixed", {"run.system=a", "run.pages=mixed", "run.hot=256"}, false},
    {"SystemCMixed", {"run.system=c", "run.pages=mixed"}, false},
    // Far atomics that the interconnect carries out for caches that hold no line, its state
    // modelled or not: atomic whatever memory waits.
    {"FarAtomicsNoLines", {"run.system=a", "cc.number_of_sets=0", "run.span=0x1000", "run.pages=0xFF", "run.wait=60"},
     false},
    {"FarAtomicsUnmodelledWide",
     {"run.system=a", "ic.cache_state_modelled=false", "cc.number_of_sets=0", "cc.cache_state_modelled=false",
      "run.span=0x2000", "run.wait=60"},
     false},
    {"FarAtomicsUnmodelled",
     {"run.system=a", "ic.cache_state_modelled=false", "cc.number_of_sets=0", "cc.cache_state_modelled=false",
      "run.span=0x1000", "run.pages=0xFF"},
     false},
    // A global monitor in front of memory judges the exclusive pairs on device and
    // non-cacheable pages: a far atomic or another pair meeting a store-exclusive on its way
    // below must not make an increment read the same value twice.
    // From seed 20: in seed 24 an exclusive pair meets a far atomic that waited for another
    // store-exclusive to land.
    {"MonitorDevicePages", {"run.system=a", "run.pages=0x00,0x22,0x33", "run.monitor=1", "run.seed=20"}, false},
    {"MonitorThreeLevels", {"run.system=d", "run.pages=mixed", "run.monitor=1"}, false},
    {"MonitorTwoLevels", {"run.system=b", "run.c0_line=64", "run.pages=mixed", "run.monitor=1"}, false},
    // Memory's grants reach the caches (tags kept by a store that passes them, half the pages
    // untagged and half non-shareable): lines of untagged pages fill from the grants, which
    // memory's waits, far atomics, exclusives and maintenance must never see stale.
    {"OneLevelGrantingMemory", {"run.system=a", "run.pages=mixed", "run.untagged=1", "run.grants=1"}, false},
    {"OneLevelAllocatingGrantingMemory",
     {"run.system=a", "run.pages=0xFF,0xEE,0x77", "run.untagged=1", "run.grants=1", "run.hot=256"},
     false},
    {"ThreeLevelsGrantingMemory", {"run.system=d", "run.pages=mixed", "run.untagged=1", "run.grants=1"}, false},
    {"TwoLevelsGrantingMemoryOneAtATime",
     {"run.system=b", "run.pages=mixed", "run.c0_line=64", "run.untagged=1", "run.grants=1"},
     true},
    // The same systems one request at a time.
    {"ThreeLevelsOneAtATime", {"run.system=d", "run.pages=mixed"}, true},
    {"TwoLevelsOneAtATime", {"run.system=b", "run.pages=mixed", "run.c0_line=64"}, true},
    {"OneLevelOneAtATime", {"run.system=a", "run.pages=mixed"}, true},
};

class ManySeeds : public ::testing::TestWithParam<SeedRow> {};

TEST_P(ManySeeds, Agree)
{
    const uint64_t seeds = seeds_per_row(12);
    std::vector<std::string> args = GetParam().args;
    if (!GetParam().oneAtATime)
        args.push_back("run.threads=1");
    for (const char* a : {"run.counters=1", "run.requests=300"})
        args.push_back(a);
    if (std::none_of(args.begin(), args.end(), [](const std::string& a) { return a.rfind("run.seed=", 0) == 0; }))
        args.push_back("run.seed=1");
    args.push_back("run.seeds=" + std::to_string(seeds));
    std::string shown;
    for (const std::string& a : args)
        shown += a + " ";
    const Outcome o = run_system(args);
    EXPECT_EQ(o.code, 0) << "replay: cache_system " << shown << "\n" << verdict(o.out);
    EXPECT_EQ(verdict(o.out), "agrees") << "replay: cache_system " << shown;
}

INSTANTIATE_TEST_SUITE_P(ConcurrentCacheSystem, ManySeeds, ::testing::ValuesIn(kSeedRows),
                         [](const ::testing::TestParamInfo<SeedRow>& info) { return std::string(info.param.name); });
