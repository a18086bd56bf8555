// What the platform dump drivers share: record text fields, one-line quoting and the generated
// types by name.
#pragma once

#include "gen/platform/components.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace platform_dump {

inline std::string field(const char* f, size_t n) { return std::string(f, strnlen(f, n)); }

// Double-quoted, with backslash, quote and line feed escaped so every record is one line.
inline std::string quoted(const std::string& s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"')
            out += '\\';
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out + "\"";
}

inline const Dorn_Kestr_Plxv8R_NMS::ComponentDescription* findDescription(const std::string& name)
{
#define KT_MATCH(Name)                                                                                               \
    if (name == #Name)                                                                                               \
        return &Dorn_Kestr_Plxv8R_NMS::Name##_description;
    KT_GENERATED_COMPONENT_TYPES(KT_MATCH)
#undef KT_MATCH
    return nullptr;
}

inline std::vector<std::string> allTypes()
{
    std::vector<std::string> names;
#define KT_NAME(Name) names.push_back(#Name);
    KT_GENERATED_COMPONENT_TYPES(KT_NAME)
#undef KT_NAME
    return names;
}

// "--describe [TYPE...]": describe for each type named, every type when none; 1 after naming a
// type that does not exist.
template <typename Describe>
int describeTypes(int argc, char** argv, Describe describe)
{
    std::vector<std::string> names(argv + 2, argv + argc);
    if (names.empty())
        names = allTypes();
    for (const std::string& n : names) {
        const Dorn_Kestr_Plxv8R_NMS::ComponentDescription* d = findDescription(n);
        if (!d) {
            std::fprintf(stderr, "error: no generated component type '%s'\n", n.c_str());
            return 1;
        }
        describe(*d);
    }
    return 0;
}

} // namespace platform_dump
