/*
 * Shows one memory as a grid of cells, each covering mauPerCell addressable units (MAUs), with row
 * addresses as labels. Changes of shape go through Relayout(), then SlotUpdate() sets the scroll
 * bar, places cells and labels, and SlotRefresh() reads memory into readBuffer and statusArray,
 * into which the cells hold offsets. Painting asks the cells for their text and reuses laid out
 * glyphs. A snapshot of the bytes is taken before the read that follows a stop, so that changed
 * cells can be told. Edits run from the delegate through CommitEdit() to the memory and end in a
 * new read.
 */
#include "ZumoTools/Vistrel/GUI/memory_table_view.h"

#include "GUI/QoWindowFrameWork/qowfw_main_window.h"
#include "GUI/utils/font_settings.h"
#include "GUI/utils/main_window_ext.h"
#include "GUI/utils/msg_box.h"
#include "ZumoTools/Vistrel/GUI/breakpoint_properties_dialog.h"
#include "ZumoTools/Vistrel/GUI/breakpoint_manager.h"
#include "ZumoTools/Vistrel/GUI/core/bit_value.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/load_store_memory_dialog.h"
#include "ZumoTools/Vistrel/GUI/memory_space_info.h"
#include "ZumoTools/Vistrel/GUI/memory_space_view.h"
#include "ZumoTools/Vistrel/GUI/memory_view_options_dialog.h"
#include "ZumoTools/Vistrel/GUI/select_memory_space_dialog.h"
#include "ZumoTools/Vistrel/GUI/u64_scroll_bar.h"
#include "ZumoTools/Vistrel/GUI/watch_element.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDrag>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QMenu>
#include <QMimeData>
#include <QTimer>
#include <QTextLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QComboBox>
#include <QPainter>
#include <QStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

// Also the filter of SlotFontChanged(), which ignores reports for other font classes.
const QString kFontClass = QStringLiteral("Memory Window");

// The length of "0x%08llX" of the address.
int AddressLength(uint64_t address)
{
    // The count of leading zeros is undefined for 0, so 0 is treated as having no bits.
    // 0x123456789 has 33 bits, which makes nine digits and a length of 11; 0 falls back to eight
    // digits and 10.
    const int bits = address ? 64 - __builtin_clzll(address) : 0;
    return std::max(8, (bits + 3) / 4) + 2;
}

// The lowest count hexadecimal digits of the address, written backwards from end.
template <typename Char>
void AddressDigits(uint64_t address, int count, Char* end)
{
    static const char digits[] = "0123456789ABCDEF";
    // Digits above count are dropped and missing ones come out as zeros: a count of 8 turns 0x1A
    // into "0000001A".
    for (int i = 0; i < count; ++i, address >>= 4)
        *--end = Char(digits[address & 0xF]);
}

// "0x%08llX", without the formatted print: a page writes one per row. out holds at least 18;
// the text's length.
template <typename Char>
int AddressChars(uint64_t address, Char* out)
{
    const int n = AddressLength(address);
    out[0] = Char('0');
    out[1] = Char('x');
    AddressDigits(address, n - 2, out + n);
    return n;
}

QString AddressText(uint64_t address)
{
    // The prefix and sixteen digits fill the array exactly. No terminator is written, so the
    // length has to go along with the text.
    char text[18];
    return QString::fromLatin1(text, AddressChars(address, text));
}

// The hexadecimal digits of a cell of 1 to 8 bytes, grouped by eight from the right with one
// blank between groups, as BitValue writes them; the text's length. out holds at least 17.
size_t HexDigits(const uint8_t* data, uint32_t count, bool big, char* out)
{
    // count must be at least 1, since m - 1 below would wrap for 0; both callers test for that
    // before.
    static const char digits[] = "0123456789ABCDEF";
    uint64_t v = 0;
    // Gathers the bytes so that the lowest digit pair is the least significant byte. The bytes 12
    // 34 become 0x3412 little endian and 0x1234 big endian.
    for (uint32_t i = 0; i < count; ++i)
        v |= static_cast<uint64_t>(big ? data[count - 1 - i] : data[i]) << (8 * i);
    const size_t m = static_cast<size_t>(count) * 2;
    // Eight bytes give 16 digits and 15 / 8 = 1 blank, 17 in all; four bytes give 8 digits and no
    // blank.
    const size_t size = m + (m - 1) / 8;
    size_t pos = size;
    for (size_t j = 0; j < m; ++j) {
        out[--pos] = digits[(v >> (4 * j)) & 0xF];
        // The first half of the test keeps a blank from being written before the leftmost digit.
        if (j + 1 < m && (j + 1) % 8 == 0)
            out[--pos] = ' ';
    }
    return size;
}

// The text of a readable one-byte hexadecimal cell, shared by every cell that shows the byte:
// the texts point into one static table, so that handing them on copies no characters and
// counts no references.
const QString& HexByteText(uint8_t byte)
{
    // Built once, on first use. The strings refer to the static digit arrays, which therefore must
    // last as long as the program does. The constructor takes the address of entry 0 as the start
    // of the table, so the entries have to stay one contiguous array in byte order.
    static const QString* const texts = [] {
        static char16_t digits[256][3];
        static QString shared[256];
        static const char hex[] = "0123456789ABCDEF";
        for (int i = 0; i < 256; ++i) {
            digits[i][0] = static_cast<char16_t>(hex[i >> 4]);
            digits[i][1] = static_cast<char16_t>(hex[i & 0xF]);
            digits[i][2] = u'\0';
            shared[i] = QString::fromRawData(reinterpret_cast<const QChar*>(digits[i]), 2);
        }
        return shared;
    }();
    return texts[byte];
}

// Position in a grouped digit text of digit d counted from the right (one blank after every 8
// digits, one more after every 64 and every 512).
size_t DigitPosition(size_t size, size_t d)
{
    // In a text of 17 characters with one blank in the middle, digit 8 is 8 + 1 = 9 from the right
    // and so at position 7, the end of the left group. A digit beyond the text gives npos.
    const size_t fromRight = d + d / 8 + d / 64 + d / 512;
    return fromRight < size ? size - 1 - fromRight : std::string::npos;
}

// Null at any link of the chain gives null, so callers need one test.
BreakpointManager* ManagerOf(DebugEngineInterface* engine)
{
    DebugEngine* e = engine ? engine->Engine() : nullptr;
    return e ? e->GetBreakpointManager() : nullptr;
}

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text cannot loop.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

// --- MemoryViewItem ---------------------------------------------------------------------------

MemoryViewItem::MemoryViewItem(MemoryTableView* table) : QTableWidgetItem(kType), table(table)
{
    setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable);
    if (!table)
        return;
    // Puts the cell at the head of the table's list of cells made. The list also covers cells
    // taken out of the widget, which the table's destructor has to cut loose.
    nextMade = table->firstMade;
    if (nextMade)
        nextMade->previousMade = this;
    table->firstMade = this;
}

MemoryViewItem::~MemoryViewItem()
{
    if (!table)
        return;
    // Clears the grid entry first, so that the table keeps no pointer to a dead cell, then unlinks
    // the cell from its neighbours. A cell the table has already let go has no table and nothing
    // to undo.
    table->ForgetCell(this);
    (previousMade ? previousMade->nextMade : table->firstMade) = nextMade;
    if (nextMade)
        nextMade->previousMade = previousMade;
}

// An offset of -1 with zero bytes marks a blank before the memory's start. For a page of whole
// cells SlotUpdate() skips this call and fills wholePage instead; the place is written here when
// such a cell leaves the grid.
void MemoryViewItem::Place(uint64_t a, bool v, int64_t o, uint32_t n)
{
    address = a;
    valid = v;
    offset = o;
    byteCount = n;
}

// The pointer reaches into the table's read buffer and must not be kept across an update, which
// may replace the buffer.
const uint8_t* MemoryViewItem::Data() const
{
    return !table || Offset() < 0 ? nullptr : table->readBuffer.data() + Offset();
}

const int32_t* MemoryViewItem::Status() const
{
    return !table || Offset() < 0 ? nullptr : table->statusArray.data() + Offset();
}

const QString* MemoryViewItem::SharedTextOfPlacedCell() const
{
    if (!table)
        return nullptr;
    MemoryInfo* memory = table->Memory();
    const int64_t at = Offset();
    // A shared text exists for a single byte that was read without error and is shown in
    // hexadecimal. For everything else null tells the caller to build the text.
    if (ByteCount() != 1 || !IsValid() || !memory || at < 0 || !table->hexFormat || table->statusArray[at] != 0)
        return nullptr;
    // The page flag comes first, so that memory without write-only parts is not asked for each
    // cell.
    if (table->pageHasWriteOnly && memory->IsWriteOnly(Address()))
        return nullptr;
    return &HexByteText(table->readBuffer[at]);
}

// Tries the cheapest way first: the shared byte text, then the plain hexadecimal digits, then the
// general formatter. Cells without an address, memory or bytes, and write-only cells, show a dash.
QString MemoryViewItem::CellText() const
{
    if (const QString* shared = SharedText())
        return *shared;
    MemoryInfo* memory = table ? table->Memory() : nullptr;
    if (!IsValid() || !memory || Offset() < 0 || ByteCount() == 0)
        return QStringLiteral("-");
    if (table->pageHasWriteOnly && memory->IsWriteOnly(Address()))
        return QStringLiteral("-");
    const uint8_t* bytes = Data();
    const int32_t* status = Status();
    const bool unreadable = std::any_of(status, status + ByteCount(), [](int32_t s) { return s != 0; });
    const int f = table->Format();
    bool isSigned = false;
    if (!unreadable && ByteCount() <= 8 && WatchFormatKind(f, &isSigned) == BitValue::Hex) {
        // Hexadecimal texts are plain ASCII: the Latin-1 reading is the same and faster.
        char digits[24];
        const size_t n = HexDigits(bytes, ByteCount(), table->IsBigEndian(), digits);
        return QString::fromLatin1(digits, static_cast<qsizetype>(n));
    }
    std::string text = table->FormatCell(bytes, ByteCount());
    if (!unreadable)
        return QString::fromStdString(text);
    // Only hexadecimal and binary digits belong to one byte each. In other formats one unread byte
    // spoils the whole number, so the whole cell becomes a dash.
    if (f != 0 && f != 16 && f != 2)
        return QStringLiteral("-");
    const bool big = table->IsBigEndian();
    const size_t digits = f == 2 ? 8 : 2;
    // Byte i of the value (0 the least significant) is memory byte i little endian, n-1-i big.
    for (uint32_t i = 0; i < ByteCount(); ++i) {
        // Maps each byte of the value to its status and strikes out its digits. In the two-byte
        // little endian text "3412" an unread second memory byte is i = 1, digits 2 and 3 from the
        // right, which gives "--12".
        const uint32_t memoryByte = big ? ByteCount() - 1 - i : i;
        if (status[memoryByte] == 0)
            continue;
        for (size_t d = i * digits; d < (i + 1) * digits; ++d) {
            const size_t at = DigitPosition(text.size(), d);
            if (at != std::string::npos)
                text[at] = '-';
        }
    }
    return QString::fromStdString(text);
}

QColor MemoryViewItem::BackgroundColor(const QColor& given) const
{
    return IsBreakpointHilited() ? QColor(255, 150, 96) : given;
}

QVariant MemoryViewItem::data(int role) const
{
    // A cell the table has let go still answers the view, with a dash, instead of reaching for the
    // table's buffers.
    if (!table)
        return role == Qt::DisplayRole ? QVariant(QStringLiteral("-")) : QTableWidgetItem::data(role);
    switch (role) {
    case Qt::DisplayRole:
        // A shared text goes into the variant from where it stays, not through a returned copy.
        if (const QString* shared = SharedText())
            return *shared;
        return CellText();
    case Qt::TextAlignmentRole: return QVariant(Qt::AlignCenter);
    case Qt::ForegroundRole: return QBrush(TextColor(table->palette().color(QPalette::Text)));
    case Qt::BackgroundRole:
        // An empty variant leaves the background to the view's own style; a colour is given just
        // for hilited cells.
        if (IsBreakpointHilited())
            return QBrush(BackgroundColor(table->palette().color(QPalette::Base)));
        return QVariant();
    default: return QTableWidgetItem::data(role);
    }
}

