/*
 * Collects log messages and program output in bounded buffers and shows them on three tabbed text
 * pages. The proxies take text from the engine, the kernel and the message sources, store it and
 * emit SignalAppended. An OutputWindow finds the proxies by name in its frame, replays their
 * stored lines into the log and output pages, and then connects those pages for new text. The page
 * titled All receives new text from both proxies but no replay. Because the buffers live in the
 * proxies, a window can be closed and opened again without losing them.
 */
#include "ZumoTools/Vistrel/GUI/output_window.h"

#include "GUI/utils/font_settings.h"
#include "GUI/utils/msg_proxy.h"
#include "GUI/utils/verbose_messages.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QTextDocumentFragment>
#include <QTextStream>

LogOutputProxy::LogOutputProxy(QObject* parent, const char* name) : QObject(parent)
{
    setObjectName(name ? name : "LogOutputProxy");
    if (auto* f = qobject_cast<OrielFrame*>(parent))
        connect(f, &OrielFrame::SignalDebugEngineInterfaceChanged, this, &LogOutputProxy::SetDebugEngine);
}

void LogOutputProxy::SetDebugEngine(DebugEngineInterface* i)
{
    engine = i;
}

void LogOutputProxy::Append(const QString& text)
{
    // Without an OrielFrame as parent the text is dropped. The cast also fails once the frame's
    // own destructor has finished, so messages arriving while its children are deleted are
    // ignored.
    if (!qobject_cast<OrielFrame*>(parent()))
        return;
    // Dropping the oldest entry before adding keeps at most kMaxLines. An entry is one text as
    // received, which may be part of a line or several lines.
    if (lines.size() >= kMaxLines)
        lines.removeFirst();
    lines.append(text);
    emit SignalAppended(text);
}

// Empties the buffer and the proxy's own page; the summary page keeps its text, as it listens to
// SignalClearSummary instead.
void LogOutputProxy::Clear()
{
    lines.clear();
    emit SignalClear();
}

// Leaves the stored lines alone, so a window opened later still replays them.
void LogOutputProxy::ClearSummary()
{
    emit SignalClearSummary();
}

LogProxy::LogProxy(QObject* parent, const char* name) : LogOutputProxy(parent, name)
{
    connect(MsgProxy::Instance(), &MsgProxy::SignalMsg, this, &LogProxy::Log);
    // The kernel must exist by now, as the connection is not tried again later.
    if (theOrielKernel)
        connect(theOrielKernel, SIGNAL(Log(const QString&)), this, SLOT(Append(const QString&)));
    if (VerboseMessages* v = VerboseMessages::Instance())
        connect(v, &VerboseMessages::SignalMessage, this, &LogProxy::Append);
}

void LogProxy::SetDebugEngine(DebugEngineInterface* i)
{
    if (i == engine)
        return;
    engine = i;
    // Targets bound before keep feeding the log.
    // The engine's messages carry markup for rich views; the log pages show plain text.
    if (i && !heard.contains(i)) {
        // A connection to a lambda cannot use Qt::UniqueConnection, so this list prevents a second
        // one. Switching from engine A to B and back to A would otherwise log A's messages twice.
        heard.append(i);
        // The pre element keeps spaces and line breaks that HTML would collapse, and the
        // conversion resolves entities, so "a &lt; b" is logged as "a < b".
        connect(i, &DebugEngineInterface::SignalMessage, this,
                [this](const QString& text) { Append(QTextDocumentFragment::fromHtml("<pre>" + text + "</pre>").toPlainText()); });
    }
}

void LogProxy::Log(const MsgBox::Msg& message)
{
    // Newlines become spaces so that one message takes one line in the log.
    Append(message.ToText().replace('\n', ' '));
}

StdIOProxy::StdIOProxy(QObject* parent, const char* name) : LogOutputProxy(parent, name) {}

void StdIOProxy::SetDebugEngine(DebugEngineInterface* i)
{
    if (i == engine)
        return;
    engine = i;
    // The connection to an earlier engine stays, and UniqueConnection stops a return to that
    // engine from doubling its output.
    if (i)
        connect(i, &DebugEngineInterface::SignalOutput, this, &StdIOProxy::Append, Qt::UniqueConnection);
}

BufferTextEditExt::BufferTextEditExt(QWidget* parent, const char* name) : TextEditExt(parent, name)
{
    setReadOnly(true);
    setUndoRedoEnabled(false);
    // A page keeps the newest lines, as many as its proxy: a program that writes for hours would
    // otherwise grow the debugger without end (two pages hold each line).
    setMaximumBlockCount(LogOutputProxy::kMaxLines);
}

