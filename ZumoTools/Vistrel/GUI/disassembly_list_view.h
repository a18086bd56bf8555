// The disassembly list: the target's code as one row per instruction around any address of a
// 64-bit space. Only the rows that fit the viewport exist; every move refills them from the
// target's disassembler, and a 64-bit scroll bar beside the list scrolls it.
#pragma once

#include "ZumoTools/Vistrel/GUI/disassembly_lines.h"
#include "ZumoTools/Vistrel/GUI/oriel_list_view.h"

#include <QColor>
#include <QFont>
#include <QSize>

#include <cstdint>
#include <map>
#include <set>
#include <vector>

class DisassemblyListView;
class U64ScrollBar;
struct BestSignalReceiver;

using QoU32 = uint32_t;
using QoU64 = uint64_t;

class DisassemblyListItem : public OrielListViewItem
{
public:
    DisassemblyListItem(DisassemblyListView* list, QTreeWidgetItem* after, uint64_t extendedAddress,
                        uint64_t nextAddress, uint64_t realAddress);

    // place: the list's colour for the row's place in it; the row shows its line's shade.
    QColor GetBgColor(int column, const QColor& place) override;
    QString GetToolTipText() const override;
    // The profiling columns' text colour: the redder and bluer the more often the row ran.
    QColor GetItemColor(int column, const QColor& text) const override;
    // The texts of the profiling columns, count and share; the last good ones while a count
    // cannot be read.
    QString ProfileText(int column) const;
    // The marker column's icon: the position kind and the breakpoint state of the row.
    QVariant data(int column, int role) const override;
    // That icon, or null.
    const QPixmap* Marker() const;
    void setData(int column, int role, const QVariant& value) override;
    // The address, opcode and disassembly cells (columns 1 to 3), written in place by a fill: it
    // tells the view nothing cell by cell, the list being laid out and painted again after it.
    QString& TextCell(int column) { return texts[column - kFirstTextColumn]; }
    int PositionKind() const;
    // A program breakpoint at the row's address in the list's memory space.
    bool CanHaveBreakpoint() const override { return true; }
    uint32_t SetBreakpoint(BreakpointManager* manager) override;
    std::vector<uint32_t> BreakpointRows(BreakpointManager* manager) const override;
    // Some program memory space of the target has a breakpoint at the row's address.
    bool HasBreakpointInOtherSpace() const;

    bool callerPosition = false;
    bool otherThread = false;
    bool currentThread = false;
    uint64_t extendedAddress;
    uint64_t nextAddress;
    uint64_t realAddress;
    mutable QString profileTexts[2];

private:
    enum { kFirstTextColumn = 1, kTextColumns = 3 };
    static bool IsTextCell(int column, int role)
    {
        return (role == Qt::DisplayRole || role == Qt::EditRole) && column >= kFirstTextColumn &&
               column < kFirstTextColumn + kTextColumns;
    }
    QString texts[kTextColumns];
};

class DisassemblyListView : public OrielListView, private DisassemblySource
{
    Q_OBJECT
public:
    explicit DisassemblyListView(QWidget* parent = nullptr, const char* name = nullptr);
    ~DisassemblyListView() override;

