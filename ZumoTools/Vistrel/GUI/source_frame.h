// The source window: a tool row (go to the current position, line entry, file choice) above a
// stack of pages, one per open source file, each page a debugger source editor.
#pragma once

#include "GUI/QoWindowFrameWork/qowfw_factory.h"
#include "ZumoTools/Vistrel/GUI/oriel_source_editor.h"

#include <QDateTime>
#include <QPointer>
#include <QWidget>

class QButtonGroup;
class QComboBox;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QStackedWidget;
class QToolButton;
class SrcFrame;
struct BestSignalReceiver;
struct SearchOptions;
struct SrcFileInfo;

using QoU64 = uint64_t;

// Keeps two names for one file, the debug name and the actual path, which may differ. Both are
// plain strings, so the compiler accepts them in the wrong order; the debug name comes first in
// the constructor and in SetFile.
class SourceView : public QWidget
{
    Q_OBJECT
public:
    SourceView(const QString& debugName, const QString& actualPath, DebugEngineInterface* engineInterface,
               SrcFrame* frame, const char* name = nullptr);

    void SetDebugEngine(DebugEngineInterface* engineInterface);
    void SetFile(const QString& debugName, const QString& actualPath);
    void SetDebugName(const QString& debugName);
    // Returns a reference to the field: it shows later changes of the name and dangles once the
    // page is deleted. Copy it to keep it longer.
    const QString& DebugName() const { return debugName; }
    const QString& ActualPath() const { return actualPath; }
    OrielSourceEditor* Editor() const { return editor; }
    bool Find(const QString& text, SearchOptions* options, bool incremental);

    // Reads 0 until a line has been stored.
    int LastBreakpointLine() const { return lastBreakpointLine; }

public slots:
    void SlotInit();
    void SlotApplicationLoaded();
    void SlotUpdate();
    void SlotSimStopped(bool stopped);
    void SlotRefreshView();
    void SlotUpdateFile();
    void SlotEnableUpdate(bool on);
    void SlotResetMarkedLine(const QString& debugName);
    void SlotCallStackLevelChanged();
    void SlotShowBreakpointLine(int line);
    void SlotShowLastBreakpointLine();
    void SlotShowLine(int line);
    void SlotMarkAndShowLine(int line);

private:
    QString debugName, actualPath;
    // Turns null by itself when the engine object is destroyed, so test it before use.
    QPointer<DebugEngineInterface> engineInterface;
    // Has no initialiser here, so the constructor must set it before Editor() can be called.
    OrielSourceEditor* editor;
    QDateTime loadedTime;
    uint64_t lastPc = 0, lastCounter = 0;
    int lastBreakpointLine = 0;
};

class SrcFrameUI : public QWidget
{
    Q_OBJECT
public:
    explicit SrcFrameUI(QWidget* parent = nullptr, const char* name = nullptr, Qt::WindowFlags flags = {});

    QGridLayout* SrcFrameUILayout;
    QStackedWidget* sourceStack;
    QWidget* dummyPage;
    QButtonGroup* viewTypeGroup;
    QToolButton* sourceButton;
    QHBoxLayout* layout2;
    QToolButton* btnGoToCurrentPos;
    QToolButton* lineBtn;
    QComboBox* lineCombo;
    QLabel* fileLabel;
    QComboBox* fileCombo;
    QToolButton* browseButton;
    QToolButton* closeButton;

public slots:
    // These three are the hooks SrcFrame overrides. A call made while the SrcFrameUI constructor
    // runs still reaches the version of this class.
    virtual void SlotClose();
    virtual void SlotGoToCurrentPosition();
    virtual void SlotShowFile(int index);

protected slots:
    virtual void languageChange();
};

class SrcFrame : public SrcFrameUI
{
    Q_OBJECT
public:
    explicit SrcFrame(QWidget* parent = nullptr, const char* name = nullptr, Qt::WindowFlags flags = {});
    SourceView* VisibleView() const;
    int ViewCount() const { return int(views.size()); }
    // The index counts in views, not in sourceStack. An index outside the range throws
    // std::out_of_range; -1 does too, since the cast turns it into a huge size_t.
    SourceView* View(int index) const { return views.at(size_t(index)); }
    // Every page goes; the placeholder page stands alone.
    void CloseAllFiles();

public slots:
    // Hides QWidget::setFocus, which is not virtual: a call through a QWidget pointer reaches Qt's
    // version and skips this one.
    void setFocus();
    void SlotClose() override;
    void SlotUpdateCloseButton();
    void SetDebugEngine(DebugEngineInterface* engineInterface);
    void SlotAppLoaded();
    void SlotResetDone();
    void SlotShowFile(int index) override;
    void SlotOpenCurrentFile();
    void SlotOpenDebugFile(const QString& debugName);
    void SlotOpenPhysicalFile(const QString& path);
    void SlotOpenFile(const QString& actualPath, SrcFileInfo* file);
    void SlotRefreshFiles();
    void SlotInit();
    void SlotSimStopped(bool stopped);
    void SlotMarkInstructionsForSourceLine(const QString& debugName, QoU32 line);
    void SlotMarkSourceLinesForExtendedAddress(QoU64 address);
    void SlotGoToCurrentPosition() override;
    void SlotCallStackLevelChanged();
    // The receiver is a mutable reference, so the slot can answer the sender during the call. That
    // needs a direct connection; a queued one cannot carry it.
    void SlotShowBreakpoint(BestSignalReceiver& receiver, QoU32 row);
    void SlotLineEntered();
    void SlotGoToLine(const QString& text);

signals:
    void SignalResetMarkedLine(const QString& debugName);
    void SignalBrowseForDebugFile(SrcFileInfo* file);

private:
    // Opens the file of an address (the selected level's, or the pc's); 0 when none.
    int OpenFileOfAddress(uint64_t address);

    // Each page holds an engine pointer of its own, so a change of engine has to reach the pages
    // too.
    QPointer<DebugEngineInterface> engineInterface;
    // Plain pointers: the vector neither deletes a page nor notices its deletion. Take a page out
    // of here when it goes, or View() hands out a dangling pointer.
    std::vector<SourceView*> views;
    bool browsing = false;
    QString openingName; // the debug name a page is being opened under
    QString lastApplication; // the application loaded last, to know a reload
    // Destroying or overwriting these handles does not end the connections; that takes an explicit
    // disconnect.
    QMetaObject::Connection filesModified, filesCleared;

    // The factory saves and restores windows from outside the class, and the helpers below are
    // private.
    friend class SourceWindowFactory;
    void SaveFiles(QTextStream& out, int indent) const;
    void RestoreFiles(const cfg_block* block);
    QString SessionDirectory() const;
};

// Adds nothing but its own meta-object, so Qt can tell this class from SrcFrame by class name and
// qobject_cast.
class SourceWindow : public SrcFrame
{
    Q_OBJECT
public:
    using SrcFrame::SrcFrame;
};

class SourceWindowFactory : public QoWfwFactory
{
public:
    SourceWindowFactory() : QoWfwFactory("SourceWindow", "Source Window") {}
    QWidget* CreateWindow(QWidget* parent, const char* name, Qt::WindowFlags flags) override;
    int GetDefaultDock() const override { return DockCentral; }
    bool FindText(QWidget* window, const QString& text, SearchOptions* options, bool incremental) override;
    // Session files list the open files; layout files (flag set) do not.
    bool SaveWindowState(QWidget* window, QTextStream& out, int indent, bool layoutOnly) override;
    // No layout flag arrives here, so a block without any open files must be accepted as well.
    bool RestoreWindowState(QWidget* window, const cfg_block* block) override;
};