// Text continues the last line while lineEnded is false. Only an empty text or a single character
// other than a newline leaves a line open. Starting with lineEnded true, "H", "i", "\n", "ok"
// gives the lines "Hi" and "ok", and "ok" counts as a finished line even without a newline.
void BufferTextEditExt::append(const QString& text)
{
    const QString t = text.endsWith('\n') ? text.left(text.size() - 1) : text;
    if (lineEnded) {
        TextEditExt::append(t);
    } else {
        // A separate cursor writes the text, so the user's own cursor and selection are not used
        // for it.
        QTextCursor end(document());
        end.movePosition(QTextCursor::End);
        end.insertText(t);
        if (StickToBottom())
            Refresh();
    }
    lineEnded = text.size() > 1 || text.endsWith('\n');
}

// Follows the line rules of append but changes the document once for the whole list. Starting with
// lineEnded true, "a", "b", "\n", "cd" is joined as "ab\ncd". An empty list returns early and so
// adds no blank paragraph.
void BufferTextEditExt::AppendAll(const QStringList& texts)
{
    if (texts.isEmpty())
        return;
    // Saved before the loop, which overwrites lineEnded with the state after the last text.
    const bool startsParagraph = lineEnded;
    QString joined;
    for (int n = 0; n < texts.size(); ++n) {
        const QString& text = texts[n];
        // The first text gets no newline here, because the base append below starts its paragraph.
        if (n > 0 && lineEnded)
            joined += '\n';
        joined += text.endsWith('\n') ? text.left(text.size() - 1) : text;
        lineEnded = text.size() > 1 || text.endsWith('\n');
    }
    if (startsParagraph) {
        TextEditExt::append(joined);
        return;
    }
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    end.insertText(joined);
    if (StickToBottom())
        Refresh();
}

OutputWindow::OutputWindow(QWidget* parent, const char* name) : TabWidgetExt(parent, name)
{
    setTabPosition(QTabWidget::South);
    auto page = [this](const char* pageName, const char* title) {
        auto* p = new BufferTextEditExt(this, pageName);
        p->setAcceptDrops(false);
        p->viewport()->setAcceptDrops(false);
        p->SetStickToBottom(true);
        // Context menu events reach the viewport first, so the filter sits there and not on the
        // page.
        p->viewport()->installEventFilter(this);
        p->SetUseCloseButton(true);
        connect(p, &TextEditExt::CloseButtonClicked, this, &OutputWindow::SlotClose);
        addTab(p, title);
        return p;
    };
    log = page("log", "Log");
    stdIO = page("stdIO", "StdIO");
    all = page("all", "All");
    QFont base = font();
    base.setBold(false);
    base.setItalic(false);
    base.setUnderline(false);
    QFont f = base;
    FontSettings::UseFont(f, "Output Window", base, this, SLOT(SlotFontChanged(const QString&, const QFont&)));
    for (BufferTextEditExt* p : {log, stdIO, all})
        p->setFont(f);
    OrielFrame* frame = OrielFrame::FrameOfWidget(parent);
    if (frame) {
        connect(frame, SIGNAL(SignalStructureModified()), this, SLOT(SlotUpdateCloseButton()));
        connect(frame, &OrielFrame::SignalDebugEngineInterfaceChanged, this, &OutputWindow::SetDebugEngine);
        engine = frame->GetDebugEngineInterface();
        // The name must match the proxy's object name. With no match the result is null, which the
        // setter accepts and leaves the page empty.
        SetLogProxy(frame->findChild<LogProxy*>("LogProxy"));
        SetStdIOProxy(frame->findChild<StdIOProxy*>("StdIOProxy"));
    }
    SlotUpdateCloseButton();
    setCurrentWidget(all);
}

void OutputWindow::SetDebugEngine(DebugEngineInterface* i)
{
    engine = i;
}

void OutputWindow::SlotClose()
{
    // The call comes from a signal of a child page, so deleting at once would destroy the sender
    // while it is still emitting.
    deleteLater();
}

void OutputWindow::SlotUpdateCloseButton()
{
    OrielFrame* frame = OrielFrame::FrameOfWidget(this);
    if (!frame)
        return;
    const bool can = frame->CanCloseWidget(this);
    for (BufferTextEditExt* p : {log, stdIO, all})
        p->SetShowCloseButton(can);
}

