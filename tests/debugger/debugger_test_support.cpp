/*
 * Gives tests their surroundings and the means to look at results: a message handler that gathers
 * text in one buffer shared by the process, writable argument vectors, temporary folders, and
 * shell commands whose output comes back as a string. GdbBreak builds on Gdb, which builds on Run,
 * so a breakpoint's address is parsed from the text of a fresh gdb process. CutInView instead
 * measures a live tree widget, comparing the pixels in view with those its texts need.
 */
#include "debugger_test_support.h"

#include "tests/tools/unique_temp.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QMutex>
#include <QStyle>
#include <cstdio>
#include <filesystem>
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
    // Qt calls the handler in whichever thread logs, so appending takes the lock that Text()
    // takes.
    QMutexLocker lock(&captureLock);
    captured += message.toStdString() + "\n";
}
} // namespace

MessageCapture::MessageCapture()
{
    captured.clear();
    // The replaced handler and the text are both globals, so one capture must end before the next
    // begins: a second would save capture itself as the previous handler.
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
    // The pointers lead into the strings of storage, which must stay in place from here on. Two
    // words give three pointers with the closing null, and argc() takes that one off again.
    for (std::string& w : storage)
        pointers.push_back(&w[0]);
    pointers.push_back(nullptr);
}

ScratchDir::ScratchDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kt_debugger_XXXXXX").string();
    // mkdtemp writes the name it picked over the X's, so pattern holds the real path afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror(("mkdtemp " + pattern).c_str());
        std::abort();  // every test that makes one writes into it
    }
    path = pattern;
}

ScratchDir::~ScratchDir()
{
    std::error_code error;
    std::filesystem::remove_all(path, error);
    if (error)
        std::fprintf(stderr, "cannot remove %s: %s\n", path.c_str(), error.message().c_str());
    // The toolkit keeps the first settings folder it saw for the whole process: a later test's
    // settings make this one again, so it goes once more at the end.
    kt_test::TempPathsRemovedAtExit::Add(path);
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
    // A shell ended by a signal has no exit code and gives -1; when popen fails, *status keeps the
    // caller's value.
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
    // The number is 1 because each call starts a new gdb; "Breakpoint 1 at 0x1139" gives 4409.
    static const std::regex at("Breakpoint 1 at 0x([0-9a-f]+)");
    return std::regex_search(out, m, at) ? std::stoull(m[1], nullptr, 16) : 0;
}

std::string CutInView(const QTreeWidget* list, const QString& value, int rows)
{
    std::string cut;
    const QFontMetrics fm(list->font());
    const QHeaderView* h = list->header();
    const int width = list->viewport()->width();
    // The part of a column in view.
    auto shown = [&](int c) {
        // With a view 150 px wide, a column starting at 80 and 100 wide shows min(180, 150) - 80 =
        // 70 px; one starting at 160 gives -10, which counts as cut too.
        return std::min(h->sectionViewportPosition(c) + h->sectionSize(c), width) - h->sectionViewportPosition(c);
    };
    auto say = [&](const std::string& what, int c, int has, int needs) {
        cut += what + " in column " + std::to_string(c) + ": " + std::to_string(has) + " of " + std::to_string(needs)
               + " px\n";
    };
    // An item's text keeps the style's focus margin and a pixel on either side, and is elided
    // when it only just fits (its advance leaves out parts of a pixel).
    const int margin = 2 * (list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1) + 1;
    const int last = list->columnCount() - 1;
    for (int c = 0; c <= last; ++c)
        if (shown(c) < h->sectionSizeHint(c))
            say("the title", c, shown(c), h->sectionSizeHint(c));
    if (!value.isEmpty() && shown(last) < fm.horizontalAdvance(value) + margin)
        say("\"" + value.toStdString() + "\"", last, shown(last), fm.horizontalAdvance(value) + margin);
    for (int n = 0; n < list->topLevelItemCount(); ++n)
        for (int c = 0; c <= last; ++c) {
            const QString text = list->topLevelItem(n)->text(c);
            // The first column also loses the indentation of a decorated root: a 40 px text with
            // 20 px indentation and a margin of 7 needs 67.
            const int needs = fm.horizontalAdvance(text) + (c == 0 && list->rootIsDecorated() ? list->indentation() : 0) + margin;
            if (!text.isEmpty() && shown(c) < needs)
                say("\"" + text.toStdString() + "\"", c, shown(c), needs);
        }
    if (list->viewport()->height() < rows * fm.height())
        cut += std::to_string(list->viewport()->height()) + " px high: fewer than " + std::to_string(rows)
               + " rows in view\n";
    return cut;
}

} // namespace debugger_test