QString MemoryViewItem::ToolTipText() const
{
    MemoryInfo* memory = table ? table->Memory() : nullptr;
    if (!IsValid() || !memory || Offset() < 0 || ByteCount() == 0)
        return QString();
    const uint32_t mauBytes = table->MauBytes();
    // Addresses count MAUs, not bytes: eight bytes with two-byte MAUs cover four addresses, so a
    // cell at 0x100 reads 0x00000100 - 0x00000103.
    const uint32_t maus = mauBytes ? ByteCount() / mauBytes : ByteCount();
    QString tip = QStringLiteral("Addr :\t") + AddressText(Address());
    if (maus >= 2)
        tip += QStringLiteral(" - ") + AddressText(Address() + maus - 1);
    const std::string prefix = table->FormatPrefix();
    // Turns the wide gaps of long grouped texts into line breaks. Three blanks must be replaced
    // before two, or a triple gap would become a break followed by a stray blank.
    auto lines = [](const std::string& text) { return Replace(Replace(text, "   ", "\n\n"), "  ", "\n"); };
    tip += QStringLiteral("\nValue:\t") + QString::fromStdString(prefix + lines(CellText().toStdString()));
    if (table->IsChanged(this))
        tip += QStringLiteral("\nPrev:\t") + QString::fromStdString(prefix + lines(table->PreviousText(this)));
    if (memory->IsWriteOnly(Address()))
        tip += QStringLiteral("\nAttribute: is Write-only");
    const int32_t* status = Status();
    tip += QStringLiteral("\nMemory Read Status: ") + QString::fromLatin1(GetZumoStatusName(status[0]));
    for (uint32_t i = 1; i < ByteCount(); ++i) {
        const QString name = QString::fromLatin1(GetZumoStatusName(status[i]));
        // Names the tip already contains are not added again, so a cell whose bytes all share one
        // status lists it once.
        if (!tip.contains(name))
            tip += QLatin1Char('/') + name;
    }
    return tip;
}

std::vector<uint32_t> MemoryViewItem::GetBreakpointRows() const
{
    std::vector<uint32_t> rows;
    if (!table)
        return rows;
    BreakpointManager* manager = ManagerOf(table->Engine());
    MemoryInfo* memory = table->Memory();
    // Without a breakpoint of any kind, no MAU has one: the paint asks for every cell.
    if (!IsValid() || !manager || !memory || manager->RowCount() == 0)
        return rows;
    // Asks for each MAU of the cell in address order, so the first row in the result belongs to
    // the lowest address that has a breakpoint. IsBreakpointEnabled() and the frame's colour go by
    // that first row.
    const uint32_t mauBytes = std::max<uint32_t>(1, table->MauBytes());
    for (uint32_t k = 0; k < ByteCount() / mauBytes; ++k)
        for (uint32_t row : manager->FindMemoryBreakpoints(memory->GetMemSpaceId(), Address() + k))
            rows.push_back(row);
    return rows;
}

bool MemoryViewItem::IsBreakpointEnabled() const
{
    // A cell with several breakpoints is judged by the first one; a cell without any counts as not
    // enabled.
    const std::vector<uint32_t> rows = GetBreakpointRows();
    BreakpointManager* manager = table ? ManagerOf(table->Engine()) : nullptr;
    const Breakpoint* bp = rows.empty() || !manager ? nullptr : manager->GetBreakpoint(rows.front());
    return bp && bp->enabled;
}

// Differs from the enabled state in that one hilited row among all of the cell's rows is enough.
bool MemoryViewItem::IsBreakpointHilited() const
{
    BreakpointManager* manager = table ? ManagerOf(table->Engine()) : nullptr;
    if (!manager || !IsValid())
        return false;
    for (uint32_t row : GetBreakpointRows())
        if (manager->IsHilited(row))
            return true;
    return false;
}

QString MemoryViewItem::EditText() const
{
    QString text = CellText();
    // A remark in brackets after the value is cut off, as the edit takes the value alone.
    const int remark = text.indexOf(QStringLiteral(" ("));
    if (remark >= 0)
        text.truncate(remark);
    text.replace(QLatin1Char('-'), QLatin1Char('0'));
    return table ? QString::fromStdString(table->FormatPrefix()) + text : text;
}

QString MemoryViewItem::DragText() const
{
    // The whole 64-bit address: a block read back elsewhere must name the same memory.
    if (!table)
        return QString();
    const uint32_t mauBytes = std::max<uint32_t>(1, table->MauBytes());
    size_t index = 0;
    DebugEngine* e = table->Engine() ? table->Engine()->Engine() : nullptr;
    MemoryInfo* memory = table->Memory();
    if (e) {
        // Starts one past the last index, so a cell whose space is not found carries an index that
        // names no space.
        index = e->GetNumMemorySpaces();
        for (size_t i = 0; memory && i < e->GetNumMemorySpaces(); ++i)
            if (e->GetMemorySpace(i) && e->GetMemorySpace(i)->GetMemSpaceId() == memory->GetMemSpaceId()) {
                index = i;
                break;
            }
    }
    QString block = QStringLiteral("MemoryViewItem \"Memory View Item\"\n(\n");
    block += QStringLiteral("address = %1;\n").arg(static_cast<qulonglong>(Address()));
    block += QStringLiteral("addressValid = %1;\n").arg(IsValid() ? 1 : 0);
    // Counts MAUs despite the key's name: an eight-byte cell with two-byte MAUs writes 4.
    block += QStringLiteral("numBytes = %1;\n").arg(ByteCount() / mauBytes);
    block += QStringLiteral("memorySpaceIndex = %1;\n").arg(static_cast<qulonglong>(index));
    block += QStringLiteral("format = %1;\n").arg(static_cast<uint32_t>(table->Format()));
    block += QStringLiteral(");\n");
    return block;
}

// --- MemoryRowLabel ---------------------------------------------------------------------------

QVariant MemoryRowLabel::data(int role) const
{
    // The text is served from the label's own string, which the quiet setters change without
    // telling the model; other roles stay with the base class.
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return shown;
    return QTableWidgetItem::data(role);
}

void MemoryRowLabel::setData(int role, const QVariant& value)
{
    if (role != Qt::DisplayRole && role != Qt::EditRole) {
        QTableWidgetItem::setData(role, value);
        return;
    }
    // An unchanged text is not reported, which spares the header a new layout.
    if (!SetTextQuietly(value.toString()))
        return;
    QTableWidget* table = tableWidget();
    // The label does not know its row, so it is looked up for the report. SetRowLabels() avoids
    // this search by setting the texts quietly and reporting one range.
    for (int row = 0; table && row < table->rowCount(); ++row)
        if (table->verticalHeaderItem(row) == this) {
            emit table->model()->headerDataChanged(Qt::Vertical, row, row);
            return;
        }
}

// Returns whether the visible text changed. It picks the cheapest way to write it: nothing for the
// same address, the differing digits for a text of equal length, or the whole text.
bool MemoryRowLabel::SetAddressQuietly(uint64_t address)
{
    if (addressShown && address == shownAddress)
        return false;
    if (addressShown && shown.size() == AddressLength(address)) {
        // The text of the address shown before, as long: the digits from the highest one that
        // differs down are written over it.
        const int bits = 64 - __builtin_clzll(address ^ shownAddress);
        // From 0x1040 to 0x1080 the differing bits are 0xC0, eight bits, so just the last two
        // digits are written. The exclusive or cannot be 0 here, since equal addresses have
        // returned above.
        AddressDigits(address, (bits + 3) / 4, reinterpret_cast<char16_t*>(shown.data()) + shown.size());
        shownAddress = address;
        return true;
    }
    char16_t text[18];
    const int n = AddressChars(address, text);
    // Another address is another text; a text set otherwise may be the same.
    const bool compare = !addressShown;
    // The address is noted even if the comparison below finds the same text, so that the next call
    // can take the short way.
    shownAddress = address;
    addressShown = true;
    if (compare && shown.size() == n
        && std::equal(text, text + n, reinterpret_cast<const char16_t*>(shown.constData())))
        return false;
    // Written over the text shown before where it is not shared: no new string for a row.
    if (shown.size() != n)
        shown.resize(n);
    char16_t* at = reinterpret_cast<char16_t*>(shown.data());
    for (int i = 0; i < n; ++i)
        at[i] = text[i];
    return true;
}

bool MemoryRowLabel::SetTextQuietly(const QString& text)
{
    if (text == shown)
        return false;
    shown = text;
    // The text no longer stands for shownAddress; without this the next address would be patched
    // into a text it did not come from.
    addressShown = false;
    return true;
}

// --- MemoryTableToolTip -----------------------------------------------------------------------

MemoryTableToolTip::MemoryTableToolTip(MemoryTableView* table) : QObject(table), table(table)
{
    // The view's help events arrive at its viewport, not at the table itself.
    table->viewport()->installEventFilter(this);
}

bool MemoryTableToolTip::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != table->viewport() || event->type() != QEvent::ToolTip)
        return false;
    auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex index = table->indexAt(help->pos());
    MemoryViewItem* cell = index.isValid() ? table->Cell(index.row(), index.column()) : nullptr;
    const QString text = cell ? cell->ToolTipText() : QString();
    // Blank places and cells without memory have no tip, and a tip left over from the cell before
    // is taken away.
    if (text.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(help->globalPos(), text, table->viewport(), table->visualRect(index));
    // Marks the event as handled, so that the view does not look for a tip of its own.
    return true;
}

// --- MemoryCellDelegate ---

namespace {

// The cell editor: once shown (after the view has selected all of it), the digits after the
// format's prefix are selected, so that typing replaces the value and keeps the prefix.
class MemoryCellEditor : public QLineEdit
{
public:
    MemoryCellEditor(QWidget* parent, int prefixLength) : QLineEdit(parent), prefixLength(prefixLength) {}

protected:
    void showEvent(QShowEvent* event) override
    {
        QLineEdit::showEvent(event);
        // Done on the first showing only; if the edit is shown again, the user's selection stays.
        if (!shown) {
            shown = true;
            setSelection(prefixLength, static_cast<int>(text().size()) - prefixLength);
        }
    }

private:
    int prefixLength;
    bool shown = false;
};

} // namespace--------------------------------------------------------------------

MemoryCellDelegate::MemoryCellDelegate(MemoryTableView* table) : QStyledItemDelegate(table), table(table) {}

QWidget* MemoryCellDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const
{
    // Returning no editor makes the view refuse the edit. It covers blank cells and a running
    // simulation.
    if (!table->CanEdit(table->Cell(index.row(), index.column())))
        return nullptr;
    auto* edit = new MemoryCellEditor(parent, static_cast<int>(table->FormatPrefix().size()));
    edit->setObjectName("memoryItemLineEdit");
    return edit;
}

void MemoryCellDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    auto* edit = qobject_cast<QLineEdit*>(editor);
    MemoryViewItem* cell = table->Cell(index.row(), index.column());
    if (!edit || !cell)
        return;
    // The edit stays open until it is committed or cancelled: the table swallows its focus-out.
    edit->installEventFilter(table);
    const QString prefix = QString::fromStdString(table->FormatPrefix());
    edit->setText(cell->EditText());
    // The same selection as in the editor's showEvent(): this one holds for edits filled after
    // they are shown.
    edit->setSelection(static_cast<int>(prefix.size()), static_cast<int>(edit->text().size() - prefix.size()));
}

// The value goes to the memory, not to the model, whose cells draw their text from the read
// buffer. A value that cannot be read is reported by CommitEdit().
void MemoryCellDelegate::setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const
{
    auto* edit = qobject_cast<QLineEdit*>(editor);
    MemoryViewItem* cell = table->Cell(index.row(), index.column());
    if (edit && cell)
        table->CommitEdit(cell, edit->text());
}

bool MemoryCellDelegate::Frame::operator==(const Frame& other) const
{
    // Compares all that shapes a laid out text apart from the text itself. Anything new that
    // changes how Lay() places glyphs has to join this comparison, or stale layouts would be
    // painted.
    return size == other.size && features == other.features && direction == other.direction
        && style == other.style && font == other.font;
}

