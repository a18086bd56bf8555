// The disassembly window: a tool row (go to the program counter, address entry, memory space
// and disassembly mode) above the view, which holds the disassembly list and its 64-bit scroll
// bar side by side.
#pragma once

#include "GUI/QoWindowFrameWork/qowfw_factory.h"
#include "ZumoTools/Vistrel/GUI/disassembly_list_view.h"

#include <QWidget>

class QButtonGroup;
class QComboBox;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QToolButton;
class U64ScrollBar;
struct SearchOptions;

// Joins the list and its scroll bar into one widget and forwards its slots to the list, so that
// the frame need not deal with the list's extra arguments.
class DisassemblyView : public QWidget
{
    Q_OBJECT
public:
    explicit DisassemblyView(QWidget* parent = nullptr, const char* name = nullptr);
    DisassemblyListView* List() const { return list; }
    U64ScrollBar* ScrollBar() const { return scrollBar; }
    bool Search(const QString& text, SearchOptions* options, bool incremental);

public slots:
    void SetDebugEngine(DebugEngineInterface* engineInterface);
    void StickToPC(bool on);
    void SlotRefresh();
    // Takes a real address and converts it to the list's extended form; callers must not shift it
    // beforehand.
    void SlotGoToRealAddress(QoU64 address);
    void SlotShowRealAddress(QoU64 address);
    void SlotGoToCurrentPC();
    void SlotGoToCurrentPC(bool useViewPc);
    void SlotMarkInstructionsForSourceLine(const QString& file, QoU32 line);
    void SlotUpdate();
    void SlotSetDisassemblyMode(int mode);
    void SlotSetDisplayMemorySpace(QoU32 id);

private:
    // Both are created in the constructor as children of this widget, which deletes them.
    DisassemblyListView* list;
    U64ScrollBar* scrollBar;
};

// The bare form: it builds the widgets, arranges them and connects their signals to virtual slots.
// The widgets are public so that a subclass can fill and adjust them; Qt's parent ownership
// deletes them, not the holder of a pointer.
class DisassemblyFrameUI : public QWidget
{
    Q_OBJECT
public:
    explicit DisassemblyFrameUI(QWidget* parent = nullptr, const char* name = nullptr, Qt::WindowFlags flags = {});

    QGridLayout* DisassemblyFrameUILayout;
    QButtonGroup* viewTypeGroup;
    QToolButton* disasmButton;
    QToolButton* closeButton;
    QStackedWidget* mainStack;
    QWidget* dummyPage;
    QHBoxLayout* layout3;
    QToolButton* btnGoToCurrentPos;
    QToolButton* addressBtn;
    QComboBox* addressCombo;
    QLabel* memSpaceLabel;
    QComboBox* memSpaceCombo;
    QComboBox* comboDsmMode;

public slots:
    // Overrides must keep these exact signatures, because the form's constructor connects to them
    // by text.
    virtual void SlotClose();
    virtual void SlotGoToCurrentPosition();
    virtual void SlotSetDisassemblyMode(int mode);
    virtual void SlotSetDisplayMemorySpace(int index);

protected slots:
    // The form's constructor calls this, and at that point the form's own version runs even if a
    // subclass overrides it.
    virtual void languageChange();
};

// Gives the form its behaviour: it holds the current engine, keeps the combos in step with it and
// turns input into calls on the view.
class DisassemblyFrame : public DisassemblyFrameUI
{
    Q_OBJECT
public:
    explicit DisassemblyFrame(QWidget* parent = nullptr, const char* name = nullptr, Qt::WindowFlags flags = {});
    DisassemblyView* View() const { return view; }
    QLineEdit* AddressEntry() const { return addressEntryEdit; }

public slots:
    // QWidget::setFocus is not virtual, so this one runs only when called through a
    // DisassemblyFrame or by slot name.
    void setFocus();
    void SlotClose() override;
    void SlotUpdateCloseButton();
    void SetDebugEngine(DebugEngineInterface* engineInterface);
    void SlotSetDisassemblyMode(int mode) override;
    void SlotSetDisplayMemorySpace(int index) override;
    void SlotAddressComboSelectionChaned();
    void SlotFindBestDisassemblyViewForSetSimStopped(BestSignalReceiver& receiver, bool stopped);
    void SlotMarkInstructionsForSourceLine(const QString& file, QoU32 line);
    void SlotGoToCurrentPosition() override;
    void SlotShowBreakpoint(BestSignalReceiver& receiver, QoU32 row);
    void SlotAddressEntered();

signals:
    void SignalResetMarkedLine(const QString& file);

private:
    // Created in the constructor and owned by mainStack; the slots use it without a null check.
    DisassemblyView* view;
    QLineEdit* addressEntryEdit;
    // Becomes null when the engine object is destroyed, so slots test it before each use instead
    // of holding on to the plain engine pointer.
    QPointer<DebugEngineInterface> engineInterface;
};

// Adds no behaviour, only a class name of its own in the meta-object system; a qobject_cast to
// DisassemblyFrame still accepts it.
class DisassemblyWindow : public DisassemblyFrame
{
    Q_OBJECT
public:
    using DisassemblyFrame::DisassemblyFrame;
};

// Creates the windows for the framework and routes its text search to the list inside them.
class DisassemblyWindowFactory : public QoWfwFactory
{
public:
    DisassemblyWindowFactory() : QoWfwFactory("DisassemblyWindow", "Disassembly Window") {}
    QWidget* CreateWindow(QWidget* parent, const char* name, Qt::WindowFlags flags) override;
    int GetDefaultDock() const override { return DockCentral; }
    bool FindText(QWidget* window, const QString& text, SearchOptions* options, bool incremental) override;
    // A disassembly window keeps nothing in layouts: a restored one starts at the program counter.
    bool SaveWindowState(QWidget*, QTextStream&, int, bool) override { return true; }
    bool RestoreWindowState(QWidget*, const cfg_block*) override { return true; }
};
