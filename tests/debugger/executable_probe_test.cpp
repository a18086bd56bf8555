// Which word width a library was built for, checked against readelf's reading of real images.
#include "ZumoTools/Vistrel/GUI/core/executable_probe.h"
#include "debugger_test_support.h"

#include <gtest/gtest.h>

namespace {

using debugger_test::Run;
using debugger_test::ScratchDir;

int readelfClass(const std::string& file)
{
    std::string out = Run("readelf -h '" + file + "' 2>/dev/null | grep 'Class:'");
    if (out.find("ELF64") != std::string::npos)
        return 64;
    if (out.find("ELF32") != std::string::npos)
        return 32;
    return 0;
}

TEST(ExecutableProbe, AgreesWithReadelf)
{
    ScratchDir dir;
    std::string source = dir.File("lib.c", "int f(void) { return 3; }\n");
    std::vector<std::string> files;
    int status = 0;
    for (const char* flags : {"", "-m32"}) {
        std::string out = dir.Path() + "/lib" + (*flags ? "32" : "64") + ".so";
        debugger_test::Run(std::string("cc -shared -fPIC ") + flags + " -o '" + out + "' '" + source + "' 2>&1", &status);
        ASSERT_EQ(status, 0) << "cannot build " << out;
        files.push_back(out);
    }
    files.push_back(dir.File("text.txt", "this is no image\n"));
    files.push_back(dir.File("empty", ""));
    files.push_back(dir.File("short", "\177EL"));
    files.push_back(dir.File("pe.dll", std::string("MZ") + std::string(200, '\0')));
    files.push_back(dir.Path() + "/missing.so");
    files.push_back(dir.Path());
    int widths[2] = {0, 0};
    for (const std::string& f : files) {
        int expected = readelfClass(f);
        EXPECT_EQ(GetLibraryBitness(f), expected) << f;
        EXPECT_EQ(IsLibrary32Bit(f), expected == 32) << f;
        if (expected)
            ++widths[expected == 32];
    }
    EXPECT_EQ(widths[0], 1); // the oracle saw one image of each width
    EXPECT_EQ(widths[1], 1);
}

} // namespace
