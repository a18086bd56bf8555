// The memory grid: the cells of one memory block, or of all blocks of a space, in one of eight
// number formats and either byte order, with the address of each row as its header. Only the
// visible rows exist; the 64-bit scroll bar of the enclosing page scrolls through the range.
#pragma once

#include <QColor>
#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTableWidgetItem>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class BreakpointManager;
class DebugEngineInterface;
class MemoryInfo;
class MemoryRowLabel;
class MemoryTableView;
class MemoryViewOptionsDlgUI;
class QAction;
class QMimeData;
class QMenu;
class U64ScrollBar;

// One cell position of the grid; reused by every layout until clearTable() removes it. No class
// derives from it: the paint's calls of a cell are made without a virtual call. A cell taken out
// of the widget may outlive its table: it then shows "-" and asks nothing of the table.
class MemoryViewItem final : public QTableWidgetItem
{
public:
    // The item type of the grid's cells: they are told from other items without a dynamic cast.
    static constexpr int kType = QTableWidgetItem::UserType + 1;

    explicit MemoryViewItem(MemoryTableView* table);
    ~MemoryViewItem() override;
    // A copy would share its place in the table's list of made cells.
    MemoryViewItem(const MemoryViewItem&) = delete;
    MemoryViewItem& operator=(const MemoryViewItem&) = delete;

    QVariant data(int role) const override;

    // Where the table's layout placed the cell.
    uint64_t Address() const;
    bool IsValid() const;
    uint32_t ByteCount() const;
    // The cell's bytes in the table's read buffer and their read statuses; null for a blank cell.
    const uint8_t* Data() const;
    const int32_t* Status() const;

    // What the cell shows ("-" for a cell without a valid address or a write-only one).
    QString CellText() const;
    // The text of a readable one-byte hexadecimal cell, shared by all cells that show its byte;
    // null for any other cell.
    const QString* SharedText() const;
    // Red for a cell changed since the snapshot, the given colour otherwise.
    QColor TextColor(const QColor& given) const;
    QColor BackgroundColor(const QColor& given) const;
    QString ToolTipText() const;
    // The editor's starting text: the format's prefix and the cell text, unreadable digits as 0
    // and any remark in brackets dropped.
    QString EditText() const;
    // The cell as a "MemoryViewItem" text block (copied and dragged cells).
    QString DragText() const;

    // Rows of the memory breakpoints over each MAU of the cell, in MAU order (a breakpoint over
    // several MAUs once per MAU); empty for a cell without a valid address.
    std::vector<uint32_t> GetBreakpointRows() const;
    bool HasBreakpoint() const { return !GetBreakpointRows().empty(); }
    bool IsBreakpointEnabled() const;
    bool IsBreakpointHilited() const;

private:
    friend class MemoryTableView;
    // Set by the table's layout. offset < 0: a blank cell without bytes.
    void Place(uint64_t address, bool valid, int64_t offset, uint32_t byteCount);
    // SharedText() for a cell outside a page of whole one-byte hexadecimal cells.
    const QString* SharedTextOfPlacedCell() const;
    // Whether the cell is in a page of whole cells, which takes its place from the cell's slot.
    bool InWholePage() const;
    int64_t Offset() const;
    MemoryTableView* table; // null once the table is gone
    // In the table's list of the cells made for it that still exist.
    MemoryViewItem* previousMade = nullptr;
    MemoryViewItem* nextMade = nullptr;
    size_t slot = SIZE_MAX; // in the table's grid of cells
    uint64_t address = 0;
    bool valid = false;
    int64_t offset = -1;
    uint32_t byteCount = 0;
};

// A row's address label. The table sets its text for a whole page at once without a change
// report per label; a text set through the item's own data reports the change as usual.
class MemoryRowLabel : public QTableWidgetItem
{
public:
    static constexpr int kType = QTableWidgetItem::UserType + 2;