// Moves the window to another log proxy, or to none when null. The log page is refilled from the
// new buffer, while the summary page keeps what it shows.
void OutputWindow::SetLogProxy(LogProxy* proxy)
{
    log->clear();
    if (logProxy) {
        disconnect(logProxy, nullptr, log, nullptr);
        disconnect(logProxy, nullptr, all, nullptr);
    }
    logProxy = proxy;
    if (!proxy)
        return;
    // Replayed before connecting, so stored lines are not mixed with live ones or shown twice.
    log->AppendAll(proxy->Lines());
    connect(proxy, &LogOutputProxy::SignalAppended, log, &BufferTextEditExt::append);
    connect(proxy, &LogOutputProxy::SignalClear, log, &QPlainTextEdit::clear);
    connect(proxy, &LogOutputProxy::SignalAppended, all, &BufferTextEditExt::append);
    // The summary page is cleared through the log proxy alone; SetStdIOProxy makes no such
    // connection.
    connect(proxy, &LogOutputProxy::SignalClearSummary, all, &QPlainTextEdit::clear);
}

void OutputWindow::SetStdIOProxy(StdIOProxy* proxy)
{
    stdIO->clear();
    if (stdIOProxy) {
        disconnect(stdIOProxy, nullptr, stdIO, nullptr);
        // SignalAppended is the one signal this proxy has connected to the summary page.
        disconnect(stdIOProxy, &LogOutputProxy::SignalAppended, all, nullptr);
    }
    stdIOProxy = proxy;
    if (!proxy)
        return;
    stdIO->AppendAll(proxy->Lines());
    connect(proxy, &LogOutputProxy::SignalAppended, stdIO, &BufferTextEditExt::append);
    connect(proxy, &LogOutputProxy::SignalClear, stdIO, &QPlainTextEdit::clear);
    connect(proxy, &LogOutputProxy::SignalAppended, all, &BufferTextEditExt::append);
}

void OutputWindow::SlotFontChanged(const QString& fontClass, const QFont& f)
{
    if (fontClass != "Output Window")
        return;
    for (BufferTextEditExt* p : {log, stdIO, all})
        p->setFont(f);
}

// Works on the current page, wherever in the window the click fell. The clear command is the
// frame's own action, looked up by name, and is left out when there is no frame or no such action.
void OutputWindow::PopUp(const QPoint& global)
{
    OrielFrame* frame = OrielFrame::FrameOfWidget(this);
    QWidget* page = currentWidget();
    auto* text = qobject_cast<BufferTextEditExt*>(page);
    if (!text)
        return;
    const char* clear = page == log ? "actionDebugLogClear" : page == stdIO ? "actionDebugStdIOClear" : "actionDebugAllClear";
    QMenu menu(this);
    menu.setObjectName(page == log ? "ctxMenuLog" : page == stdIO ? "ctxMenuStdIO" : "ctxMenuAll");
    // Qt shows the part after the tab in the shortcut column; it does not install a shortcut.
    QAction* copy = menu.addAction("Copy\tCtrl+C");
    QAction* selectAll = menu.addAction("Select &All\tCtrl+A");
    menu.addSeparator();
    if (QAction* a = frame ? frame->findChild<QAction*>(clear) : nullptr)
        menu.addAction(a);
    // The result is null when the menu is dismissed, which matches neither branch. A chosen clear
    // action triggers by itself and needs no handling here.
    QAction* chosen = menu.exec(global);
    if (chosen == copy)
        text->copy();
    else if (chosen == selectAll)
        text->selectAll();
}

void OutputWindow::contextMenuEvent(QContextMenuEvent* event)
{
    PopUp(event->globalPos());
}

bool OutputWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ContextMenu) {
        PopUp(static_cast<QContextMenuEvent*>(event)->globalPos());
        // Returning true keeps the event from the page, whose standard menu would otherwise open
        // as well.
        return true;
    }
    return TabWidgetExt::eventFilter(watched, event);
}

// Writes the object name of the current page, for example current_view = "log"; indented by the
// given number of spaces. A window of another type gives false and writes nothing.
bool OutputWindowFactory::SaveWindowState(QWidget* window, QTextStream& out, int indent, bool)
{
    auto* w = qobject_cast<OutputWindow*>(window);
    if (!w)
        return false;
    if (QWidget* page = w->currentWidget())
        out << QString(indent, ' ') << "current_view = \"" << page->objectName() << "\";\n";
    return true;
}

bool OutputWindowFactory::RestoreWindowState(QWidget* window, const cfg_block*)
{
    return qobject_cast<OutputWindow*>(window) != nullptr;
}