MemoryCellDelegate::LaidText MemoryCellDelegate::Lay(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The style's own steps for an item's text: its text rectangle less the focus frame's
    // margin, the text laid out in it and placed by the cell's alignment.
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget* widget = opt.widget;
    const QStyle* style = widget ? widget->style() : QApplication::style();
    LaidText laid;
    const QPoint origin = opt.rect.topLeft();
    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
    // Positions are kept relative to the cell's corner, so one layout serves every cell with the
    // same text and size.
    laid.textRect = textRect.translated(-origin);
    laid.wholeSelected = style->styleHint(QStyle::SH_ItemView_ShowDecorationSelected, &opt, widget) != 0;
    // With no glyphs there is nothing that could be cut, so painting can finish after the
    // backgrounds.
    if (opt.text.isEmpty()) {
        laid.fits = true;
        return laid;
    }
    // The margin and the extra pixel are the ones CellWidth() allows for when it sizes the
    // columns.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRect inner = textRect.adjusted(margin, 0, -margin, 0);
    QTextOption textOption;
    textOption.setWrapMode(opt.features & QStyleOptionViewItem::WrapText ? QTextOption::WordWrap
                                                                       : QTextOption::ManualWrap);
    textOption.setTextDirection(opt.direction);
    textOption.setAlignment(QStyle::visualAlignment(opt.direction, opt.displayAlignment));
    QTextLayout layout(opt.text, opt.font);
    layout.setTextOption(textOption);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    bool oneLine = line.isValid();
    if (oneLine) {
        line.setLineWidth(inner.width());
        line.setPosition(QPointF(0, 0));
        // A second line is asked for just to learn whether the text wraps; if there is one, the
        // text does not count as fitting.
        QTextLine more = layout.createLine();
        oneLine = !more.isValid();
        if (!oneLine)
            more.setLineWidth(inner.width());
    }
    layout.endLayout();
    // Drawn as glyphs: a layout drawn shapes its text again each time.
    laid.glyphs = layout.glyphRuns();
    const QSize bounds = layout.boundingRect().size().toSize();
    const QRect placed = QStyle::alignedRect(Qt::LeftToRight, opt.displayAlignment, bounds, inner);
    laid.at = QPointF(inner.x(), placed.top()) - QPointF(origin);
    // Anything the style would cut short, wrap or clip is left to the style.
    laid.fits = oneLine && line.naturalTextWidth() <= inner.width() && placed.top() >= opt.rect.top()
        && placed.bottom() <= opt.rect.bottom() && inner.left() >= opt.rect.left()
        && inner.right() <= opt.rect.right();
    return laid;
}

bool MemoryCellDelegate::PaintLaidText(QPainter* painter, const QStyleOptionViewItem& option,
                                       const QModelIndex& index, const MemoryTableView::CellPlace& place,
                                       bool hilited, const QColor& textColor) const
{
    // Focus, editing and hover have looks of the style's own. Returning false makes paint() draw
    // the cell through the base class.
    if (option.state & (QStyle::State_HasFocus | QStyle::State_Editing | QStyle::State_MouseOver))
        return false;
    const Frame now{option.font, option.rect.size(), option.features, option.direction,
                    option.widget ? option.widget->style() : QApplication::style()};
    // Entries are keyed by text alone, so a new font, size or style makes all of them useless at
    // once.
    if (!(now == frame)) {
        texts.clear();
        frame = now;
    }
    // A page shows a few hundred distinct texts at most; the bound keeps pages of changing
    // values from piling up layouts.
    constexpr qsizetype kMostTexts = 4096;
    // A shared text is looked up where it stays; any other is made for this paint.
    const MemoryViewItem& cell = *place.cell;
    const QString* shared = place.shared;
    const QString made = shared ? QString() : cell.CellText();
    const QString& text = shared ? *shared : made;
    auto laid = texts.constFind(text);
    if (laid == texts.constEnd()) {
        // Emptied as a whole rather than entry by entry. It happens before the insertion, so the
        // iterator used below stays valid.
        if (texts.size() >= kMostTexts)
            texts.clear();
        // The style reads the text from the item: the layout is of what it would show.
        laid = texts.insert(text, Lay(option, index));
    }
    if (!laid->fits)
        return false;
    // Picks the colours as for other items: greyed when disabled, and the inactive selection
    // colour when the window is not active.
    QPalette::ColorGroup group = option.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
    if (group == QPalette::Normal && !(option.state & QStyle::State_Active))
        group = QPalette::Inactive;
    const bool selected = option.state & QStyle::State_Selected;
    const QPoint origin = option.rect.topLeft();
    // The background goes from bottom to top: selection over the whole cell if the style wants
    // that, otherwise the breakpoint colour, and then the selection behind the text.
    if (selected && laid->wholeSelected)
        painter->fillRect(option.rect, option.palette.brush(group, QPalette::Highlight));
    else if (hilited)
        painter->fillRect(option.rect, cell.BackgroundColor(table->palette().color(QPalette::Base)));
    if (selected)
        painter->fillRect(laid->textRect.translated(origin), option.palette.brush(group, QPalette::Highlight));
    if (laid->glyphs.isEmpty())
        return true;
    // The painter is passed on from cell to cell, so its pen is put back after drawing.
    const QPen pen = painter->pen();
    painter->setPen(selected ? option.palette.color(group, QPalette::HighlightedText)
                             : table->CellTextColor(cell, textColor));
    const QPointF at = QPointF(origin) + laid->at;
    for (const QGlyphRun& run : laid->glyphs)
        painter->drawGlyphRun(at, run);
    painter->setPen(pen);
    return true;
}

void MemoryCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const MemoryTableView::CellPlace place = table->PlaceAt(index.row(), index.column());
    MemoryViewItem* cell = place.cell;
    MemoryTableView::CellPaintFrame own;
    const MemoryTableView::CellPaintFrame* frame = &table->paintFrame;
    // Inside paintEvent() the colours and the manager gathered once are shared by all cells. A
    // paint asked for from elsewhere has no such frame and gathers its own.
    if (!table->painting) {
        own = table->PaintFrame();
        frame = &own;
    }
    BreakpointManager* manager = frame->manager;
    // The rows are fetched once here and serve both the hilite test and the frame around the cell.
    const std::vector<uint32_t> rows = cell && frame->anyBreakpoints ? cell->GetBreakpointRows() : std::vector<uint32_t>();
    bool hilited = false;
    for (uint32_t row : rows)
        hilited = hilited || (manager && cell->IsValid() && manager->IsHilited(row));
    // Cells that are not of this table's type, and texts that do not fit, take the ordinary way.
    if (!cell || !PaintLaidText(painter, option, index, place, hilited, frame->text))
        QStyledItemDelegate::paint(painter, option, index);
    if (rows.empty())
        return;
    // The first row decides the colour: red when enabled, grey when disabled or not found.
    const Breakpoint* first = manager ? manager->GetBreakpoint(rows.front()) : nullptr;
    painter->save();
    painter->setPen(QPen(first && first->enabled ? Qt::red : Qt::darkGray, 2));
    painter->setBrush(Qt::NoBrush);
    const QRect r = option.rect;
    // Stays two pixels inside the cell: for 20 by 16 pixels it runs from (2, 2) to (17, 13), which
    // leaves the two-pixel pen clear of the neighbours. Drawn last, it lies over text and
    // selection.
    painter->drawRect(QRect(r.topLeft() + QPoint(2, 2), r.topLeft() + QPoint(r.width() - 3, r.height() - 3)));
    painter->restore();
}

// --- MemoryTableView --------------------------------------------------------------------------

MemoryTableView::MemoryTableView(MemoryInfo* memory, QWidget* parent, const char* name)
    : QTableWidget(parent), memory(memory)
{
    if (name)
        setObjectName(QString::fromLatin1(name));
    // The table's own cells' model changes shape: the grid of them is taken anew.
    QAbstractItemModel* cells = model();
    auto drop = [this] { DropGrid(); };
    gridWatch = {
        connect(cells, &QAbstractItemModel::rowsAboutToBeInserted, this, drop),
        connect(cells, &QAbstractItemModel::rowsInserted, this, drop),
        connect(cells, &QAbstractItemModel::rowsAboutToBeRemoved, this, drop),
        connect(cells, &QAbstractItemModel::rowsRemoved, this, drop),
        connect(cells, &QAbstractItemModel::rowsAboutToBeMoved, this, drop),
        connect(cells, &QAbstractItemModel::rowsMoved, this, drop),
        connect(cells, &QAbstractItemModel::columnsAboutToBeInserted, this, drop),
        connect(cells, &QAbstractItemModel::columnsInserted, this, drop),
        connect(cells, &QAbstractItemModel::columnsAboutToBeRemoved, this, drop),
        connect(cells, &QAbstractItemModel::columnsRemoved, this, drop),
        connect(cells, &QAbstractItemModel::columnsAboutToBeMoved, this, drop),
        connect(cells, &QAbstractItemModel::columnsMoved, this, drop),
        connect(cells, &QAbstractItemModel::layoutAboutToBeChanged, this, drop),
        connect(cells, &QAbstractItemModel::layoutChanged, this, drop),
        connect(cells, &QAbstractItemModel::modelAboutToBeReset, this, drop),
        connect(cells, &QAbstractItemModel::modelReset, this, drop),
        connect(cells, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex& from, const QModelIndex& to) { ForgetTakenCells(from, to); }),
    };
    // Relies on the 256 byte texts lying one after another, so that a byte can index them from
    // here.
    hexTexts = &HexByteText(0);
    readBuffer.assign(4096, 0);
    previousBuffer.assign(4096, 0);
    // A status other than 0 means not read, so bytes count as unreadable until a read has filled
    // them in.
    statusArray.assign(4096, -1);
    horizontalHeader()->hide();
    // Both bars of the view start switched off. Rows are scrolled by the separate 64-bit bar,
    // since the grid holds just the rows in view; the horizontal one comes back for fixed columns.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::AnyKeyPressed
                    | QAbstractItemView::EditKeyPressed);
    setItemDelegate(new MemoryCellDelegate(this));
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    clearTable();
    // Set before currentCellChanged is connected below, so this first cell is not reported.
    setCurrentCell(0, 0);
    QFont f;
    // The slot is named by its signature text, so SlotFontChanged() must keep exactly these
    // parameter types.
    FontSettings::UseFontClass(f, kFontClass, true, this, SLOT(SlotFontChanged(const QString&, const QFont&)));
    setFont(f);
    Relayout();
    connect(this, &QTableWidget::currentCellChanged, this,
            [this](int row, int column, int, int) { SlotCurrentChanged(row, column); });
    tooltip = new MemoryTableToolTip(this);
    setDragEnabled(true);
}

MemoryTableView::~MemoryTableView()
{
    // The cells go while the grid that knows them still stands; nobody hears of it (the parent
    // that listens may be going already). The model outlives this part of the table: its
    // reports no longer reach the grid.
    for (const QMetaObject::Connection& watch : gridWatch)
        disconnect(watch);
    DropGrid();
    blockSignals(true);
    clearContents();
    // Cells taken out of the widget may go later: they no longer ask the table.
    for (MemoryViewItem* cell = firstMade; cell; cell = cell->nextMade) {
        cell->table = nullptr;
        // SIZE_MAX stands for no slot; it fails the bounds test of ForgetCell().
        cell->slot = SIZE_MAX;
    }
    firstMade = nullptr;
    // The tip watches the viewport: it goes before the table's own parts do.
    delete tooltip;
}

MemoryTableView::CellPaintFrame MemoryTableView::PaintFrame() const
{
    CellPaintFrame frame;
    frame.text = palette().color(QPalette::Text);
    frame.manager = ManagerOf(engine);
    // As GetBreakpointRows(): without a memory or any breakpoint, no cell has one.
    frame.anyBreakpoints = frame.manager && memory && frame.manager->RowCount() > 0;
    return frame;
}

void MemoryTableView::paintEvent(QPaintEvent* event)
{
    // The palette, the engine and the breakpoints stay as they are while the cells are painted.
    paintFrame = PaintFrame();
    painting = true;
    QTableWidget::paintEvent(event);
    painting = false;
}

// Gives 1 without memory, so sizes computed for a placeholder stay sensible.
uint32_t MemoryTableView::MauBytes() const { return memory ? memory->GetBytesPerMau() : 1; }

MemoryViewItem* MemoryTableView::ItemCell(int row, int column) const
{
    QTableWidgetItem* cell = item(row, column);
    // The type number makes the static cast valid; a foreign item or an empty place gives null.
    return cell && cell->type() == MemoryViewItem::kType ? static_cast<MemoryViewItem*>(cell) : nullptr;
}

