// A second interrupt signal ends the process at once: a file being saved through a replacement
// (a flash image at the end of the run) is left as it was, with no half-written temporary file
// beside it.
#include "framework/host/replacement_file.h"
#include "gen/simcontrol/interrupt_signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> namesIn(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string contentOf(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(InterruptSignals, ASecondSignalRemovesTheSaveInProgressAndKeepsTheOldFile)
{
    char pattern[] = "/tmp/kt_signals_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string target = dir + "/flash.gz";
    const std::string done = dir + "/done.txt";
    std::ofstream(target) << "old";
    std::ofstream(done) << "first";

    for (int signo : {SIGINT, SIGTERM}) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            hob_main::interrupt_signals signals;
            // One replacement complete and one written but never committed: only the second goes.
            mn::host::ReplacementFile finished;
            int fd = finished.open(done);
            if (fd < 0 || ::write(fd, "second", 6) != 6 || !finished.commit())
                ::_exit(3);
            mn::host::ReplacementFile saving;
            fd = saving.open(target);
            if (fd < 0 || ::write(fd, "half", 4) != 4)
                ::_exit(4);
            ::raise(signo);
            ::raise(signo);
            ::_exit(5); // not reached: the second signal ends the process
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), signo);
        EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"done.txt", "flash.gz"}));
        EXPECT_EQ(contentOf(target), "old");
        EXPECT_EQ(contentOf(done), "second");
    }
    std::system(("rm -rf " + dir).c_str());
}

} // namespace
