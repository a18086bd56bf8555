// The output window: the debugger's log, the target's console (with what the user typed for
// it) and both interleaved, in three tabs. The text is gathered by two proxies of the main
// window from its creation on, so a window opened later still shows what came before.
#pragma once

#include "GUI/QoWindowFrameWork/qowfw_factory.h"
#include "GUI/utils/check_box_ext.h"
#include "GUI/utils/msg_box.h"
#include "GUI/utils/text_edit_ext.h"

#include <QPointer>
#include <QStringList>

class DebugEngineInterface;

class LogOutputProxy : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxLines = 65536;
    explicit LogOutputProxy(QObject* parent = nullptr, const char* name = "LogOutputProxy");
    const QStringList& Lines() const { return lines; }

public slots:
    virtual void SetDebugEngine(DebugEngineInterface* engineInterface);
    virtual void Append(const QString& text);
    virtual void Clear();
    virtual void ClearSummary();

signals:
    void SignalAppended(const QString&);
    void SignalClear();
    void SignalClearSummary();

protected:
    QPointer<DebugEngineInterface> engine;
    QStringList lines;
};

class LogProxy : public LogOutputProxy
{
    Q_OBJECT
public:
    explicit LogProxy(QObject* parent = nullptr, const char* name = "LogProxy");

public slots:
    void SetDebugEngine(DebugEngineInterface* engineInterface) override;
    void Log(const MsgBox::Msg& message);

private:
    QList<QPointer<DebugEngineInterface>> heard; // every target bound once keeps feeding the log
};

class StdIOProxy : public LogOutputProxy
{
    Q_OBJECT
public:
    explicit StdIOProxy(QObject* parent = nullptr, const char* name = "StdIOProxy");

public slots:
    void SetDebugEngine(DebugEngineInterface* engineInterface) override;
};

// A page that joins text arriving a character at a time into one line until a line feed.
class BufferTextEditExt : public TextEditExt
{
    Q_OBJECT
public:
    explicit BufferTextEditExt(QWidget* parent = nullptr, const char* name = nullptr);

    // The texts as append would take them one by one, in one edit.
    void AppendAll(const QStringList& texts);

public slots:
    void append(const QString& text);

private:
    bool lineEnded = true;
};

class OutputWindow : public TabWidgetExt
{
    Q_OBJECT
public:
    explicit OutputWindow(QWidget* parent = nullptr, const char* name = "OutputWindow");

    BufferTextEditExt* LogPage() const { return log; }
    BufferTextEditExt* StdIOPage() const { return stdIO; }
    BufferTextEditExt* AllPage() const { return all; }

public slots:
    void SetDebugEngine(DebugEngineInterface* engineInterface);
    void SlotClose();
    void SlotUpdateCloseButton();
    void SetLogProxy(LogProxy* proxy);
    void SetStdIOProxy(StdIOProxy* proxy);
    void SlotFontChanged(const QString& fontClass, const QFont& font);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void PopUp(const QPoint& global);
    BufferTextEditExt* log;
    BufferTextEditExt* stdIO;
    BufferTextEditExt* all;
    QPointer<LogProxy> logProxy;
    QPointer<StdIOProxy> stdIOProxy;
    QPointer<DebugEngineInterface> engine;
};

class OutputWindowFactory : public QoWfwFactory
{
public:
    OutputWindowFactory() : QoWfwFactory("OutputWindow", "Output  Window") {}
    QWidget* CreateWindow(QWidget* parent, const char* name, Qt::WindowFlags) override
    {
        return new OutputWindow(parent, name ? name : "OutputWindow");
    }
    bool StartsNewLine() const override { return true; }
    int GetDefaultDock() const override { return DockBottom; }
    int GetDockArea() const override { return DockBottom; }
    QSize GetDefaultSize() const override { return QSize(400, 200); }
    QSize GetDockExtent() const override { return QSize(-1, 80); }
    bool SaveWindowState(QWidget* window, QTextStream& out, int indent, bool flag) override;
    bool RestoreWindowState(QWidget* window, const cfg_block* block) override;
};