void MemoryTableView::ForgetCell(MemoryViewItem* cell)
{
    // The entry is cleared only if it still names this cell, since another cell may have taken the
    // slot. An emptied slot ends gridFull, so the next update fills the gap.
    if (cell->slot < grid.size() && grid[cell->slot] == cell) {
        grid[cell->slot] = nullptr;
        gridFull = false;
    }
    cell->slot = SIZE_MAX;
}

// Runs whenever the model reports changed data. Cells still in their place are passed over; those
// taken out or replaced lose their grid entry. The range is cut to the grid, which can be smaller
// than the model's range or empty.
void MemoryTableView::ForgetTakenCells(const QModelIndex& from, const QModelIndex& to)
{
    if (!from.isValid() || !to.isValid())
        return;
    const int lastRow = std::min(to.row(), gridRows - 1);
    const int lastColumn = std::min(to.column(), gridColumns - 1);
    for (int row = std::max(0, from.row()); row <= lastRow; ++row)
        for (int column = std::max(0, from.column()); column <= lastColumn; ++column) {
            const size_t slot = static_cast<size_t>(row) * static_cast<size_t>(gridColumns) + column;
            MemoryViewItem* cell = grid[slot];
            if (!cell || (cell->tableWidget() == this && item(row, column) == cell))
                continue;
            // It keeps the place a page of whole cells gave it.
            if (wholePage.on)
                cell->Place(cell->Address(), true, cell->Offset(), wholePage.cellBytes);
            ForgetCell(cell);
        }
}

void MemoryTableView::DropGrid()
{
    // Cells that leave the grid keep the places a page of whole cells gave them.
    for (MemoryViewItem* cell : grid)
        if (cell) {
            if (wholePage.on)
                cell->Place(cell->Address(), true, cell->Offset(), wholePage.cellBytes);
            cell->slot = SIZE_MAX;
        }
    // Switched off after the loop, because the loop writes the places down while the whole page is
    // still in force.
    wholePage.on = false;
    sharedSlots = 0;
    grid.clear();
    gridRows = gridColumns = 0;
    gridKnown = false;
    gridFull = false;
}

// The addresses in one row, not its bytes: 16 columns of 4 MAUs give 64. It is 0 while there are
// no columns, which callers that divide by it have to test.
uint64_t MemoryTableView::RowLength() const { return static_cast<uint64_t>(columnCount()) * mauPerCell; }

// Labels are made on demand, so rows added by a new layout need no setup. An item of another type
// is replaced.
MemoryRowLabel* MemoryTableView::RowLabel(int row)
{
    QTableWidgetItem* item = verticalHeaderItem(row);
    if (item && item->type() == MemoryRowLabel::kType)
        return static_cast<MemoryRowLabel*>(item);
    auto* label = new MemoryRowLabel;
    setVerticalHeaderItem(row, label);
    return label;
}

void MemoryTableView::SetRowLabel(int row, uint64_t address) { RowLabel(row)->setText(AddressText(address)); }

void MemoryTableView::SetRowLabels(const std::vector<uint64_t>& addresses)
{
    QAbstractItemModel* labels = model();
    int first = -1, last = -1;
    bool lengthsKept = true;
    {
        // New labels and texts would each be reported by the model; the block holds that back and
        // one report for the range follows.
        const QSignalBlocker quiet(labels);
        for (int row = 0; row < static_cast<int>(addresses.size()); ++row) {
            MemoryRowLabel* label = RowLabel(row);
            const qsizetype length = label->Length();
            if (!label->SetAddressQuietly(addresses[static_cast<size_t>(row)]))
                continue;
            lengthsKept = lengthsKept && label->Length() == length;
            // Keeps the first and last changed rows. Unchanged rows in between are reported with
            // them.
            first = first < 0 ? row : first;
            last = row;
        }
    }
    if (first < 0)
        return;
    // Labels as long as before in a font of one width for every character leave the header as
    // wide as it was: it is only painted again. Told of the change, it would measure every label
    // again on its next layout.
    QHeaderView* header = verticalHeader();
    // Asking for the font's pitch is done again only when the header has another font.
    if (header->font() != labelFont) {
        labelFont = header->font();
        labelFontFixed = QFontInfo(labelFont).fixedPitch();
    }
    if (lengthsKept && labelFontFixed)
        header->viewport()->update();
    else
        emit labels->headerDataChanged(Qt::Vertical, first, last);
}

void MemoryTableView::clearTable()
{
    ++layouts;
    ForgetSummary();
    clearContents();
    // No columns but one row: Relayout() measures the row height from row 0.
    setColumnCount(0);
    setRowCount(1);
    SetRowLabel(0, 0);
    viewport()->update();
}

// Setting the same engine again does nothing. With another, the links to the old one are cut
// first, so that its signals no longer reach this grid.
void MemoryTableView::SetDebugEngine(DebugEngineInterface* e)
{
    if (engine == e)
        return;
    if (engine)
        disconnect(engine, nullptr, this, nullptr);
    engine = e;
    if (e) {
        connect(e, &DebugEngineInterface::SignalAppLoaded, this, &MemoryTableView::SlotUpdate);
        connect(e, &DebugEngineInterface::SignalRefreshViews, this, &MemoryTableView::SlotRefresh);
        connect(e, &DebugEngineInterface::SignalSimStopped, this, &MemoryTableView::SlotSimStopped);
        // The memory information belongs to the engine: once the target goes, the grid holds none.
        auto gone = [this] {
            // Both pointers are cleared before SlotInit(), which then takes its empty branch and
            // does not reach into an engine that is going away.
            memory = nullptr;
            engine = nullptr;
            SlotInit();
        };
        connect(e, &DebugEngineInterface::SignalUnloadTarget, this, gone);
        connect(e, &QObject::destroyed, this, gone);
    }
    SlotInit();
}

// Has to follow any change of mauPerCell or memory, since the offsets and buffer sizes are derived
// from it.
void MemoryTableView::RecomputeBytesPerCell() { bytesPerCell = memory ? MauBytes() * mauPerCell : 1; }

void MemoryTableView::SlotInit()
{
    // Leaves no columns behind, so with a memory Relayout() has to give the grid its shape before
    // SlotUpdate() can place anything.
    clearTable();
    if (engine && memory) {
        topAddress = startAddress = memory->GetStartAddress();
        endAddress = memory->GetEndAddress();
        RecomputeBytesPerCell();
        Relayout();
        SlotUpdate();
    } else {
        topAddress = startAddress = endAddress = 0;
        // An empty grid goes back to one MAU per cell; the size chosen before is not kept.
        mauPerCell = 1;
        bytesPerCell = 1;
    }
}

void MemoryTableView::EnsureBuffers(size_t needed)
{
    // Buffers grow but do not shrink. The snapshot is carried over, as changed cells are still
    // judged against it, while read bytes and statuses start afresh because a read follows.
    if (readBuffer.size() < needed) {
        std::vector<uint8_t> previous(needed, 0);
        const size_t keep = std::min<size_t>(static_cast<size_t>(previousCount) * MauBytes(), previousBuffer.size());
        std::copy(previousBuffer.begin(), previousBuffer.begin() + keep, previous.begin());
        previousBuffer.swap(previous);
        readBuffer.assign(needed, 0);
        statusArray.assign(needed, -1);
    }
    // The cells' bytes lie in the first needed; the rest of the buffers is not read.
    std::fill_n(statusArray.begin(), needed, -1);
}

// Brings everything in line with the current top address, lead and shape, in a fixed order: scroll
// bar, buffers, grid of cells, places, labels, then the read. It does not choose the shape;
// callers run Relayout() before where that may have changed.
void MemoryTableView::SlotUpdate()
{
    ++layouts;
    if (!memory)
        return;
    ForgetSummary();
    const uint64_t r = RowLength();
    const int rows = rowCount();
    const int columns = columnCount();
    if (scroller) {
        // Only what changed is set: each setting of the bar may lay it out again.
        settingScroller = true;
        uint64_t total = 0;
        if (r) {
            // Needs more than 64 bits: a memory that spans the whole address range has 2^64
            // addresses, and the lead comes on top.
            const unsigned __int128 span =
                static_cast<unsigned __int128>(endAddress - startAddress) + lead + 1;
            // Rounds up to whole rows. 256 addresses in rows of 16 make 16 rows; a lead of 4 makes
            // 260 places and so 17 rows.
            const unsigned __int128 t = (span + r - 1) / r;
            total = t > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max()
                                                             : static_cast<uint64_t>(t);
            scrollRow = (topAddress - startAddress + lead) / r;
        } else {
            scrollRow = 0;
        }
        if (scroller->minValueU64() != 0)
            scroller->setMinValueU64(0);
        // The last position still fills the grid: 16 rows in total with 10 in view allow 0 to 6.
        // Fewer rows than the grid has leave nothing to scroll.
        const uint64_t maximum = total > static_cast<uint64_t>(rows) ? total - rows : 0;
        if (scroller->maxValueU64() != maximum)
            scroller->setMaxValueU64(maximum);
        if (scroller->valueU64() != scrollRow)
            scroller->setValueU64(scrollRow);
        if (scroller->singleStep() != 1)
            scroller->setSingleStep(1);
        if (scroller->pageStep() != std::max(1, rows - 1))
            scroller->setPageStep(std::max(1, rows - 1));
        settingScroller = false;
    }
    const uint32_t mauBytes = MauBytes();
    // Must come before cells are placed and read, as their offsets run up to this size.
    EnsureBuffers(static_cast<size_t>(columns) * rows * mauPerCell * mauBytes);

    int64_t leadCell = -1;
    uint32_t first = mauPerCell;
    // Applies just at the start of the memory. With a lead of 6 and 4 MAUs per cell, cell 0 is
    // blank and cell 1 holds 4 - 2 = 2 MAUs; from there the cells are full. Without a lead the
    // first cell is cell 0 with all its MAUs.
    if (topAddress == startAddress) {
        leadCell = lead / mauPerCell;
        first = mauPerCell - lead % mauPerCell;
    }
    uint64_t a = topAddress;
    int64_t o = 0;
    bool wrapped = false;
    auto advance = [&](uint64_t step) {
        // Notes when the address runs past 2^64. Without the flag the cells after it would start
        // again at low addresses and might pass for valid ones.
        if (a > std::numeric_limits<uint64_t>::max() - step)
            wrapped = true;
        a += step;
    };
    // Bytes of a valid cell of n MAUs at a, cut where the memory ends.
    auto bytesAt = [&](uint32_t maus) {
        // Requires a to be within the memory. With the end at 0x103, a cell of 4 MAUs at 0x102 has
        // one more after it and so gets 2 MAUs.
        const uint64_t left = endAddress - a; // MAUs after a
        return left < maus ? static_cast<uint32_t>((left + 1) * mauBytes) : maus * mauBytes;
    };
    // The array of cells is rebuilt only for another shape or after a drop; plain scrolling reuses
    // the cells and moves their places.
    if (!gridKnown || gridRows != rows || gridColumns != columns) {
        DropGrid();
        gridRows = std::max(rows, 0);
        gridColumns = std::max(columns, 0);
        grid.assign(static_cast<size_t>(gridRows) * static_cast<size_t>(gridColumns), nullptr);
        for (int row = 0; row < gridRows; ++row)
            for (int column = 0; column < gridColumns; ++column)
                if (MemoryViewItem* cell = ItemCell(row, column)) {
                    cell->slot = static_cast<size_t>(row) * static_cast<size_t>(gridColumns) + column;
                    grid[cell->slot] = cell;
                }
        gridKnown = true;
    }
    // Updates are held back while cells are made (each new one reports itself to the view); a
    // page of the cells there already repaints the cells and the labels it changed.
    bool quiet = false;
    auto cellAt = [&](int row, int column) {
        const size_t slot = static_cast<size_t>(row) * static_cast<size_t>(columns) + column;
        MemoryViewItem* cell = grid[slot];
        if (!cell) {
            if (!quiet) {
                setUpdatesEnabled(false);
                quiet = true;
            }
            cell = new MemoryViewItem(this);
            // The entry in grid is written after this call: the change it reports may run
            // ForgetTakenCells(), which passes over places that are still empty.
            setItem(row, column, cell);
            cell->slot = slot;
            grid[slot] = cell;
        }
        return cell;
    };
    rowAddresses.resize(static_cast<size_t>(std::max(rows, 0)));
    const uint64_t laidMaus = static_cast<uint64_t>(columns) * rows * mauPerCell;
    // A page of whole cells, all in the memory and none before its first address (a lead), is
    // laid out without the checks for either.
    const bool whole = leadCell < 0 && laidMaus > 0 && topAddress <= endAddress
        && endAddress - topAddress >= laidMaus - 1;
    if (whole) {
        for (int row = 0; !gridFull && row < rows; ++row)
            for (int column = 0; column < columns; ++column)
                cellAt(row, column);
        // One record stands for the places of all cells, so scrolling by whole pages writes
        // nothing into them. The cells must exist first, which the loop above sees to unless
        // gridFull says so.
        wholePage = {true, a, mauPerCell, mauPerCell * mauBytes, bytesPerCell};
        for (int row = 0; row < rows; ++row)
            rowAddresses[static_cast<size_t>(row)] = a + static_cast<uint64_t>(row) * r;
    } else {
        wholePage.on = false;
    }
    for (int row = 0; !whole && row < rows; ++row) {
        rowAddresses[static_cast<size_t>(row)] = a;
        for (int column = 0; column < columns; ++column) {
            MemoryViewItem* cell = cellAt(row, column);
            const bool valid = !wrapped && a <= endAddress;
            if (row == 0 && column < leadCell) {
                // Blanks before the start take a place in the grid but no bytes: the offset is not
                // advanced.
                cell->Place(0, false, -1, 0);
            } else if (row == 0 && column == leadCell) {
                cell->Place(a, valid, o, valid ? bytesAt(first) : first * mauBytes);
                o += static_cast<int64_t>(first) * mauBytes;
                advance(first);
            } else {
                // Offset and address move on for invalid cells too. A cell past the end keeps its
                // nominal size, and being invalid it shows a dash.
                cell->Place(a, valid, o, valid ? bytesAt(mauPerCell) : bytesPerCell);
                o += bytesPerCell;
                advance(mauPerCell);
            }
        }
    }
    gridFull = true;
    // With nothing to ask about, the flag takes the value that makes cells check for themselves.
    if (laidMaus == 0 || topAddress > endAddress)
        pageHasWriteOnly = true;
    else
        pageHasWriteOnly = memory->HasWriteOnly(
            topAddress, endAddress - topAddress < laidMaus ? endAddress : topAddress + laidMaus - 1);
    SetRowLabels(rowAddresses);
    // A refresh that reads the cells repaints them too.
    if (quiet)
        setUpdatesEnabled(true);
    else if (!engine || topAddress > endAddress)
        viewport()->update();
    // Comes last, because it reads into the buffers sized above and sums up the page as it is now
    // laid out.
    SlotRefresh();
}

