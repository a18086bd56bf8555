/*
 * Shows the target's disassembly in a tree that holds only the rows fitting the viewport and
 * refills them in place when the top address changes. Scrolling, searching, refreshing and
 * following the PC lead to SlotGoToExtendedAddress, which takes lines from the cache and writes
 * them into the rows; without an attached target it does nothing. An extended address is the real
 * address shifted left by lines.Shift(), and rows carry both. linesValid says whether the shown
 * rows are still good, and shownLines records what the last fill put in them. When painted, rows
 * ask the list for colours, breakpoint state and profile counts, so a change of these needs a
 * repaint but no refill.
 */
#include "ZumoTools/Vistrel/GUI/disassembly_list_view.h"

#include "GUI/utils/pixmap_manager.h"
#include "GUI/utils/search_options.h"
#include "ZumoTools/Vistrel/GUI/breakpoint_manager.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "ZumoTools/Vistrel/GUI/profiling_manager.h"
#include "ZumoTools/Vistrel/GUI/u64_scroll_bar.h"
#include "loaders/debuginfo/debug_info_root.h"

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Marks the row of the selected thread's PC, and the first column alone for the viewed PC.
const QColor kPcColour(190, 255, 190);
const QColor kMarkColour(176, 226, 255);
// The highest row index of a fill, so a list has at most 301 rows however tall the viewport is.
constexpr int kMaximumRowIndex = 300;

// The address a row after one at x starts, where the space goes on; the last address of a 64-bit
// space has none after it, and the list stays there instead of wrapping round to 0.
uint64_t StepPastRow(uint64_t x, uint64_t inc) { return x + inc < x ? x : x + inc; }
} // namespace

// ---- rows ------------------------------------------------------------------------------------

DisassemblyListItem::DisassemblyListItem(DisassemblyListView* list, QTreeWidgetItem* after, uint64_t extended,
                                         uint64_t next, uint64_t real)
    : OrielListViewItem(list, after), extendedAddress(extended), nextAddress(next), realAddress(real)
{
    // The item counts the columns it has cells in, its own texts among them.
    QTreeWidgetItem::setData(kFirstTextColumn + kTextColumns - 1, Qt::DisplayRole, QString());
}

// The texts of the text columns live in the row's own array and do not reach the base item; other
// columns and roles go on to it. An unchanged text returns before emitDataChanged, so it causes no
// repaint.
void DisassemblyListItem::setData(int column, int role, const QVariant& value)
{
    if (!IsTextCell(column, role)) {
        OrielListViewItem::setData(column, role, value);
        return;
    }
    QString text = value.toString();
    QString& cell = texts[column - kFirstTextColumn];
    if (text == cell)
        return; // as the tree leaves an unchanged cell
    cell = std::move(text);
    emitDataChanged();
}

QColor DisassemblyListItem::GetBgColor(int column, const QColor& place)
{
    // treeWidget() is null for a row not yet in a tree, as new rows are during a fill, so the item
    // methods test the list before use.
    auto* list = qobject_cast<DisassemblyListView*>(treeWidget());
    const QColor base = list ? list->RowShade(place) : place;
    if (!list || !list->GetDebugEngine() || !list->ColoursValid())
        return OrielListViewItem::GetBgColor(column, base);
    // The order of the tests is the order of precedence: the thread's PC colours the whole row,
    // the viewed PC only the first column, and go-to or source marks come last. A row that is both
    // marked and at the PC therefore shows the PC colour.
    if (realAddress == list->ColouredPC())
        return kPcColour;
    if (column == 0 && realAddress == list->ViewPC())
        return kPcColour;
    // The go-to address is compared as a real address, the marks as extended ones. Where the shift
    // is not 0, several rows can share a real address, and the go-to colour then covers them all.
    if (realAddress == list->GoToAddress() || list->MarkedAddresses().count(extendedAddress))
        return kMarkColour;
    return OrielListViewItem::GetBgColor(column, base);
}

// Picks one number for the marker icon when several states hold at once. The selected thread's PC
// wins, then the current thread, another thread and a caller position; 0 means none of them, or
// that the colours are not valid.
int DisassemblyListItem::PositionKind() const
{
    auto* list = qobject_cast<DisassemblyListView*>(treeWidget());
    if (!list || !list->ColoursValid())
        return 0;
    if (realAddress == list->ColouredPC())
        return 1;
    if (currentThread)
        return 4;
    if (otherThread)
        return 3;
    if (callerPosition)
        return 2;
    return 0;
}

QVariant DisassemblyListItem::data(int column, int role) const
{
    // Profile texts are worked out whenever the cell is asked for, so new counts appear with a
    // repaint and need no refill.
    if (column == DisassemblyListView::kFrequencyColumn || column == DisassemblyListView::kShareColumn) {
        if (role == Qt::DisplayRole)
            return ProfileText(column);
        if (role == Qt::TextAlignmentRole)
            return int(Qt::AlignRight | Qt::AlignVCenter);
    }
    if (IsTextCell(column, role))
        return texts[column - kFirstTextColumn];
    if (column == 0 && role == Qt::DecorationRole) {
        // Without a marker the answer is an empty variant, so an icon held by the base item does
        // not show through.
        if (const QPixmap* p = Marker())
            return *p;
        return QVariant();
    }
    return OrielListViewItem::data(column, role);
}

const QPixmap* DisassemblyListItem::Marker() const
{
    auto* list = qobject_cast<DisassemblyListView*>(treeWidget());
    if (!list || !list->GetDebugEngine())
        return nullptr;
    return PixmapManager::GetPixmap(PositionKind(), list->BreakpointState(realAddress));
}

QString DisassemblyListItem::ProfileText(int column) const
{
    auto* list = qobject_cast<DisassemblyListView*>(treeWidget());
    DebugEngine* e = list && list->GetDebugEngine() ? list->GetDebugEngine()->Engine() : nullptr;
    if (!e || !e->IsInstructionProfilingSupported())
        return QString();
    // The last text made is kept per row and column and is returned while the engine has no valid
    // count, so the figures stay readable in between. A fill clears it when the row gets another
    // address.
    QString& stored = profileTexts[column - DisassemblyListView::kFrequencyColumn];
    bool valid = false;
    const uint64_t count = e->GetInstructionExecutionCount(realAddress, &valid);
    if (!valid)
        return stored;
    if (column == DisassemblyListView::kFrequencyColumn) {
        stored = QString::number(count);
    } else {
        // An unknown or zero total is replaced by 1, which keeps the division defined. With a
        // count of 25 and a total of 200 the text is " 12.50", padded to six places so the points
        // line up.
        bool totalValid = false;
        uint64_t total = e->GetInstructionCount(&totalValid);
        if (!totalValid || total == 0)
            total = 1;
        stored = QString::asprintf("%6.2f", double(float(count) * 100.0f / float(total)));
    }
    return stored;
}

QColor DisassemblyListItem::GetItemColor(int column, const QColor& text) const
{
    auto* list = qobject_cast<DisassemblyListView*>(treeWidget());
    DebugEngine* e = list && list->GetDebugEngine() ? list->GetDebugEngine()->Engine() : nullptr;
    if (!e || !list->IsProfilingShown() ||
        (column != DisassemblyListView::kFrequencyColumn && column != DisassemblyListView::kShareColumn))
        return OrielListViewItem::GetItemColor(column, text);
    bool valid = false;
    // Rows without a valid count, or with a count of 0, keep the normal text colour; the test for
    // a maximum of 0 also guards the divisions below.
    const uint64_t count = e->GetInstructionExecutionCount(realAddress, &valid);
    const uint64_t maximum = e->profilingMaxFrequency;
    if (!valid || count == 0 || maximum == 0)
        return OrielListViewItem::GetItemColor(column, text);
    // A count above the maximum (read at the last stop) would leave the colour range.
    const uint64_t c = std::min(count, maximum);
    // Scales from near black to (100, 0, 150) at the maximum. A count of 50 with a maximum of 200
    // gives 50*100/200 = 25 and 50*150/200 = 37, so the colour is (25, 0, 37).
    return QColor(int(c * 100 / maximum), 0, int(c * 150 / maximum));
}

QString DisassemblyListItem::GetToolTipText() const
{
    QString address = text(1);
    // A cell may hold several lines; the heading of the tip takes only the first line of the
    // address.
    const int newline = address.indexOf('\n');
    if (newline >= 0)
        address.truncate(newline);
    QString tip = address + " [" + text(2) + "]:";
    for (const QString& line : text(3).split('\n')) {
        // A line that ends in a colon and has no blank or tab is a label such as "main:" and is
        // left out of the tip; "loop: nop" stays.
        const bool label = line.endsWith(':') && !line.contains(' ') && !line.contains('\t');
        if (!label)
            tip += "\n" + line;
    }
    auto* list = qobject_cast<DisassemblyListView*>(treeWidget());
    DebugEngine* e = list && list->GetDebugEngine() ? list->GetDebugEngine()->Engine() : nullptr;
    if (e && e->IsInstructionProfilingSupported() && e->executionFrequencyAvailable)
        tip += "\nFrequency: " + ProfileText(DisassemblyListView::kFrequencyColumn) +
               "\nFreq. %: " + ProfileText(DisassemblyListView::kShareColumn);
    return tip;
}

