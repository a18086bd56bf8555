// Paths written relative to a directory, as session files store them.
#include "GUI/utils/launch_application.h"

#include <gtest/gtest.h>

namespace {

TEST(MakeRelativePathTest, PathsRelativeToADirectory)
{
    struct Case {
        const char* base;
        const char* path;
        const char* relative;
    } cases[] = {
        {"/a/b", "/a/c/d.txt", "../c/d.txt"},
        {"/a/b", "/a/b/x/y.so", "x/y.so"},
        {"/a/b", "/a/b", ""},
        {"/a/b", "y.so", "y.so"},        // relative names are taken against the base
        {"/a/b/", "/a//b/../b/z", "z"},  // cleaned first
        {"/a/b", "/x/y", "../../x/y"},
        {"", "/x/y", "/x/y"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MakeRelativePath(c.base, c.path).toStdString(), c.relative) << c.base << " " << c.path;
}

} // namespace