uint64_t MemoryTableView::ShownCount() const
{
    if (!memory || topAddress > endAddress)
        return 0;
    const uint64_t laid = static_cast<uint64_t>(columnCount()) * rowCount() * mauPerCell;
    const uint64_t left = endAddress - topAddress; // + 1 may overflow
    uint64_t n = left < laid ? left + 1 : laid;
    // Blanks of the lead take places but show no address: 256 places with a lead of 4 show 252
    // when the memory goes on beyond them.
    if (topAddress == startAddress)
        n = n > lead ? n - lead : 0;
    return n;
}

void MemoryTableView::SlotRefresh()
{
    // Each read counts as a new layout for SlotScrollerChanged(), which otherwise might take an
    // outdated page for current.
    ++layouts;
    if (!engine || !memory || topAddress > endAddress) {
        Summarize();
        return;
    }
    const uint64_t laid = static_cast<uint64_t>(columnCount()) * rowCount() * mauPerCell;
    const uint64_t left = endAddress - topAddress;
    const uint64_t n = left < laid ? left + 1 : laid;
    // Whatever the read does not report on then shows as unread instead of keeping the status of
    // the page before.
    std::fill_n(statusArray.begin(), std::min<uint64_t>(statusArray.size(), laid * MauBytes()), -1);
    const uint64_t units = n / mauPerCell;
    if (units)
        memory->Read(topAddress, static_cast<uint32_t>(units), readBuffer.data(), MauBytes() * mauPerCell,
                     statusArray.data());
    Summarize();
    viewport()->update();
}

void MemoryTableView::ForgetSummary()
{
    // Sends the paint back to the check of each cell. Called before the layout changes, since the
    // summary speaks about slots of the old one.
    sharedSlots = 0;
    sharedAllRead = false;
    noneChanged = false;
}

void MemoryTableView::Summarize()
{
    ForgetSummary();
    if (!memory)
        return;
    const uint32_t mauBytes = std::max<uint32_t>(1, MauBytes());
    // Sharing by slot needs the byte at index i to be the one shown in slot i: one byte per cell,
    // no gaps, no lead. Write-only cells show a dash and rule it out as well.
    if (wholePage.on && wholePage.cellBytes == 1 && wholePage.stride == 1 && hexFormat && !pageHasWriteOnly) {
        const size_t places = std::min({grid.size(), readBuffer.size(), statusArray.size()});
        // One pass without a branch per status: a page holds a thousand of them.
        int32_t any = 0;
        // The combined value is 0 exactly if every status is 0.
        for (size_t i = 0; i < places; ++i)
            any |= statusArray[i];
        sharedAllRead = any == 0;
        sharedSlots = places;
    }
    // The bytes the refresh reads lie from the top address on, as IsChanged() finds the cells'
    // bytes among them (with a lead, blanks take places at the end of these); where they overlap
    // the snapshot's, one comparison tells whether any cell differs.
    const uint64_t laid = static_cast<uint64_t>(columnCount()) * rowCount() * mauPerCell;
    // Taking the smaller value before adding 1 keeps a memory of the full 64-bit range from
    // overflowing to 0.
    const uint64_t shown =
        laid == 0 || topAddress > endAddress ? 0 : std::min<uint64_t>(endAddress - topAddress, laid - 1) + 1;
    uint64_t from = 0, at = 0, count = 0; // in MAUs: from in the page, at in the snapshot
    if (previousCount == 0 || shown == 0) {
        count = 0;
    } else if (previousAddress >= topAddress) {
        from = previousAddress - topAddress;
        count = from < shown ? std::min<uint64_t>(shown - from, previousCount) : 0;
    } else {
        at = topAddress - previousAddress;
        count = at < previousCount ? std::min<uint64_t>(previousCount - at, shown) : 0;
    }
    // An overlap outside the buffers leaves noneChanged false, and the cells are then compared one
    // by one.
    if ((from + count) * mauBytes > readBuffer.size() || (at + count) * mauBytes > previousBuffer.size())
        return;
    // Without an overlap the ranges are empty and compare as equal, which is right: no cell then
    // has an earlier value to differ from.
    noneChanged = std::equal(readBuffer.begin() + static_cast<ptrdiff_t>(from * mauBytes),
                             readBuffer.begin() + static_cast<ptrdiff_t>((from + count) * mauBytes),
                             previousBuffer.begin() + static_cast<ptrdiff_t>(at * mauBytes));
}

void MemoryTableView::SlotSimStopped(bool stopped)
{
    if (!stopped)
        return;
    // Has to run before the refresh. It keeps the bytes shown until now, and the read then brings
    // the new ones; the other way round nothing would ever count as changed.
    TakeSnapshot();
    SlotRefresh();
}

// Copies what the grid last read, not what the memory holds now. previousAddress and previousCount
// tell which addresses the copy covers, so it can still be compared after scrolling.
void MemoryTableView::TakeSnapshot()
{
    if (!memory || topAddress > endAddress)
        return;
    const uint64_t laid = static_cast<uint64_t>(columnCount()) * rowCount() * mauPerCell;
    const uint64_t left = endAddress - topAddress;
    uint64_t n = left < laid ? left + 1 : laid;
    if (topAddress == startAddress)
        n = n > lead ? n - lead : 0;
    const size_t bytes = std::min<size_t>(static_cast<size_t>(n) * MauBytes(), readBuffer.size());
    previousCount = static_cast<uint32_t>(bytes / std::max<uint32_t>(1, MauBytes()));
    if (previousBuffer.size() < readBuffer.size())
        previousBuffer.resize(readBuffer.size(), 0);
    std::copy(readBuffer.begin(), readBuffer.begin() + bytes, previousBuffer.begin());
    previousAddress = topAddress;
    // Right after the copy page and snapshot agree, which the summary has to reflect.
    Summarize();
}

bool MemoryTableView::IsChanged(const MemoryViewItem* cell) const
{
    // Data() without the call: the paint asks for every cell.
    if (previousCount == 0 || !cell->IsValid() || cell->Offset() < 0)
        return false;
    const uint64_t a = cell->Address();
    // A cell that starts before the snapshot or behind it counts as unchanged. The first test
    // keeps the subtraction from wrapping.
    if (a < previousAddress || a - previousAddress >= previousCount)
        return false;
    const uint32_t mauBytes = MauBytes();
    const uint64_t base = (a - previousAddress) * mauBytes;
    const uint64_t limit = static_cast<uint64_t>(previousCount) * mauBytes;
    const uint8_t* now = readBuffer.data() + cell->Offset();
    // A cell that reaches beyond the snapshot is compared as far as the snapshot goes.
    for (uint32_t i = 0; i < cell->ByteCount() && base + i < limit; ++i)
        if (now[i] != previousBuffer[base + i])
            return true;
    return false;
}

// Asks for a cell that IsChanged() has accepted: its address then lies in the snapshot and the
// subtraction cannot wrap. Bytes past the snapshot's end keep their present values.
std::string MemoryTableView::PreviousText(const MemoryViewItem* cell) const
{
    std::vector<uint8_t> bytes(cell->Data(), cell->Data() + cell->ByteCount());
    const uint64_t base = (cell->Address() - previousAddress) * MauBytes();
    const uint64_t limit = static_cast<uint64_t>(previousCount) * MauBytes();
    for (uint32_t i = 0; i < bytes.size() && base + i < limit; ++i)
        bytes[i] = previousBuffer[base + i];
    return FormatCell(bytes.data(), cell->ByteCount());
}

// An explicit setting of 0 or 1 wins. With -1 the space's record decides, where 2 counts as big
// endian, and without a record the answer is little endian.
bool MemoryTableView::IsBigEndian() const
{
    if (endian >= 0)
        return endian != 0;
    DebugEngine* e = engine ? engine->Engine() : nullptr;
    MemorySpaceInfo* space = e && memory ? e->FindMemorySpace(memory->GetMemSpaceId()) : nullptr;
    return space && space->Record()->endianness == 2;
}

std::string MemoryTableView::FormatCell(const uint8_t* data, uint32_t count) const
{
    const bool big = IsBigEndian();
    bool isSigned = false;
    const int kind = WatchFormatKind(format, &isSigned);
    if (kind == BitValue::Hex && count >= 1 && count <= 8) {
        // A cell of up to 64 bits in hexadecimal without building a BitValue: a page has a
        // thousand of them.
        char digits[24];
        return std::string(digits, HexDigits(data, count, big, digits));
    }
    const uint32_t bits = count * 8;
    BitValue value(bits);
    // Whole cells go in 16-byte chunks; big endian reverses the cell as a whole.
    std::vector<uint8_t> ordered(data, data + count);
    // After this the least significant byte comes first, as the chunks below expect for either
    // byte order.
    if (big)
        std::reverse(ordered.begin(), ordered.end());
    // A cell of 20 bytes goes in as chunk 0 with 128 bits and chunk 1 with 32.
    for (uint32_t chunk = 0; chunk * 16 < count; ++chunk)
        value.SetBytes(ordered.data() + chunk * 16, true, std::min<uint32_t>(16, count - chunk * 16) * 8, chunk);
    return value.Format(kind, isSigned, "%g", 1, false, true);
}

// Format 0 is written like 16. The editor selects the text behind this prefix, so its length
// matters as well.
std::string MemoryTableView::FormatPrefix() const
{
    switch (format) {
    case 0:
    case 16: return "0x";
    case 8: return "0";
    case 2: return "0b";
    default: return "";
    }
}

void MemoryTableView::SlotGoToAddress(uint64_t address)
{
    if (!memory || columnCount() == 0 || address < startAddress || address > endAddress)
        return;
    const uint64_t r = RowLength();
    topAddress = address;
    // The lead is the number of blanks a first row would need for a row to begin at the address.
    // In rows of 16 from address 0, going to 0x25 gives 16 - 5 = 11, and 37 + 11 = 48 is exactly
    // row 3. The outer remainder turns a full row into 0.
    lead = r ? static_cast<uint32_t>((r - (address - startAddress) % r) % r) : 0;
    SlotUpdate();
}