// Writes n bytes as as many UTF-16 code units; false when one of them is not ASCII. Texts of a
// few to a few dozen bytes go in pieces of 16, 8 or 4, the last piece ending with the text.
static bool WidenAscii(char16_t* out, const char* in, size_t n)
{
#if defined(__SSE2__)
    // Interleaving the bytes with zero bytes yields 16-bit units whose low byte is the character,
    // which for ASCII is its UTF-16 code on this little-endian platform.
    const __m128i zero = _mm_setzero_si128();
    __m128i any = zero;
    if (n >= 16) {
        // Widens 16 bytes from offset i and gathers their bits in any, so a single test at the end
        // covers the whole text.
        auto piece = [&](size_t i) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
            any = _mm_or_si128(any, v);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(v, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(v, zero));
        };
        for (size_t i = 0; i + 16 <= n; i += 16)
            piece(i);
        // The last piece is laid back from the end and may overlap the one before. For n = 20 the
        // pieces start at 0 and 4, and units 4 to 15 are written twice with the same values;
        // nothing is read or written past n.
        if (n % 16 != 0)
            piece(n - 16);
        // The mask collects the top bit of each byte; an ASCII byte has it clear, so 0 means the
        // whole text was ASCII.
        return _mm_movemask_epi8(any) == 0;
    }
    if (n >= 8) {
        // Two pieces of 8 cover 8 to 15 bytes. For n = 11 they start at 0 and 3 and overlap in
        // bytes 3 to 7.
        const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in));
        const __m128i w = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + n - 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n - 8), _mm_unpacklo_epi8(w, zero));
        return _mm_movemask_epi8(_mm_or_si128(v, w)) == 0;
    }
    if (n >= 4) {
        // Two pieces of 4 cover 4 to 7 bytes, for n = 6 from offsets 0 and 2. memcpy is used
        // because the text need not be aligned for an int32_t.
        int32_t a, b;
        std::memcpy(&a, in, 4);
        std::memcpy(&b, in + n - 4, 4);
        const __m128i v = _mm_cvtsi32_si128(a), w = _mm_cvtsi32_si128(b);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(v, zero));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + n - 4), _mm_unpacklo_epi8(w, zero));
        return _mm_movemask_epi8(_mm_or_si128(v, w)) == 0;
    }
#endif
    // Handles texts under 4 bytes, and any length where SSE2 is not available. An empty text
    // leaves any8 at 0 and counts as ASCII.
    unsigned char any8 = 0;
    for (size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(in[i]);
        any8 |= c;
        out[i] = c;
    }
    return any8 < 0x80;
}

// Sets a cell's text from UTF-8 bytes, in the cell's own storage where no one else holds it:
// ASCII text, the common case, needs neither a decoder nor a new buffer.
static void AssignText(QString& cell, const char* bytes, size_t size)
{
    // Resizing only on a different length lets a refilled row reuse its buffer when the new text
    // is as long as the old one.
    if (cell.size() != qsizetype(size))
        cell.resize(qsizetype(size));
    char16_t* out = reinterpret_cast<char16_t*>(cell.data()); // a shared cell gets its own buffer
    // After a failed widening the cell holds wrong units for the non-ASCII bytes, so the whole
    // text is decoded again from the bytes and replaces them. The decoded text may be shorter than
    // size.
    if (!WidenAscii(out, bytes, size))
        cell = QString::fromUtf8(bytes, qsizetype(size));
}

// The two upper-case hex digits of every byte.
static constexpr struct HexPairs {
    // Indexed by byte value, high digit first: digits[0x3F] is '3', 'F'. The constexpr constructor
    // lets the table be built at compile time.
    char16_t digits[256][2];
    constexpr HexPairs() : digits()
    {
        for (int b = 0; b < 256; ++b) {
            digits[b][0] = u"0123456789ABCDEF"[b >> 4];
            digits[b][1] = u"0123456789ABCDEF"[b & 0xF];
        }
    }
} kHexPairs;

