// Saving through a file written beside its target: a target that is no regular file (a device
// node, a pipe, a directory) is never renamed over. A device and a pipe with a reader take the
// data directly and stay what they were; a pipe without a reader and a directory are refused
// with the host's reason; a regular file is still replaced whole only on commit. A read-only file
// is never replaced, and the temporary files a killed save left are removed by the next save.
#include "framework/host/replacement_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct TempDir
{
    std::string path;
    TempDir()
    {
        char pattern[] = "/tmp/kt_replacement_XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    std::vector<std::string> names() const
    {
        std::vector<std::string> v;
        if (DIR* d = opendir(path.c_str())) {
            while (dirent* e = readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                    v.push_back(e->d_name);
            closedir(d);
        }
        return v;
    }
};

bool writeAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

mode_t kindOf(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

TEST(ReplacementFile, ADeviceNodeIsWrittenNotReplaced)
{
    TempDir dir;
    const std::string node = dir / "null";
    if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "no device node can be made here: " << std::strerror(errno);
    for (bool committed : {true, false}) {
        SCOPED_TRACE(committed);
        mn::host::ReplacementFile file;
        const int fd = file.open(node);
        ASSERT_GE(fd, 0) << file.error();
        EXPECT_TRUE(writeAll(fd, std::string(100000, 'x')));
        if (committed)
            EXPECT_TRUE(file.commit()) << file.error();
        else
            file.discard();
        EXPECT_EQ(kindOf(node), S_IFCHR);
        EXPECT_EQ(dir.names(), std::vector<std::string>{"null"}); // no file left beside it
    }
}

TEST(ReplacementFile, APipeTakesTheDataWhenReadAndIsRefusedOtherwise)
{
    TempDir dir;
    const std::string pipe = dir / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    {
        mn::host::ReplacementFile file;
        ASSERT_LT(file.open(pipe), 0); // no reader: refused at once, not waited on
        EXPECT_EQ(file.error(), std::strerror(ENXIO));
        EXPECT_EQ(kindOf(pipe), S_IFIFO);
    }
    std::string got;
    std::thread reader([&] {
        std::ifstream in(pipe, std::ios::binary);
        got.assign(std::istreambuf_iterator<char>(in), {});
    });
    // The reader opens the pipe in its own time: try until it is there.
    mn::host::ReplacementFile file;
    int fd = -1;
    for (int i = 0; i < 2000 && fd < 0; ++i) {
        fd = file.open(pipe);
        if (fd < 0)
            ::usleep(1000);
    }
    ASSERT_GE(fd, 0) << file.error();
    const std::string text(300000, 'p'); // more than the pipe holds at once
    EXPECT_TRUE(writeAll(fd, text));
    EXPECT_TRUE(file.commit()) << file.error();
    reader.join();
    EXPECT_EQ(got, text);
    EXPECT_EQ(kindOf(pipe), S_IFIFO);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"pipe"});
}

TEST(ReplacementFile, ADirectoryIsRefusedAndARegularFileReplacedOnlyOnCommit)
{
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
    {
        mn::host::ReplacementFile file;
        EXPECT_LT(file.open(dir / "sub"), 0);
        EXPECT_EQ(file.error(), std::strerror(EISDIR));
    }
    EXPECT_EQ(kindOf(dir / "sub"), S_IFDIR);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"sub"});

    const std::string target = dir / "sub/file";
    std::ofstream(target) << "old";
    for (bool committed : {false, true}) {
        mn::host::ReplacementFile file;
        const int fd = file.open(target);
        ASSERT_GE(fd, 0) << file.error();
        EXPECT_TRUE(writeAll(fd, "new"));
        std::ifstream before(target);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(before), {}), "old");
        if (committed)
            EXPECT_TRUE(file.commit());
        else
            file.discard();
        std::ifstream after(target);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(after), {}), committed ? "new" : "old");
    }
}

std::string contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ReplacementFile, AReadOnlyFileIsNotReplaced)
{
    // Root may write any file, and a rename needs no write permission on it: neither replaces a
    // file its user marked read-only.
    TempDir dir;
    const std::string target = dir / "image.gz";
    std::ofstream(target) << "kept";
    ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
    mn::host::ReplacementFile file;
    EXPECT_LT(file.open(target), 0);
    EXPECT_EQ(file.error(), "the file is read-only");
    EXPECT_EQ(contents(target), "kept");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"image.gz"});
}

// A process that begins a save of target and is killed in the middle of it (kill -9), or one that
// holds its save open until told to end; the pid and, for the holder, the pipe that ends it.
pid_t killedSave(const std::string& target)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        mn::host::ReplacementFile file;
        const int fd = file.open(target);
        if (fd < 0 || !writeAll(fd, std::string(100000, 'h')))
            ::_exit(2);
        ::kill(::getpid(), SIGKILL);
        ::_exit(3);
    }
    return pid;
}

TEST(ReplacementFile, TheTemporaryFilesOfAKilledSaveGoAtTheNextSaveAndNoOtherFile)
{
    TempDir dir;
    const std::string target = dir / "image.gz";
    std::ofstream(target) << "old";
    const pid_t pid = killedSave(target);
    ASSERT_GT(pid, 0);
    int killed = 0;
    ASSERT_EQ(::waitpid(pid, &killed, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL) << killed;
    std::vector<std::string> left = dir.names();
    ASSERT_EQ(left.size(), 2u) << "the killed save left no temporary file";
    // Files that only look alike, or belong to another target, stay: another tool's temporary
    // file, the killed save of another image, a save in progress.
    const std::vector<std::string> others = {".image.gz.Ab12Cd", "image.gz.saving-Ab12Cd", ".other.gz.saving-Ab12Cd",
                                             ".image.gz.saving-Ab12C"};
    for (const std::string& name : others)
        std::ofstream(dir / name) << "not ours";
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        mn::host::ReplacementFile file;
        const int fd = file.open(target);
        char c = fd >= 0 ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(release[0], &c, 1);
        file.discard();
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    const std::vector<std::string> withHolder = dir.names();

    mn::host::ReplacementFile file;
    const int fd = file.open(target);
    ASSERT_GE(fd, 0) << file.error();
    EXPECT_TRUE(writeAll(fd, "new"));
    EXPECT_TRUE(file.commit()) << file.error();
    EXPECT_EQ(contents(target), "new");

    std::vector<std::string> expected = others;
    expected.push_back("image.gz");
    for (const std::string& name : withHolder)
        if (std::find(left.begin(), left.end(), name) == left.end() &&
            std::find(others.begin(), others.end(), name) == others.end())
            expected.push_back(name);  // the save in progress
    std::vector<std::string> now = dir.names();
    std::sort(now.begin(), now.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(now, expected);
    EXPECT_EQ(expected.size(), others.size() + 2);

    (void)!::write(release[1], "x", 1);
    int status = 0;
    EXPECT_EQ(::waitpid(holder, &status, 0), holder);
    for (int f : {ready[0], ready[1], release[0], release[1]})
        ::close(f);
}

} // namespace