bool MemoryTableView::ApplyDesiredColumns(int count)
{
    // Any value not above 0 means automatic columns. The wish is stored even without memory, for a
    // later layout to use.
    desiredColumns = count == 0 ? -1 : count;
    if (!memory)
        return false;
    if (desiredColumns > 0) {
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    } else {
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    return Relayout();
}

void MemoryTableView::SlotSetDesiredNumColumns(int count)
{
    // The update is due only when the shape changed; setting the same count costs no read.
    if (ApplyDesiredColumns(count))
        SlotUpdate();
}

void MemoryTableView::SlotSetFormat(int f)
{
    if (f == format)
        return;
    format = f;
    bool isSigned = false;
    hexFormat = WatchFormatKind(f, &isSigned) == BitValue::Hex;
    // After hexFormat, which it reads: whether byte texts can be shared depends on the format.
    Summarize();
    if (!memory)
        return;
    // Another format usually needs another cell width. The bytes stay the same, so without a new
    // shape a repaint is enough.
    if (Relayout())
        SlotUpdate();
    else
        viewport()->update();
}

void MemoryTableView::SlotSetEndian(int e)
{
    if (e == endian)
        return;
    endian = e;
    // The buffer holds the bytes in memory order and the order of digits is settled when a text is
    // made, so nothing is read again.
    viewport()->update();
}

void MemoryTableView::SlotSetMauPerCell(unsigned count)
{
    // A count of 0 is refused, as the layout divides by it.
    if (count == mauPerCell || count == 0)
        return;
    mauPerCell = count;
    if (!memory)
        return;
    RecomputeBytesPerCell();
    Relayout();
    // Runs whatever Relayout() returned: even in the same shape each cell now covers other
    // addresses.
    SlotUpdate();
}

void MemoryTableView::SlotSetTargetColor(const QColor& color)
{
    QPalette p = verticalHeader()->palette();
    p.setColor(QPalette::Button, color);
    p.setColor(QPalette::Window, color);
    verticalHeader()->setPalette(p);
}

void MemoryTableView::SlotFontChanged(const QString& fontClass, const QFont& f)
{
    if (fontClass != kFontClass)
        return;
    setFont(f);
    if (Relayout())
        SlotUpdate();
    else
        SlotRefresh();
}

void MemoryTableView::SlotScrollerChanged(uint64_t value)
{
    // SlotUpdate() sets the bar's range and value itself; reacting to that would start the layout
    // over from within.
    if (settingScroller)
        return;
    // A step of the bar's own is reported twice with the same value (once as the bar follows
    // with its 64-bit value): the second finds the grid laid out and read already, and the
    // current cell told of since.
    if (!scrollerFollowed || value != followedValue || layouts != followedAt) {
        // Row 0 is handled apart, because with a lead it begins before the memory's first address.
        // Otherwise the formula undoes the one in SlotUpdate(): row 3 of 16 with a lead of 11 is
        // 48 - 11 = 37, or 0x25.
        if (value > 0) {
            SlotGoToAddress(value * RowLength() + startAddress - lead);
        } else {
            topAddress = startAddress;
            SlotUpdate();
        }
        scrollerFollowed = true;
        followedValue = value;
        // Taken after the layout, so that it holds the count the layout itself has raised.
        followedAt = layouts;
    } else if (toldAt == layouts && toldRow == currentRow() && toldColumn == currentColumn()) {
        return;
    }
    toldAt = layouts;
    toldRow = currentRow();
    toldColumn = currentColumn();
    emit SignalCurrentCellChanged(CellAddressText(toldRow, toldColumn));
}

QString MemoryTableView::CellAddressText(int row, int column) const
{
    MemoryViewItem* cell = Cell(row, column);
    // Blanks and cells past the end give an empty text.
    return cell && cell->IsValid() ? AddressText(cell->Address()) : QString();
}

void MemoryTableView::SlotCurrentChanged(int row, int column)
{
    emit SignalCurrentCellChanged(CellAddressText(row, column));
}

void MemoryTableView::SlotSetFixedNumColumns(bool fixed)
{
    // Fixing pins the count shown now; releasing goes back to as many columns as fit.
    if (fixed)
        SlotSetDesiredNumColumns(columnCount());
    else
        SlotSetDesiredNumColumns(-1);
}

void MemoryTableView::SlotColInc()
{
    // The same upper bound as for automatic columns. The step leaves a fixed count behind, since
    // it goes through the desired columns.
    if (memory && columnCount() < 128)
        SlotSetDesiredNumColumns(columnCount() + 1);
}

void MemoryTableView::SlotColDec()
{
    if (memory && columnCount() > 1)
        SlotSetDesiredNumColumns(columnCount() - 1);
}

void MemoryTableView::SlotAddrInc()
{
    if (memory && topAddress < endAddress)
        SlotGoToAddress(topAddress + 1);
}

void MemoryTableView::SlotAddrDec()
{
    if (!memory)
        return;
    if (topAddress > startAddress) {
        // At the memory's start there is no lower address, so the lead shrinks instead and the
        // cells move one place left. SlotGoToAddress() would not do for that: it computes a lead
        // of 0 for the start address.
        SlotGoToAddress(topAddress - 1);
    } else if (lead > 0) {
        --lead;
        SlotUpdate();
    }
}

void MemoryTableView::SlotMauInc()
{
    if (memory)
        SlotSetMauPerCell(mauPerCell + 1);
}

void MemoryTableView::SlotMauDec()
{
    if (memory && mauPerCell > 1)
        SlotSetMauPerCell(mauPerCell - 1);
}

int MemoryTableView::CellWidth() const
{
    // A placeholder has no value to measure and gets a fixed width.
    if (!engine || !memory)
        return 16;
    BitValue value(bytesPerCell * 8);
    bool isSigned = false;
    const int kind = WatchFormatKind(format, &isSigned);
    const size_t chars = value.FormattedWidth(kind, isSigned, "%g", 1, false, true) + 1;
    const int width = fontMetrics().horizontalAdvance(QLatin1Char('-')) * static_cast<int>(chars);
    // At least the text's own width, not rounded down, within the style's margins and the grid
    // line: the style cuts a wider text short, and a byte shows as an ellipsis.
    const QFontMetricsF metrics(font());
    // Takes the widest of the characters, since in a proportional font the dash alone says little
    // about the digits.
    qreal advance = 0;
    for (char c : std::string("-0123456789ABCDEF"))
        advance = std::max(advance, metrics.horizontalAdvance(QLatin1Char(c)));
    const int margins = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1) + 1;
    // chars has one character of spacing added, which is taken off again here because the style's
    // margins are added instead.
    return std::max(width, static_cast<int>(std::ceil(advance * static_cast<qreal>(chars - 1))) + margins);
}

bool MemoryTableView::SetColumns(int count)
{
    // Not even one cell fits: one column is shown all the same, with a bar to reach the rest of
    // it.
    if (count < 1) {
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        count = 1;
    }
    const int width = CellWidth();
    // Nothing to do if count and width are both as before; the false return spares the caller an
    // update and a read.
    if (count == columnCount() && (columnCount() == 0 || columnWidth(0) == width))
        return false;
    setColumnCount(count);
    for (int c = 0; c < count; ++c)
        setColumnWidth(c, width);
    return true;
}

bool MemoryTableView::AutoColumns()
{
    const int fit = engine && memory ? (viewport()->width() + 1) / CellWidth() : 0;
    // As many columns as fit, rounded down to a power of two, so that a row starts where a
    // hexdump's or a debugger's line would (rows of 0x10 bytes, never 0x23).
    int count = fit >= 1 ? 1 : fit;
    // With room for 35 cells the count doubles from 1 to 32 and stops, as 64 would not fit. It
    // ends at 128 however wide the window is.
    while (count >= 1 && count * 2 <= fit && count < 128)
        count *= 2;
    // Columns that fit need no horizontal bar. One left on from a grid narrower than a cell
    // would come and go with the last column's spare pixel, each time changing the visible size
    // the columns are counted from, and the grid would be laid out again for ever.
    if (count >= 1)
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return SetColumns(count);
}

// Fits columns and rows to the window and returns whether the shape changed. The cells are not
// placed here: on true the caller has to run SlotUpdate().
bool MemoryTableView::Relayout()
{
    bool changed;
    if (desiredColumns > 0)
        changed = SetColumns(desiredColumns);
    else
        changed = AutoColumns();
    if (rowCount() == 0)
        std::fprintf(stderr, "ASSERT: \"%s\" in %s (%d)\n", "numRows() > 0", "ZumoTools/Vistrel/GUI/MemoryView", 1642);
    int rows = 1;
    if (engine && memory) {
        const int h = rowCount() > 0 ? rowHeight(0) : verticalHeader()->defaultSectionSize();
        // A height of 0 would be divided by below.
        if (h <= 0)
            return changed;
        // The quarter row added counts a last row that is about three quarters visible. With rows
        // of 20 pixels, 395 pixels give (5 + 395 + 1) / 20 = 20 rows, and 390 give 19.
        rows = (h / 4 + viewport()->height() + 1) / h;
    }
    if (rows < 1)
        return changed;
    if (rows != rowCount()) {
        setRowCount(rows);
        changed = true;
    }
    return changed;
}

void MemoryTableView::ScrollTo(uint64_t value)
{
    // The scroll bar does not report values set from here: the table follows at once.
    scroller->setValueU64(value);
    // The value is read back from the bar, so the table follows what the bar holds now.
    SlotScrollerChanged(scroller->valueU64());
}

void MemoryTableView::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    // The copy key takes every selected cell as its block, not the current cell's text alone.
    if (event->matches(QKeySequence::Copy)) {
        SlotCopy();
        return;
    }
    if (key == Qt::Key_Asterisk || key == Qt::Key_multiply) {
        // Toggles between a fixed and an automatic column count. The key is used up even without
        // memory, so it does not open an editor.
        if (memory && scroller)
            SlotSetFixedNumColumns(desiredColumns <= 0);
        return;
    }
    if (!memory || !scroller) {
        QTableWidget::keyPressEvent(event);
        return;
    }
    const int lastColumn = columnCount() - 1;
    const int lastRow = rowCount() - 1;
    const uint64_t v = scroller->valueU64();
    const uint64_t max = scroller->maxValueU64();
    const uint64_t rows = static_cast<uint64_t>(rowCount());
    switch (key) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        if (ctrl)
            SlotMauInc();
        else
            SlotColInc();
        return;
    case Qt::Key_Minus:
    case Qt::Key_Underscore:
        if (ctrl)
            SlotMauDec();
        else
            SlotColDec();
        return;
    case Qt::Key_Home: ScrollTo(scroller->minValueU64()); break;
    case Qt::Key_End: ScrollTo(max); break;
    case Qt::Key_Left:
        if (ctrl) {
            SlotAddrDec();
            return;
        }
        // In the first column the cell moves to the end of the row above, and from the top row the
        // grid scrolls by one. The current cell is set after scrolling, so the address reported is
        // the new one.
        if (currentColumn() == 0) {
            if (currentRow() > 0) {
                setCurrentCell(currentRow() - 1, lastColumn);
            } else if (v > 0) {
                ScrollTo(v - 1);
                setCurrentCell(0, lastColumn);
            }
            return;
        }
        break;
    case Qt::Key_Right:
        if (ctrl) {
            SlotAddrInc();
            return;
        }
        // The mirror image of the left key: the end of the last row scrolls one down and goes on
        // at its start.
        if (currentColumn() == lastColumn) {
            if (currentRow() == lastRow) {
                if (v < max) {
                    ScrollTo(v + 1);
                    setCurrentCell(lastRow, 0);
                }
            } else {
                setCurrentCell(currentRow() + 1, 0);
            }
            return;
        }
        break;
    case Qt::Key_Up:
        // Scrolls first and then lets the base class handle the key, which has no row above to go
        // to, so the current cell stays in the top row.
        if (currentRow() == 0 && v > 0)
            ScrollTo(v - 1);
        break;
    case Qt::Key_Down:
        if (currentRow() == lastRow && v < max)
            ScrollTo(v + 1);
        break;
    // One row of the old page stays in view: from row 30 with 10 rows in the grid, up goes to 21
    // and down to 39.
    case Qt::Key_PageUp: ScrollTo(v > rows ? v - rows + 1 : 0); break;
    case Qt::Key_PageDown: ScrollTo(v < max ? v + rows - 1 : max); break;
    default: break;
    }
    // Keys that scrolled come here as well, so the view still moves its current cell.
    QTableWidget::keyPressEvent(event);
}