    MemoryRowLabel() : QTableWidgetItem(kType) {}
    QVariant data(int role) const override;
    void setData(int role, const QVariant& value) override;
    // Set the text without telling the view, whether it changed; the caller reports the rows it
    // changed. The address is shown as "0x%08llX".
    bool SetTextQuietly(const QString& text);
    bool SetAddressQuietly(uint64_t address);
    qsizetype Length() const { return shown.size(); }

private:
    QString shown;
    // The address whose text is shown, while no other text was set since.
    uint64_t shownAddress = 0;
    bool addressShown = false;
};

// Shows the cell tip over the viewport of a table.
class MemoryTableToolTip : public QObject
{
public:
    explicit MemoryTableToolTip(MemoryTableView* table);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    MemoryTableView* table;
};

class MemoryTableView : public QTableWidget
{
    Q_OBJECT
public:
    // What the paint of a cell reads from the table rather than the cell: taken once for each
    // paint of the grid, and once for a cell painted outside one (a drag's picture).
    struct CellPaintFrame {
        QColor text; // the palette's text colour
        BreakpointManager* manager = nullptr;
        // Whether any cell can have a breakpoint; none is asked for its breakpoints otherwise.
        bool anyBreakpoints = false;
    };
    MemoryTableView(MemoryInfo* memory, QWidget* parent = nullptr, const char* name = nullptr);
    ~MemoryTableView() override;

    void SetScrollBar(U64ScrollBar* bar) { scroller = bar; }
    U64ScrollBar* ScrollBar() const { return scroller; }
    DebugEngineInterface* Engine() const { return engine; }
    MemoryInfo* Memory() const { return memory; }

    uint64_t TopAddress() const { return topAddress; }
    uint64_t StartAddress() const { return startAddress; }
    uint64_t EndAddress() const { return endAddress; }
    uint32_t MauPerCell() const { return mauPerCell; }
    uint32_t BytesPerCell() const { return bytesPerCell; }
    uint32_t MauBytes() const;
    uint32_t Lead() const { return lead; }
    uint64_t ScrollRow() const { return scrollRow; }
    int DesiredColumns() const { return desiredColumns; }
    int Format() const { return format; }
    int Endian() const { return endian; }
    bool IsBigEndian() const;

    // The grid's cell at a place; null where the place holds none.
    MemoryViewItem* Cell(int row, int column) const;
    // What the paint finds at a place: the cell, Cell() of the place, and the text it shows as
    // its SharedText() tells it, found from the page's bytes where the page allows without
    // reading the cell. Its colour is as the cell's TextColor() tells it.
    struct CellPlace {
        MemoryViewItem* cell = nullptr;
        const QString* shared = nullptr;
    };
    CellPlace PlaceAt(int row, int column) const;
    QColor CellTextColor(const MemoryViewItem& cell, const QColor& given) const;
    // The cell's bytes as the format shows them (no unreadable marks).
    std::string FormatCell(const uint8_t* data, uint32_t count) const;
    // Prefix of the format in the editor and the tip ("0x", "0", "0b" or none).
    std::string FormatPrefix() const;
    void TakeSnapshot();
    bool IsChanged(const MemoryViewItem* cell) const;
    // The previous bytes of a changed cell, formatted as the cell.
    std::string PreviousText(const MemoryViewItem* cell) const;
    // Lays out columns and rows; whether either changed.
    bool Relayout();
    int CellWidth() const;
    bool AutoColumns();
    // MAUs the table shows from the top address on (the lead left out).
    uint64_t ShownCount() const;

    // Whether a cell can be edited now (engine, memory, a valid cell, the target stopped).
    bool CanEdit(const MemoryViewItem* cell) const;
    // Writes an edited text to the cell's memory; false when it did not parse or the write failed.
    bool CommitEdit(MemoryViewItem* cell, const QString& text);
    // The drag's data: the selected cells' blocks, row by row, as text named "viewItemDrag"; null
    // when nothing is selected. Owned by the caller.
    QMimeData* CreateDragData() const;
    // The selected cells, row by row.
    std::vector<MemoryViewItem*> SelectedCells() const;
    // The context cell's text read as a number in the view's format.
    bool ContextValue(uint64_t* value) const;
    void SetContextCell(int row, int column)
    {
        contextRow = row;
        contextCol = column;
    }
    // The context menu's entries (made once, named as the main window's shared actions), brought
    // to the state of the selection and the context cell.
    QAction* ContextAction(const char* name);
    void UpdateContextActions();
    QMenu* ContextMenu();