    void SetScrollBar(U64ScrollBar* bar) { scrollBar = bar; }
    U64ScrollBar* ScrollBar() const { return scrollBar; }
    // The find box: an address to go to, or (incremental) a text in the rows.
    bool Search(const QString& text, SearchOptions* options, bool incremental);
    bool Find(const QString& expression, SearchOptions* options, bool incremental) override
    {
        return Search(expression, options, incremental);
    }
    bool IsRealAddressShown(uint64_t address) const;
    // The rows of the program breakpoints at a real address in a memory space.
    std::vector<uint32_t> ProgramBreakpointRows(uint64_t address, uint32_t spaceId) const;
    // 1: the first breakpoint at the address in the list's space is enabled, 2: it is disabled,
    // 3: none there but one in another program memory space, 0: none at all.
    int BreakpointState(uint64_t address) const;
    bool HasBreakpointInAnyProgramSpace(uint64_t address) const;
    // The breakpoint, run-to and address-format commands of the context menu.
    void PrepareContextActions(QTreeWidgetItem* contextItem) override;
    void DisconnectContextActions() override;
    uint32_t AddressShift() const { return lines.Shift(); }
    uint64_t MaximumExtendedAddress() const { return lines.MaximumExtendedAddress(); }
    uint32_t MemorySpaceId() const { return memorySpaceId; }
    uint32_t DisassemblyMode() const { return disassemblyMode; }
    uint64_t GoToAddress() const { return goToAddress; }
    const std::set<uint64_t>& MarkedAddresses() const { return markedAddresses; }
    bool DecimalAddresses() const { return decimalAddresses; }
    DisassemblyListItem* Row(int index) const
    {
        if (!rowItemsValid)
            TakeRows();
        return index >= 0 && size_t(index) < rowItems.size() ? rowItems[size_t(index)] : nullptr;
    }
    int RowCount() const { return topLevelItemCount(); }
    // The program counter the rows are coloured for (the selected thread's), and the view's one.
    uint64_t ColouredPC() const { return colouredPc; }
    uint64_t ViewPC() const { return viewPc; }
    bool ColoursValid() const { return coloursValid; }
    void SetGoToAlignment(uint32_t alignment) { goToAlignment = alignment ? alignment : 1; }
    void SetAddressIncrement(uint32_t increment) { lines.SetAddressIncrement(increment); }
    // The columns "Freq." and "Freq. %" (logical 4 and 5, shown behind the marker).
    enum { kFrequencyColumn = 4, kShareColumn = 5 };
    bool IsProfilingShown() const { return profilingShown; }
    // The shade of a row from the list's colour for its place: the two colours exchanged while
    // the lines have moved by an odd number of rows since the list was made.
    QColor RowShade(const QColor& place) const;

public slots:
    void SetDebugEngine(DebugEngineInterface* engineInterface) override;
    void SlotInit() override;
    void SlotUpdate() override;
    void SlotUpdate(bool force);
    void SlotSimStopped(bool stopped) override;
    void SlotFontChanged(const QString& fontClass, const QFont& font) override;
    void SlotClicked(QTreeWidgetItem* item, int column);
    void SlotDoubleClicked(QTreeWidgetItem* item, int column);
    void show();
    void SlotRefresh();
    void SlotRefresh(bool force);
    void StickToPC(bool on);
    void SlotGoToCurrentPC();
    void SlotGoToCurrentPC(bool useViewPc);
    void SlotGoToCurrentPC(bool useViewPc, bool force);
    void SlotShowRealAddress(QoU64 address);
    void SlotShowRealAddress(QoU64 address, QoU64 size);
    void SlotGoToExtendedAddress(QoU64 address, int linesAbove);
    void SlotGoToRealAddress(QoU64 address, int linesAbove);
    void SlotScrollerChanged(uint64_t value);
    void SlotScrollerPageUp();
    void SlotScrollerPageDown();
    void SlotScrollerLineUp();
    void SlotScrollerLineDown();
    void SlotScrollerAction(int action);
    void SlotMarkInstructionsForSourceLine(const QString& file, QoU32 line);
    void SlotCallStackLevelChanged();
    void SlotUpdatePropertiesOfVisibleItems();
    void SlotSetDisassemblyMode(int mode);
    void SlotChangePCFormat();
    void SlotSetDisplayMemorySpace(QoU32 id);
    void SlotMemoryChanged();
    void SlotRunToHere();
    void SlotUpdateShowProfiling();
    void SlotSetBreakpointsToAllMemorySpaces();
    void SlotRemoveBreakpointsFromAllMemorySpaces();

signals:
    void SignalMarkSourceLinesForExtendedAddress(QoU64 address);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void changeEvent(QEvent* event) override;
    QMenu* GetPopupMenu(QTreeWidgetItem* item) override;

private:
    int32_t DisassembleOne(uint64_t address, uint32_t mode, std::string* opcodes, std::string* disassembly,
                           uint64_t* nextAddress) override;
    int32_t DisassembleMany(uint64_t address, uint32_t mode, std::vector<DebugEngine::DisassemblyLine>* out) override;
    uint64_t MemoryAge() override;
    DebugEngine* Engine() const;
    bool Attached() const;
    void SyncScroller();
    // The rows a context command acts on: the selected ones and the context row.
    std::vector<DisassemblyListItem*> ContextDisassemblyRows() const;
    int AddressColumnWidth() const;
    // The rows top down (null where a row is of another kind), taken again from the tree after
    // its rows were inserted, removed, moved or reset.
    mutable std::vector<DisassemblyListItem*> rowItems;
    mutable bool rowItemsValid = false;
    void TakeRows() const;
    // Deletes the rows from first on.
    void RemoveRowsFrom(int first);

