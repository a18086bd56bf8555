// The coherent systems of the cache_system driver (see coherent_system.cpp).
#pragma once

#include "framework/params/params.h"

#include <cstdint>
#include <string>
#include <vector>

namespace coherent {

struct settings_t
{
    char system = 'a';
    // The cache that holds no line (-1: none, or c4 in system c).
    int32_t zero = -1;
    uint64_t seed = 1, requests = 400, base = 0x4000, span = 0x8000;
    bool log = false;
    // The window's first page inner shareable for some agents and outer shareable for the others
    // (a deliberate clash): that page is left out of the checks.
    bool clash = false;
    // The line length of c0 in systems b and d (the others and l2 have 64 bytes).
    uint32_t short_line = 64;
    // Every agent on its own SystemC thread over a memory that waits a seeded 0 to max_wait ns per
    // access: reads are then checked to be linearisable instead of exact.
    bool threads = false;
    uint32_t max_wait = 20;
    // With threads: every fault-th write reaching memory loses a bit (0 never), to see the checks fail.
    uint32_t fault = 0;
    // The bytes at the start of each page that the traffic touches (fewer: more requests meet).
    uint64_t hot = 1024;
    // Pages without tags: memory keeps none for the last quarter of the window's pages (at least
    // one once the window has two), where every tag operation must be refused and change nothing.
    bool untagged = false;
    // The memory types pages draw from (empty: the default mix of write-back, non-cacheable and
    // device pages).
    std::vector<uint32_t> page_types;
    // Counters: agents increment an 8-byte word of every shareable page by far-atomic adds and by
    // exclusive pairs that retry (1), or by exclusive pairs alone (2); no increment may be lost or
    // read the same old value as another.
    uint32_t counters = 0;
    // A global exclusive monitor in front of memory (judges the exclusives that reach it).
    bool monitor = false;
    // Memory's direct-access grants reach the caches: the tags are kept by a store that lets them
    // through (and, with threads, the waiting path does too), so caches may fill lines from them.
    bool grants = false;
    mn::Params caches, shared, interconnect;
};

// The empty string when everything agreed, else the first disagreement. Throws
// std::runtime_error for a system that cannot be built.
std::string run_system(const settings_t& settings);

} // namespace coherent
