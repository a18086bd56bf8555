// Shrinks a failing bench recipe: fewer masters, fewer requests, fewer kinds, smaller accesses,
// each trial run by the replay tool in a child process (the kernel cannot restart in this one),
// keeping every step that still fails.
#pragma once

#include "engine_bench_model.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace cache_test {

// Any recipe with a text form the replay tool reads.
template <class Recipe>
void write_recipe(const std::string& path, const Recipe& recipe)
{
    std::ofstream(path) << recipe.text();
}

// True when the replay tool reports a disagreement (or dies) on the recipe.
template <class Recipe>
bool fails_in_child(const std::string& tool, const Recipe& recipe, const std::string& path)
{
    write_recipe(path, recipe);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv{const_cast<char*>(tool.c_str()), const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return !(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 2));
}

inline bench_recipe_t shrink_recipe(const std::string& tool, bench_recipe_t recipe, const std::string& scratch,
                                unsigned* trials = nullptr)
{
    for (bool progress = true; progress;) {
        progress = false;
        std::vector<bench_recipe_t> candidates;
        auto add = [&](const bench_recipe_t& c) {
            for (const bench_recipe_t& d : candidates)
                if (d.text() == c.text())
                    return;
            candidates.push_back(c);
        };
        if (recipe.masters > 1) {
            bench_recipe_t c = recipe;
            c.masters = recipe.masters / 2;
            add(c);
            c.masters = recipe.masters - 1;
            add(c);
        }
        if (recipe.requests > 1) {
            bench_recipe_t c = recipe;
            c.requests = recipe.requests / 2;
            add(c);
            c.requests = recipe.requests - 1;
            add(c);
        }
        for (unsigned k = 0; k < 5; ++k)
            if (((recipe.kinds >> k) & 1u) && (recipe.kinds & ~(1u << k)) != 0) {
                bench_recipe_t c = recipe;
                c.kinds = recipe.kinds & ~(1u << k);
                add(c);
            }
        if (recipe.max_size > 1) {
            bench_recipe_t c = recipe;
            c.max_size = recipe.max_size / 2;
            add(c);
        }
        for (const bench_recipe_t& c : candidates) {
            if (trials != nullptr)
                ++*trials;
            if (fails_in_child(tool, c, scratch)) {
                recipe = c;
                progress = true;
                break;
            }
        }
    }
    return recipe;
}

} // namespace cache_test