void MemoryTableView::wheelEvent(QWheelEvent* event)
{
    // The view has no further rows of its own to scroll, so the wheel is handed to the 64-bit bar,
    // whose change moves the grid.
    if (scroller)
        QApplication::sendEvent(scroller, event);
    else
        QTableWidget::wheelEvent(event);
}

void MemoryTableView::resizeEvent(QResizeEvent* event)
{
    QTableWidget::resizeEvent(event);
    // Most small size changes leave the shape alone and then cause no read.
    if (Relayout())
        SlotUpdate();
}

bool MemoryTableView::eventFilter(QObject* watched, QEvent* event)
{
    // Returning true keeps the event from the line edit. This filter is installed on the editors
    // by setEditorData().
    if (event->type() == QEvent::FocusOut && qobject_cast<QLineEdit*>(watched))
        return true;
    return QTableWidget::eventFilter(watched, event);
}

void MemoryTableView::FillOptions(MemoryViewOptionsDlgUI& dialog) const
{
    dialog.buttonHelp->hide();
    // The range has to be set before the value, which the spin box would otherwise cut to its old
    // maximum.
    dialog.mauPerCellSpin->setMaximum(1024);
    dialog.mauPerCellSpin->setValue(static_cast<int>(mauPerCell));
    dialog.colCountSpin->setValue(columnCount());
    if (desiredColumns > 0)
        dialog.fixColNumRb->setChecked(true);
    else
        dialog.varColNumRb->setChecked(true);
    dialog.colCountSpin->setEnabled(desiredColumns > 0);
    dialog.formatCombo->setCurrentIndex(MemoryViewOptionsDlgUI::ItemOfFormat(format));
    if (endian == 0)
        dialog.littleEndianRb->setChecked(true);
    else if (endian == 1)
        dialog.bigEndianRb->setChecked(true);
    else
        dialog.defaultEndianRb->setChecked(true);
}

void MemoryTableView::ApplyOptions(const MemoryViewOptionsDlgUI& dialog)
{
    if (dialog.fixColNumRb->isChecked()) {
        SlotSetDesiredNumColumns(dialog.colCountSpin->value());
    } else {
        desiredColumns = -1;
        if (memory) {
            setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            if (Relayout())
                SlotUpdate();
        }
    }
    // The three slots from here on return early for an unchanged value, so accepting the form
    // untouched causes little work.
    SlotSetEndian(dialog.bigEndianRb->isChecked() ? 1 : dialog.littleEndianRb->isChecked() ? 0 : -1);
    SlotSetFormat(MemoryViewOptionsDlgUI::FormatOfItem(dialog.formatCombo->currentIndex()));
    SlotSetMauPerCell(static_cast<unsigned>(dialog.mauPerCellSpin->value()));
}

void MemoryTableView::SlotOptions()
{
    if (!memory)
        return;
    MemoryViewOptionsDlgUI dialog(this, "MemoryViewOptionsDlg", true);
    FillOptions(dialog);
    if (dialog.exec() == QDialog::Accepted)
        ApplyOptions(dialog);
}

QString MemoryTableView::SpaceName() const
{
    DebugEngine* e = engine ? engine->Engine() : nullptr;
    MemorySpaceInfo* space = e && memory ? e->FindMemorySpace(memory->GetMemSpaceId()) : nullptr;
    return space ? QString::fromUtf8(space->GetName()) : QString();
}

void MemoryTableView::SlotLoadFile()
{
    DebugEngine* e = engine ? engine->Engine() : nullptr;
    if (!e || !memory)
        return;
    // The last argument tells the two directions apart: false loads into memory, true stores to a
    // file. After a load the other views are told and this grid reads again.
    if (memory_file::Run(this, e, SpaceName(), CurrentCellAddressText(), false)) {
        emit engine->SignalMemoryChanged();
        SlotRefresh();
    }
}

void MemoryTableView::SlotStoreToFile()
{
    DebugEngine* e = engine ? engine->Engine() : nullptr;
    if (e && memory)
        memory_file::Run(this, e, SpaceName(), CurrentCellAddressText(), true);
}

bool MemoryTableView::CanEdit(const MemoryViewItem* cell) const
{
    DebugEngine* e = engine ? engine->Engine() : nullptr;
    // No edit while the simulation runs. The delegate asks this before it opens an editor, and the
    // context menu for its edit entry.
    return cell && e && memory && cell->IsValid() && cell->ByteCount() > 0 && !e->IsSimRunning();
}

// Parses the text, writes the bytes and reads the page anew. True means that the write succeeded
// and no byte reported an error.
bool MemoryTableView::CommitEdit(MemoryViewItem* cell, const QString& text)
{
    DebugEngine* e = engine ? engine->Engine() : nullptr;
    if (!e || !memory)
        return false;
    // Taken before the buffer is changed below, so that the edited cell shows as changed.
    TakeSnapshot();
    if (!cell || !cell->IsValid() || !cell->Data())
        return false;
    const uint32_t n = cell->ByteCount();
    BitValue value(n * 8);
    bool isSigned = false;
    const int kind = WatchFormatKind(format == 0 ? 16 : format, &isSigned);
    // A text that cannot be read is reported with the cell's address, and neither the buffer nor
    // the memory is touched.
    if (!value.Parse(text.trimmed().toStdString(), kind, 1, true)) {
        char where[32];
        std::snprintf(where, sizeof where, "0x%llX", static_cast<unsigned long long>(cell->Address()));
        ReportUnreadValue(text.trimmed().toStdString(), where);
        return false;
    }
    std::vector<uint8_t> bytes(n);
    for (uint32_t chunk = 0; chunk * 16 < n; ++chunk)
        value.GetBytes(bytes.data() + chunk * 16, true, std::min<uint32_t>(16, n - chunk * 16) * 8, chunk);
    // The inverse of FormatCell(): the value comes out least significant byte first and is turned
    // round for big endian memory.
    if (IsBigEndian())
        std::reverse(bytes.begin(), bytes.end());
    // Puts the new bytes where the cell's offset points, so the grid agrees with the edit during
    // the updates below. The refresh at the end replaces them with what the memory really holds.
    std::copy(bytes.begin(), bytes.end(), readBuffer.begin() + (cell->Data() - readBuffer.data()));
    Summarize();
    // Whole cells in one unit each; a cell cut short by the memory's end goes MAU by MAU.
    const uint32_t mauBytes = std::max<uint32_t>(1, MauBytes());
    const bool whole = n % bytesPerCell == 0;
    // With 4 bytes per cell and one-byte MAUs, a last cell of 2 bytes is written as two units of
    // 1, while a full cell is one unit of 4.
    const uint32_t unit = whole ? bytesPerCell : mauBytes;
    // Starts as failed, so a byte the write does not report on counts as an error.
    std::vector<int32_t> status(n, -1);
    const bool ok = memory->Write(cell->Address(), n / unit, bytes.data(), unit, status.data());
    if (ok) {
        emit engine->SignalMemoryChanged();
        e->UpdateViews(false);
    }
    e->UpdateViews(true);
    std::string names;
    for (int32_t st : status) {
        if (st == 0)
            continue;
        const std::string name = GetZumoStatusName(st);
        // The slashes on both sides make the search match whole names, so a name that is part of a
        // longer one is still listed.
        if (("/" + names + "/").find("/" + name + "/") == std::string::npos)
            names += (names.empty() ? "" : "/") + name;
    }
    if (!names.empty())
        MsgBox::Msg::ShowOk(MsgBox::Msg::Information("Writing memory failed",
                                                     "Writing values to memory (partly) failed. Memory returned: \n%s",
                                                     names.c_str()),
                            this);
    SlotRefresh();
    return ok && names.empty();
}

// Goes row by row, so the cells come in rising address order; copied and dragged texts keep that
// order.
std::vector<MemoryViewItem*> MemoryTableView::SelectedCells() const
{
    std::vector<MemoryViewItem*> cells;
    for (int row = 0; row < rowCount(); ++row)
        for (int column = 0; column < columnCount(); ++column) {
            MemoryViewItem* cell = Cell(row, column);
            if (cell && cell->isSelected())
                cells.push_back(cell);
        }
    return cells;
}

void MemoryTableView::SlotContextValueEdit()
{
    MemoryViewItem* cell = Cell(contextRow, contextCol);
    // Also covers a menu opened beside the cells, where the context row and column are -1.
    if (CanEdit(cell)) {
        setCurrentCell(contextRow, contextCol);
        editItem(cell);
    }
}

void MemoryTableView::SlotContextBreakpoint(bool on)
{
    BreakpointManager* manager = ManagerOf(engine);
    if (!manager || !memory)
        return;
    const uint32_t mauBytes = std::max<uint32_t>(1, MauBytes());
    for (MemoryViewItem* cell : SelectedCells()) {
        if (!cell->IsValid())
            continue;
        const std::vector<uint32_t> rows = cell->GetBreakpointRows();
        if (on) {
            // A cell that already has a breakpoint on one of its MAUs is left as it is; the others
            // get one breakpoint per MAU.
            if (!rows.empty())
                continue;
            for (uint32_t k = 0; k < cell->ByteCount() / mauBytes; ++k) {
                Breakpoint bp(memory->GetMemSpaceId(), cell->Address() + k, 1, 4);
                bp.originWidgetClass = "MemoryWindow";
                manager->AddBreakpoint(bp);
            }
        } else {
            for (uint32_t row : rows)
                manager->DeleteBreakpoint(row);
        }
    }
    viewport()->update();
}

void MemoryTableView::SlotContextBreakpointEnable(bool on)
{
    BreakpointManager* manager = ManagerOf(engine);
    if (!manager)
        return;
    for (MemoryViewItem* cell : SelectedCells())
        if (cell->IsValid())
            for (uint32_t row : cell->GetBreakpointRows()) {
                if (on)
                    manager->EnableBreakpoint(row);
                else
                    manager->DisablePhysBreakpoint(row);
            }
    // The model is not told of breakpoints, so their frames need an explicit repaint.
    viewport()->update();
}

void MemoryTableView::SlotContextBreakpointProperties()
{
    DebugEngine* e = engine ? engine->Engine() : nullptr;
    BreakpointManager* manager = ManagerOf(engine);
    if (!e || !manager)
        return;
    MemoryViewItem* cell = nullptr;
    // Takes the first cell with a breakpoint in selection order.
    for (MemoryViewItem* c : SelectedCells())
        if (c->IsValid() && c->HasBreakpoint()) {
            cell = c;
            break;
        }
    if (!cell)
        return;
    // Copies, not pointers: the breakpoints are deleted before the edited one is added, and these
    // bring them back if that fails.
    std::vector<Breakpoint> kept;
    for (uint32_t row : cell->GetBreakpointRows())
        if (const Breakpoint* bp = manager->GetBreakpoint(row))
            kept.push_back(*bp);
    if (kept.empty())
        return;
    for (;;) {
        BreakpointPropertiesDialog dialog(manager, kept.front(), this);
        if (dialog.exec() != QDialog::Accepted)
            return;
        // Asked again in each round, because breakpoints put back after a failed try may sit in
        // other rows.
        const std::vector<uint32_t> rows = cell->GetBreakpointRows();
        std::vector<uint64_t> addresses;
        for (uint32_t row : rows)
            if (const Breakpoint* bp = manager->GetBreakpoint(row))
                addresses.push_back(bp->address.location.addr);
        for (uint32_t row : rows)
            manager->DeleteBreakpoint(row);
        const Breakpoint edited = dialog.EditedBreakpoint();
        const uint32_t added = manager->AddBreakpoint(edited);
        if (added != BreakpointManager::kNone) {
            // The dialog edits a single breakpoint. Its condition, count and state are carried to
            // the cell's remaining addresses, starting at 1 because the first is the edited one.
            for (size_t i = 1; i < addresses.size(); ++i) {
                Breakpoint more(edited.address.location.spaceId, addresses[i], 1, edited.triggerType);
                more.SetConditionOperator(edited.GetConditionOperator());
                more.SetConditionValue(edited.GetConditionValue());
                more.SetIgnoreCount(edited.GetIgnoreCount());
                more.enabled = edited.enabled;
                more.originWidgetClass = "MemoryWindow";
                manager->AddBreakpoint(more);
            }
            e->UpdateViews(true);
            return;
        }
        // The new settings were refused, so the former breakpoints return before the user is
        // asked.
        for (const Breakpoint& bp : kept)
            manager->AddBreakpoint(bp);
        const int answer = MsgBox::Msg::ExecWithButtons(
            MsgBox::Msg::Question("Memory breakpoint", "%s",
                                  "Could not set the conditions for the selected breakpoint\n"
                                  "Do you want to set different conditions?"),
            1, 2, 0, this, "Set condtions", "Cancel");
        // 1 is the first button, which opens the dialog again with the original settings; any
        // other answer ends with the old breakpoints in place.
        if (answer != 1) {
            e->UpdateViews(true);
            return;
        }
    }
}

