#include "framework/host/shared_library.h"
#include "framework/registry/trace_indentation.h"

#include <gtest/gtest.h>

// KT_OWN_PROCESS: each module finds the shared level once and keeps it for the process; every
// test here hands the modules a root of its own.

namespace {

TEST(TraceIndentation, LevelRulesAndBlanks)
{
    rezoza::CAInterfaceRegistry root("global", true);
    mn::obtainTraceIndentation(&root);
    auto* data = static_cast<functiontrace::CAGlobalIndentationData*>(
        root.ObtainInterface("FunctionTrace::CAGlobalIndentationData", 0, nullptr));
    ASSERT_NE(data, nullptr) << "registered in the root's registry";
    EXPECT_EQ(data->ObtainInterface("FunctionTrace::CAGlobalIndentationData", 0, nullptr), nullptr);

    EXPECT_EQ(mn::adjustTraceIndentation(-1), 0);
    EXPECT_EQ(data->level, 0);
    EXPECT_EQ(mn::adjustTraceIndentation(1), 0);
    EXPECT_EQ(data->level, 1);
    EXPECT_EQ(mn::traceIndentation(1, 0), "  ") << "entry line";
    EXPECT_EQ(mn::traceIndentation(0, 1), "      ") << "level 2, extra 1";
    EXPECT_EQ(mn::traceIndentation(-1, 0), "  ") << "exit line matches its entry";
    EXPECT_EQ(mn::adjustTraceIndentation(-5), 0);
}

// Modules with their own framework copies indent alike through the shared root.
TEST(TraceIndentation, SharedByModulesThroughTheRoot)
{
    rezoza::CAInterfaceRegistry root("global", true);
    mn::LibraryHandle a = mn::loadLibraryByName(KT_SINGLETON_MODULE_A);
    mn::LibraryHandle b = mn::loadLibraryByName(KT_SINGLETON_MODULE_B);
    typedef int (*Adjust)(rezoza::CAInterface*, int);
    auto adjustA = reinterpret_cast<Adjust>(mn::getLibrarySymbol(a, "kt_trace_adjust"));
    auto adjustB = reinterpret_cast<Adjust>(mn::getLibrarySymbol(b, "kt_trace_adjust"));
    ASSERT_TRUE(adjustA && adjustB);
    EXPECT_EQ(adjustA(&root, 1), 0);
    EXPECT_EQ(adjustB(&root, 1), 1);
    mn::obtainTraceIndentation(&root);
    EXPECT_EQ(mn::adjustTraceIndentation(0), 2);
    EXPECT_EQ(adjustA(&root, -1), 1);
}

} // namespace
