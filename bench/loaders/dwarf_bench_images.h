/*
 * Compiles test programs through the shell, keeps each linked image in a numbered folder, and
 * hands out its debug sections as byte strings. Constructing an Image does all the work: it reuses
 * an image already there or builds one, then has objcopy extract the sections. Failures raise
 * nothing, so callers must check built before using the strings, which stay empty when a section
 * cannot be read.
 */
#pragma once
// The images the debug-information benchmarks read, built with -O1 -gdwarf-3 once into a folder
// and kept for later runs (the largest takes minutes to compile): 0 a generated C program of 40
// units, 1 the C++ test framework's own sources from /usr/src, 2 that framework with its mocking
// library, 3 the mocking library's own tests (about 48 MiB of .debug_info).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>

namespace dwarf_bench {

inline const char kFrameworkSources[] = "/usr/src/googletest/googletest";
inline const char kMockSources[] = "/usr/src/googletest/googlemock";

// Where the child program and the built images lie: beside this benchmark.
inline std::string besideMe(const char* name) {
    char self[4096];
    // readlink adds no terminator, so the returned length sets the end of the string. If it fails
    // the path is empty, rfind gives npos, npos + 1 is 0, and the result is the bare name,
    // relative to the working directory.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
    return path.substr(0, path.rfind('/') + 1) + name;
}

// Image number which in folder (ending in '/'); the sections are read into memory when asked.
struct Image {
    std::string dir;
    std::string info, abbrev, loc, str, ranges, line;
    bool built = false;
    Image(int which, const std::string& folder, bool readSections = true) {
        dir = folder + std::to_string(which);
        // Any non-empty image.elf counts as built, so a change to the build commands takes effect
        // only once the old folder is removed.
        built = system(("test -s " + dir + "/image.elf").c_str()) == 0;
        if (!built) {
            // Clears what a failed build left behind. The folder is deleted whole, so nothing else
            // may be kept in it.
            system(("rm -rf " + dir + " && mkdir -p " + dir).c_str());
            built = which == 0   ? buildGenerated()
                    : which == 1 ? buildFramework()
                    : which == 2 ? buildWithMocks()
                                 : buildMockTests();
        }
        if (built && readSections) {
            info = section(".debug_info");
            abbrev = section(".debug_abbrev");
            loc = section(".debug_loc");
            str = section(".debug_str");
            ranges = section(".debug_ranges");
            line = section(".debug_line");
        }
    }
    // The source roots are listed beside the include folders because gtest-all.cc and gmock-all.cc
    // include their parts as "src/...".
    std::string includes() const {
        const std::string test = kFrameworkSources;
        const std::string mock = kMockSources;
        return " -I" + test + " -I" + test + "/include -I" + mock + " -I" + mock + "/include ";
    }
    bool buildFramework() {
        const std::string src = kFrameworkSources;
        std::string command = "cd " + dir + " && g++ -O1 -gdwarf-3" + includes() + src +
                              "/src/gtest-all.cc " + src +
                              "/src/gtest_main.cc -lpthread -o image.elf 2>/dev/null";
        return system(command.c_str()) == 0;
    }
    bool buildWithMocks() {
        const std::string test = kFrameworkSources;
        const std::string mock = kMockSources;
        std::string command = "cd " + dir + " && g++ -O1 -gdwarf-3" + includes() + test +
                              "/src/gtest-all.cc " + mock + "/src/gmock-all.cc " + mock +
                              "/src/gmock_main.cc -lpthread -o image.elf 2>/dev/null";
        return system(command.c_str()) == 0;
    }
    // The mocking library's own tests: about 48 MiB of .debug_info, three compilers at once.
    bool buildMockTests() {
        const std::string test = kFrameworkSources;
        const std::string mock = kMockSources;
        std::string compile = "g++ -c -O1 -gdwarf-3" + includes();
        // A plain wait succeeds whatever the background compilers returned. A failed one shows at
        // the link step, where its object file is absent because the folder started out empty.
        std::string command = "cd " + dir + " && (" + compile + test + "/src/gtest-all.cc & " +
                              compile + mock + "/src/gmock-all.cc & " + compile + mock +
                              "/test/gmock_all_test.cc & wait) 2>/dev/null && g++ gtest-all.o "
                              "gmock-all.o gmock_all_test.o -lpthread -o image.elf && rm -f *.o";
        return system(command.c_str()) == 0;
    }
    bool buildGenerated() {
        std::string objects;
        for (int unit = 0; unit < 40; ++unit) {
            std::ostringstream src;
            for (int i = 0; i < 100; ++i) {
                // The array length runs from 1 to 7: i = 9 gives 9 % 7 + 1 = 3. Struct and inline
                // names repeat in every unit, which C allows, while the outer functions carry the
                // unit number, as in f3_9, to avoid clashes at link time.
                src << "struct s" << i << " { int a; long b; char c[" << (i % 7 + 1)
                    << "]; struct s" << i << "* next; };\n"
                    << "static inline int in" << i << "(int x) { return x * " << i << " + 1; }\n"
                    << "int f" << unit << "_" << i << "(struct s" << i
                    << "* p, int n) {\n  int t = 0;\n  while (p && n--) { t += in" << i
                    << "(p->a) + p->c[0]; p = p->next; }\n  return t;\n}\n";
            }
            std::string name = dir + "/u" + std::to_string(unit) + ".c";
            // The temporary stream closes at the end of the statement, so the source is fully
            // written before gcc runs.
            std::ofstream(name) << src.str();
            objects += " u" + std::to_string(unit) + ".c";
        }
        // With -nostdlib there is no startup code, so the entry point is supplied here.
        std::ofstream(dir + "/start.c") << "void _start(void) { for (;;); }\n";
        std::string command = "cd " + dir + " && gcc -O1 -gdwarf-3 -nostdlib -static -no-pie" +
                              objects + " start.c -o image.elf";
        return system(command.c_str()) == 0;
    }
    std::string section(const char* name) {
        std::string path = dir + "/" + (name + 1);
        // name + 1 drops the leading dot, so .debug_info is dumped to debug_info. The scratch
        // output matters: without one, objcopy would rewrite image.elf itself.
        std::string command = std::string("objcopy --dump-section ") + name + "=" + path + " " +
                              dir + "/image.elf " + dir + "/scratch.o 2>/dev/null";
        if (system(command.c_str()) != 0) {
            return std::string();
        }
        std::ifstream in(path, std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::remove(path.c_str());
        return data;
    }
    // The pointer is valid only while the string lives unchanged, so the Image must outlast
    // whatever reads through it.
    static const unsigned char* p(const std::string& s) {
        return reinterpret_cast<const unsigned char*>(s.data());
    }
    // Narrows to 32 bits, so a section must be smaller than 4 GiB.
    static uint32_t n(const std::string& s) { return static_cast<uint32_t>(s.size()); }
};

}  // namespace dwarf_bench