// Reads the number back from the displayed text, so it follows the format and byte order in use.
// On false the target is left untouched.
bool MemoryTableView::ContextValue(uint64_t* value) const
{
    MemoryViewItem* cell = Cell(contextRow, contextCol);
    if (!cell || !cell->IsValid())
        return false;
    BitValue v(std::max<uint32_t>(1, cell->ByteCount()) * 8);
    bool isSigned = false;
    const int kind = WatchFormatKind(format == 0 ? 16 : format, &isSigned);
    if (!v.Parse(cell->CellText().toStdString(), kind, 1, false))
        return false;
    *value = v.ToU64();
    return true;
}

void MemoryTableView::SlotContextJumpToAddress()
{
    if (!engine || !memory)
        return;
    uint64_t value = 0;
    if (!ContextValue(&value))
        value = 0;
    // The page of this grid's space shows it, in whichever of its blocks holds it.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* space = qobject_cast<MemorySpaceView*>(w)) {
            space->SlotShowAddress(value);
            return;
        }
    // Reached when no space page is among the parents; then just this grid can move.
    SlotGoToAddress(value);
}

void MemoryTableView::SlotContextShowMemory()
{
    uint64_t value = 0;
    if (!engine || !ContextValue(&value))
        return;
    SelectMemorySpaceDialog dialog(value, engine, this, "SelectMemorySpaceDialog");
    dialog.exec();
}

// An unknown name gives null, and UpdateContextActions() uses the results without a test, so its
// names must match those given in ContextMenu().
QAction* MemoryTableView::ContextAction(const char* name)
{
    ContextMenu();
    return contextMenu->findChild<QAction*>(QString::fromLatin1(name));
}

QMenu* MemoryTableView::ContextMenu()
{
    // Built once and kept; the state of the entries is brought up to date before each opening.
    if (contextMenu)
        return contextMenu;
    contextMenu = new QMenu(this);
    contextMenu->setObjectName("ctxMenuMemoryView");
    auto add = [this](const char* name, const char* text, bool checkable, auto slot) {
        auto* a = new QAction(tr(text), contextMenu);
        a->setObjectName(QString::fromLatin1(name));
        a->setCheckable(checkable);
        contextMenu->addAction(a);
        // triggered(): only the user's choice acts, not the state set before the menu opens.
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    add("actionContextValueEdit", "Edit &Value", false, [this] { SlotContextValueEdit(); });
    add("actionContextCopyToClipboard", "&Copy", false, [this] { SlotCopy(); });
    add("actionContextCopyToWatch", "Copy to &Watch", false, [this] { SlotCopyToWatch(); });
    contextMenu->addSeparator();
    add("actionContextBreakpoint", "Insert &Breakpoint", true, [this](bool on) { SlotContextBreakpoint(on); });
    add("actionContextBreakpointEnable", "Enable Break&point", true,
        [this](bool on) { SlotContextBreakpointEnable(on); });
    add("actionContextBreakpointProp", "Breakpoint P&roperties...", false,
        [this] { SlotContextBreakpointProperties(); });
    contextMenu->addSeparator();
    add("actionContextShowMemory", "Show &Memory", false, [this] { SlotContextShowMemory(); });
    add("actionContextJumpToAddress", "Show Memory in current memory space", false,
        [this] { SlotContextJumpToAddress(); });
    contextMenu->addSeparator();
    add("actionMemoryFixedCol", "&Fixed Column Count", true, [this](bool on) { SlotSetFixedNumColumns(on); });
    add("actionMemoryColInc", "More Col&umns", false, [this] { SlotColInc(); });
    add("actionMemoryColDec", "Fewer Colu&mns", false, [this] { SlotColDec(); });
    add("actionMemoryAddrInc", "Start at &Next Address", false, [this] { SlotAddrInc(); });
    add("actionMemoryAddrDec", "Start at &Previous Address", false, [this] { SlotAddrDec(); });
    add("actionMemoryMauCellInc", "&Larger Cells", false, [this] { SlotMauInc(); });
    add("actionMemoryMauCellDec", "&Smaller Cells", false, [this] { SlotMauDec(); });
    add("actionMemoryOptions", "&Options...", false, [this] { SlotOptions(); });
    contextMenu->addSeparator();
    add("actionMemoryLoadFile", "L&oad File to Memory...", false, [this] { SlotLoadFile(); });
    add("actionMemoryStoreToFile", "S&tore Memory to File...", false, [this] { SlotStoreToFile(); });
    return contextMenu;
}

void MemoryTableView::UpdateContextActions()
{
    ContextMenu();
    DebugEngine* e = engine ? engine->Engine() : nullptr;
    // Counts of the valid selected cells, of those with a breakpoint, and of those whose
    // breakpoint is enabled.
    int n = 0, b = 0, en = 0;
    bool selectionValid = true;
    for (MemoryViewItem* cell : SelectedCells()) {
        // One invalid cell stops the count and switches off editing and the breakpoint entries for
        // the whole selection.
        if (!cell->IsValid()) {
            selectionValid = false;
            break;
        }
        ++n;
        if (cell->HasBreakpoint()) {
            ++b;
            if (cell->IsBreakpointEnabled())
                ++en;
        }
    }
    MemoryViewItem* context = Cell(contextRow, contextCol);
    const bool hasMemory = memory != nullptr;
    QAction* bp = ContextAction("actionContextBreakpoint");
    bp->setEnabled(selectionValid && n > 0);
    // Checked when all selected cells have a breakpoint. With two out of three the entry reads
    // Insert, and choosing it adds one to the third cell alone.
    bp->setChecked(n > 0 && b == n);
    bp->setText(bp->isChecked() ? tr("Remove &Breakpoint") : tr("Insert &Breakpoint"));
    QAction* enable = ContextAction("actionContextBreakpointEnable");
    enable->setEnabled(selectionValid && b > 0);
    // Works the same way among the cells that have a breakpoint: one disabled among them makes the
    // entry offer to enable.
    enable->setChecked(b > 0 && en == b);
    enable->setText(enable->isChecked() ? tr("Disable Break&point") : tr("Enable Break&point"));
    ContextAction("actionContextBreakpointProp")->setEnabled(e && n == 1 && b == 1);
    ContextAction("actionContextValueEdit")
        ->setEnabled(selectionValid && n == 1 && context && context->IsValid() && hasMemory
                     && !memory->IsReadOnly(context->Address()) && CanEdit(context));
    ContextAction("actionContextCopyToClipboard")->setEnabled(n > 0);
    ContextAction("actionContextCopyToWatch")->setEnabled(n > 0 && engine);
    ContextAction("actionMemoryFixedCol")->setChecked(hasMemory && desiredColumns > 0);
    ContextAction("actionMemoryFixedCol")->setEnabled(hasMemory);
    ContextAction("actionMemoryColInc")->setEnabled(hasMemory && columnCount() < 128);
    ContextAction("actionMemoryColDec")->setEnabled(hasMemory && columnCount() > 1);
    ContextAction("actionMemoryAddrInc")->setEnabled(hasMemory && topAddress < endAddress);
    ContextAction("actionMemoryAddrDec")
        ->setEnabled(hasMemory && topAddress <= endAddress && (topAddress > startAddress || lead > 0));
    ContextAction("actionMemoryMauCellInc")->setEnabled(hasMemory);
    ContextAction("actionMemoryMauCellDec")->setEnabled(hasMemory && mauPerCell > 1);
    ContextAction("actionMemoryOptions")->setEnabled(hasMemory);
    ContextAction("actionMemoryLoadFile")->setEnabled(hasMemory && e);
    ContextAction("actionMemoryStoreToFile")->setEnabled(hasMemory && e);
    const QString cellText = context && context->IsValid() ? context->CellText() : QString();
    QAction* jump = ContextAction("actionContextJumpToAddress");
    uint64_t value = 0;
    // Needs exactly one selected cell and a text that reads as a number; the same test governs
    // both entries that show memory.
    const bool jumpable = n == 1 && !cellText.isEmpty() && ContextValue(&value);
    jump->setEnabled(jumpable);
    jump->setText(jumpable ? tr("Show Memory at 0x") + cellText : tr("Show Memory in current memory space"));
    QAction* show = ContextAction("actionContextShowMemory");
    show->setEnabled(jumpable);
    show->setText(jumpable ? tr("Select and Show Memory at 0x") + cellText + " ..." : tr("Show &Memory"));
}

void MemoryTableView::SlotContextMenu(int row, int column, const QPoint& globalPosition)
{
    // The context cell goes first, as the states of the entries are computed from it.
    SetContextCell(row, column);
    UpdateContextActions();
    // exec() returns null when the menu is dismissed, so the views are updated after a choice
    // alone.
    if (contextMenu->exec(globalPosition) && engine && engine->Engine())
        engine->Engine()->UpdateViews(true);
}

void MemoryTableView::contextMenuEvent(QContextMenuEvent* event)
{
    const QModelIndex index = indexAt(viewport()->mapFromGlobal(event->globalPos()));
    // Both indexes become -1 when the click is not on a cell.
    SlotContextMenu(index.isValid() ? index.row() : -1, index.isValid() ? index.column() : -1, event->globalPos());
}

void MemoryTableView::CopyToClipboard(const QString& text)
{
    auto* data = new QMimeData;
    data->setObjectName("ViewItems");
    data->setText(text);
    // The clipboard takes over the data object, which must not be deleted here.
    QApplication::clipboard()->setMimeData(data);
}

bool MemoryTableView::SlotCopy()
{
    // A hidden grid copies nothing and leaves the clipboard as it was, as does an empty selection.
    if (!isVisible())
        return false;
    QString text;
    for (MemoryViewItem* cell : SelectedCells())
        text += cell->DragText();
    if (text.isEmpty())
        return false;
    CopyToClipboard(text);
    return true;
}

void MemoryTableView::SlotCopyToWatch()
{
    SlotCopy();
    // With no watch view open the copied cells would reach no one.
    if (auto* main = qobject_cast<QoWfwMainWindow*>(MainWindowExt::GetMainWindow(this)))
        if (!main->FindNamedWidget("WatchView"))
            main->CreateWindowByType("WatchView");
    if (!engine)
        return;
    // The clipboard is filled before the watch view reads it.
    QPointer<DebugEngineInterface> to = engine;
    // The table is the timer's context, so nothing runs if the table goes first; the guarded
    // pointer covers an engine that goes in between.
    QTimer::singleShot(0, this, [to] {
        if (to)
            emit to->SignalCopyToWatch();
    });
}

QMimeData* MemoryTableView::CreateDragData() const
{
    QString text;
    for (MemoryViewItem* cell : SelectedCells())
        text += cell->DragText();
    // Null tells startDrag() that there is nothing to drag; otherwise the caller takes over the
    // object.
    if (text.isEmpty())
        return nullptr;
    auto* data = new QMimeData;
    data->setObjectName("viewItemDrag");
    data->setText(text);
    return data;
}

void MemoryTableView::startDrag(Qt::DropActions)
{
    QMimeData* data = CreateDragData();
    if (!data)
        return;
    auto* drag = new QDrag(this);
    // The drag owns the data from here on.
    drag->setMimeData(data);
    drag->setPixmap(style()->standardIcon(QStyle::SP_FileIcon).pixmap(16, 16));
    // A negative hot spot puts the icon 9 pixels right of and 2 below the pointer, so it does not
    // cover the place to drop on.
    drag->setHotSpot(QPoint(-9, -2));
    // Copying is the one action offered, so a drop does not ask for the cells to be removed here.
    drag->exec(Qt::CopyAction);
}
