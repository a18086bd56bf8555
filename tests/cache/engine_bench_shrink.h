// Shrinks a failing bench spec: fewer masters, fewer requests, fewer kinds, smaller accesses,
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

inline void write_spec(const std::string& path, const bench_spec_t& spec)
{
    std::ofstream(path) << spec.text();
}

// True when the replay tool reports a disagreement (or dies) on the spec.
inline bool fails_in_child(const std::string& tool, const bench_spec_t& spec, const std::string& path)
{
    write_spec(path, spec);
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

inline bench_spec_t shrink_spec(const std::string& tool, bench_spec_t spec, const std::string& scratch,
                                unsigned* trials = nullptr)
{
    for (bool progress = true; progress;) {
        progress = false;
        std::vector<bench_spec_t> candidates;
        auto add = [&](const bench_spec_t& c) {
            for (const bench_spec_t& d : candidates)
                if (d.text() == c.text())
                    return;
            candidates.push_back(c);
        };
        if (spec.masters > 1) {
            bench_spec_t c = spec;
            c.masters = spec.masters / 2;
            add(c);
            c.masters = spec.masters - 1;
            add(c);
        }
        if (spec.requests > 1) {
            bench_spec_t c = spec;
            c.requests = spec.requests / 2;
            add(c);
            c.requests = spec.requests - 1;
            add(c);
        }
        for (unsigned k = 0; k < 5; ++k)
            if (((spec.kinds >> k) & 1u) && (spec.kinds & ~(1u << k)) != 0) {
                bench_spec_t c = spec;
                c.kinds = spec.kinds & ~(1u << k);
                add(c);
            }
        if (spec.max_size > 1) {
            bench_spec_t c = spec;
            c.max_size = spec.max_size / 2;
            add(c);
        }
        for (const bench_spec_t& c : candidates) {
            if (trials != nullptr)
                ++*trials;
            if (fails_in_child(tool, c, scratch)) {
                spec = c;
                progress = true;
                break;
            }
        }
    }
    return spec;
}

} // namespace cache_test
