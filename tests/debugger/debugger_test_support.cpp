#include "debugger_test_support.h"

#include <QMutex>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sys/wait.h>

namespace debugger_test {

namespace {
QMutex captureLock;
std::string captured;
QtMessageHandler previous = nullptr;

void capture(QtMsgType, const QMessageLogContext&, const QString& message)
{
    QMutexLocker lock(&captureLock);
    captured += message.toStdString() + "\n";
}
} // namespace

MessageCapture::MessageCapture()
{
    captured.clear();
    previous = qInstallMessageHandler(capture);
}

MessageCapture::~MessageCapture()
{
    qInstallMessageHandler(previous);
}

std::string MessageCapture::Text() const
{
    QMutexLocker lock(&captureLock);
    return captured;
}

CommandLine::CommandLine(std::initializer_list<std::string> words) : storage(words)
{
    for (std::string& w : storage)
        pointers.push_back(&w[0]);
    pointers.push_back(nullptr);
}

ScratchDir::ScratchDir()
{
    char pattern[] = "/tmp/kt_debugger_XXXXXX";
    path = mkdtemp(pattern);
}

ScratchDir::~ScratchDir()
{
    std::string command = "rm -rf '" + path + "'";
    if (std::system(command.c_str()) != 0)
        std::perror("rm");
}

std::string ScratchDir::File(const std::string& name, const std::string& content) const
{
    std::string file = path + "/" + name;
    std::ofstream(file, std::ios::binary) << content;
    return file;
}

std::string Run(const std::string& command, int* status)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    int rc = pclose(p);
    if (status)
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

std::string Gdb(const std::string& gdbPath, const std::string& elf, const std::string& command)
{
    return Run(gdbPath + " -nx -batch -ex 'file " + elf + "' -ex '" + command + "' 2>&1");
}

uint64_t GdbBreak(const std::string& gdbPath, const std::string& elf, const std::string& function)
{
    std::smatch m;
    const std::string out = Gdb(gdbPath, elf, "break " + function);
    static const std::regex at("Breakpoint 1 at 0x([0-9a-f]+)");
    return std::regex_search(out, m, at) ? std::stoull(m[1], nullptr, 16) : 0;
}

} // namespace debugger_test