    // Name of the space the grid shows (of its block's space for a block).
    QString SpaceName() const;
    // "0x%08llX" of the current cell's address, empty when it holds no valid address.
    QString CurrentCellAddressText() const { return CellAddressText(currentRow(), currentColumn()); }
    // The options form filled from the grid's settings, and the form's choice applied to them.
    void FillOptions(MemoryViewOptionsDlgUI& dialog) const;
    void ApplyOptions(const MemoryViewOptionsDlgUI& dialog);

    CellPaintFrame PaintFrame() const;

    const std::vector<uint8_t>& ReadBuffer() const { return readBuffer; }
    const std::vector<int32_t>& StatusArray() const { return statusArray; }

signals:
    void SignalCurrentCellChanged(const QString& cellAddress);

public slots:
    void clearTable();
    void SetDebugEngine(DebugEngineInterface* engine);
    void SlotInit();
    void SlotUpdate();
    void SlotRefresh();
    void SlotSimStopped(bool stopped);
    void SlotGoToAddress(uint64_t address);
    void SlotSetDesiredNumColumns(int count);
    void SlotSetFormat(int format);
    void SlotSetEndian(int endian);
    void SlotSetMauPerCell(unsigned count);
    void SlotSetTargetColor(const QColor& color);
    void SlotFontChanged(const QString& fontClass, const QFont& font);
    void SlotScrollerChanged(uint64_t value);
    void SlotCurrentChanged(int row, int column);
    void SlotSetFixedNumColumns(bool fixed);
    void SlotColInc();
    void SlotColDec();
    void SlotAddrInc();
    void SlotAddrDec();
    void SlotMauInc();
    void SlotMauDec();
    void SlotOptions();
    void SlotContextValueEdit();
    void SlotContextBreakpoint(bool on);
    void SlotContextBreakpointEnable(bool on);
    void SlotContextBreakpointProperties();
    void SlotContextJumpToAddress();
    void SlotContextShowMemory();
    void SlotContextMenu(int row, int column, const QPoint& globalPosition);
    bool SlotCopy();
    void SlotCopyToWatch();
    void CopyToClipboard(const QString& text);
    void SlotLoadFile();
    void SlotStoreToFile();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void startDrag(Qt::DropActions actions) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class MemoryViewItem;
    friend class MemoryCellDelegate;
    bool SetColumns(int count);
    bool ApplyDesiredColumns(int count);
    void RecomputeBytesPerCell();
    // The row's label, made when the row has none of the table's own.
    MemoryRowLabel* RowLabel(int row);
    void SetRowLabel(int row, uint64_t address);
    // Sets the row labels with one header change for all of them (one per label lays the header
    // out again each time).
    void SetRowLabels(const std::vector<uint64_t>& addresses);
    uint64_t RowLength() const;
    // Moves the 64-bit scroll bar and lets the table follow it.
    void ScrollTo(uint64_t value);
    QString CellAddressText(int row, int column) const;
    void EnsureBuffers(size_t bytes);
    // The grid's cells by position (row by row), kept beside the widget's own lookup, which costs
    // more than the rest of a page; a cell that goes, or is taken out of the widget (its place
    // reports a change), leaves its place empty. Rows or columns added, removed or moved, or the
    // model reset, leave the grid unknown until the next layout takes the cells from the widget
    // again.
    void ForgetCell(MemoryViewItem* cell);
    void ForgetTakenCells(const QModelIndex& from, const QModelIndex& to);
    void DropGrid();
    MemoryViewItem* ItemCell(int row, int column) const;
    // The cells made for the table that still exist, wherever they are: told when it goes.
    MemoryViewItem* firstMade = nullptr;
    std::vector<MemoryViewItem*> grid;
    // The row addresses a layout sets, kept so that a page move makes no new list of them.
    std::vector<uint64_t> rowAddresses;
    int gridRows = 0;
    int gridColumns = 0;
    bool gridKnown = false;
    // Every place of the grid holds a cell.
    bool gridFull = false;
    std::vector<QMetaObject::Connection> gridWatch;
    // A page of whole cells places none of them one by one (a page move would write to each):
    // the cell in slot s of the grid is at top + s * maus, its bytes at s * stride.
    struct WholePage {
        bool on = false;
        uint64_t top = 0;
        uint32_t maus = 0;
        uint32_t cellBytes = 0;
        int64_t stride = 0;
    };
    WholePage wholePage;
    // False when no address the laid out cells start at is write-only: they skip asking.
    bool pageHasWriteOnly = true;
    // Whether the format shows hexadecimal digits (one-byte cells share their texts then).
    bool hexFormat = true;
    // The shared texts of the 256 byte values.
    const QString* hexTexts = nullptr;
    // What the paint asks of every cell, taken for the page as a whole once its bytes, their
    // layout, the format or the snapshot change: the slots of a page of whole one-byte
    // hexadecimal cells without a write-only address, whose cell shows the shared text of the
    // byte at its slot (0 for any other page), whether all of their bytes were read, and whether
    // no shown byte differs from the snapshot. Until taken again, no cell takes a shortcut.
    void Summarize();
    void ForgetSummary();
    size_t sharedSlots = 0;
    bool sharedAllRead = false;
    bool noneChanged = false;
    // The frame of the paint under way, while painting.
    CellPaintFrame paintFrame;
    bool painting = false;
    // Whether the row header's font gives every character the same width, for the font it is
    // known for.
    QFont labelFont;
    bool labelFontFixed = false;

