// Runs one reference bench of the cache engine, or the interconnect's coherent bench, from a
// recipe file (as a shrunk failure names it): prints "agrees" and exits 0, or prints the first
// disagreement and exits 1; 2 for a recipe it cannot read.
#include "tests/cache/coherent_bench.h"
#include "tests/cache/engine_bench_model.h"

#include <fstream>
#include <iostream>
#include <sstream>

// The kernel library calls it from its own main.
__attribute__((visibility("default"))) int sc_main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: cache_replay <recipe file>\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "cache_replay: cannot open " << argv[1] << "\n";
        return 2;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::string error, outcome;
    // The coherent bench's recipes start with their own header line.
    if (text.str().rfind(caching_test::coherent_recipe_t::kHeader, 0) == 0) {
        caching_test::coherent_recipe_t recipe;
        if (!recipe.parse(text.str(), error)) {
            std::cerr << "cache_replay: " << argv[1] << ": " << error << "\n";
            return 2;
        }
        outcome = caching_test::run_coherent_bench(recipe);
    } else {
        cache_test::bench_recipe_t recipe;
        if (!recipe.parse(text.str(), error)) {
            std::cerr << "cache_replay: " << argv[1] << ": " << error << "\n";
            return 2;
        }
        outcome = cache_test::run_bench(recipe);
    }
    std::cout << (outcome.empty() ? "agrees" : outcome) << "\n";
    return outcome.empty() ? 0 : 1;
}
