// Helpers of the debugger tests: an application object per test, captured toolkit messages,
// scratch folders and command lines.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QString>
#include <QTreeWidget>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace debugger_test {

// A batch (QCoreApplication) or GUI (QApplication on the offscreen platform) application.
class TestApplication
{
public:
    explicit TestApplication(bool gui)
    {
        if (gui) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
            app.reset(new QApplication(argc, argv));
        } else {
            app.reset(new QCoreApplication(argc, argv));
        }
    }

private:
    int argc = 1;
    char name[16] = "test_debugger";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QCoreApplication> app;
};

// Collects the toolkit's warnings while it lives.
class MessageCapture
{
public:
    MessageCapture();
    ~MessageCapture();
    std::string Text() const;
    bool Contains(const std::string& part) const { return Text().find(part) != std::string::npos; }
};

// A command line as a writable argument vector.
class CommandLine
{
public:
    CommandLine(std::initializer_list<std::string> words);
    int argc() const { return static_cast<int>(pointers.size()) - 1; }
    char** argv() { return pointers.data(); }
    std::string Word(int i) const { return pointers[static_cast<size_t>(i)]; }

private:
    std::vector<std::string> storage;
    std::vector<char*> pointers;
};

// A fresh folder, removed with everything in it at the end.
class ScratchDir
{
public:
    ScratchDir();
    ~ScratchDir();
    const std::string& Path() const { return path; }
    std::string File(const std::string& name, const std::string& content) const;

private:
    std::string path;
};

// Output of a shell command; the exit status in *status when given.
std::string Run(const std::string& command, int* status = nullptr);
// What the gdb at gdbPath prints for one command on the image, batch mode, no init files.
std::string Gdb(const std::string& gdbPath, const std::string& elf, const std::string& command);
// Where gdb's "break FUNCTION" puts its breakpoint; 0 when it puts none.
uint64_t GdbBreak(const std::string& gdbPath, const std::string& elf, const std::string& function);

// What a user cannot read whole in a list view: each column title and each top-level row's
// text cut by its column or the view's edge, the value given when the last column cannot show it,
// and fewer than the given number of rows in view; a line per finding, empty when all is readable.
std::string CutInView(const QTreeWidget* list, const QString& value, int rows);

} // namespace debugger_test