    U64ScrollBar* scroller = nullptr;
    QPointer<DebugEngineInterface> engine;
    MemoryInfo* memory = nullptr;
    uint64_t topAddress = 0;
    uint64_t startAddress = 0;
    uint64_t endAddress = 0;
    uint32_t mauPerCell = 1;
    uint32_t bytesPerCell = 1;
    uint32_t lead = 0;
    uint64_t scrollRow = 0;
    int desiredColumns = -1;
    int format = 0;
    int endian = -1;
    std::vector<uint8_t> readBuffer;
    std::vector<int32_t> statusArray;
    std::vector<uint8_t> previousBuffer;
    uint64_t previousAddress = 0;
    uint32_t previousCount = 0;
    int contextRow = -1;
    int contextCol = -1;
    bool settingScroller = false;
    // Lays out and refreshes so far; the scroll bar's value last followed, and at which count.
    uint64_t layouts = 0;
    bool scrollerFollowed = false;
    uint64_t followedValue = 0;
    uint64_t followedAt = 0;
    // The current cell last told of as the grid followed the bar, and at which count.
    uint64_t toldAt = UINT64_MAX;
    int toldRow = -1;
    int toldColumn = -1;
    MemoryTableToolTip* tooltip = nullptr;
    QMenu* contextMenu = nullptr;
};

