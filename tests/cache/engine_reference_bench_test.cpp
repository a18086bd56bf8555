// The engine's reference bench: masters on several upstream ports, each a SystemC thread with its
// own seeded generator, issue random reads and writes of 1 to 64 bytes (misaligned and crossing
// lines, cut into line pieces as the component cuts them), far atomics of each integer operation
// and size, tag writes and debug reads into a few lines of two address spaces. The memory below
// waits at random in every access and logs it. A model written from the rules replays the log:
// every read's bytes, every far atomic's old value, the operations seen below and the final image
// and tags must agree, no two accesses to one line may be in flight below at once, and each
// master's accesses must arrive in its program order.
#include "engine_bench_shrink.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace {

using namespace cache_test;

// A failing recipe shrinks to the smallest that still fails; the file holding it is named in the
// failure and replayed by tests/tools/cache_replay.
std::string shrink_and_save(const bench_recipe_t& recipe)
{
    const std::string name = "cache_bench_failure_" + recipe.mode + "_" + std::to_string(recipe.seed) + ".recipe";
    const bench_recipe_t small = shrink_recipe(KT_CACHE_REPLAY, recipe, name + ".trial");
    write_recipe(name, small);
    unlink((name + ".trial").c_str());
    return name;
}

TEST(CacheEngineBench, RandomTrafficOfSeveralMastersAgreesWithTheModel)
{
    for (const char* mode : {"on", "cacheglobal"})
        for (uint64_t seed : {1, 2, 3}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " seed " << seed);
            bench_recipe_t recipe;
            recipe.mode = mode;
            recipe.seed = seed;
            Bench bench(recipe);
            bench.run();
            EXPECT_TRUE(bench.errors.str().empty()) << bench.errors.str();
            std::string outcome = bench.memory.overlaps != 0 ? "two accesses to one line were in flight below at once"
                                                             : bench.check();
            if (!outcome.empty())
                ADD_FAILURE() << outcome << "; shrunk to " << shrink_and_save(recipe)
                              << " (replay: tests/tools/cache_replay <file>)";
        }
}

TEST(CacheEngineBench, AFailingRunShrinksToASmallerSpecThatStillFails)
{
    // The memory loses a bit on every third write: the model sees it, and the shrinking keeps
    // only what is needed to see it again.
    bench_recipe_t recipe;
    recipe.masters = 2;
    recipe.requests = 10;
    recipe.kinds = 0x3; // reads and writes
    recipe.fault_every = 3;
    EXPECT_NE(run_bench(recipe), "");
    unsigned trials = 0;
    const bench_recipe_t small = shrink_recipe(KT_CACHE_REPLAY, recipe, "shrink_test.trial", &trials);
    unlink("shrink_test.trial");
    EXPECT_GT(trials, 0u);
    EXPECT_LE(small.masters, recipe.masters);
    EXPECT_LE(small.requests, recipe.requests);
    EXPECT_LT(small.masters * small.requests, recipe.masters * recipe.requests);
    EXPECT_EQ(small.masters, 1u) << "one master writing is enough to lose a bit";
    EXPECT_TRUE(fails_in_child(KT_CACHE_REPLAY, small, "shrink_test.check"));
    unlink("shrink_test.check");
    bench_recipe_t faultless = small;
    faultless.fault_every = 0;
    EXPECT_FALSE(fails_in_child(KT_CACHE_REPLAY, faultless, "shrink_test.ok")) << "without the fault it agrees";
    bench_recipe_t parsed;
    std::string error;
    EXPECT_FALSE(parsed.parse("masters 0\n", error));
    EXPECT_FALSE(parsed.parse("mode ON\n", error));
    EXPECT_FALSE(parsed.parse("colour 3\n", error));
    EXPECT_TRUE(parsed.parse(small.text(), error)) << error;
    EXPECT_EQ(parsed.text(), small.text());
    unlink("shrink_test.ok");
}

TEST(CacheEngineBench, ADebugReadPieceHeldWholeByDataInFlightGoesNowhereBelow)
{
    // With eight masters of seed 12, a debug read's piece lies inside a far atomic's element on
    // its way below: it is answered from there, and the model agrees.
    bench_recipe_t recipe;
    recipe.masters = 8;
    recipe.seed = 12;
    Bench bench(recipe);
    bench.run();
    std::map<uint64_t, unsigned> below;
    for (const below_entry_t& e : bench.memory.log)
        ++below[e.attributes.extendedId];
    bool answeredInFlight = false;
    for (unsigned m = 0; m < bench.masters; ++m)
        for (unsigned k = 0; k < bench.requests[m].size(); ++k) {
            const Request& q = bench.requests[m][k];
            answeredInFlight = answeredInFlight || (q.kind == Kind::DebugRead && below[Bench::id(m, k)] < q.pieces.size());
        }
    EXPECT_TRUE(answeredInFlight) << "no debug read piece was answered from data in flight";
    EXPECT_EQ(bench.memory.overlaps, 0u);
    EXPECT_EQ(bench.check(), "");
}

TEST(CacheEngineBench, WithoutHazardCheckingTheBenchSeesLinesInFlightTogether)
{
    // The oracle can fail: with checking off, pieces of one line meet below.
    bench_recipe_t recipe;
    recipe.mode = "off";
    Bench bench(recipe);
    bench.run();
    EXPECT_GT(bench.memory.overlaps, 0u);
}

} // namespace