    U64ScrollBar* scrollBar = nullptr;
    uint32_t goToAlignment = 1;
    bool decimalAddresses = false;
    bool stickToPC = false;
    uint64_t lastCounter = 0;
    uint64_t lastPC = 0;
    bool linesValid = false;
    bool scrollerSyncInProgress = false;
    std::set<uint64_t> markedAddresses;
    uint64_t goToAddress = ~uint64_t(0);
    DisassemblyLineCache lines{this};
    uint32_t disassemblyMode = 0;
    uint32_t memorySpaceId = 0;
    bool initialised = false;
    bool profilingShown = false;
    QMetaObject::Connection profilingSettings;
    // What the rows are coloured for, taken after every fill.
    uint64_t colouredPc = 0;
    uint64_t viewPc = 0;
    bool coloursValid = false;
    // Each line keeps its shade as the rows move under it: the rows' two shades are exchanged,
    // the list's own colours (and the palette every child widget takes) stay.
    bool shadesSwapped = false;
    int FirstRowHeight(DisassemblyListItem* row);
    struct RowLook {
        QRgb marker = 0, cells = 0;
        qint64 icon = 0; // the pixmap's key; -1: an icon of another kind, never taken as unchanged
        bool operator==(const RowLook& o) const { return marker == o.marker && cells == o.cells && icon == o.icon && icon != -1; }
    };
    std::vector<RowLook> RowLooks() const;
    // The height of a row at the last fill, and what it was measured for.
    int rowHeight = 0;
    struct RowShape {
        QFont font;
        QSize icon;
        int lines = 1;
        int height = 0;
    } rowShape;
    // The engine's lines of the last batch, their storage kept for the next.
    std::vector<DebugEngine::DisassemblyLine> delivered;
    // The lines of the rows as the last fill read them, row by row. The texts are held only for
    // lines the cache does not keep, and taken from it before it drops the kept ones.
    struct ShownLine {
        uint64_t address = 0;
        uint64_t endAddress = 0;
        bool textsHeld = false;
        // The cache's count of drops at the fill: while it stays, a line kept then is kept still.
        uint64_t forgets = 0;
        std::string opcodes, disassembly;
    };
    std::vector<ShownLine> shownLines;
    // The shown lines' texts held from the cache's kept lines, which it is about to drop.
    void HoldShownTexts();
    // Drops the cache's lines, kept ones too; the shown rows' texts stay for the next fill's seeds.
    void ForgetLines();
    // No row of the tree changed since the last fill: shownLines holds every row's line.
    bool rowsAsFilled = false;
    // The widths of address texts by length, while the font has a fixed pitch.
    QFont addressFont;
    bool addressFixedPitch = false;
    std::map<qsizetype, int> addressAdvances;
};