// Paints a cell and, over a cell with breakpoints, a rectangle: red when its first breakpoint is
// enabled, dark gray otherwise. A grid cell's text is laid out once per distinct text and its
// glyphs drawn where the style would draw them; the current cell, a text that would wrap or be
// cut short, and any other item are drawn by the style itself.
class MemoryCellDelegate : public QStyledItemDelegate
{
public:
    explicit MemoryCellDelegate(MemoryTableView* table);
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    // A text as the style lays it out in a cell: its glyphs, the rectangle its selection fills
    // and the position the glyphs are drawn at, relative to the cell's top left corner.
    struct LaidText {
        QList<QGlyphRun> glyphs; // none for an empty text
        QRect textRect;
        QPointF at;
        bool wholeSelected = false; // the selection fills the whole cell, not only the text's part
        bool fits = false;          // one line without being cut: drawn from the glyphs
    };
    // What the laid out texts depend on besides the text itself; a change forgets them.
    struct Frame {
        QFont font;
        QSize size;
        QStyleOptionViewItem::ViewItemFeatures features;
        Qt::LayoutDirection direction = Qt::LeftToRight;
        const QStyle* style = nullptr;
        bool operator==(const Frame& other) const;
    };
    bool PaintLaidText(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                       const MemoryTableView::CellPlace& place, bool hilited, const QColor& text) const;
    LaidText Lay(const QStyleOptionViewItem& option, const QModelIndex& index) const;

    MemoryTableView* table;
    mutable Frame frame;
    mutable QHash<QString, LaidText> texts;
};

inline bool MemoryViewItem::InWholePage() const { return slot != SIZE_MAX && table->wholePage.on; }

inline uint64_t MemoryViewItem::Address() const
{
    return InWholePage() ? table->wholePage.top + static_cast<uint64_t>(slot) * table->wholePage.maus : address;
}

inline bool MemoryViewItem::IsValid() const { return InWholePage() || valid; }

inline uint32_t MemoryViewItem::ByteCount() const { return InWholePage() ? table->wholePage.cellBytes : byteCount; }

inline int64_t MemoryViewItem::Offset() const
{
    return InWholePage() ? static_cast<int64_t>(slot) * table->wholePage.stride : offset;
}

inline const QString* MemoryViewItem::SharedText() const
{
    // A page of whole one-byte cells with no write-only address: only the byte's status decides,
    // and the cell's byte is at its slot. A cell outside the grid has none (nor, perhaps, a table).
    if (slot == SIZE_MAX || slot >= table->sharedSlots)
        return SharedTextOfPlacedCell();
    const MemoryTableView& t = *table;
    return t.sharedAllRead || t.statusArray[slot] == 0 ? &t.hexTexts[t.readBuffer[slot]] : nullptr;
}

inline QColor MemoryViewItem::TextColor(const QColor& given) const
{
    return table && !table->noneChanged && table->IsChanged(this) ? QColor(Qt::red) : given;
}

inline MemoryViewItem* MemoryTableView::Cell(int row, int column) const
{
    // A place the grid holds no cell for is asked of the widget. An unknown grid has no rows or
    // columns.
    if (static_cast<unsigned>(row) < static_cast<unsigned>(gridRows)
        && static_cast<unsigned>(column) < static_cast<unsigned>(gridColumns)) {
        MemoryViewItem* cell = grid[static_cast<size_t>(row) * static_cast<size_t>(gridColumns) + column];
        if (cell)
            return cell;
    }
    return ItemCell(row, column);
}

inline MemoryTableView::CellPlace MemoryTableView::PlaceAt(int row, int column) const
{
    // In a page of shared texts, the grid's own cell's slot is its place's.
    if (static_cast<unsigned>(row) < static_cast<unsigned>(gridRows)
        && static_cast<unsigned>(column) < static_cast<unsigned>(gridColumns)) {
        const size_t slot = static_cast<size_t>(row) * static_cast<size_t>(gridColumns) + static_cast<size_t>(column);
        if (MemoryViewItem* cell = grid[slot]) {
            if (slot < sharedSlots)
                return {cell, sharedAllRead || statusArray[slot] == 0 ? &hexTexts[readBuffer[slot]] : nullptr};
            return {cell, cell->SharedText()};
        }
    }
    MemoryViewItem* cell = ItemCell(row, column);
    return {cell, cell ? cell->SharedText() : nullptr};
}

inline QColor MemoryTableView::CellTextColor(const MemoryViewItem& cell, const QColor& given) const
{
    return noneChanged ? given : cell.TextColor(given);
}
