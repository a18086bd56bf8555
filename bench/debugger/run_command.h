// What a shell command prints on its standard output, for the benchmarks' outside tools.
#pragma once

#include <cstdio>
#include <string>

namespace kt_bench {

inline std::string run(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        pclose(p);
    }
    return out;
}

} // namespace kt_bench
