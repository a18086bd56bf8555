// The memory window: an address entry, the space and block selectors, and one page per memory
// space of the selected target (each with its block pages and grids).
#pragma once

#include "GUI/QoWindowFrameWork/qowfw_factory.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <vector>

class DebugEngineInterface;
class MemorySpaceView;
class QComboBox;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QToolButton;
struct BestSignalReceiver;
struct cfg_block;

// The window's form: controls and layouts, with slots the window gives their meaning.
class MemoryWindowUI : public QWidget
{
    Q_OBJECT
public:
    explicit MemoryWindowUI(QWidget* parent = nullptr, const char* name = nullptr, Qt::WindowFlags flags = {});

    QToolButton* addrButton;
    QComboBox* addressEntry;
    QLabel* spaceLabel;
    QComboBox* spaceSelection;
    QLabel* blockLabel;
    QComboBox* blockSelection;
    QToolButton* closeButton;
    QStackedWidget* spaceWidgetStack;

public slots:
    virtual void SlotSetSpace(int index);
    virtual void SlotSetBlock(int index);
    virtual void SlotAddressEntered();
    virtual void SlotClose();

protected slots:
    virtual void languageChange();
};

class MemoryWindow : public MemoryWindowUI
{
    Q_OBJECT
public:
    explicit MemoryWindow(QWidget* parent = nullptr, const char* name = nullptr, Qt::WindowFlags flags = {});

    DebugEngineInterface* Engine() const { return engine; }
    const std::vector<MemorySpaceView*>& SpacePages() const { return spacePages; }
    MemorySpaceView* ShownPage() const;
    QLineEdit* AddressEdit() const { return addressEdit; }
    bool SaveState(QTextStream& out, int indent, bool layoutFile) const;
    // What the window bids to show memory at the address of that space: 100 when its shown page
    // shows it, 50 for the space shown elsewhere, 25 visible, 20 hidden; 0 without a space page.
    int Bid(uint32_t spaceId, uint64_t address) const;
    // Turns to the page of the space and brings the address into view.
    void ShowAt(uint32_t spaceId, uint64_t address);
    // The memory windows of the engine interface bid; the best one shows the address. False
    // when there is none.
    static bool ShowMemory(DebugEngineInterface* engine, uint32_t spaceId, uint64_t address);
    bool RestoreState(const cfg_block* block);

public slots:
    void SlotClose() override;
    void SlotUpdateCloseButton();
    void SetDebugEngine(DebugEngineInterface* engine);
    void SlotShowBreakpoint(BestSignalReceiver& receiver, uint32_t row);
    void SlotInit();
    void SlotSetTargetColor(const QColor& color);
    void SlotAddressEntered() override;
    void SlotSetSpace(int index) override;
    void SlotSetBlock(int index) override;
    void SlotGrabKeyboardForAddressCombo();
    void SlotReleaseKeyboardFromAddressCombo();

protected slots:
    void SlotCurrentCellChanged(MemorySpaceView* page, const QString& cellAddress);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<DebugEngineInterface> engine;
    std::vector<MemorySpaceView*> spacePages;
    QLineEdit* addressEdit = nullptr;
};

class MemoryWindowFactory : public QoWfwFactory
{
public:
    MemoryWindowFactory() : QoWfwFactory("MemoryWindow", "Memory Window") {}
    QWidget* CreateWindow(QWidget* parent, const char* name, Qt::WindowFlags flags) override;
    QSize GetDefaultSize() const override { return QSize(400, 200); }
    // A new memory window docks beside the other views: a floating one opened over the menus and
    // went behind the main window at its first click.
    int GetDefaultDock() const override { return DockBottom; }
    int GetDockArea() const override { return DockBottom; }
    bool SaveWindowState(QWidget* window, QTextStream& out, int indent, bool flag) override;
    bool RestoreWindowState(QWidget* window, const cfg_block* block) override;
};
