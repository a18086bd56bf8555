// Model libraries loaded into the process: siblings found through the library's own run path.
#include "ZumoTools/Vistrel/GUI/connection/shared_library_loading.h"
#include "debugger_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using debugger_test::Run;
using debugger_test::ScratchDir;

TEST(SharedLibraryLoading, SiblingLibrariesAreFoundBesideTheModel)
{
    ScratchDir dir;
    debugger_test::Run(std::string("cp '") + KT_SIBLING_MAIN + "' '" + KT_SIBLING_DEP + "' '" + dir.Path() + "/'");
    std::string main = dir.Path() + "/libkt_sibling_main.so";
    void* handle = OpenSharedLibrary(main.c_str());
    ASSERT_NE(handle, nullptr) << GetLastErrorText();
    auto answer = reinterpret_cast<int (*)()>(GetSharedLibrarySymbol(handle, "kt_sibling_answer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42 + 1); // the sibling's value plus the model's own
    EXPECT_EQ(GetSharedLibrarySymbol(handle, "no_such_symbol"), nullptr);
    EXPECT_NE(std::string(GetLastErrorText()).find("no_such_symbol"), std::string::npos);
    EXPECT_FALSE(CloseSharedLibrary(handle));

    // Without its sibling the model does not load, and the reason names the sibling.
    ScratchDir alone;
    debugger_test::Run("cp '" + main + "' '" + alone.Path() + "/'");
    std::string lonely = alone.Path() + "/libkt_sibling_main.so";
    EXPECT_EQ(OpenSharedLibrary(lonely.c_str()), nullptr);
    std::string first = GetLastErrorText();
    EXPECT_NE(first.find("libkt_sibling_dep.so"), std::string::npos) << first;
    EXPECT_EQ(OpenSharedLibrary((alone.Path() + "/missing.so").c_str()), nullptr);
    std::string second = GetLastErrorText();
    EXPECT_NE(second.find("missing.so"), std::string::npos) << second;

    EXPECT_TRUE(CloseSharedLibrary(nullptr));
    EXPECT_EQ(OpenSharedLibrary(nullptr), nullptr);
}

} // namespace
