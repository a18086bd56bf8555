// What the host says of a file: its kind and size, the host's error for a name that reaches
// nothing, and whether two names reach one file (through links, "./", a hard link) or not.
#include "framework/host/file_status.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

struct TempDir
{
    std::string path;
    TempDir()
    {
        char pattern[] = "/tmp/kt_file_status_XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

TEST(FileStatus, KindSizeAndErrors)
{
    TempDir dir;
    std::ofstream(dir / "five") << "12345";
    mn::host::FileStatus s;
    ASSERT_EQ(mn::host::fileStatus(dir / "five", s), 0);
    EXPECT_FALSE(s.directory);
    EXPECT_EQ(s.size, 5u);
    ASSERT_EQ(mn::host::fileStatus(dir.path, s), 0);
    EXPECT_TRUE(s.directory);
    EXPECT_EQ(mn::host::fileStatus(dir / "missing", s), ENOENT);
    EXPECT_EQ(mn::host::fileStatus(dir / "five/below", s), ENOTDIR);

    // The open file answers as its name does, also once the name is gone.
    const int fd = ::open((dir / "five").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    mn::host::FileStatus byName, byDescriptor;
    ASSERT_EQ(mn::host::fileStatus(dir / "five", byName), 0);
    ::unlink((dir / "five").c_str());
    ASSERT_EQ(mn::host::fileStatus(fd, byDescriptor), 0);
    ::close(fd);
    EXPECT_EQ(byDescriptor.inode, byName.inode);
    EXPECT_EQ(byDescriptor.device, byName.device);
    EXPECT_EQ(byDescriptor.size, 5u);
    EXPECT_EQ(mn::host::fileStatus(-1, byDescriptor), EBADF);
}

TEST(FileStatus, SameFileFollowsEveryNameOfOneFile)
{
    TempDir dir;
    std::ofstream(dir / "a") << "a";
    std::ofstream(dir / "b") << "a";
    ASSERT_EQ(::symlink("a", (dir / "link").c_str()), 0);
    ASSERT_EQ(::link((dir / "a").c_str(), (dir / "hard").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (dir / "dangling").c_str()), 0);
    const struct
    {
        std::string x, y;
        bool same;
    } cases[] = {{dir / "a", dir / "a", true},
                 {dir / "a", dir / "link", true},
                 {dir / "a", dir.path + "/./a", true},
                 {dir / "a", dir / "hard", true},
                 {dir / "a", dir / "b", false},          // equal contents, another file
                 {dir / "missing", dir / "missing", true}, // the same text
                 {dir / "missing", dir / "a", false},
                 {dir / "dangling", dir / "nowhere", false}};
    for (const auto& c : cases)
        EXPECT_EQ(mn::host::sameFile(c.x, c.y), c.same) << c.x << " " << c.y;
}

} // namespace
