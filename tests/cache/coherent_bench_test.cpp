// The interconnect's coherent reference bench: seeded traffic of ACE-Lite and caching masters
// against the model of coherent_bench.h. A failing run shrinks (steps, kinds, lines; each trial in
// a child process through tests/tools/cache_replay) to a recipe file named in the failure.
#include "coherent_bench.h"
#include "engine_bench_shrink.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using caching_test::coherent_recipe_t;

coherent_recipe_t shrink_coherent(const std::string& tool, coherent_recipe_t recipe, const std::string& scratch,
                                  unsigned* trials = nullptr)
{
    for (bool progress = true; progress;) {
        progress = false;
        std::vector<coherent_recipe_t> candidates;
        auto add = [&](const coherent_recipe_t& c) {
            for (const coherent_recipe_t& d : candidates)
                if (d.text() == c.text())
                    return;
            candidates.push_back(c);
        };
        if (recipe.steps > 1) {
            coherent_recipe_t c = recipe;
            c.steps = recipe.steps / 2;
            add(c);
            c.steps = recipe.steps - 1;
            add(c);
        }
        for (unsigned k = 0; k < caching_test::kCoherentKindCount; ++k)
            if (((recipe.kinds >> k) & 1u) && (recipe.kinds & ~(1u << k)) != 0) {
                coherent_recipe_t c = recipe;
                c.kinds = recipe.kinds & ~(1u << k);
                add(c);
            }
        if (recipe.lines > 1) {
            coherent_recipe_t c = recipe;
            c.lines = recipe.lines - 1;
            add(c);
        }
        for (const coherent_recipe_t& c : candidates) {
            if (trials != nullptr)
                ++*trials;
            if (cache_test::fails_in_child(tool, c, scratch)) {
                recipe = c;
                progress = true;
                break;
            }
        }
    }
    return recipe;
}

std::string shrink_and_save(const coherent_recipe_t& recipe)
{
    const std::string name = "coherent_bench_failure_" + std::to_string(recipe.seed) + ".recipe";
    const coherent_recipe_t small = shrink_coherent(KT_CACHE_REPLAY, recipe, name + ".trial");
    cache_test::write_recipe(name, small);
    unlink((name + ".trial").c_str());
    return name;
}

TEST(CoherentBench, SeededTrafficOfLiteAndCachingMastersAgreesWithTheModel)
{
    for (uint64_t seed : {1, 2, 3, 4, 5, 6}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        coherent_recipe_t recipe;
        recipe.seed = seed;
        recipe.steps = 600;
        // Two lines make the masters meet on the same line often; four spread the states.
        recipe.lines = seed % 2 == 0 ? 2 : 4;
        const std::string outcome = caching_test::run_coherent_bench(recipe);
        if (!outcome.empty())
            ADD_FAILURE() << outcome << "; shrunk to " << shrink_and_save(recipe)
                          << " (replay: tests/tools/cache_replay <file>)";
    }
}

TEST(CoherentBench, ALostDirtyHandOverIsSeenAndShrinksToASmallRecipe)
{
    // A caching master that says clean when it hands dirty data over loses it: the model sees that,
    // and the shrinking keeps only what is needed to see it again.
    coherent_recipe_t recipe;
    recipe.seed = 9;
    recipe.steps = 40;
    recipe.fault_every = 1;
    ASSERT_NE(caching_test::run_coherent_bench(recipe), "");
    unsigned trials = 0;
    const coherent_recipe_t small = shrink_coherent(KT_CACHE_REPLAY, recipe, "coherent_shrink.trial", &trials);
    unlink("coherent_shrink.trial");
    EXPECT_GT(trials, 0u);
    EXPECT_LT(small.steps, recipe.steps);
    EXPECT_LE(small.lines, recipe.lines);
    EXPECT_NE(small.kinds, recipe.kinds) << "not every kind of request is needed to lose a hand-over";
    EXPECT_TRUE(cache_test::fails_in_child(KT_CACHE_REPLAY, small, "coherent_shrink.check"));
    unlink("coherent_shrink.check");
    coherent_recipe_t faultless = small;
    faultless.fault_every = 0;
    EXPECT_EQ(caching_test::run_coherent_bench(faultless), "") << "without the fault it agrees";

    coherent_recipe_t parsed;
    std::string error;
    EXPECT_FALSE(parsed.parse("seed 3\n", error)) << "a recipe without its header";
    EXPECT_FALSE(parsed.parse(std::string(coherent_recipe_t::kHeader) + "\nkinds 0\n", error));
    EXPECT_FALSE(parsed.parse(std::string(coherent_recipe_t::kHeader) + "\nlines 65\n", error));
    EXPECT_FALSE(parsed.parse(std::string(coherent_recipe_t::kHeader) + "\ncolour 3\n", error));
    EXPECT_TRUE(parsed.parse(small.text(), error)) << error;
    EXPECT_EQ(parsed.text(), small.text());
}

} // namespace