// The address column's text: "0x" and at least digits upper-case hex digits, or the address as a
// signed decimal right-aligned in digits places.
static void SetAddressText(QString& cell, uint64_t r, int digits, bool decimal)
{
    // The cap of 40 keeps the padded decimal text within the 48-character buffer below; a 64-bit
    // value with its sign needs at most 20 characters.
    const int width = digits < 40 ? digits : 40;
    if (!decimal) {
        // Zero is handled apart because __builtin_clzll is undefined for it. For r = 0x1234 there
        // are 51 leading zero bits, and (67 - 51) / 4 = 4 digits.
        const int n = r == 0 ? 1 : (67 - __builtin_clzll(r)) / 4; // hex digits of r
        // The width is a minimum: an address with more digits is shown whole, so a smaller width
        // takes away leading zeros only.
        const int shown = n > width ? n : width;
        if (cell.size() != shown + 2)
            cell.resize(shown + 2);
        char16_t* out = reinterpret_cast<char16_t*>(cell.data());
        out[0] = u'0';
        out[1] = u'x';
        // The leading zeros up to 16 digits are the value's own.
        char16_t* p = out + 2 + shown;
        // The digits are written from the right, four, two and one at a time. For r = 0x1234 and a
        // width of 7, the first step writes "1234", the next "00" and the last "0", giving
        // "0x0001234".
        int i = shown < 16 ? shown : 16;
        for (; i >= 4; i -= 4, r >>= 16) {
            char16_t four[4];
            std::memcpy(four, kHexPairs.digits[(r >> 8) & 0xFF], sizeof kHexPairs.digits[0]);
            std::memcpy(four + 2, kHexPairs.digits[r & 0xFF], sizeof kHexPairs.digits[0]);
            p -= 4;
            std::memcpy(p, four, sizeof four);
        }
        for (; i >= 2; i -= 2, r >>= 8) {
            p -= 2;
            std::memcpy(p, kHexPairs.digits[r & 0xFF], sizeof kHexPairs.digits[0]);
        }
        // An odd digit is left over; entry 1 of the pair is the low digit of the byte.
        if (i != 0)
            *--p = kHexPairs.digits[r & 0xF][1];
        // A width above 16 leaves places that a 64-bit value cannot fill; they become zeros.
        while (p > out + 2)
            *--p = u'0';
        return;
    }
    char text[48];
    char* const end = text + sizeof text;
    char* p = end;
    const bool negative = static_cast<int64_t>(r) < 0;
    // Negating in unsigned arithmetic also works for the most negative value, which has no
    // positive signed counterpart. r = 0xFFFFFFFFFFFFFFF0 gives v = 16 and the text "-16".
    uint64_t v = negative ? ~r + 1 : r;
    // The loop runs at least once, so 0 is written as "0".
    do {
        *--p = char('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (negative)
        *--p = '-';
    // Blanks go in front of the sign: with a width of 8, "-16" gets five of them.
    while (end - p < width)
        *--p = ' ';
    AssignText(cell, p, size_t(end - p));
}

// ---- the list ------------------------------------------------------------------------------

DisassemblyListView::DisassemblyListView(QWidget* parent, const char* name) : OrielListView(parent, name)
{
    // Column 0 is the marker, 1 the address, 2 the opcode and 3 the disassembly. The code reads
    // texts by these logical numbers, which stay the same when the profile columns are moved in
    // between.
    setColumnCount(4);
    setHeaderLabels({QString(), "Address", "Opcode", "Disassembly"});
    header()->setStretchLastSection(true);
    header()->setSectionResizeMode(QHeaderView::Interactive);
    setColumnWidth(0, 18);
    setColumnWidth(1, AddressColumnWidth());
    setSortingEnabled(false);
    // The tree holds about one viewport of rows, so its own vertical bar could not stand for the
    // address space; scrollBar, which works in extended addresses, does that.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Matches the fill, which takes the first row's height for all rows when it works out how many
    // fit.
    setUniformRowHeights(true);
    SetFontClass("Disassembly Window", true);
    // Any change of the tree's rows makes the rows found before stale.
    QAbstractItemModel* rows = model();
    // Both flags fall together: rowItemsValid covers the gathered row pointers, rowsAsFilled the
    // claim that shownLines still describes the rows. A fill sets the latter again at its very
    // end.
    const auto stale = [this] { rowItemsValid = rowsAsFilled = false; };
    connect(rows, &QAbstractItemModel::rowsAboutToBeInserted, this, stale);
    connect(rows, &QAbstractItemModel::rowsInserted, this, stale);
    connect(rows, &QAbstractItemModel::rowsAboutToBeRemoved, this, stale);
    connect(rows, &QAbstractItemModel::rowsRemoved, this, stale);
    connect(rows, &QAbstractItemModel::rowsMoved, this, stale);
    connect(rows, &QAbstractItemModel::modelAboutToBeReset, this, stale);
    connect(rows, &QAbstractItemModel::modelReset, this, stale);
    connect(rows, &QAbstractItemModel::layoutChanged, this, stale);
    connect(this, SIGNAL(itemClicked(QTreeWidgetItem*, int)), this, SLOT(SlotClicked(QTreeWidgetItem*, int)));
    connect(this, SIGNAL(itemDoubleClicked(QTreeWidgetItem*, int)), this,
            SLOT(SlotDoubleClicked(QTreeWidgetItem*, int)));
    if (frame) {
        // The connection is made only for a frame that has this signal; it forwards the list's
        // signal as the frame's own.
        if (frame->metaObject()->indexOfSignal("SignalMarkSourceLinesForExtendedAddress(QoU64)") >= 0)
            connect(this, SIGNAL(SignalMarkSourceLinesForExtendedAddress(QoU64)), frame,
                    SIGNAL(SignalMarkSourceLinesForExtendedAddress(QoU64)));
    }
}

// The base class still owns the model while it is torn down, and row signals sent then would run
// the lambda on members of a part already destroyed.
DisassemblyListView::~DisassemblyListView() { disconnect(model(), nullptr, this, nullptr); }

DebugEngine* DisassemblyListView::Engine() const { return debugEngine ? debugEngine->Engine() : nullptr; }

// Having an engine is not enough: a fill needs a target to read from, and without one it leaves
// the rows as they are.
bool DisassemblyListView::Attached() const
{
    DebugEngine* e = Engine();
    return e && e->HasTarget();
}

int DisassemblyListView::AddressColumnWidth() const
{
    // Room for "0x" and eight digits, the width a fill starts with, and a little margin: 2 pixels
    // plus half the indentation, so 12 for an indentation of 20.
    return fontMetrics().horizontalAdvance("0XFFFFFFFF ") + 2 + 2 * indentation() / 4;
}

// Keeps the rows below index first and deletes the others. The change of the model also marks the
// gathered row pointers stale.
void DisassemblyListView::RemoveRowsFrom(int first)
{
    const int n = topLevelItemCount();
    if (n <= first)
        return;
    // In one batch where the tree's model takes rows away so, else one by one.
    if (!model()->removeRows(first, n - first))
        while (topLevelItemCount() > first)
            delete takeTopLevelItem(topLevelItemCount() - 1);
}

void DisassemblyListView::TakeRows() const
{
    const int n = topLevelItemCount();
    // There is one entry for each top-level item, so an index is also the row number. An item of
    // another type leaves a null entry, which callers must test.
    rowItems.resize(size_t(n));
    for (int i = 0; i < n; ++i) {
        // The rows are of this one type nearly always: comparing the type costs far less than
        // the search of its bases a cast makes.
        QTreeWidgetItem* item = topLevelItem(i);
        rowItems[size_t(i)] = item && typeid(*item) == typeid(DisassemblyListItem)
                                  ? static_cast<DisassemblyListItem*>(item)
                                  : dynamic_cast<DisassemblyListItem*>(item);
    }
    rowItemsValid = true;
}

namespace {

int32_t ElfMachine(DebugEngine* e)
{
    DebugInfoDB::DebugInfoRoot* root = e ? e->GetDebugInfo() : nullptr;
    // -1 stands for an unknown machine, when there is no engine or no debug information.
    return root ? root->machine : -1;
}

DebugInfoDB::FunctionInfoDB* Functions(DebugEngine* e)
{
    DebugInfoDB::DebugInfoRoot* root = e ? e->GetDebugInfo() : nullptr;
    return root ? root->functionInfo : nullptr;
}

} // namespace

// Reads a single line and returns the engine's status, or -1 without an engine. The text strings
// must not be null, since disassembly is used unconditionally after the call.
int32_t DisassemblyListView::DisassembleOne(uint64_t address, uint32_t mode, std::string* opcodes,
                                            std::string* disassembly, uint64_t* nextAddress)
{
    DebugEngine* e = Engine();
    if (!e)
        return -1;
    const int32_t status = e->getDisassembly(address, memorySpaceId, mode, opcodes, disassembly, nextAddress);
    // Targets are annotated only where real and extended addresses are the same, and only when
    // there is text.
    if (lines.Shift() == 0 && !disassembly->empty()) {
        DebugEngine::DisassemblyLine line;
        line.address = address;
        // The text is moved into a temporary line and back, because AnnotateTargets works on a
        // whole line; the opcodes are not passed along.
        line.disassembly = std::move(*disassembly);
        AnnotateTargets(ElfMachine(e), Functions(e), nullptr, line);
        *disassembly = std::move(line.disassembly);
    }
    return status;
}

// The size of out is the number of lines asked for, and it stays the same; on return the delivered
// lines stand at its front.
int32_t DisassemblyListView::DisassembleMany(uint64_t address, uint32_t mode, std::vector<DebugEngine::DisassemblyLine>* out)
{
    DebugEngine* e = Engine();
    if (!e)
        return -1;
    uint64_t next = 0;
    const int32_t status =
        e->DisassembleLines(address, memorySpaceId, mode, static_cast<uint32_t>(out->size()), &next, &delivered);
    // Noted now, because the lists are filled up or exchanged below and delivered no longer tells
    // then.
    const bool none = delivered.empty();
    if (lines.Shift() == 0) {
        const int32_t machine = ElfMachine(e);
        DebugInfoDB::FunctionInfoDB* functions = Functions(e);
        // The line before is passed along as context; the first line of a batch has none.
        for (size_t i = 0; i < delivered.size(); ++i)
            AnnotateTargets(machine, functions, i > 0 ? &delivered[i - 1] : nullptr, delivered[i]);
    }
    // With 8 lines asked for and 5 delivered, blanks 5 to 7 move behind the delivered lines and
    // the lists are then swapped. The old list stays in delivered, so its storage serves the next
    // call.
    if (delivered.size() <= out->size()) {
        // The lines change places with the blanks they stand for; those past them stay.
        for (size_t i = delivered.size(); i < out->size(); ++i)
            delivered.push_back(std::move((*out)[i]));
        out->swap(delivered);
    } else {
        // The engine delivered more than was asked for; the surplus is not passed on.
        for (size_t i = 0; i < out->size(); ++i)
            (*out)[i] = std::move(delivered[i]);
    }
    // A status of 0 without a single line is reported as 3, so the caller can tell it from a
    // successful read.
    return none && status == 0 ? 3 : status;
}

// The read cache's epoch while the target stands still: anything that may change memory (a
// write, a run or step, a reset, a load) raises it.
uint64_t DisassemblyListView::MemoryAge()
{
    DebugEngine* e = Engine();
    TargetReadCache* cache = e ? e->ReadCache() : nullptr;
    // 0 is returned without an engine or cache, while the simulation runs, and when the cache may
    // not keep what it read.
    return cache && !e->IsSimRunning() && cache->MayKeep() ? TargetReadCache::Epoch() : 0;
}

void DisassemblyListView::SetDebugEngine(DebugEngineInterface* i)
{
    if (debugEngine == i)
        return;
    // Cuts the signals of the former engine, so its refreshes no longer reach this list.
    if (debugEngine)
        disconnect(debugEngine, nullptr, this, nullptr);
    if (i) {
        connect(i, SIGNAL(SignalCallStackLevelChanged()), this, SLOT(SlotCallStackLevelChanged()));
        connect(i, SIGNAL(SignalRefreshViews()), this, SLOT(SlotRefresh()));
        connect(i, SIGNAL(SignalMemoryChanged()), this, SLOT(SlotMemoryChanged()));
        DebugEngine* e = i->Engine();
        // This signal comes from the profiling manager, not from the interface, so the disconnect
        // above does not cover it and its handle is kept.
        disconnect(profilingSettings);
        if (e && e->profilingManager)
            profilingSettings = connect(e->profilingManager.get(), &ProfilingManager::SignalSettingsChanged, this,
                                        &DisassemblyListView::SlotUpdateShowProfiling);
        // The shift and the highest address come from the engine; they must be set before an
        // address is converted or clamped.
        lines.SetSpace(e ? e->DisassemblyAddressShift() : 0, e ? e->GetPCMemorySpaceMaxAddress() : 0);
        memorySpaceId = e ? e->GetPCMemorySpace() : 0;
    } else {
        lines.SetSpace(0, 0);
        memorySpaceId = 0;
    }
    // Lines read through the former engine say nothing about the new one, even at the same
    // addresses.
    lines.Forget();
    linesValid = false;
    // Nothing above assigns debugEngine, so the code before this call must use i and not Engine().
    OrielListView::SetDebugEngine(i);
}

void DisassemblyListView::SlotInit()
{
    const uint64_t pc = debugEngine ? debugEngine->PC() : 0;
    DebugEngine* e = Engine();
    // SlotUpdateShowProfiling returns early while this is false, so an engine without instruction
    // profiling never gets the extra columns.
    initialised = e && e->IsInstructionProfilingSupported();
    clear();
    // With this false the fill below drops the cached lines and does not try to keep the shades of
    // earlier rows.
    linesValid = false;
    if (e)
        SlotGoToExtendedAddress(pc << lines.Shift(), 0);
    SyncScroller();
    SlotUpdateShowProfiling();
}

void DisassemblyListView::SlotUpdateShowProfiling()
{
    DebugEngine* e = Engine();
    if (!e || !initialised)
        return;
    ProfilingManager* m = e->profilingManager.get();
    const bool show = m && m->Enabled() && m->IsProfilingSupported() && e->IsInstructionProfilingSupported() &&
                      m->ShowsDisassemblyProfiling();
    // The columns are rebuilt only on a change, which keeps widths set by the user.
    if (show == profilingShown)
        return;
    profilingShown = show;
    if (show && e->executionFrequencyAvailable) {
        setColumnCount(6);
        headerItem()->setText(kFrequencyColumn, "Freq.");
        headerItem()->setText(kShareColumn, "Freq. %");
        for (int c : {int(kFrequencyColumn), int(kShareColumn)}) {
            headerItem()->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
            resizeColumnToContents(c);
        }
        // Only the visual places change: the profile columns appear right after the marker, while
        // the address, opcode and disassembly keep their logical numbers 1 to 3.
        header()->moveSection(header()->visualIndex(kFrequencyColumn), 1);
        header()->moveSection(header()->visualIndex(kShareColumn), 2);
    } else if (columnCount() > kFrequencyColumn) {
        setColumnCount(kFrequencyColumn);
        // Gives the width freed by the profile columns to the disassembly; a viewport narrower
        // than the first three columns leaves it alone.
        const int rest = viewport()->width() - columnWidth(0) - columnWidth(1) - columnWidth(2);
        if (rest > 0)
            setColumnWidth(3, rest);
    }
    setColumnWidth(1, AddressColumnWidth());
    header()->setStretchLastSection(true);
    SlotRefresh(false);
}

void DisassemblyListView::SlotUpdate() { SlotUpdate(false); }

void DisassemblyListView::SlotUpdate(bool force)
{
    // A hidden list does no work; show() refreshes it when it appears.
    if (!isVisible())
        return;
    DebugEngine* e = Engine();
    // When another memory space is displayed, the PC does not belong to the shown addresses and
    // the list stays where it is.
    if (e && e->GetPCMemorySpace() == memorySpaceId)
        SlotGoToCurrentPC(true, force);
}

// Copies the texts of shown lines out of the cache before it drops them. textsHeld being false
// means that the record relies on the cache; a line already gone from there stays so, and the next
// fill takes its texts from the row.
void DisassemblyListView::HoldShownTexts()
{
    for (ShownLine& shown : shownLines)
        if (!shown.textsHeld)
            if (const DebugEngine::DisassemblyLine* line = lines.Kept(shown.address)) {
                shown.opcodes = line->opcodes;
                shown.disassembly = line->disassembly;
                shown.textsHeld = true;
            }
}

void DisassemblyListView::ForgetLines()
{
    // Must come before Forget, after which the cache has nothing left to copy.
    HoldShownTexts();
    lines.Forget();
}

void DisassemblyListView::SlotSimStopped(bool stopped)
{
    // Done at a start as well as at a stop, since memory may change while the target runs; the
    // list moves only after a stop.
    ForgetLines();
    if (stopped)
        SlotUpdate(false);
}

void DisassemblyListView::SlotFontChanged(const QString& fontClass, const QFont& font)
{
    if (fontClass != "Disassembly Window")
        return;
    OrielListView::SlotFontChanged(fontClass, font);
    // An empty shape has no height, so the next fill measures the first row anew in the new font.
    rowShape = RowShape();
    setColumnWidth(1, AddressColumnWidth());
    SlotRefresh(false);
}

void DisassemblyListView::SlotClicked(QTreeWidgetItem* item, int)
{
    auto* row = dynamic_cast<DisassemblyListItem*>(item);
    if (!row)
        return;
    // A click replaces all earlier marks with this one row.
    markedAddresses = {row->extendedAddress};
    viewport()->update();
    emit SignalMarkSourceLinesForExtendedAddress(row->extendedAddress);
}

// A double click sets a program breakpoint at the row, or removes the row's breakpoints; every
// view refreshes once the change is complete.
void DisassemblyListView::SlotDoubleClicked(QTreeWidgetItem* item, int)
{
    auto* row = dynamic_cast<DisassemblyListItem*>(item);
    DebugEngine* e = Engine();
    if (!row || !e || !e->breakpointManager)
        return;
    const std::vector<uint32_t> rows = ProgramBreakpointRows(row->realAddress, memorySpaceId);
    if (rows.empty()) {
        Breakpoint bp(memorySpaceId, row->realAddress, false);
        bp.originWidgetClass = "DisassemblyWindow";
        e->breakpointManager->AddBreakpoint(bp);
    } else {
        for (uint32_t r : rows)
            e->breakpointManager->DeleteBreakpoint(r);
    }
    // A zero timer sends the signal from the event loop, once the tree has finished with the
    // click; the refresh it causes may remove rows, this one included.
    QTimer::singleShot(0, debugEngine, SIGNAL(SignalRefreshViews()));
}

// Returns the manager's row numbers in ascending order for live program breakpoints at exactly
// this address and space. Without an engine or manager the list is empty.
std::vector<uint32_t> DisassemblyListView::ProgramBreakpointRows(uint64_t address, uint32_t spaceId) const
{
    std::vector<uint32_t> rows;
    DebugEngine* e = Engine();
    if (!e || !e->breakpointManager)
        return rows;
    const BreakpointManager& m = *e->breakpointManager;
    for (uint32_t r = 0; r < m.RowCount(); ++r) {
        const Breakpoint* bp = m.GetBreakpoint(r);
        if (bp && !bp->deleted && bp->type == rezoza::ZUMO_BPT_PROGRAM && bp->address.location.addr == address &&
            bp->address.location.spaceId == spaceId)
            rows.push_back(r);
    }
    return rows;
}

// 0 means no breakpoint, 1 an enabled and 2 a disabled one in the shown space, 3 one in another
// program space only. With several in the shown space, the first found decides.
int DisassemblyListView::BreakpointState(uint64_t address) const
{
    const std::vector<uint32_t> rows = ProgramBreakpointRows(address, memorySpaceId);
    if (rows.empty())
        return HasBreakpointInAnyProgramSpace(address) ? 3 : 0;
    // A non-empty list proves that the engine and its manager exist, so neither is tested again.
    return Engine()->breakpointManager->GetBreakpoint(rows.front())->enabled ? 1 : 2;
}

bool DisassemblyListView::HasBreakpointInAnyProgramSpace(uint64_t address) const
{
    DebugEngine* e = Engine();
    // With a single program space there is no other one to look at, and the answer is false
    // without a search.
    if (!e || !e->breakpointManager || e->GetNumProgramMemorySpaces() <= 1)
        return false;
    for (uint32_t i = 0; i < e->GetNumProgramMemorySpaces(); ++i)
        if (!ProgramBreakpointRows(address, e->GetProgramMemorySpaceId(i)).empty())
            return true;
    return false;
}

uint32_t DisassemblyListItem::SetBreakpoint(BreakpointManager* manager)
{
    auto* list = qobject_cast<DisassemblyListView*>(treeWidget());
    // A row outside a tree has no list to tell it the memory space, so no breakpoint is made.
    if (!manager || !list)
        return BreakpointManager::kNone;
    Breakpoint bp(list->MemorySpaceId(), realAddress, false);
    bp.originWidgetClass = "DisassemblyWindow";
    return manager->AddBreakpoint(bp);
}

std::vector<uint32_t> DisassemblyListItem::BreakpointRows(BreakpointManager* manager) const
{
    auto* list = qobject_cast<DisassemblyListView*>(treeWidget());
    if (!manager || !list)
        return {};
    return list->ProgramBreakpointRows(realAddress, list->MemorySpaceId());
}

bool DisassemblyListItem::HasBreakpointInOtherSpace() const
{
    auto* list = qobject_cast<DisassemblyListView*>(treeWidget());
    return list && list->HasBreakpointInAnyProgramSpace(realAddress);
}

// ---- context menu ------------------------------------------------------------------------------

QMenu* DisassemblyListView::GetPopupMenu(QTreeWidgetItem*)
{
    return frame ? frame->findChild<QMenu*>("ctxMenuDisassemblyView") : nullptr;
}

std::vector<DisassemblyListItem*> DisassemblyListView::ContextDisassemblyRows() const
{
    // Items of other types in the selection are left out, so callers need no null test.
    std::vector<DisassemblyListItem*> rows;
    for (OrielListViewItem* row : ContextRows())
        if (auto* d = dynamic_cast<DisassemblyListItem*>(row))
            rows.push_back(d);
    return rows;
}

void DisassemblyListView::PrepareContextActions(QTreeWidgetItem* item)
{
    // Remembered for SlotRunToHere, since the action's signal does not say which row was meant.
    contextItem = item;
    if (!frame)
        return;
    DebugEngine* e = Engine();
    auto action = [this](const char* name) { return frame->findChild<QAction*>(name); };
    const size_t spaces = e ? e->GetNumProgramMemorySpaces() : 1;
    bool insertAll = false;
    // One row without a breakpoint in any program space is enough to offer insertion; removal is
    // offered only when all the rows have one. Of two rows with states 1 and 0, the menu therefore
    // shows the insert text.
    if (spaces >= 2)
        for (DisassemblyListItem* row : ContextDisassemblyRows())
            insertAll = insertAll || (BreakpointState(row->realAddress) == 0);
    if (QAction* a = action("actionContextRunToHere")) {
        a->setEnabled(e && e->HasTarget() && !e->IsSimRunning() && dynamic_cast<DisassemblyListItem*>(item));
        // This method runs for each opening of the menu; without the unique connection a click
        // would run the slot once per earlier opening.
        connect(a, &QAction::triggered, this, &DisassemblyListView::SlotRunToHere, Qt::UniqueConnection);
    }
    if (QAction* a = action("actionContextShowDecimalPC")) {
        a->setText(decimalAddresses ? "Show Hex PC" : "Show Decimal PC");
        a->setEnabled(true);
        connect(a, &QAction::triggered, this, &DisassemblyListView::SlotChangePCFormat, Qt::UniqueConnection);
    }
    if (QAction* a = action("actionContextDisassemblyBreakpoints")) {
        if (spaces < 2 || !e || !e->breakpointManager) {
            a->setText("Breakpoints for all Program Memories");
            a->setEnabled(false);
        } else if (insertAll) {
            a->setText("Insert Breakpoints into all Program Memories");
            a->setEnabled(true);
            connect(a, &QAction::triggered, this, &DisassemblyListView::SlotSetBreakpointsToAllMemorySpaces,
                    Qt::UniqueConnection);
        } else {
            // The same action serves insertion and removal. DisconnectContextActions has to run
            // between two openings, or both slots could be connected and both would run on one
            // click.
            a->setText("Remove Breakpoints from all Program Memories");
            a->setEnabled(true);
            connect(a, &QAction::triggered, this, &DisassemblyListView::SlotRemoveBreakpointsFromAllMemorySpaces,
                    Qt::UniqueConnection);
        }
    }
    // Instructions stand for no memory location of their own.
    if (QAction* a = action("actionContextShowMemory"))
        a->setEnabled(false);
    OrielListView::PrepareContextActions(item);
}

// The actions are found in the frame, so only the connections to this list are cut and those of
// other receivers stay.
void DisassemblyListView::DisconnectContextActions()
{
    if (frame)
        for (const char* name :
             {"actionContextRunToHere", "actionContextShowDecimalPC", "actionContextDisassemblyBreakpoints"})
            if (QAction* a = frame->findChild<QAction*>(name))
                disconnect(a, nullptr, this, nullptr);
    OrielListView::DisconnectContextActions();
}

void DisassemblyListView::SlotRunToHere()
{
    auto* row = dynamic_cast<DisassemblyListItem*>(contextItem);
    DebugEngine* e = Engine();
    // Tested again, because the target may have started or gone away while the menu was open.
    if (!row || !e || !e->HasTarget() || e->IsSimRunning())
        return;
    debugEngine->RunToAddress(row->realAddress);
}

void DisassemblyListView::SlotSetBreakpointsToAllMemorySpaces()
{
    DebugEngine* e = Engine();
    if (!e || !e->breakpointManager)
        return;
    // Goes through rows and spaces: three rows and two program spaces give six breakpoints. The
    // views are updated once, after the last.
    for (DisassemblyListItem* row : ContextDisassemblyRows())
        for (uint32_t i = 0; i < e->GetNumProgramMemorySpaces(); ++i) {
            Breakpoint bp(e->GetProgramMemorySpaceId(i), row->realAddress, false);
            bp.originWidgetClass = "DisassemblyWindow";
            e->breakpointManager->AddBreakpoint(bp);
        }
    e->UpdateViews(true);
}

void DisassemblyListView::SlotRemoveBreakpointsFromAllMemorySpaces()
{
    DebugEngine* e = Engine();
    if (!e || !e->breakpointManager)
        return;
    // The row numbers are looked up anew for each row and space, so deletions made for an earlier
    // pair are taken into account.
    for (DisassemblyListItem* row : ContextDisassemblyRows())
        for (uint32_t i = 0; i < e->GetNumProgramMemorySpaces(); ++i)
            for (uint32_t r : ProgramBreakpointRows(row->realAddress, e->GetProgramMemorySpaceId(i)))
                e->breakpointManager->DeleteBreakpoint(r);
    e->UpdateViews(true);
}

void DisassemblyListView::show()
{
    OrielListView::show();
    SlotRefresh(false);
}

void DisassemblyListView::SlotRefresh() { SlotRefresh(false); }

void DisassemblyListView::SlotRefresh(bool force)
{
    DisassemblyListItem* first = Row(0);
    // Good rows are refilled from the same top address, so the list does not jump. Otherwise it
    // goes to the current PC, the only path on which force matters.
    if (first && linesValid) {
        SlotGoToExtendedAddress(first->extendedAddress, 0);
        viewport()->update();
        SyncScroller();
    } else {
        SlotGoToCurrentPC(true, force);
    }
}

void DisassemblyListView::StickToPC(bool on)
{
    stickToPC = on;
    // Goes to the PC at once; from then on the flag also switches off the short cut in
    // SlotGoToCurrentPC.
    if (on)
        SlotUpdate(false);
}

void DisassemblyListView::SlotGoToCurrentPC() { SlotGoToCurrentPC(true, false); }
void DisassemblyListView::SlotGoToCurrentPC(bool useViewPc) { SlotGoToCurrentPC(useViewPc, false); }

void DisassemblyListView::SlotGoToCurrentPC(bool useViewPc, bool force)
{
    DebugEngine* e = Engine();
    if (!e)
        return;
    // The engine interface's PC is the one being viewed, which differs from the selected thread's
    // own PC when a caller's frame is selected.
    const uint64_t pc = useViewPc ? debugEngine->PC() : e->GetPC(debugEngine->SelectedThread());
    bool valid = false;
    uint64_t counter = e->GetCycleCount(&valid);
    // Where cycles are not counted, the instruction count tells instead whether the target has
    // moved.
    if (!valid || counter == 0)
        counter = e->GetInstructionCount(&valid);
    // Same counter and same PC mean that nothing ran since the last call, so only colours and
    // markers are renewed. A PC of 0, stale lines, sticking to the PC or force lead to the full
    // path.
    if (!force && counter == lastCounter && pc == lastPC && pc != 0 && linesValid && !stickToPC) {
        SlotUpdatePropertiesOfVisibleItems();
        viewport()->update();
        SyncScroller();
    } else {
        SlotShowRealAddress(pc, 1);
        // Set only after the call: while it is false, the fill drops the cached lines. Set
        // earlier, old lines could be shown again as good ones.
        linesValid = true;
    }
    lastCounter = counter;
    lastPC = pc;
}

void DisassemblyListView::SlotShowRealAddress(QoU64 address) { SlotShowRealAddress(address, 1); }

// Brings r into view and, for z above 0, the range up to r + z - 1. If it is already well visible,
// the rows stay and only their colours change; otherwise the list is filled again with r near the
// top.
void DisassemblyListView::SlotShowRealAddress(QoU64 r, QoU64 z)
{
    DisassemblyListItem* found = nullptr;
    if (debugEngine)
        for (int i = 0; i < topLevelItemCount() && !found; ++i)
            if (DisassemblyListItem* row = Row(i); row && row->realAddress == r)
                found = row;
    DisassemblyListItem* first = Row(0);
    DisassemblyListItem* last = Row(topLevelItemCount() - 1);
    // The range must end before the last row, which may be cut off by the viewport's edge. For r =
    // 0x100 and z = 1 the last row must start above 0x100; with z = 0 the test is skipped.
    if (found && z != 0 && last && !(r + z - 1 < last->realAddress))
        found = nullptr;
    // Rows that show these texts hold no instructions and must be read again, even when the
    // address is in view.
    auto busyText = [](const QString& t) { return t == "(target running)" || t == "(target busy)"; };
    const bool busy = (first && busyText(first->text(3))) || (last && busyText(last->text(3)));
    const bool empty = !first || !last || first->text(3).isEmpty() || last->text(3).isEmpty();
    bool inside = false;
    if (found) {
        const QRect rect = visualItemRect(found);
        inside = rect.isValid() && rect.top() >= 0 && rect.bottom() < viewport()->height();
    }
    if (found && inside && !busy && !empty && linesValid) {
        // Taken before the properties change, so the comparison below finds the rows that look
        // different.
        const std::vector<RowLook> before = RowLooks();
        const int top = verticalScrollBar()->value();
        scrollToItem(found);
        SlotUpdatePropertiesOfVisibleItems();
        // The rows keep their texts: only those whose colours or marker changed are painted again.
        const std::vector<RowLook> after = RowLooks();
        // Profile counts may have changed in any row, and a moved scroll position shifts them all,
        // so these cases repaint everything.
        if (profilingShown || top != verticalScrollBar()->value() || before.size() != after.size()) {
            viewport()->update();
        } else {
            for (size_t i = 0; i < after.size(); ++i)
                if (!(after[i] == before[i])) {
                    // The strip runs across the whole viewport, since a change of colour affects
                    // all the cells of the row.
                    const QRect cell = visualItemRect(Row(int(i)));
                    viewport()->update(QRect(0, cell.top(), viewport()->width(), cell.height()));
                }
        }
    } else {
        SlotGoToRealAddress(r, 2);
    }
    SyncScroller();
}

// Fills the list so that extended address x has linesAbove lines before it, where that many are
// found. It gathers what is known of the shown rows, finds the start line, then writes row after
// row until the viewport is full.
void DisassemblyListView::SlotGoToExtendedAddress(QoU64 x, int linesAbove)
{
    if (!Attached())
        return;
    if (scrollBar) {
        // With its signals blocked, the scroll bar cannot start another fill from within this one.
        // The former state is put back, so a caller's own block survives.
        const bool was = scrollBar->blockSignals(true);
        scrollBar->setValueU64(x);
        scrollBar->blockSignals(was);
    }
    // Lines kept from earlier fills are shown again only while the shown rows are still good.
    if (linesValid) {
        // If clearing the cache will drop its lines, the texts of the shown rows are saved first,
        // so they can be seeded again below.
        if (!lines.ClearKeepsLines())
            HoldShownTexts();
        lines.Clear();
    } else {
        lines.Forget();
    }
    // The record belongs to the rows only when there is one entry for each of them.
    const bool shownKnown = shownLines.size() == size_t(topLevelItemCount());
    // While no row changed since the last fill, the record of the shown lines tells each row's
    // line without a look at the rows themselves.
    const bool asFilled = rowsAsFilled && shownKnown;
    // The rows' addresses before this fill, top down: a line shown before and after keeps its
    // shade, wherever the search for rows above has left the lines.
    std::vector<std::pair<uint64_t, int>> shownBefore;
    if (linesValid)
        shownBefore.reserve(size_t(topLevelItemCount()));
    if (linesValid)
        for (int i = 0, n = topLevelItemCount(); i < n; ++i) {
            const ShownLine* record = asFilled ? &shownLines[size_t(i)] : nullptr;
            DisassemblyListItem* row = record ? nullptr : Row(i);
            if (!record && !row)
                continue;
            const uint64_t address = record ? record->address : row->extendedAddress;
            shownBefore.emplace_back(address, i);
            // A line kept at the last fill is kept still while the cache dropped nothing since.
            if ((record && !record->textsHeld && record->forgets == lines.Forgets()) || lines.Keeps(address))
                continue;
            DebugEngine::DisassemblyLine line;
            line.address = address;
            // The texts the row was filled from, while they are still the row's own.
            const ShownLine* filled =
                record ? record : shownKnown && shownLines[size_t(i)].address == address ? &shownLines[size_t(i)] : nullptr;
            // The record relied on the cache, but the cache has dropped lines since, so the row
            // itself is the remaining source of the texts.
            if (filled && !filled->textsHeld && !row)
                row = Row(i);
            // The held bytes are taken first; reading the row's cells means converting them back
            // to UTF-8.
            if (filled && filled->textsHeld) {
                line.disassembly = filled->disassembly;
                line.opcodes = filled->opcodes;
            } else if (!row) {
                continue;
            } else {
                line.disassembly = row->text(3).toStdString();
                line.opcodes = row->text(2).toStdString();
            }
            line.endAddress = record ? record->endAddress : row->nextAddress;
            line.value = i;
            line.state = 3;
            lines.Seed(line);
        }
    lines.SetMode(disassemblyMode);
    const int h = viewport()->height();
    // Rows are of one height (the first row's, as the view lays them out), so the rows that fill
    // the viewport are known once the first exists: the search for rows above reads them with its
    // own, and a miss reads just those still to come.
    int rowsWanted = rowHeight > 0 ? h / rowHeight + 1 : int(DisassemblyLineCache::kBatch);
    // An address past the end of the space is clamped to its highest one, so the search starts
    // inside it.
    uint64_t start = lines.FindAddressLinesBefore(
        x < lines.MaximumExtendedAddress() ? x : lines.MaximumExtendedAddress(), linesAbove, rowsWanted);
    // The rows are refilled in place: a fill leaves no selection, no current row and the list
    // at its top, as a fresh list would be.
    selectionModel()->clear();
    if (verticalScrollBar()->value() != 0)
        verticalScrollBar()->setValue(0);
    // Laid out again when next shown: the first row's height is taken once then, not at every
    // change of its texts.
    scheduleDelayedItemsLayout();
    // The number of old rows that can be reused in place; it becomes 0 at the first one that
    // cannot.
    int kept = topLevelItemCount();
    int used = 0;
    // Declared outside the loop, so once an address had to be narrowed, the later rows start with
    // the same number of digits and line up.
    int digits = 8;
    // Stays true until one line shown before is found again; that one line settles the shading of
    // all rows.
    bool parityOpen = true;
    size_t earlier = 0; // the first row of shownBefore not below the row being filled
    const uint32_t s = lines.Shift();
    const int addressWidth = columnWidth(1);
    // In a fixed-pitch font every address text of one length is as wide as any other: each
    // length is measured once.
    if (addressFont != font()) {
        addressFont = font();
        addressFixedPitch = QFontInfo(addressFont).fixedPitch();
        addressAdvances.clear();
    }
    const QFontMetrics metrics = fontMetrics();
    // Neighbouring rows mostly have texts of equal length, so remembering the last result saves
    // even the lookup.
    qsizetype lastLength = -1;
    int lastAdvance = 0;
    auto advance = [&](const QString& t) {
        if (!addressFixedPitch)
            return metrics.horizontalAdvance(t);
        if (t.size() == lastLength)
            return lastAdvance;
        lastLength = t.size();
        const auto known = addressAdvances.find(t.size());
        if (known != addressAdvances.end())
            return lastAdvance = known->second;
        return lastAdvance = addressAdvances.emplace(t.size(), metrics.horizontalAdvance(t)).first->second;
    };
    // New rows after the first go to the tree in one batch after the fill, as rows past the
    // last go in one.
    QList<QTreeWidgetItem*> added;
    int filled = 0;
    for (int i = 0; i <= kMaximumRowIndex; ++i) {
        const uint64_t r = start >> s;
        if (shownLines.size() <= size_t(i))
            shownLines.emplace_back();
        ShownLine& shown = shownLines[size_t(i)];
        bool lineKept = false;
        // The cache's line stays in place through the row's writes below.
        const DebugEngine::DisassemblyLine& line =
            lines.ReadLine(start, uint32_t(std::max(rowsWanted - i, 1)), &lineKept);
        const uint64_t next = line.endAddress;
        shown.address = start;
        shown.endAddress = next;
        shown.textsHeld = !lineKept;
        // Compared at the next fill: an unchanged number means that the cache has dropped nothing
        // and this line needs no second look.
        shown.forgets = lines.Forgets();
        if (!lineKept) {
            shown.opcodes = line.opcodes;
            shown.disassembly = line.disassembly;
        }
        if (parityOpen) {
            // Both lists ascend, so earlier only moves forward and the search costs one pass over
            // the whole fill.
            while (earlier < shownBefore.size() && shownBefore[earlier].first < start)
                ++earlier;
            if (earlier < shownBefore.size() && shownBefore[earlier].first == start) {
                // Shades alternate by row. A line that was in row 5 and is now in row 4 moved by
                // an odd number and would change its shade, so the two shades are swapped; a move
                // by two rows needs nothing.
                if ((shownBefore[earlier].second - i) % 2 != 0)
                    shadesSwapped = !shadesSwapped; // every shown line keeps its shading
                parityOpen = false;
            }
        }
        DisassemblyListItem* row = i < kept ? Row(i) : nullptr;
        if (row) {
            row->extendedAddress = start;
            row->nextAddress = next;
            row->realAddress = r;
            row->callerPosition = row->otherThread = row->currentThread = false;
            // Otherwise the row would show the figures of its former address while no valid count
            // exists for the new one.
            row->profileTexts[0].clear();
            row->profileTexts[1].clear();
        } else {
            kept = 0; // rows that are not list rows of this kind: a fresh list from here on
            RemoveRowsFrom(i);
            // The first row is measured in the tree; the rest join it after the fill.
            row = new DisassemblyListItem(i == 0 ? this : nullptr, nullptr, start, next, r);
            if (i > 0) {
                row->TakeSettings(*this);
                added.append(row);
            }
        }
        // The cells are written directly, without setData and its change signal for each text; the
        // update after the loop repaints them together.
        QString& addressText = row->TextCell(1);
        // Only a line that starts on a whole real address shows one. With a shift of 1, extended
        // address 0x201 has r = 0x100, and 0x100 << 1 is 0x200, so the cell stays empty.
        if (start == (r << s)) {
            SetAddressText(addressText, r, digits, decimalAddresses);
            // Drops padding until the text fits: "0x00001234" becomes "0x0001234" and so on. The
            // address's own digits stay, so a long one may still be wider than the column, and the
            // loop ends at 0.
            while (advance(addressText) > addressWidth && digits > 0) {
                --digits;
                if (digits > 0)
                    SetAddressText(addressText, r, digits, decimalAddresses);
            }
        } else {
            addressText.clear();
        }
        AssignText(row->TextCell(2), line.opcodes.data(), line.opcodes.size());
        AssignText(row->TextCell(3), line.disassembly.data(), line.disassembly.size());
        filled = i + 1;
        if (i == 0) {
            // The other rows are given this height, so it must be known before the count of rows
            // is.
            rowHeight = FirstRowHeight(row);
            // For a height of 400 and rows of 16 this gives 26: 25 rows reach exactly 400, and the
            // loop stops only when used exceeds it, at 416.
            rowsWanted = std::min(h / rowHeight + 1, kMaximumRowIndex + 1);
        }
        used += rowHeight;
        if (used > h)
            break;
        // An end address not above the start would otherwise repeat the line or wrap round to the
        // beginning.
        if (next <= start)
            break; // the end of the space: nothing follows
        start = next;
    }
    if (!added.isEmpty())
        insertTopLevelItems(topLevelItemCount(), added);
    // Old rows past the new end go away, for instance when the space ends before the viewport
    // does.
    RemoveRowsFrom(filled);
    shownLines.resize(size_t(topLevelItemCount()));
    // Must follow the insertion and the removal above, whose model signals clear this flag again.
    rowsAsFilled = true;
    viewport()->update();
    // Colours and caller marks depend on the rows' new addresses, so they are worked out last.
    SlotUpdatePropertiesOfVisibleItems();
}

// Exchanges the two alternating backgrounds while shadesSwapped is set, so a line keeps its shade
// when it moves by an odd number of rows. Any other colour passes unchanged.
QColor DisassemblyListView::RowShade(const QColor& place) const
{
    if (!shadesSwapped || BgColor1() == BgColor2())
        return place;
    return place == BgColor1() ? BgColor2() : place == BgColor2() ? BgColor1() : place;
}

// What a row's cells are painted with beside their texts: the backgrounds, the marker icon.
std::vector<DisassemblyListView::RowLook> DisassemblyListView::RowLooks() const
{
    std::vector<RowLook> looks;
    looks.reserve(size_t(topLevelItemCount()));
    for (int i = 0; i < topLevelItemCount(); ++i) {
        RowLook look;
        if (DisassemblyListItem* row = Row(i)) {
            // The looks are only compared with each other, so the same base colour serves for all
            // rows, whatever shade they are painted in.
            look.marker = row->GetBgColor(0, BgColor1()).rgba();
            look.cells = row->GetBgColor(1, BgColor1()).rgba();
            const QVariant icon = row->data(0, Qt::DecorationRole);
            // Two pixmaps are compared by cache key, not by content; 0 means no icon and -1 an
            // icon of another type.
            look.icon = icon.isNull() ? 0 : icon.typeId() == QMetaType::QPixmap ? icon.value<QPixmap>().cacheKey() : -1;
        }
        looks.push_back(look);
    }
    return looks;
}

// The height of every row: the first row's size hint. Laying its texts out costs far more than
// the rest of a fill, so the height is kept for rows of the same font, icon and line count.
int DisassemblyListView::FirstRowHeight(DisassemblyListItem* row)
{
    const QPixmap* marker = row->Marker();
    // In device-independent pixels, the unit of the row height, so a high-resolution pixmap is not
    // taken for a larger icon.
    const QSize icon = marker ? marker->deviceIndependentSize().toSize() : QSize();
    int lineCount = 1;
    for (int c = 1, n = columnCount(); c < n; ++c) {
        const QString& text = c < 4 ? row->TextCell(c) : row->text(c);
        // The cell with the most lines decides: "main:\nnop" has one line break and counts as two
        // lines.
        lineCount = std::max(lineCount, int(std::count(text.cbegin(), text.cend(), QLatin1Char('\n'))) + 1);
    }
    if (rowShape.height > 0 && rowShape.icon == icon && rowShape.lines == lineCount && rowShape.font == font())
        return rowShape.height;
    // At least 1, because the fill divides the viewport's height by it.
    const int height = std::max(indexRowSizeHint(indexFromItem(row)), 1);
    rowShape.font = font();
    rowShape.icon = icon;
    rowShape.lines = lineCount;
    rowShape.height = height;
    return height;
}

void DisassemblyListView::SlotGoToRealAddress(QoU64 r, int linesAbove)
{
    if (!debugEngine)
        return;
    // This first fill shows where the address lands. If it is the last row, or there are no more
    // rows than linesAbove, a second fill puts it at the top: with two lines asked for, a list of
    // two rows does so.
    SlotGoToExtendedAddress(r << lines.Shift(), linesAbove);
    // The address goes to the top when it would be the cut last row, or below a list too low
    // for the rows asked above it.
    if (linesAbove != 0)
        if (DisassemblyListItem* last = Row(topLevelItemCount() - 1);
            last && (last->realAddress == r || topLevelItemCount() <= linesAbove))
            SlotGoToExtendedAddress(r << lines.Shift(), 0);
}

void DisassemblyListView::SlotScrollerChanged(uint64_t value)
{
    // SyncScroller moves the bar to match the rows; without this test that would start another
    // fill.
    if (!scrollerSyncInProgress)
        SlotGoToExtendedAddress(value, 0);
}

void DisassemblyListView::SlotScrollerLineDown()
{
    // The second row's address is the exact step, whatever the length of the first instruction.
    // The fixed increment serves only when there is a single row, or none.
    const uint64_t inc = lines.AddressIncrement();
    uint64_t x;
    if (topLevelItemCount() >= 2)
        x = Row(1)->extendedAddress;
    else if (topLevelItemCount() == 1)
        x = StepPastRow(Row(0)->extendedAddress, inc);
    else {
        const uint64_t v = scrollBar ? scrollBar->valueU64() : 0;
        // Stops at the highest 64-bit value instead of wrapping round to 0; the fill then clamps
        // it to the space.
        x = v + inc < v ? ~uint64_t(0) : v + inc;
    }
    SlotGoToExtendedAddress(x, 0);
    SyncScroller();
}

void DisassemblyListView::SlotScrollerLineUp()
{
    const uint64_t x = topLevelItemCount() ? Row(0)->extendedAddress : scrollBar ? scrollBar->valueU64() : 0;
    // The current top is asked for with one line above it, because the length of the instruction
    // before is not known from the address alone.
    SlotGoToExtendedAddress(x, 1);
    SyncScroller();
}

void DisassemblyListView::SlotScrollerPageDown()
{
    const uint64_t inc = lines.AddressIncrement();
    const uint64_t v = scrollBar ? scrollBar->valueU64() : 0;
    const uint64_t add = uint64_t(topLevelItemCount()) * inc;
    // This estimate from the scroll bar is used only for an empty list; an overflow goes to the
    // end of the space.
    uint64_t b = v + add < v ? lines.MaximumExtendedAddress() : v + add;
    const int n = topLevelItemCount();
    // The last but one row becomes the top, since the last may be cut off. Of 26 rows, numbers 24
    // and 25 are seen again on the next page.
    if (n >= 2)
        b = Row(n - 2)->extendedAddress;
    else if (n == 1)
        b = StepPastRow(Row(0)->extendedAddress, inc);
    SlotGoToExtendedAddress(b, 0);
    SyncScroller();
}

void DisassemblyListView::SlotScrollerPageUp()
{
    const uint64_t x = topLevelItemCount() ? Row(0)->extendedAddress : scrollBar ? scrollBar->valueU64() : 0;
    // The counterpart of a page down: with 26 rows, 24 lines go above the old top, which then
    // becomes the last but one row. Lists of one or two rows give no lines above.
    const int above = topLevelItemCount() - 2;
    SlotGoToExtendedAddress(x, above > 0 ? above : 0);
    SyncScroller();
}

// The toolkit's arrow and page actions of the scroll bar, whose steps are 0.
void DisassemblyListView::SlotScrollerAction(int action)
{
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: SlotScrollerLineDown(); break;
    case QAbstractSlider::SliderSingleStepSub: SlotScrollerLineUp(); break;
    case QAbstractSlider::SliderPageStepAdd: SlotScrollerPageDown(); break;
    case QAbstractSlider::SliderPageStepSub: SlotScrollerPageUp(); break;
    default: break;
    }
}

void DisassemblyListView::SyncScroller()
{
    if (!scrollBar)
        return;
    // Changes of the range and value below may emit signals; the flag keeps SlotScrollerChanged
    // from answering them with a fill.
    scrollerSyncInProgress = true;
    if (DisassemblyListItem* first = Row(0)) {
        scrollBar->setMinValueU64(0);
        scrollBar->setMaxValueU64(lines.MaximumExtendedAddress());
        if (scrollBar->valueU64() != first->extendedAddress)
            scrollBar->setValueU64(first->extendedAddress);
        // With steps of 0 the bar does not move by itself on arrows and page clicks;
        // SlotScrollerAction moves by whole instructions instead.
        scrollBar->setSingleStep(0);
        scrollBar->setPageStep(0);
    }
    scrollerSyncInProgress = false;
}

// The instructions of a source line are marked and brought into view; a line without code
// clears the marks where the list stands.
void DisassemblyListView::SlotMarkInstructionsForSourceLine(const QString& file, QoU32 line)
{
    DebugEngine* e = Engine();
    if (!e)
        return;
    markedAddresses.clear();
    const uint32_t s = lines.Shift();
    for (uint64_t real : e->GetAddressesOfSourceLine(QString::fromLatin1(file.toLatin1()), line))
        markedAddresses.insert(real << s);
    if (!markedAddresses.empty()) {
        // The marks are sorted, so the first and last are the ends of the range. Addresses 0x100
        // and 0x10C give a distance of 0xC, and SlotShowRealAddress then wants 0x10B before the
        // last row; a single address gives 0.
        const uint64_t low = *markedAddresses.begin() >> s, high = *markedAddresses.rbegin() >> s;
        SlotShowRealAddress(low, high - low);
    } else {
        SlotRefresh(false);
    }
    viewport()->update();
}

// Forced, because choosing another stack level runs nothing: the counter stays the same, and the
// short cut could leave the new position out of view.
void DisassemblyListView::SlotCallStackLevelChanged() { SlotUpdate(true); }

void DisassemblyListView::SlotUpdatePropertiesOfVisibleItems()
{
    DebugEngine* e = Engine();
    // Cleared first, so a return without engine or rows leaves the rows uncoloured and not with
    // the colours of an earlier position.
    coloursValid = false;
    if (!e || !Row(0))
        return;
    colouredPc = e->GetPC(debugEngine->SelectedThread());
    viewPc = debugEngine->PC();
    coloursValid = e->GetPCMemorySpace() == memorySpaceId;
    for (int i = 0, n = topLevelItemCount(); i < n; ++i)
        if (DisassemblyListItem* row = Row(i)) {
            // The viewed PC is a caller's position only when it differs from the thread's own PC,
            // which has a marker of its own.
            row->callerPosition = coloursValid && row->realAddress == viewPc && viewPc != colouredPc;
            row->currentThread = false;
            row->otherThread = false;
        }
}

void DisassemblyListView::SlotSetDisassemblyMode(int mode)
{
    if (mode < 0 || uint32_t(mode) == disassemblyMode)
        return;
    disassemblyMode = uint32_t(mode);
    clear();
    // The rows are gone, so this goes to the current PC; it is forced because neither the PC nor
    // the counter has changed.
    SlotRefresh(true);
}

void DisassemblyListView::SlotChangePCFormat()
{
    decimalAddresses = !decimalAddresses;
    if (debugEngine) {
        const uint64_t r = Row(0) ? Row(0)->realAddress : 0;
        // The address texts are written during a fill, so the new format needs one; the first
        // row's address stays at the top.
        SlotGoToExtendedAddress(r << lines.Shift(), 0);
    }
}

void DisassemblyListView::SlotSetDisplayMemorySpace(QoU32 id)
{
    if (id == memorySpaceId)
        return;
    memorySpaceId = id;
    // Lines of the former space must not be shown for equal addresses in the new one.
    lines.Forget();
    clear();
    SlotRefresh(true);
}

void DisassemblyListView::SlotMemoryChanged()
{
    // Only marks the rows as stale. The next refresh reads them again and, since linesValid is
    // false, goes to the current PC.
    linesValid = false;
    lines.Forget();
}

bool DisassemblyListView::IsRealAddressShown(uint64_t address) const
{
    if (!debugEngine)
        return false;
    for (int i = 0; i < topLevelItemCount(); ++i)
        if (DisassemblyListItem* row = Row(i); row && row->realAddress == address)
            return true;
    return false;
}

bool DisassemblyListView::Search(const QString& text, SearchOptions* options, bool incremental)
{
    // Incremental search looks for text in the list and needs options; otherwise the text is an
    // address to go to.
    if (incremental)
        return options && FindText(text, *options, true);
    const QByteArray bytes = text.trimmed().toLatin1();
    // An "x" anywhere selects hexadecimal: "0x1F4" is 500, as is "500". "1F4" without it is read
    // as decimal, stops at the F and is refused.
    const int base = text.contains('x') ? 16 : 10;
    char* end = nullptr;
    // strtoull sets errno only on failure, so a value left from an earlier call would look like an
    // overflow here.
    errno = 0;
    // A leading minus is refused before the call, because strtoull would accept it and return a
    // huge wrapped value.
    const uint64_t v = bytes.isEmpty() || bytes.startsWith('-') ? 0 : std::strtoull(bytes.constData(), &end, base);
    if (bytes.isEmpty() || bytes.startsWith('-') || !end || *end != 0 || errno == ERANGE) {
        goToAddress = ~uint64_t(0);
        if (options)
            options->message = "Cannot convert '" + text + "' into address";
        return false;
    }
    // Rounded down to a multiple of goToAlignment, which must not be 0: with 4, address 0x1006
    // becomes 0x1004.
    const uint64_t aligned = v - v % goToAlignment;
    SlotGoToRealAddress(aligned, 2);
    goToAddress = aligned;
    SyncScroller();
    return true;
}

void DisassemblyListView::resizeEvent(QResizeEvent* event)
{
    OrielListView::resizeEvent(event);
    // The height decides how many rows a fill makes, so a new size needs a new fill.
    SlotRefresh(false);
}

void DisassemblyListView::keyPressEvent(QKeyEvent* event)
{
    OrielListView::keyPressEvent(event);
    if (!scrollBar)
        return;
    switch (event->key()) {
    case Qt::Key_Home:
        if (debugEngine)
            SlotGoToExtendedAddress(0, 0);
        SyncScroller();
        break;
    case Qt::Key_End: {
        // Asks for enough lines above the highest address to fill the list, with the same two rows
        // of allowance as a page up.
        const int above = topLevelItemCount() - 2;
        SlotGoToRealAddress(lines.MaximumRealAddress(), above > 0 ? above : 0);
        SyncScroller();
        break;
    }
    case Qt::Key_Up: SlotScrollerLineUp(); break;
    case Qt::Key_Down: SlotScrollerLineDown(); break;
    case Qt::Key_PageUp: SlotScrollerPageUp(); break;
    case Qt::Key_PageDown: SlotScrollerPageDown(); break;
    default: break;
    }
}

void DisassemblyListView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange)
        rowShape = RowShape(); // the style's margins and the font make a row's height
    OrielListView::changeEvent(event);
}

void DisassemblyListView::wheelEvent(QWheelEvent* event)
{
    // The wheel works on the address scroll bar and not on the tree, which holds only the rows in
    // view; without that bar the event has no effect.
    if (scrollBar)
        QApplication::sendEvent(scrollBar, event);
}
