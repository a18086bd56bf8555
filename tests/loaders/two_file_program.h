// A two-file C program with a noinline helper in each file and inlined helpers in both, built at
// test time with several compilers and flags by the tests of the debug-information lookups.
#pragma once

namespace loaders_test {

inline constexpr char kMain[] =
    "static inline __attribute__((always_inline)) int square(int x) { return x * x; }\n"
    "static int __attribute__((noinline)) clamp(int x) { return x > 100 ? 100 : square(x); }\n"
    "extern int helper(int);\n"
    "volatile int sink;\n"
    "int fold(const int* v, int n) {\n"
    "  int s = 0;\n"
    "  for (int i = 0; i < n; ++i) {\n"
    "    int t = clamp(v[i]);\n"
    "    s += square(t) + helper(t);\n"
    "  }\n"
    "  return s;\n"
    "}\n"
    "int values[4] = {1, 2, 3, 4};\n"
    "void _start(void) { for (;;) sink = fold(values, sink & 3); }\n";

inline constexpr char kHelper[] =
    "static inline __attribute__((always_inline)) int twice(int x) { return x + x; }\n"
    "int __attribute__((noinline)) helper(int x) { return x < 0 ? -x : twice(x) - 1; }\n";

} // namespace loaders_test
