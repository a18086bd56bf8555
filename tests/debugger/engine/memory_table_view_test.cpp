// The memory grid over an engine bound to the small test core, with two more spaces added to the
// core: one whose blocks end at the top of the 64-bit range with a gap between them (bytes there
// cannot be read), and one big-endian space with a write-only block. The grid is laid out
// offscreen with a fixed column count so that the cells do not depend on the font.
#include "ZumoTools/Vistrel/GUI/breakpoint_manager.h"
#include "ZumoTools/Vistrel/GUI/core/structured_text.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/memory_space_info.h"
#include "ZumoTools/Vistrel/GUI/memory_space_view.h"
#include "ZumoTools/Vistrel/GUI/load_store_memory_dialog.h"
#include "ZumoTools/Vistrel/GUI/memory_table_view.h"
#include "ZumoTools/Vistrel/GUI/memory_view_options_dialog.h"
#include "ZumoTools/Vistrel/GUI/memory_window.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "ZumoTools/Vistrel/GUI/watch_element.h"
#include "ZumoTools/Vistrel/GUI/watch_view.h"
#include "ZumoTools/Vistrel/GUI/select_memory_space_dialog.h"
#include "GUI/utils/msg_proxy.h"
#include "GUI/utils/best_signal_receiver.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "ZumoTools/Vistrel/GUI/u64_scroll_bar.h"
#include "tests/debugger/debugger_test_support.h"
#include "tests/debugger/typed_address.h"
#include "tests/debugger/quiet_frame.h"
#include "tests/debugger/window_picture.h"
#include "tests/tools/zumo_test_core.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <thread>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <QAbstractSlider>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTextStream>
#include <QHeaderView>
#include <QFile>
#include <QClipboard>
#include <QKeyEvent>
#include <QTreeWidget>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QStyleFactory>
#include <QStyledItemDelegate>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>

using namespace rezoza;
using debugger_test::TestApplication;

namespace {

constexpr uint64_t kTop = ~uint64_t(0);
constexpr uint64_t kHighLow = kTop - 0xFF;  // first block of the high space: 0x80 bytes
constexpr uint64_t kHighGap = kHighLow + 0x80; // 0x10 bytes nobody answers for
constexpr uint64_t kHighTail = kHighGap + 0x10; // second block up to 2^64 - 1

// Bytes of the added blocks, by block start address.
struct Store {
    std::map<uint64_t, std::vector<uint8_t>> blocks;
};

struct BlockContext {
    std::vector<uint8_t>* bytes;
};

AccessFuncResult ReadBytes(void* self, uint32_t, uint32_t, uint64_t offset, uint32_t count, void* buffer, bool,
                           mn::MemoryAccessRequest* request)
{
    auto& bytes = *static_cast<std::vector<uint8_t>*>(self);
    if (request->mauCount > 1) {
        std::memcpy(buffer, bytes.data() + offset, request->mauCount);
        request->mausDone = request->mauCount;
        return 0;
    }
    auto* values = static_cast<uint64_t*>(buffer);
    for (uint32_t i = 0; i < count; ++i)
        values[i] = bytes.at(offset + i);
    return 0;
}

AccessFuncResult WriteBytes(void* self, uint32_t, uint32_t, uint64_t offset, uint32_t count, void* buffer, bool,
                            mn::MemoryAccessRequest* request)
{
    auto& bytes = *static_cast<std::vector<uint8_t>*>(self);
    if (request->mauCount > 1) {
        std::memcpy(bytes.data() + offset, buffer, request->mauCount);
        request->mausDone = request->mauCount;
        return 0;
    }
    const auto* values = static_cast<const uint64_t*>(buffer);
    for (uint32_t i = 0; i < count; ++i)
        bytes.at(offset + i) = static_cast<uint8_t>(values[i]);
    return 0;
}

class MemoryTableViewTest : public testing::Test
{
protected:
    void SetUp() override
    {
        vistrel::ResetProcessSwitches();
        OrielKernel::RegisterVerboseClasses(false);
        mn::ZumoBase& a = core.adapter();
        a.features().handledBreakpoints |= ZUMO_TARGET_FEATURE_BPT_MEMORY;
        const uint32_t sizes[32] = {1, 2, 4, 8};
        a.AddMemorySpace("high", "top of the range", 1, 8, kTop, 0, 1, 0, 0, 0);
        AddBlock(1, "low", kHighLow, 0x80, ZUMO_MEM_ReadWrite, sizes);
        AddBlock(1, "tail", kHighTail, 0x70, ZUMO_MEM_ReadWrite, sizes);
        a.AddMemorySpace("big", "big endian", 2, 8, 0xFFF, 0, 2, 0, 0, 0);
        AddBlock(2, "regs", 0, 0x100, ZUMO_MEM_ReadWrite, sizes);
        AddBlock(2, "fifo", 0x800, 0x10, ZUMO_MEM_WriteOnly, sizes);
        AddBlock(2, "rom", 0x900, 0x10, ZUMO_MEM_ReadOnly, sizes);
        engine.reset(new DebugEngine(nullptr, "top.cpu0"));
        engine->SetZumo(&core.adapter());
        iface = engine->CreateInterface();
        ASSERT_EQ(engine->GetNumMemorySpaces(), 3u);
    }
    void TearDown() override
    {
        table.reset();
        bar.reset();
        engine.reset();
    }
    void AddBlock(uint32_t space, const char* name, uint64_t start, uint64_t size, uint32_t access,
                  const uint32_t* sizes)
    {
        std::vector<uint8_t>& bytes = store.blocks[start];
        bytes.assign(size, 0);
        mn::MemoryBlockEntry* b =
            core.adapter().AddMemoryBlock(space, name, name, 0xFFFF, start, size, 1, access, sizes, nullptr, 1, 0);
        b->readMaus = {&bytes, ReadBytes};
        b->writeMaus = {&bytes, WriteBytes};
    }
    // A grid of 16 (or the given) columns over the memory, about 8 rows high.
    MemoryTableView* Open(MemoryInfo* memory, int columns = 16)
    {
        bar.reset(new U64ScrollBar(Qt::Vertical));
        table.reset(new MemoryTableView(memory, nullptr, "MemoryTableView"));
        table->SetScrollBar(bar.get());
        QObject::connect(bar.get(), &U64ScrollBar::valueChangedU64, table.get(), &MemoryTableView::SlotScrollerChanged);
        table->resize(900, 8 * table->verticalHeader()->defaultSectionSize() + 4);
        table->SlotSetDesiredNumColumns(columns);
        table->SetDebugEngine(iface);
        table->show();
        return table.get();
    }
    MemoryInfo* Space(size_t i) { return engine->GetMemorySpace(i); }
    MemoryInfo* Block(size_t space, size_t i) { return engine->GetMemorySpace(space)->Blocks().at(i).get(); }
    QString Text(int row, int column) { return table->Cell(row, column)->CellText(); }
    // Every cell of one-MAU cells as painting asks for its text, and every row label, against
    // what shows at each address ("-" for a cell without one); the cells checked.
    int ExpectPage(const std::function<std::string(uint64_t)>& shows)
    {
        int checked = 0;
        for (int row = 0; row < table->rowCount(); ++row) {
            char label[32];
            std::snprintf(label, sizeof label, "0x%08llX",
                          static_cast<unsigned long long>(table->Cell(row, 0)->Address()));
            EXPECT_EQ(table->model()->headerData(row, Qt::Vertical).toString().toStdString(), label) << row;
            for (int column = 0; column < table->columnCount(); ++column) {
                MemoryViewItem* cell = table->Cell(row, column);
                const std::string expected = cell->IsValid() ? shows(cell->Address()) : "-";
                EXPECT_EQ(cell->data(Qt::DisplayRole).toString().toStdString(), expected)
                    << "address 0x" << std::hex << cell->Address() << ", row " << std::dec << row << ", column "
                    << column;
                ++checked;
            }
        }
        return checked;
    }
    void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QKeyEvent press(QEvent::KeyPress, key, mods);
        QApplication::sendEvent(table.get(), &press);
    }

    TestApplication app{true};
    kt_test::ZumoTestCore core{"top.cpu0", nullptr};
    Store store;
    std::unique_ptr<DebugEngine> engine;
    DebugEngineInterface* iface = nullptr;
    std::unique_ptr<U64ScrollBar> bar;
    std::unique_ptr<MemoryTableView> table;
};

TEST_F(MemoryTableViewTest, EightFormatsInBothByteOrders)
{
    const uint8_t word[4] = {0x78, 0x56, 0x34, 0x12};
    std::memcpy(core.ram.data() + 0x100, word, 4);
    const float f = 1.5f;
    std::memcpy(core.ram.data() + 0x104, &f, 4);
    std::memcpy(core.ram.data() + 0x108, "\xFF\xFF\xFF\xFF", 4);
    std::memcpy(core.ram.data() + 0x10C, "Ab\x01z", 4);
    Open(Block(0, 0), 4);
    table->SlotSetMauPerCell(4);
    table->SlotGoToAddress(0x100);
    ASSERT_EQ(table->Cell(0, 0)->Address(), 0x100u);
    ASSERT_EQ(table->Cell(0, 1)->Address(), 0x104u);
    EXPECT_EQ(table->BytesPerCell(), 4u);

    struct Case {
        int format, endian, column;
        const char* text;
    } cases[] = {
        {0, 0, 0, "12345678"},
        {16, 1, 0, "78563412"},
        {10, 0, 0, "305419896"},
        {10, 1, 0, "2018915346"},
        {-10, 0, 2, "-1"},
        {10, 0, 2, "4294967295"},
        {8, 0, 0, "022 15053170"},
        {2, 0, 0, "00010010 00110100 01010110 01111000"},
        {2, 1, 0, "01111000 01010110 00110100 00010010"},
        {14, 0, 1, "1.5"},
        {1, 0, 3, "Ab.z"},
        {1, 1, 3, "z.bA"},
        {1, 0, 0, "xV4."},
        {99, 0, 0, "12345678"},
    };
    for (const Case& c : cases) {
        table->SlotSetFormat(c.format);
        table->SlotSetEndian(c.endian);
        EXPECT_EQ(Text(0, c.column).toStdString(), c.text) << "format " << c.format << " endian " << c.endian;
    }

    // Eight-byte cells group hexadecimal digits by eight; a float of another width says so.
    table->SlotSetEndian(0);
    table->SlotSetFormat(16);
    table->SlotSetMauPerCell(8);
    table->SlotGoToAddress(0x100);
    EXPECT_EQ(Text(0, 0).toStdString(), "3FC00000 12345678");
    table->SlotSetMauPerCell(3);
    table->SlotSetFormat(14);
    table->SlotGoToAddress(0x100);
    EXPECT_EQ(Text(0, 0).toStdString(), "0x345678 (float format only supported for 32 or 64 bits)");
    // A sixteen-byte cell with a byte beyond the eighth cannot be decimal.
    table->SlotSetMauPerCell(16);
    table->SlotSetFormat(10);
    table->SlotGoToAddress(0x100);
    EXPECT_TRUE(Text(0, 0).endsWith(" (decimal format: 64 bit overflow)")) << Text(0, 0).toStdString();
    EXPECT_TRUE(Text(0, 0).startsWith("0x7A01")) << Text(0, 0).toStdString();

    // The default byte order is the space's own: the "big" space is big endian.
    Open(Block(2, 0), 4);
    store.blocks[0][0] = 0x12;
    store.blocks[0][1] = 0x34;
    table->SlotSetMauPerCell(2);
    table->SlotRefresh();
    EXPECT_TRUE(table->IsBigEndian());
    EXPECT_EQ(Text(0, 0), "1234");
    table->SlotSetEndian(0);
    EXPECT_EQ(Text(0, 0), "3412");
}

// Hexadecimal cells of every width up to eight bytes, in both byte orders, as printf writes the
// value (a blank before the last eight digits); a page down relabels every row at once.
TEST_F(MemoryTableViewTest, HexadecimalCellsOfEveryWidthAndRowLabelsAfterAPage)
{
    for (int i = 0; i < 64; ++i)
        core.ram[0x200 + i] = static_cast<uint8_t>(0x9F + i * 0x37);
    Open(Block(0, 0), 4);
    for (uint32_t n = 1; n <= 8; ++n)
        for (int endian : {0, 1})
            for (int format : {0, 16}) {
                table->SlotSetMauPerCell(n);
                table->SlotSetFormat(format);
                table->SlotSetEndian(endian);
                table->SlotGoToAddress(0x200);
                for (int column = 0; column < 2; ++column) {
                    const uint8_t* bytes = core.ram.data() + 0x200 + column * n;
                    unsigned long long v = 0;
                    for (uint32_t b = 0; b < n; ++b)
                        v |= static_cast<unsigned long long>(endian ? bytes[n - 1 - b] : bytes[b]) << (8 * b);
                    char digits[32];
                    std::snprintf(digits, sizeof digits, "%0*llX", static_cast<int>(2 * n), v);
                    std::string expected = digits;
                    if (expected.size() > 8)
                        expected.insert(expected.size() - 8, " ");
                    EXPECT_EQ(Text(0, column).toStdString(), expected)
                        << n << " bytes, endian " << endian << ", format " << format << ", column " << column;
                }
            }

    table->SlotSetMauPerCell(1);
    table->SlotGoToAddress(0x200);
    const uint64_t top = table->TopAddress();
    // A label's text read before the page down stays what it was.
    const QString held = table->model()->headerData(0, Qt::Vertical).toString();
    Key(Qt::Key_PageDown);
    ASSERT_GT(table->TopAddress(), top);
    EXPECT_EQ(held, "0x00000200");
    for (int row = 0; row < table->rowCount(); ++row) {
        char label[32];
        std::snprintf(label, sizeof label, "0x%08llX", static_cast<unsigned long long>(table->Cell(row, 0)->Address()));
        EXPECT_EQ(table->model()->headerData(row, Qt::Vertical).toString().toStdString(), label) << row;
    }
}

// A page step of the scroll bar shows the page one row short of a page on, each time; a step to
// the value of an earlier one after the grid moved elsewhere is followed again.
TEST_F(MemoryTableViewTest, APageStepOfTheBarMovesEachTimeItIsTaken)
{
    Open(Block(0, 0), 4);
    table->SlotGoToAddress(0);
    const uint64_t rowBytes = 4;
    const uint64_t page = rowBytes * static_cast<uint64_t>(table->rowCount() - 1);
    ASSERT_GT(table->rowCount(), 2);
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(table->TopAddress(), page);
    EXPECT_EQ(table->Cell(0, 0)->Address(), page);
    table->SlotGoToAddress(0);
    EXPECT_EQ(table->TopAddress(), 0u);
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(table->TopAddress(), page);
    EXPECT_EQ(table->Cell(0, 0)->Address(), page);
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(table->TopAddress(), 2 * page);
    // The bar set back by hand to a value shown before the grid moved.
    table->SlotGoToAddress(0);
    bar->setValueU64(bar->valueU64() + 1);
    table->SlotScrollerChanged(bar->valueU64());
    EXPECT_EQ(table->Cell(0, 0)->Address(), table->TopAddress());
    EXPECT_EQ(table->TopAddress(), bar->valueU64() * rowBytes);
}

// A page step of the bar over the whole 64-bit space, wider than the slider, moves the grid once
// and tells of the current cell once, with the cell's address after the move.
TEST_F(MemoryTableViewTest, APageStepOverAWideRangeTellsOfTheCurrentCellOnce)
{
    Open(Space(1), 16);
    table->SlotGoToAddress(0x10000);
    table->setCurrentCell(0, 0);
    ASSERT_GT(table->rowCount(), 2);
    QStringList told;
    QObject::connect(table.get(), &MemoryTableView::SignalCurrentCellChanged,
                     [&told](const QString& address) { told << address; });
    for (int step = 0; step < 3; ++step) {
        const uint64_t top = table->TopAddress();
        // A page step moves by the rows less one (the last row stays in view).
        const uint64_t page = 16 * static_cast<uint64_t>(table->rowCount() - 1);
        told.clear();
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        EXPECT_EQ(table->TopAddress(), top + page);
        ASSERT_EQ(told.size(), 1) << step;
        EXPECT_EQ(told[0], table->CurrentCellAddressText());
        EXPECT_EQ(told[0], QString::asprintf("0x%08llX", static_cast<unsigned long long>(table->TopAddress())));
    }
}

TEST_F(MemoryTableViewTest, RowsFollowTheAddressMovedToAndTheLead)
{
    MemoryInfo* ram = Block(0, 0);
    for (int i = 0; i < 64; ++i)
        core.ram[i] = static_cast<uint8_t>(i);
    Open(ram, 16);
    ASSERT_GE(table->rowCount(), 3);
    // Outside the block: nothing moves.
    table->SlotGoToAddress(0x10000);
    EXPECT_EQ(table->TopAddress(), 0u);

    table->SlotGoToAddress(5);
    EXPECT_EQ(table->Lead(), 11u);
    EXPECT_EQ(table->verticalHeaderItem(0)->text(), "0x00000005");
    Key(Qt::Key_Home);
    EXPECT_EQ(table->TopAddress(), 0u);
    for (int c = 0; c < 11; ++c)
        EXPECT_FALSE(table->Cell(0, c)->IsValid()) << c;
    EXPECT_EQ(Text(0, 10), "-");
    for (int c = 11; c < 16; ++c) {
        EXPECT_EQ(table->Cell(0, c)->Address(), uint64_t(c - 11));
        EXPECT_EQ(Text(0, c), QString::asprintf("%02X", c - 11));
    }
    EXPECT_EQ(table->verticalHeaderItem(1)->text(), "0x00000005");
    EXPECT_EQ(table->Cell(1, 0)->Address(), 5u);
    EXPECT_EQ(Text(1, 0), "05");

    // One MAU less of lead: the top stays, every later row begins one further on.
    table->SlotAddrDec();
    EXPECT_EQ(table->Lead(), 10u);
    EXPECT_EQ(table->TopAddress(), 0u);
    EXPECT_EQ(table->Cell(1, 0)->Address(), 6u);
    EXPECT_EQ(table->Cell(2, 0)->Address(), 22u);
    EXPECT_EQ(Text(2, 0), "16");
    // The scroll bar counts rows from the start: the lead makes one row more.
    EXPECT_EQ(table->ScrollRow(), 0u);
    EXPECT_EQ(bar->maxValueU64(), (0x10000 + 10 + 15) / 16 - uint64_t(table->rowCount()));

    // Scrolling one row down goes to the second row's address.
    Key(Qt::Key_End);
    EXPECT_EQ(table->ScrollRow(), bar->maxValueU64());
    // Virtual row k begins at 16k - 10: the last one at 0xFFF6, so 0xFFFF is its column 9.
    const int last = table->rowCount() - 1;
    EXPECT_EQ(table->Cell(last, 9)->Address(), 0xFFFFu);
    EXPECT_TRUE(table->Cell(last, 9)->IsValid());
    EXPECT_FALSE(table->Cell(last, 10)->IsValid());
    EXPECT_EQ(Text(last, 10), "-");
}

TEST_F(MemoryTableViewTest, TheTopOfTheRangeEndsWithoutWrapping)
{
    std::vector<uint8_t>& tail = store.blocks[kHighTail];
    tail.back() = 0xEE;
    tail[tail.size() - 2] = 0xDD;
    Open(Block(1, 1), 4);
    EXPECT_EQ(table->StartAddress(), kHighTail);
    EXPECT_EQ(table->EndAddress(), kTop);
    Key(Qt::Key_End);
    const int last = table->rowCount() - 1;
    // 0x70 bytes are exactly 28 rows of 4: the last row ends at 2^64 - 1.
    MemoryViewItem* cell = table->Cell(last, 3);
    EXPECT_EQ(cell->Address(), kTop);
    EXPECT_TRUE(cell->IsValid());
    EXPECT_EQ(Text(last, 3), "EE");
    EXPECT_EQ(Text(last, 2), "DD");
    EXPECT_EQ(table->verticalHeaderItem(last)->text(), "0xFFFFFFFFFFFFFFFC");
    EXPECT_EQ(table->Cell(last, 3)->ToolTipText().section('\n', 0, 0), "Addr :\t0xFFFFFFFFFFFFFFFF");

    // Moving the top to the last MAU: everything after it is blank, nothing wraps to 0.
    table->SlotGoToAddress(kTop);
    EXPECT_EQ(table->Cell(0, 0)->Address(), kTop);
    EXPECT_EQ(Text(0, 0), "EE");
    for (int c = 1; c < 4; ++c) {
        EXPECT_FALSE(table->Cell(0, c)->IsValid()) << c;
        EXPECT_EQ(Text(0, c), "-");
    }
    EXPECT_FALSE(table->Cell(1, 0)->IsValid());
    // Ctrl+Right stops at the end.
    Key(Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(table->TopAddress(), kTop);
}

TEST_F(MemoryTableViewTest, UnreadableBytesAreMarkedPerByteOrCell)
{
    std::vector<uint8_t>& low = store.blocks[kHighLow];
    low[0x7E] = 0xAB;
    low[0x7F] = 0xCD;
    std::vector<uint8_t>& tail = store.blocks[kHighTail];
    tail[0] = 0x11;
    tail[1] = 0x22;
    // The whole space: cells that straddle the end of "low" and the gap.
    Open(Space(1), 4);
    table->SlotSetMauPerCell(4);
    table->SlotGoToAddress(kHighGap - 2);
    ASSERT_EQ(table->Cell(0, 0)->Address(), kHighGap - 2);
    const std::vector<int32_t>& status = table->StatusArray();
    EXPECT_EQ(status[0], 0);
    EXPECT_EQ(status[1], 0);
    EXPECT_NE(status[2], 0);
    EXPECT_NE(status[3], 0);
    // Little endian: the readable bytes are the low half, the rightmost digits.
    EXPECT_EQ(Text(0, 0), "----CDAB");
    table->SlotSetEndian(1);
    EXPECT_EQ(Text(0, 0), "ABCD----");
    table->SlotSetFormat(2);
    EXPECT_EQ(Text(0, 0), "10101011 11001101 -------- --------");
    for (int f : {10, -10, 8, 14, 1}) {
        table->SlotSetFormat(f);
        EXPECT_EQ(Text(0, 0), "-") << f;
    }
    table->SlotSetFormat(0);
    const QString tip = table->Cell(0, 0)->ToolTipText();
    EXPECT_TRUE(tip.startsWith("Addr :\t0xFFFFFFFFFFFFFF7E - 0xFFFFFFFFFFFFFF81\nValue:\t0xABCD----")) << tip.toStdString();
    const QString statusLine = tip.section('\n', -1);
    EXPECT_TRUE(statusLine.startsWith("Memory Read Status: ZUMO_STATUS_OK/ZUMO_STATUS_")) << statusLine.toStdString();
    EXPECT_EQ(statusLine.count('/'), 1) << statusLine.toStdString();

    // After the gap the next block reads again.
    table->SlotGoToAddress(kHighTail);
    table->SlotSetEndian(0);
    EXPECT_EQ(Text(0, 0), "00002211");
    EXPECT_TRUE(table->Cell(0, 0)->ToolTipText().endsWith("Memory Read Status: ZUMO_STATUS_OK"));
}

TEST_F(MemoryTableViewTest, ACellCutShortByTheEndIsNotRead)
{
    core.ram[0xFFFF] = 0x5A;
    Open(Block(0, 0), 4);
    table->SlotSetMauPerCell(3);
    // 0x10000 is 1 mod 3: from 0xFFF9 on, two whole cells and one of a single byte.
    table->SlotGoToAddress(0xFFF9);
    MemoryViewItem* cut = table->Cell(0, 2);
    EXPECT_EQ(cut->Address(), 0xFFFFu);
    EXPECT_TRUE(cut->IsValid());
    EXPECT_EQ(cut->ByteCount(), 1u);
    EXPECT_EQ(Text(0, 2), "--");
    EXPECT_FALSE(table->Cell(0, 3)->IsValid());
    // A one-MAU cell there reads it.
    table->SlotSetMauPerCell(1);
    table->SlotGoToAddress(0xFFFF);
    EXPECT_EQ(Text(0, 0), "5A");

    // A page whose last cell ends at the memory's last address is all whole cells; a MAU or two
    // on, the last cell is cut short or has no address.
    table->SlotSetMauPerCell(2);
    core.ram[0xFFFE] = 0xA5;
    const int rows = table->rowCount();
    const int columns = table->columnCount();
    const uint64_t top = 0x10000 - static_cast<uint64_t>(rows) * columns * 2;
    table->SlotGoToAddress(top);
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column) {
            const MemoryViewItem* cell = table->Cell(row, column);
            EXPECT_TRUE(cell->IsValid()) << row << "/" << column;
            EXPECT_EQ(cell->ByteCount(), 2u) << row << "/" << column;
            EXPECT_EQ(cell->Address(), top + 2 * (row * columns + column)) << row << "/" << column;
        }
    EXPECT_EQ(Text(rows - 1, columns - 1), "5AA5");
    table->SlotGoToAddress(top + 1);
    EXPECT_EQ(table->Cell(rows - 1, columns - 1)->Address(), 0xFFFFu);
    EXPECT_EQ(table->Cell(rows - 1, columns - 1)->ByteCount(), 1u);
    EXPECT_EQ(Text(rows - 1, columns - 1), "--");
    table->SlotGoToAddress(top + 2);
    EXPECT_EQ(Text(rows - 1, columns - 2), "5AA5");
    EXPECT_FALSE(table->Cell(rows - 1, columns - 1)->IsValid());
    EXPECT_EQ(Text(rows - 1, columns - 1), "-");
}

TEST_F(MemoryTableViewTest, CellsChangedAtAStopAreRedUntilTheNextStop)
{
    core.ram[0x20] = 1;
    core.ram[0x21] = 2;
    Open(Block(0, 0), 8);
    table->SlotGoToAddress(0x20);
    const QColor plain = table->palette().color(QPalette::Text);
    EXPECT_EQ(table->Cell(0, 0)->TextColor(plain), plain); // no snapshot yet

    core.ram[0x21] = 7;
    engine->InvalidateTargetCaches();
    emit iface->SignalSimStopped(true);
    EXPECT_EQ(Text(0, 1), "07");
    EXPECT_EQ(table->Cell(0, 1)->TextColor(plain), QColor(Qt::red));
    EXPECT_EQ(table->Cell(0, 0)->TextColor(plain), plain);
    const QString tip = table->Cell(0, 1)->ToolTipText();
    EXPECT_TRUE(tip.contains("\nValue:\t0x07\nPrev:\t0x02\n")) << tip.toStdString();
    // The mark survives a re-read without a stop and goes at the next stop without a change.
    emit iface->SignalRefreshViews();
    EXPECT_EQ(table->Cell(0, 1)->TextColor(plain), QColor(Qt::red));
    emit iface->SignalSimStopped(true);
    EXPECT_EQ(table->Cell(0, 1)->TextColor(plain), plain);
    // A running report is not a stop.
    core.ram[0x20] = 9;
    emit iface->SignalSimStopped(false);
    EXPECT_EQ(Text(0, 0), "01");
}

TEST_F(MemoryTableViewTest, WriteOnlyCellsShowADash)
{
    Open(Block(2, 1), 4);
    EXPECT_EQ(Text(0, 0), "-");
    EXPECT_TRUE(table->Cell(0, 0)->IsValid());
    EXPECT_TRUE(table->Cell(0, 0)->ToolTipText().contains("\nAttribute: is Write-only\n"));
}

std::string HexByte(uint8_t byte)
{
    char text[4];
    std::snprintf(text, sizeof text, "%02X", byte);
    return text;
}

// One-byte cells share their texts between pages: every byte value shows as printf writes it, a
// byte written from the grid or changed by the target shows on the pages scrolled to after it,
// and the last page of the 64-bit range shows the bytes up to its last address.
TEST_F(MemoryTableViewTest, OneByteCellsShowTheirBytesOnEveryPageScrolledTo)
{
    for (int i = 0; i < 0x200; ++i)
        core.ram[0x300 + i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    Open(Block(0, 0), 16);
    auto ram = [this](uint64_t a) { return HexByte(core.ram.at(a)); };
    table->SlotGoToAddress(0x300);
    ASSERT_GT(table->rowCount(), 2);
    std::set<std::string> texts;
    while (table->TopAddress() < 0x500) {
        ExpectPage(ram);
        for (int row = 0; row < table->rowCount(); ++row)
            for (int column = 0; column < 16; ++column)
                texts.insert(Text(row, column).toStdString());
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    }
    EXPECT_EQ(texts.size(), 256u);

    // Written through the grid, then paged away and back.
    table->SlotGoToAddress(0x300);
    ASSERT_TRUE(table->CommitEdit(table->Cell(1, 2), "0x5A"));
    EXPECT_EQ(core.ram[0x312], 0x5A);
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_GT(ExpectPage(ram), 0);
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    ASSERT_EQ(table->TopAddress(), 0x300u);
    EXPECT_EQ(Text(1, 2), "5A");
    ExpectPage(ram);
    // Changed by the target while the grid showed another page.
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    core.ram[0x312] = 0xC3;
    core.ram[0x31F] = 0x00;
    engine->InvalidateTargetCaches();
    emit iface->SignalSimStopped(true);
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    EXPECT_EQ(Text(1, 2), "C3");
    EXPECT_EQ(Text(1, 15), "00");
    ExpectPage(ram);
    // Only hexadecimal cells share texts: the other formats write their own.
    core.ram[0x300] = 0x41;
    core.ram[0x301] = 0xFF;
    engine->InvalidateTargetCaches();
    table->SlotRefresh();
    struct Case {
        int format, column;
        const char* text;
    } cases[] = {
        {0, 0, "41"}, {16, 1, "FF"}, {99, 0, "41"},  {10, 0, "65"}, {10, 1, "255"}, {-10, 1, "-1"},
        {8, 0, "101"}, {2, 0, "01000001"}, {1, 0, "A"},
    };
    for (const Case& c : cases) {
        table->SlotSetFormat(c.format);
        EXPECT_EQ(table->Cell(0, c.column)->data(Qt::DisplayRole).toString().toStdString(), c.text)
            << "format " << c.format;
    }
    table->SlotSetFormat(0);

    // The last page of the range: 0x70 bytes are seven rows of 16 ending at 2^64 - 1.
    std::vector<uint8_t>& tail = store.blocks[kHighTail];
    for (size_t i = 0; i < tail.size(); ++i)
        tail[i] = static_cast<uint8_t>(0xF0 ^ (i * 13));
    Open(Block(1, 1), 16);
    Key(Qt::Key_End);
    const uint64_t lastRow = (kTop - table->TopAddress()) / 16;
    ASSERT_LT(lastRow, static_cast<uint64_t>(table->rowCount()));
    const int last = static_cast<int>(lastRow);
    ASSERT_EQ(table->Cell(last, 15)->Address(), kTop);
    EXPECT_EQ(Text(last, 15), QString::fromStdString(HexByte(tail.back())));
    if (last + 1 < table->rowCount()) {
        EXPECT_FALSE(table->Cell(last + 1, 0)->IsValid());
    }
    EXPECT_EQ(ExpectPage([&tail](uint64_t a) { return HexByte(tail.at(a - kHighTail)); }), 16 * table->rowCount());
}

// A page of a whole space asks once whether it may hold a write-only address; every page the
// grid moves to asks again, so cells of a write-only block show a dash on whichever page shows
// them and the bytes around it show as read.
TEST_F(MemoryTableViewTest, WriteOnlyCellsShowADashOnEveryPageThatHoldsThem)
{
    MemoryInfo* big = Space(2);
    struct Range {
        uint64_t first, last;
        bool writeOnly;
    } ranges[] = {
        {0, 0xFF, false},        {0x7FF, 0x7FF, false}, {0x7FF, 0x800, true}, {0x808, 0x808, true},
        {0x80F, 0x900, true},    {0x810, 0xFFF, false}, {0, 0xFFF, true},     {0x900, 0x90F, false},
    };
    for (const Range& r : ranges)
        EXPECT_EQ(big->HasWriteOnly(r.first, r.last), r.writeOnly) << std::hex << r.first << ".." << r.last;
    EXPECT_TRUE(Block(2, 1)->HasWriteOnly(0x800, 0x80F));
    EXPECT_FALSE(Block(2, 0)->HasWriteOnly(0, 0xFF));

    std::vector<uint8_t>& regs = store.blocks[0];
    for (size_t i = 0; i < regs.size(); ++i)
        regs[i] = static_cast<uint8_t>(i ^ 0x5C);
    std::vector<uint8_t>& rom = store.blocks[0x900];
    for (size_t i = 0; i < rom.size(); ++i)
        rom[i] = static_cast<uint8_t>(0xA0 + i);
    auto shows = [&](uint64_t a) -> std::string {
        if (a <= 0xFF)
            return HexByte(regs[a]);
        if (a >= 0x800 && a <= 0x80F)
            return "-";
        if (a >= 0x900 && a <= 0x90F)
            return HexByte(rom[a - 0x900]);
        return "--"; // no block answers
    };
    Open(big, 16);
    int dashes = 0;
    while (table->TopAddress() < 0xA00) {
        ExpectPage(shows);
        for (int row = 0; row < table->rowCount(); ++row)
            for (int column = 0; column < 16; ++column)
                dashes += Text(row, column) == "-";
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    }
    EXPECT_GE(dashes, 16);
    // Straight to a page that starts inside the block, and back to one without it.
    table->SlotGoToAddress(0x808);
    EXPECT_EQ(Text(0, 0), "-");
    ExpectPage(shows);
    table->SlotGoToAddress(0x10);
    EXPECT_EQ(Text(0, 0), QString::fromStdString(HexByte(regs[0x10])));
    ExpectPage(shows);
}

// The hexadecimal text of n little-endian bytes, as printf writes the value (a blank before the
// last eight digits).
std::string HexCell(const uint8_t* bytes, uint32_t n)
{
    unsigned long long v = 0;
    for (uint32_t b = 0; b < n; ++b)
        v |= static_cast<unsigned long long>(bytes[b]) << (8 * b);
    char digits[32];
    std::snprintf(digits, sizeof digits, "%0*llX", static_cast<int>(2 * n), v);
    std::string text = digits;
    if (text.size() > 8)
        text.insert(text.size() - 8, " ");
    return text;
}

// Every place of the grid against the widget's own item there, and against the memory: after the
// lead's blanks, cells of the table's MAUs one after the other from the top address, each showing
// its bytes, and a dash past the last address; on a page without a lead each row's label names
// the row's first address.
void ExpectCells(MemoryTableView* table, const std::vector<uint8_t>& memory, uint64_t last)
{
    const uint32_t n = table->MauPerCell();
    const bool atStart = table->TopAddress() == table->StartAddress();
    const uint32_t blanks = atStart ? table->Lead() / n : 0;
    ASSERT_TRUE(!atStart || table->Lead() % n == 0) << "a lead that cuts a cell";
    uint64_t a = table->TopAddress();
    uint32_t index = 0;
    for (int row = 0; row < table->rowCount(); ++row) {
        if (blanks == 0) {
            char label[32];
            std::snprintf(label, sizeof label, "0x%08llX", static_cast<unsigned long long>(a));
            EXPECT_EQ(table->model()->headerData(row, Qt::Vertical).toString().toStdString(), label) << row;
        }
        for (int column = 0; column < table->columnCount(); ++column, ++index) {
            MemoryViewItem* cell = table->Cell(row, column);
            ASSERT_NE(cell, nullptr) << row << ", " << column;
            ASSERT_EQ(static_cast<QTableWidgetItem*>(cell), table->item(row, column)) << row << ", " << column;
            const std::string where = "row " + std::to_string(row) + ", column " + std::to_string(column);
            if (index < blanks || a > last) {
                EXPECT_FALSE(cell->IsValid()) << where;
                EXPECT_EQ(cell->CellText().toStdString(), "-") << where;
                if (index >= blanks)
                    a += n;
                continue;
            }
            EXPECT_TRUE(cell->IsValid()) << where;
            EXPECT_EQ(cell->Address(), a) << where;
            EXPECT_EQ(cell->ByteCount(), n) << where;
            EXPECT_EQ(cell->CellText().toStdString(), HexCell(memory.data() + a, n)) << where;
            a += n;
        }
    }
}

// Each layout of the grid (pages on, cells of other sizes, a lead of blanks, the memory's end,
// more rows and fewer columns) places the widget's own cells at their addresses, whichever
// layout came before; rows the widget takes away leave the other cells where they were until
// the next layout.
TEST_F(MemoryTableViewTest, EveryLayoutPlacesTheWidgetsCellsAtTheirAddresses)
{
    for (size_t i = 0; i < core.ram.size(); ++i)
        core.ram[i] = static_cast<uint8_t>(i * 7 + (i >> 8) + 1);
    MemoryInfo* ram = Block(0, 0);
    const uint64_t last = ram->GetEndAddress();
    ASSERT_EQ((last + 1) % 8, 0u);
    Open(ram, 16);
    ASSERT_GT(table->rowCount(), 2);
    auto expect = [&](const char* step) {
        SCOPED_TRACE(step);
        ExpectCells(table.get(), core.ram, last);
    };
    table->SlotGoToAddress(0x300);
    expect("a page");
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    expect("a page on");
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    expect("two pages on");
    for (uint32_t n : {2u, 8u, 3u, 1u}) {
        SCOPED_TRACE(std::to_string(n) + " MAUs a cell");
        table->SlotSetMauPerCell(n);
        table->SlotGoToAddress(0x300);
        expect("the cell size changed");
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        expect("a page on");
    }

    // A lead of blanks before the first address, and the pages after it.
    table->SlotGoToAddress(5);
    Key(Qt::Key_Home);
    ASSERT_EQ(table->TopAddress(), 0u);
    ASSERT_EQ(table->Lead(), 11u);
    expect("a lead");
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    expect("a page after the lead");
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    expect("the lead again");

    // The last page: the rows past the memory's end show dashes.
    Key(Qt::Key_End);
    ASSERT_GT(table->Cell(table->rowCount() - 1, 15)->Address(), last);
    expect("the last page");
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    expect("the page before the last");
    table->SlotGoToAddress(0x300);
    expect("a page again");

    // More rows, then fewer columns.
    const int rows = table->rowCount();
    table->resize(900, (rows + 4) * table->verticalHeader()->defaultSectionSize() + 4);
    ASSERT_GT(table->rowCount(), rows);
    expect("more rows");
    table->SlotSetDesiredNumColumns(8);
    expect("eight columns");
    table->SlotSetDesiredNumColumns(16);
    expect("sixteen columns");

    // Rows taken away by the widget itself: the cells left keep their places.
    std::vector<std::pair<uint64_t, std::string>> kept;
    for (int row = 0; row + 2 < table->rowCount(); ++row)
        for (int column = 0; column < 16; ++column)
            kept.emplace_back(table->Cell(row, column)->Address(), table->Cell(row, column)->CellText().toStdString());
    table->setRowCount(table->rowCount() - 2);
    size_t i = 0;
    for (int row = 0; row < table->rowCount(); ++row)
        for (int column = 0; column < 16; ++column, ++i) {
            MemoryViewItem* cell = table->Cell(row, column);
            ASSERT_NE(cell, nullptr);
            ASSERT_EQ(static_cast<QTableWidgetItem*>(cell), table->item(row, column));
            EXPECT_TRUE(cell->IsValid()) << row << ", " << column;
            EXPECT_EQ(cell->Address(), kept[i].first) << row << ", " << column;
            EXPECT_EQ(cell->CellText().toStdString(), kept[i].second) << row << ", " << column;
        }
    table->SlotUpdate();
    expect("laid out again after rows went");
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    expect("a page on after rows went");

    // A cell taken out of the widget is no longer at its place; the next layout puts a new one
    // there.
    std::unique_ptr<QTableWidgetItem> taken(table->takeItem(1, 2));
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(table->Cell(1, 2), nullptr);
    taken.reset();
    EXPECT_EQ(table->Cell(1, 2), nullptr);
    table->SlotUpdate();
    expect("a new cell in place of the one taken");
}

// Cells taken out of the widget outlive the table: one held by the taker, one put into another
// widget. Neither asks the gone table for anything: they show a dash, and go without harm.
TEST_F(MemoryTableViewTest, ACellTakenOutOfTheWidgetOutlivesItsTable)
{
    core.ram[0x122] = 0x5C;
    Open(Block(0, 0), 16);
    table->SlotGoToAddress(0x100);
    std::unique_ptr<QTableWidgetItem> held(table->takeItem(2, 2));
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(held->type(), MemoryViewItem::kType);
    auto* cell = static_cast<MemoryViewItem*>(held.get());
    EXPECT_EQ(cell->Address(), 0x122u);
    EXPECT_EQ(held->text(), "5C");
    QTableWidget elsewhere(1, 1);
    elsewhere.setItem(0, 0, table->takeItem(3, 4));
    ASSERT_NE(elsewhere.item(0, 0), nullptr);
    // A cell made for the table but never placed in it.
    std::unique_ptr<MemoryViewItem> unplaced(new MemoryViewItem(table.get()));
    table.reset();
    for (QTableWidgetItem* item : {held.get(), elsewhere.item(0, 0), static_cast<QTableWidgetItem*>(unplaced.get())}) {
        auto* gone = static_cast<MemoryViewItem*>(item);
        EXPECT_EQ(item->text(), "-");
        EXPECT_EQ(gone->CellText(), "-");
        EXPECT_EQ(gone->SharedText(), nullptr);
        EXPECT_EQ(gone->Data(), nullptr);
        EXPECT_TRUE(gone->ToolTipText().isEmpty());
        EXPECT_TRUE(gone->DragText().isEmpty());
        EXPECT_FALSE(gone->HasBreakpoint());
        EXPECT_EQ(gone->TextColor(Qt::blue), QColor(Qt::blue));
        EXPECT_EQ(gone->BackgroundColor(Qt::white), QColor(Qt::white));
    }
    held.reset();
    unplaced.reset();
    elsewhere.clearContents();
    EXPECT_EQ(elsewhere.item(0, 0), nullptr);
}

// A value the target changes while another page shows is shown, with its change mark, on the
// pages that show its address, wherever it is in the grid; the next stop takes the mark away.
TEST_F(MemoryTableViewTest, AValueChangedBetweenPagesShowsNewAndMarked)
{
    for (int i = 0; i < 0x400; ++i)
        core.ram[0x300 + i] = static_cast<uint8_t>(i * 5 + 3);
    Open(Block(0, 0), 16);
    table->SlotGoToAddress(0x300);
    const int last = table->rowCount() - 1;
    ASSERT_GT(last, 1);
    emit iface->SignalSimStopped(true);
    const QColor plain = table->palette().color(QPalette::Text);
    auto marked = [&]() {
        std::set<uint64_t> red;
        for (int row = 0; row <= last; ++row)
            for (int column = 0; column < 16; ++column)
                if (table->Cell(row, column)->TextColor(plain) != plain)
                    red.insert(table->Cell(row, column)->Address());
        return red;
    };
    auto ram = [this](uint64_t a) { return HexByte(core.ram.at(a)); };
    EXPECT_TRUE(marked().empty());

    // The last row of this page is the first of the next one.
    const uint64_t shared = 0x300 + static_cast<uint64_t>(last) * 16 + 3;
    const uint64_t early = 0x305;
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    ASSERT_EQ(table->Cell(0, 3)->Address(), shared);
    core.ram[shared] ^= 0xFF;
    core.ram[early] ^= 0xFF;
    engine->InvalidateTargetCaches();
    table->SlotRefresh();
    EXPECT_EQ(Text(0, 3).toStdString(), ram(shared));
    EXPECT_EQ(marked(), (std::set<uint64_t>{shared}));
    ExpectPage(ram);

    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    ASSERT_EQ(table->TopAddress(), 0x300u);
    EXPECT_EQ(Text(0, 5).toStdString(), ram(early));
    EXPECT_EQ(Text(last, 3).toStdString(), ram(shared));
    EXPECT_EQ(marked(), (std::set<uint64_t>{early, shared}));
    ExpectPage(ram);
    const QString tip = table->Cell(0, 5)->ToolTipText();
    EXPECT_TRUE(tip.contains(QString::fromStdString("\nPrev:\t0x" + HexByte(core.ram[early] ^ 0xFF) + "\n")))
        << tip.toStdString();

    emit iface->SignalSimStopped(true);
    EXPECT_TRUE(marked().empty());
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_TRUE(marked().empty());
    EXPECT_EQ(Text(0, 3).toStdString(), ram(shared));
}

// What the paint finds for a place without reading the cell there (its shared text and its text
// colour) is what the cell itself says and what the memory holds, after each change the grid
// follows: pages on and back, bytes marked at a stop, bytes the target changed under a shown
// page, an edit, a jump, more rows, another cell size and format, the last page, a lead, a cell
// taken out of the widget, and unreadable bytes; every row label names its row's first address,
// over addresses whose labels grow longer and shorter.
TEST_F(MemoryTableViewTest, WhatThePaintFindsForAPlaceFollowsEveryChange)
{
    for (size_t i = 0; i < core.ram.size(); ++i)
        core.ram[i] = static_cast<uint8_t>(i * 11 + (i >> 8) + 1);
    // The byte at an address of the memory shown, or none where nobody answers.
    std::function<int(uint64_t)> byteAt = [this](uint64_t a) { return a < core.ram.size() ? core.ram[a] : -1; };
    // The bytes shown at the last stop, as the test saw them.
    uint64_t snapshotTop = 0;
    std::vector<int> snapshot;
    auto stop = [&](const std::function<void()>& change) {
        snapshotTop = table->TopAddress();
        snapshot.clear();
        for (uint64_t i = 0; i < table->ShownCount(); ++i)
            snapshot.push_back(byteAt(snapshotTop + i));
        change();
        engine->InvalidateTargetCaches();
        emit iface->SignalSimStopped(true);
    };
    auto expectPage = [&](const std::string& step) {
        SCOPED_TRACE(step);
        const QColor text = table->palette().color(QPalette::Text);
        const uint32_t n = table->MauPerCell();
        int checked = 0;
        for (int row = 0; row < table->rowCount(); ++row) {
            MemoryViewItem* first = table->Cell(row, 0);
            if (first && first->IsValid()) {
                char label[32];
                std::snprintf(label, sizeof label, "0x%08llX", static_cast<unsigned long long>(first->Address()));
                EXPECT_EQ(table->model()->headerData(row, Qt::Vertical).toString().toStdString(), label) << row;
            }
            for (int column = 0; column < table->columnCount(); ++column) {
                MemoryViewItem* cell = table->Cell(row, column);
                if (!cell)
                    continue;
                const std::string where = "row " + std::to_string(row) + ", column " + std::to_string(column);
                const MemoryTableView::CellPlace place = table->PlaceAt(row, column);
                EXPECT_EQ(place.cell, cell) << where;
                const QString* shared = place.shared;
                EXPECT_EQ(shared, cell->SharedText()) << where;
                const std::string shown = (shared ? *shared : cell->CellText()).toStdString();
                std::string expected = "-";
                bool changed = false;
                if (cell->IsValid()) {
                    const uint64_t a = cell->Address();
                    std::vector<uint8_t> bytes;
                    for (uint32_t i = 0; i < n; ++i) {
                        const int b = byteAt(a + i);
                        bytes.push_back(static_cast<uint8_t>(b < 0 ? 0 : b));
                        if (a + i >= snapshotTop && a + i - snapshotTop < snapshot.size())
                            changed = changed || b != snapshot[a + i - snapshotTop];
                    }
                    if (byteAt(a) < 0)
                        expected = "--";
                    else if (table->Format() == 10)
                        expected = std::to_string(bytes[0]);
                    else
                        expected = HexCell(bytes.data(), n);
                }
                EXPECT_EQ(shown, expected) << where;
                const QColor colour = changed ? QColor(Qt::red) : text;
                EXPECT_EQ(table->CellTextColor(*cell, text), colour) << where;
                EXPECT_EQ(cell->TextColor(text), colour) << where;
                ++checked;
            }
        }
        EXPECT_GT(checked, 16);
    };

    Open(Block(0, 0), 16);
    ASSERT_GT(table->rowCount(), 2);
    table->SlotGoToAddress(0x300);
    expectPage("a page");
    EXPECT_NE(table->PlaceAt(0, 0).shared, nullptr) << "the page shows no shared text";
    stop([&] {
        core.ram[0x305] ^= 0xFF;
        core.ram[0x31A] ^= 0x0F;
    });
    expectPage("bytes marked at a stop");
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    expectPage("a page on");
    core.ram[table->TopAddress() + 3] ^= 0x80;
    core.ram[0x306] ^= 0x33;
    engine->InvalidateTargetCaches();
    table->SlotRefresh();
    expectPage("a byte the target changed under the page");
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    ASSERT_EQ(table->TopAddress(), 0x300u);
    expectPage("the page of the stop again");
    // An edit reports a stop after the write: the edited page is the snapshot.
    ASSERT_NE(core.ram[0x323], 0x5A);
    ASSERT_TRUE(table->CommitEdit(table->Cell(2, 3), "0x5A"));
    ASSERT_EQ(core.ram[0x323], 0x5A);
    stop([] {});
    expectPage("an edit");
    table->SlotGoToAddress(0x2468);
    expectPage("a jump");
    table->resize(900, (table->rowCount() + 3) * table->verticalHeader()->defaultSectionSize() + 4);
    expectPage("more rows");
    table->SlotSetMauPerCell(2);
    expectPage("two bytes a cell");
    table->SlotSetMauPerCell(1);
    expectPage("one byte a cell again");
    table->SlotSetFormat(10);
    EXPECT_EQ(table->PlaceAt(0, 0).shared, nullptr) << "a decimal cell shares a text";
    expectPage("decimal");
    table->SlotSetFormat(0);
    expectPage("hexadecimal again");
    Key(Qt::Key_End);
    ASSERT_FALSE(table->Cell(table->rowCount() - 1, 15)->IsValid());
    expectPage("the last page");
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    expectPage("the page before the last");
    table->SlotGoToAddress(5);
    Key(Qt::Key_Home);
    ASSERT_EQ(table->Lead(), 11u);
    expectPage("a lead");
    table->SlotGoToAddress(0x400);
    std::unique_ptr<QTableWidgetItem> taken(table->takeItem(1, 2));
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(table->Cell(1, 2), nullptr);
    const MemoryViewItem* out = static_cast<MemoryViewItem*>(taken.get());
    EXPECT_EQ(out->Address(), 0x412u);
    EXPECT_EQ(out->CellText().toStdString(), HexByte(core.ram[0x412]));
    expectPage("a cell taken out");
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_NE(table->Cell(1, 2), nullptr);
    expectPage("a page on after a cell was taken");
    taken.reset();

    // A memory shorter than a page: a byte marked at a stop on its first page shows marked on
    // the page of the same memory after a lead.
    std::vector<uint8_t>& rom = store.blocks[0x900];
    byteAt = [&rom](uint64_t a) { return a >= 0x900 && a < 0x910 ? rom[a - 0x900] : -1; };
    snapshot.clear();
    Open(Block(2, 2), 16);
    ASSERT_EQ(table->TopAddress(), 0x900u);
    stop([&] { rom[0xE] ^= 0x44; });
    expectPage("a short memory");
    table->SlotGoToAddress(0x905);
    Key(Qt::Key_Home);
    ASSERT_EQ(table->TopAddress(), 0x900u);
    ASSERT_EQ(table->Lead(), 11u);
    expectPage("a short memory after a lead");

    // A space over the whole 64-bit range: labels of ten, eleven and eighteen characters, and
    // bytes that cannot be read.
    byteAt = [this](uint64_t a) -> int {
        if (a >= kHighLow && a < kHighGap)
            return store.blocks[kHighLow][a - kHighLow];
        if (a >= kHighTail)
            return store.blocks[kHighTail][a - kHighTail];
        return -1;
    };
    for (auto& block : store.blocks)
        for (size_t i = 0; i < block.second.size(); ++i)
            block.second[i] = static_cast<uint8_t>(i * 29 + 7);
    snapshot.clear();
    Open(Space(1), 16);
    table->SlotGoToAddress(0xFFFFFF00);
    expectPage("below 4 GiB");
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    expectPage("across 4 GiB");
    table->SlotGoToAddress(kHighGap - 0x40);
    expectPage("the gap between the blocks at the top");
    table->SlotGoToAddress(0x10);
    expectPage("back to the bottom");
    Key(Qt::Key_End);
    expectPage("the top of the range");
}

// Row labels are set a page at a time without a report per label; a label's text set through
// the item itself is reported for its row, as for any header item.
TEST_F(MemoryTableViewTest, ARowLabelSetThroughItsItemIsReported)
{
    Open(Block(0, 0), 16);
    table->SlotGoToAddress(0x100);
    std::vector<std::pair<int, int>> changes;
    QObject::connect(table->model(), &QAbstractItemModel::headerDataChanged, table.get(),
                     [&changes](Qt::Orientation o, int first, int last) {
                         if (o == Qt::Vertical)
                             changes.emplace_back(first, last);
                     });
    QTableWidgetItem* label = table->verticalHeaderItem(2);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "0x00000120");
    label->setText("elsewhere");
    EXPECT_EQ(changes, (std::vector<std::pair<int, int>>{{2, 2}}));
    EXPECT_EQ(table->model()->headerData(2, Qt::Vertical).toString(), "elsewhere");
    label->setText("elsewhere");
    EXPECT_EQ(changes.size(), 1u);
    // The next layout of the same page puts the address back, and only that label changed.
    table->SlotGoToAddress(0x100);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[1], std::make_pair(2, 2));
    EXPECT_EQ(label->text(), "0x00000120");
    // Roles other than the text are kept as any item keeps them.
    label->setData(Qt::ToolTipRole, QStringLiteral("row tip"));
    EXPECT_EQ(table->model()->headerData(2, Qt::Vertical, Qt::ToolTipRole).toString(), "row tip");
    EXPECT_EQ(label->text(), "0x00000120");
}

TEST_F(MemoryTableViewTest, KeysChangeColumnsAndCellSize)
{
    Open(Block(0, 0), 4);
    EXPECT_EQ(table->DesiredColumns(), 4);
    Key(Qt::Key_Asterisk);
    EXPECT_EQ(table->DesiredColumns(), -1);
    const int automatic = table->columnCount();
    EXPECT_GE(automatic, 1);
    Key(Qt::Key_Asterisk);
    EXPECT_EQ(table->DesiredColumns(), automatic);

    table->SlotSetDesiredNumColumns(127);
    Key(Qt::Key_Plus);
    EXPECT_EQ(table->columnCount(), 128);
    Key(Qt::Key_Plus);
    EXPECT_EQ(table->columnCount(), 128);
    table->SlotSetDesiredNumColumns(2);
    Key(Qt::Key_Minus);
    Key(Qt::Key_Minus);
    EXPECT_EQ(table->columnCount(), 1);

    for (int i = 0; i < 9; ++i)
        Key(Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_EQ(table->MauPerCell(), 10u);
    EXPECT_EQ(table->BytesPerCell(), 10u);
    for (int i = 0; i < 12; ++i)
        Key(Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_EQ(table->MauPerCell(), 1u);

    // Down in the last row scrolls one row; Page Down a page less one row.
    table->SlotSetDesiredNumColumns(16);
    Key(Qt::Key_Home);
    table->setCurrentCell(table->rowCount() - 1, 0);
    Key(Qt::Key_Down);
    EXPECT_EQ(table->TopAddress(), 16u);
    Key(Qt::Key_PageDown);
    EXPECT_EQ(table->TopAddress(), 16u * table->rowCount());
    // Right at the end of a row goes to the start of the next.
    table->setCurrentCell(0, 15);
    Key(Qt::Key_Right);
    EXPECT_EQ(table->currentRow(), 1);
    EXPECT_EQ(table->currentColumn(), 0);
}

TEST_F(MemoryTableViewTest, CellsFindTheirMemoryBreakpoints)
{
    Open(Block(0, 0), 4);
    table->SlotSetMauPerCell(2);
    table->SlotGoToAddress(0x40);
    BreakpointManager* manager = engine->GetBreakpointManager();
    const uint32_t row = manager->AddBreakpoint(Breakpoint(0, 0x43, 1, 4));
    MemoryViewItem* cell = table->Cell(0, 1); // 0x42..0x43
    EXPECT_EQ(cell->GetBreakpointRows(), std::vector<uint32_t>{row});
    EXPECT_TRUE(cell->HasBreakpoint());
    EXPECT_TRUE(cell->IsBreakpointEnabled());
    EXPECT_FALSE(table->Cell(0, 0)->HasBreakpoint());
    EXPECT_FALSE(table->Cell(0, 2)->HasBreakpoint());
    manager->DisablePhysBreakpoint(row);
    EXPECT_FALSE(cell->IsBreakpointEnabled());
    const QColor base(Qt::white);
    EXPECT_EQ(cell->BackgroundColor(base), base);
    manager->HiliteBreakpoint(row, true);
    EXPECT_EQ(cell->BackgroundColor(base), QColor(255, 150, 96));
}

TEST_F(MemoryTableViewTest, APlaceholderTableShowsOneEmptyRow)
{
    MemoryTableView placeholder(nullptr);
    placeholder.SetDebugEngine(iface);
    EXPECT_EQ(placeholder.rowCount(), 1);
    EXPECT_EQ(placeholder.columnCount(), 0);
    EXPECT_EQ(placeholder.verticalHeaderItem(0)->text(), "0x00000000");
    placeholder.SlotGoToAddress(5);
    placeholder.SlotUpdate();
    EXPECT_EQ(placeholder.TopAddress(), 0u);
}

TEST_F(MemoryTableViewTest, TheOptionsFormShowsAndAppliesTheSettings)
{
    Open(Block(0, 0), 4);
    {
        MemoryViewOptionsDlgUI dialog(nullptr, "MemoryViewOptionsDlg", true);
        table->FillOptions(dialog);
        EXPECT_TRUE(dialog.fixColNumRb->isChecked());
        EXPECT_EQ(dialog.colCountSpin->value(), 4);
        EXPECT_TRUE(dialog.defaultEndianRb->isChecked());
        EXPECT_EQ(dialog.formatCombo->currentText(), "Default");
        EXPECT_EQ(dialog.mauPerCellSpin->maximum(), 1024);
        EXPECT_TRUE(dialog.buttonHelp->isHidden());
        dialog.varColNumRb->setChecked(true);
        EXPECT_FALSE(dialog.colCountSpin->isEnabled());
        dialog.fixColNumRb->setChecked(true);
        EXPECT_TRUE(dialog.colCountSpin->isEnabled());

        // Accepting unchanged keeps every setting and the cells.
        const QString before = table->Cell(0, 0)->CellText();
        table->ApplyOptions(dialog);
        EXPECT_EQ(table->DesiredColumns(), 4);
        EXPECT_EQ(table->Endian(), -1);
        EXPECT_EQ(table->Format(), 0);
        EXPECT_EQ(table->MauPerCell(), 1u);
        EXPECT_EQ(table->Cell(0, 0)->CellText(), before);

        dialog.varColNumRb->setChecked(true);
        dialog.bigEndianRb->setChecked(true);
        dialog.formatCombo->setCurrentIndex(2);
        dialog.mauPerCellSpin->setValue(100); // beyond the form's own 64
        table->ApplyOptions(dialog);
        EXPECT_EQ(table->DesiredColumns(), -1);
        EXPECT_EQ(table->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        EXPECT_EQ(table->Endian(), 1);
        EXPECT_EQ(table->Format(), -10);
        EXPECT_EQ(table->MauPerCell(), 100u);
        EXPECT_EQ(table->BytesPerCell(), 100u);
    }
    EXPECT_EQ(MemoryViewOptionsDlgUI::ItemOfFormat(14), 0); // float has no item: "Default"

    // The modal run: OK applies what was chosen, Cancel nothing.
    QTimer::singleShot(0, [] {
        auto* d = qobject_cast<MemoryViewOptionsDlgUI*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        d->formatCombo->setCurrentIndex(4);
        d->fixColNumRb->setChecked(true);
        d->colCountSpin->setValue(3);
        d->buttonOk->click();
    });
    table->SlotOptions();
    EXPECT_EQ(table->Format(), 2);
    EXPECT_EQ(table->DesiredColumns(), 3);
    QTimer::singleShot(0, [] {
        auto* d = qobject_cast<MemoryViewOptionsDlgUI*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        d->formatCombo->setCurrentIndex(5);
        d->buttonCancel->click();
    });
    table->SlotOptions();
    EXPECT_EQ(table->Format(), 2);
}

TEST_F(MemoryTableViewTest, EditsGoThroughTheEditorInTheShownByteOrder)
{
    Open(Block(0, 0), 4);
    table->SlotSetMauPerCell(2);
    table->SlotGoToAddress(0x50);
    table->SlotSetEndian(1);
    MemoryViewItem* cell = table->Cell(0, 0);
    ASSERT_TRUE(table->CanEdit(cell));
    table->setCurrentCell(0, 0);
    table->editItem(cell);
    auto* editor = table->viewport()->findChild<QLineEdit*>("memoryItemLineEdit");
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), "0x0000");
    EXPECT_EQ(editor->selectedText(), "0000");
    editor->setText("0x1234");
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(editor, &enter);
    QApplication::processEvents(); // the view commits from its event loop
    EXPECT_EQ(core.ram[0x50], 0x12);
    EXPECT_EQ(core.ram[0x51], 0x34);
    EXPECT_EQ(Text(0, 0), "1234");
    // Typing on a cell opens the editor with the typed digit after the prefix.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the closed editor goes
    ASSERT_EQ(table->viewport()->findChild<QLineEdit*>("memoryItemLineEdit"), nullptr);
    table->setCurrentCell(0, 1);
    QKeyEvent seven(QEvent::KeyPress, Qt::Key_7, Qt::NoModifier, "7");
    QApplication::sendEvent(table.get(), &seven);
    auto* typed = table->viewport()->findChild<QLineEdit*>("memoryItemLineEdit");
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->text(), "0x7");
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(typed, &escape);
    QApplication::processEvents();
    EXPECT_EQ(core.ram[0x52], 0); // cancelled

    // Little endian: the other way round; through the commit the editor makes.
    table->SlotSetEndian(0);
    EXPECT_TRUE(table->CommitEdit(table->Cell(0, 1), "0xABCD"));
    EXPECT_EQ(core.ram[0x52], 0xCD);
    EXPECT_EQ(core.ram[0x53], 0xAB);
    // Signed decimal in a two-byte cell.
    table->SlotSetFormat(-10);
    EXPECT_TRUE(table->CommitEdit(table->Cell(0, 2), "-2"));
    EXPECT_EQ(core.ram[0x54], 0xFE);
    EXPECT_EQ(core.ram[0x55], 0xFF);

    // A text that does not parse writes nothing but still takes the snapshot.
    core.ram[0x56] = 9;
    engine->InvalidateTargetCaches();
    emit iface->SignalSimStopped(true);
    const QColor plain = table->palette().color(QPalette::Text);
    ASSERT_EQ(table->Cell(0, 3)->TextColor(plain), QColor(Qt::red));
    {
        QSignalSpy said(MsgProxy::Instance(), SIGNAL(SignalMsgText(const QString&)));
        EXPECT_FALSE(table->CommitEdit(table->Cell(0, 3), "zz"));
        ASSERT_EQ(said.count(), 1) << "the refusal is said";
        EXPECT_TRUE(said.at(0).at(0).toString().contains("'zz'")) << said.at(0).at(0).toString().toStdString();
    }
    EXPECT_EQ(core.ram[0x56], 9);
    EXPECT_EQ(table->Cell(0, 3)->TextColor(plain), plain);
    // A blank cell has no editor.
    table->SlotGoToAddress(0);
    table->SlotGoToAddress(3); // lead 5 MAUs: first row starts with blanks
    Key(Qt::Key_Home);
    EXPECT_FALSE(table->CanEdit(table->Cell(0, 0)));
}

TEST_F(MemoryTableViewTest, AWriteThatFailsIsReportedAndReturnsFalse)
{
    Open(Space(1), 4);
    table->SlotSetMauPerCell(4);
    table->SlotGoToAddress(kHighGap - 2); // two bytes of "low", two of the gap
    ASSERT_TRUE(table->CanEdit(table->Cell(0, 0)));
    EXPECT_FALSE(table->CommitEdit(table->Cell(0, 0), "0x11223344"));
    // The readable half was written where the target let it.
    EXPECT_EQ(Text(0, 0).right(4), "3344");
}

TEST_F(MemoryTableViewTest, BreakpointsOnTheSelectedCellsOneMauEach)
{
    Open(Block(0, 0), 4);
    table->SlotSetMauPerCell(4);
    table->SlotGoToAddress(0x100);
    BreakpointManager* manager = engine->GetBreakpointManager();
    table->setRangeSelected(QTableWidgetSelectionRange(0, 0, 0, 1), true); // 0x100..0x107
    table->SetContextCell(0, 0);
    table->UpdateContextActions();
    EXPECT_TRUE(table->ContextAction("actionContextBreakpoint")->isEnabled());
    EXPECT_FALSE(table->ContextAction("actionContextBreakpoint")->isChecked());
    EXPECT_FALSE(table->ContextAction("actionContextBreakpointEnable")->isEnabled());

    table->ContextAction("actionContextBreakpoint")->trigger(); // insert
    ASSERT_EQ(manager->CountBreakpoints(), 8u);
    for (uint64_t a = 0x100; a < 0x108; ++a) {
        const std::vector<uint32_t> rows = manager->FindMemoryBreakpoints(0, a);
        ASSERT_EQ(rows.size(), 1u) << a;
        const Breakpoint* bp = manager->GetBreakpoint(rows[0]);
        EXPECT_EQ(bp->sizeOfAddressRange, 1u);
        EXPECT_EQ(bp->triggerType, 4);
        EXPECT_EQ(bp->originWidgetClass, "MemoryWindow");
    }
    EXPECT_EQ(table->Cell(0, 0)->GetBreakpointRows().size(), 4u);
    table->SlotContextBreakpoint(true); // no second set
    EXPECT_EQ(manager->CountBreakpoints(), 8u);
    table->UpdateContextActions();
    EXPECT_TRUE(table->ContextAction("actionContextBreakpoint")->isChecked());
    EXPECT_EQ(table->ContextAction("actionContextBreakpoint")->text(), "Remove &Breakpoint");
    EXPECT_EQ(table->ContextAction("actionContextBreakpointEnable")->text(), "Disable Break&point");
    EXPECT_FALSE(table->ContextAction("actionContextBreakpointProp")->isEnabled()); // two cells

    table->ContextAction("actionContextBreakpointEnable")->trigger(); // disable
    EXPECT_FALSE(table->Cell(0, 1)->IsBreakpointEnabled());
    table->UpdateContextActions();
    EXPECT_EQ(table->ContextAction("actionContextBreakpointEnable")->text(), "Enable Break&point");
    table->SlotContextBreakpointEnable(true);
    EXPECT_TRUE(table->Cell(0, 1)->IsBreakpointEnabled());

    table->clearSelection();
    table->Cell(0, 1)->setSelected(true);
    table->UpdateContextActions();
    EXPECT_TRUE(table->ContextAction("actionContextBreakpointProp")->isEnabled());
    table->ContextAction("actionContextBreakpoint")->trigger(); // remove the second cell's four
    EXPECT_EQ(manager->CountBreakpoints(), 4u);
    EXPECT_FALSE(table->Cell(0, 1)->HasBreakpoint());
    EXPECT_TRUE(table->Cell(0, 0)->HasBreakpoint());

    // A blank cell in the selection makes it invalid.
    table->SlotSetMauPerCell(1);
    table->SlotGoToAddress(2);
    Key(Qt::Key_Home); // lead 2: two blanks
    table->clearSelection();
    table->setRangeSelected(QTableWidgetSelectionRange(0, 0, 0, 3), true);
    table->UpdateContextActions();
    EXPECT_FALSE(table->ContextAction("actionContextBreakpoint")->isEnabled());
}

TEST_F(MemoryTableViewTest, ContextEntriesFollowTheCell)
{
    Open(Block(2, 2), 4); // read-only "rom" in the big-endian space
    store.blocks[0x900][0] = 0x00;
    store.blocks[0x900][1] = 0x00;
    store.blocks[0x900][2] = 0x09;
    store.blocks[0x900][3] = 0x04;
    table->SlotSetMauPerCell(4);
    table->SlotRefresh();
    table->Cell(0, 0)->setSelected(true);
    table->SetContextCell(0, 0);
    table->UpdateContextActions();
    EXPECT_FALSE(table->ContextAction("actionContextValueEdit")->isEnabled()); // read-only
    EXPECT_EQ(table->ContextAction("actionContextJumpToAddress")->text(), "Show Memory at 0x00000904");
    EXPECT_TRUE(table->ContextAction("actionMemoryFixedCol")->isChecked());
    EXPECT_FALSE(table->ContextAction("actionMemoryAddrDec")->isEnabled());
    EXPECT_TRUE(table->ContextAction("actionMemoryAddrInc")->isEnabled());
    table->ContextAction("actionContextJumpToAddress")->trigger();
    EXPECT_EQ(table->TopAddress(), 0x904u);
    table->ContextAction("actionMemoryColInc")->trigger();
    EXPECT_EQ(table->columnCount(), 5);
    table->ContextAction("actionMemoryFixedCol")->trigger(); // off: width-dependent
    EXPECT_EQ(table->DesiredColumns(), -1);

    // A read-write cell can be edited from the menu.
    Open(Block(0, 0), 4);
    table->Cell(0, 2)->setSelected(true);
    table->SetContextCell(0, 2);
    table->UpdateContextActions();
    EXPECT_TRUE(table->ContextAction("actionContextValueEdit")->isEnabled());
    table->ContextAction("actionContextValueEdit")->trigger();
    EXPECT_NE(table->viewport()->findChild<QLineEdit*>("memoryItemLineEdit"), nullptr);
}

TEST_F(MemoryTableViewTest, CopiedCellsAreBlocksWithWholeAddresses)
{
    Open(Block(1, 1), 4);
    table->SlotSetMauPerCell(2);
    table->SlotSetFormat(-10);
    table->setRangeSelected(QTableWidgetSelectionRange(0, 0, 0, 1), true);
    const QString first = table->Cell(0, 0)->DragText();
    EXPECT_EQ(first.toStdString(), "MemoryViewItem \"Memory View Item\"\n(\naddress = 18446744073709551504;\n"
                                   "addressValid = 1;\nnumBytes = 2;\nmemorySpaceIndex = 1;\nformat = 4294967286;\n);\n");
    ASSERT_TRUE(table->SlotCopy());
    const QMimeData* data = QApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->text(), first + table->Cell(0, 1)->DragText());
    EXPECT_TRUE(data->text().contains("address = 18446744073709551506;"));

    // A drag carries the same blocks.
    std::unique_ptr<QMimeData> drag(table->CreateDragData());
    ASSERT_NE(drag, nullptr);
    EXPECT_EQ(drag->objectName(), "viewItemDrag");
    EXPECT_EQ(drag->text(), data->text());
    table->clearSelection();
    EXPECT_EQ(table->CreateDragData(), nullptr);

    QSignalSpy copied(iface, &DebugEngineInterface::SignalCopyToWatch);
    table->SlotCopyToWatch();
    EXPECT_EQ(copied.count(), 0); // after the clipboard, from the event loop
    QApplication::processEvents();
    EXPECT_EQ(copied.count(), 1);
    table->hide();
    EXPECT_FALSE(table->SlotCopy());
}

// The copy key takes every selected cell as its block, as the context menu's Copy does; Add to
// Watch with no watch view open opens one, and the cells become its rows.
TEST_F(MemoryTableViewTest, TheCopyKeyAndAddToWatchCarryEverySelectedCell)
{
    debugger_test::ScratchDir config;
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.Path()));
    std::unique_ptr<OrielFrame> frame = debugger_test::QuietFrame();
    // The table goes before the frame that holds it, however the test ends.
    struct Release {
        std::unique_ptr<MemoryTableView>& table;
        ~Release() { table.reset(); }
    } release{table};
    Open(Block(1, 1), 4);
    table->setParent(frame.get());
    frame->show();
    table->setRangeSelected(QTableWidgetSelectionRange(0, 0, 0, 2), true);
    const QString blocks = table->Cell(0, 0)->DragText() + table->Cell(0, 1)->DragText() + table->Cell(0, 2)->DragText();
    QApplication::clipboard()->setText("before");
    QTest::keyClick(table.get(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), blocks);

    ASSERT_EQ(frame->FindNamedWidget("WatchView"), nullptr);
    table->SlotCopyToWatch();
    WatchView* watch = debugger_test::OpenedWatchView(frame.get(), iface);
    ASSERT_NE(watch, nullptr);
    ASSERT_EQ(watch->topLevelItemCount(), 4);
    for (int i = 0; i < 3; ++i) {
        auto* row = dynamic_cast<ViewItem*>(watch->topLevelItem(i));
        auto* cell = row ? dynamic_cast<MemoryWatchElement*>(row->Element()) : nullptr;
        ASSERT_NE(cell, nullptr) << i;
        EXPECT_EQ(cell->GetAddress(), table->Cell(0, i)->Address()) << i;
    }
}

// Every cell's text fits its cell as the style lays it out (the style cuts a wider one short to
// an ellipsis), in every format and cell size and in fonts of other sizes; a float cell of
// neither 32 nor 64 bits says so at length and is left out.
TEST_F(MemoryTableViewTest, EveryCellTextFitsItsCell)
{
    for (int i = 0; i < 64; ++i)
        core.ram[0x100 + i] = static_cast<uint8_t>(0xF7 - i * 0x1B);
    Open(Block(0, 0), 4);
    struct : QStyledItemDelegate {
        using QStyledItemDelegate::initStyleOption;
    } style;
    auto check = [&](const std::string& what) {
        for (uint32_t n : {1u, 2u, 4u, 8u})
            for (int format : {0, 16, 10, -10, 8, 2, 14, 1}) {
                if (format == 14 && n < 4)
                    continue;
                table->SlotSetMauPerCell(n);
                table->SlotSetFormat(format);
                table->SlotGoToAddress(0x100);
                for (int column = 0; column < table->columnCount(); ++column) {
                    const QModelIndex index = table->model()->index(0, column);
                    QStyleOptionViewItem option;
                    option.initFrom(table->viewport());
                    option.font = table->font();
                    option.rect = table->visualRect(index);
                    option.widget = table.get();
                    style.initStyleOption(&option, index);
                    const QRect text = table->style()->subElementRect(QStyle::SE_ItemViewItemText, &option, table.get());
                    const int margin = table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table.get()) + 1;
                    const qreal width = QFontMetricsF(option.font).horizontalAdvance(option.text);
                    EXPECT_LE(width, text.width() - 2 * margin)
                        << what << ": \"" << option.text.toStdString() << "\", " << n << " bytes a cell, format "
                        << format << ", column " << column;
                }
            }
    };
    check("the grid's font");
    for (int size : {7, 13, 20}) {
        QFont font = table->font();
        font.setPointSize(size);
        table->SlotFontChanged("Memory Window", font);
        check("a font of " + std::to_string(size) + " points");
    }
}

// --- painting ---------------------------------------------------------------------------------

// The grid as the item view's own paint draws it: the style's item (background, selection,
// focus, text) and the breakpoint rectangle over it. The oracle of the grid's own delegate.
class StyleCellDelegate : public QStyledItemDelegate
{
public:
    explicit StyleCellDelegate(MemoryTableView* table) : table(table) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::paint(painter, option, index);
        MemoryViewItem* cell = table->Cell(index.row(), index.column());
        if (!cell || !cell->HasBreakpoint())
            return;
        painter->save();
        painter->setPen(QPen(cell->IsBreakpointEnabled() ? Qt::red : Qt::darkGray, 2));
        painter->setBrush(Qt::NoBrush);
        const QRect r = option.rect;
        painter->drawRect(QRect(r.topLeft() + QPoint(2, 2), r.topLeft() + QPoint(r.width() - 3, r.height() - 3)));
        painter->restore();
    }

private:
    MemoryTableView* table;
};

class MemoryTablePaintTest : public MemoryTableViewTest
{
protected:
    QImage Render()
    {
        QPixmap picture(table->viewport()->size());
        picture.fill(Qt::transparent);
        table->viewport()->render(&picture);
        return picture.toImage().convertToFormat(QImage::Format_ARGB32);
    }
    // The viewport painted by the grid's delegate and by the style's; empty when every pixel is
    // the same, else where and how many differ. The style's picture is kept in shown.
    std::string Difference()
    {
        QApplication::processEvents(); // a grid just shown settles its size first
        QAbstractItemDelegate* own = table->itemDelegate();
        const QImage mine = Render();
        StyleCellDelegate style(table.get());
        table->setItemDelegate(&style);
        shown = Render();
        table->setItemDelegate(own);
        if (mine.size() != shown.size())
            return "the pictures differ in size";
        int differing = 0;
        std::string first;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                if (mine.pixel(x, y) != shown.pixel(x, y) && differing++ == 0) {
                    const QModelIndex index = table->indexAt(QPoint(x, y));
                    first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") in cell " +
                            std::to_string(index.row()) + "/" + std::to_string(index.column()) + " \"" +
                            index.data().toString().toStdString() + "\": " +
                            QColor(mine.pixel(x, y)).name().toStdString() + " instead of " +
                            QColor(shown.pixel(x, y)).name().toStdString();
                }
        return differing ? std::to_string(differing) + " pixels differ, the first at " + first : std::string();
    }
    // Pixels of exactly this colour in the style's last picture.
    int Pixels(const QColor& colour) const
    {
        int n = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                n += shown.pixel(x, y) == colour.rgb();
        return n;
    }
    // Pixels of text in this colour on a white cell in the style's last picture: at least half
    // way from white to the colour in every channel. A smoothed font need not cover any pixel
    // wholly, so that few or none show the exact colour.
    int Ink(const QColor& colour) const
    {
        auto near = [](int channel, int ink) { return std::abs(channel - ink) <= (255 - ink) / 2 + 8; };
        int n = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) {
                const QColor p = QColor::fromRgb(shown.pixel(x, y));
                n += p.rgb() != QColor(Qt::white).rgb() && near(p.red(), colour.red())
                  && near(p.green(), colour.green()) && near(p.blue(), colour.blue());
            }
        return n;
    }
    QImage shown;
};

// Every format in both byte orders and every cell size up to eight bytes (wide cells whose text
// the style cuts short among them), changed, unreadable and write-only cells, selected cells and
// the current one, breakpoints enabled, disabled and highlighted, a disabled grid, another font
// and another style: the grid's delegate paints what the style paints, pixel for pixel. One
// delegate paints them all in turn, so that a text laid out for one picture and shown wrongly
// in a later one shows.
TEST_F(MemoryTablePaintTest, CellsLookAsTheStylePaintsThem)
{
    for (int i = 0; i < 256; ++i)
        core.ram[0x100 + i] = static_cast<uint8_t>(i * 0x3D + 0x41);
    Open(Block(0, 0), 8);
    for (uint32_t n : {1u, 2u, 4u, 8u})
        for (int format : {0, 16, 10, -10, 8, 2, 14, 1})
            for (int endian : {0, 1}) {
                table->SlotSetMauPerCell(n);
                table->SlotSetFormat(format);
                table->SlotSetEndian(endian);
                table->SlotGoToAddress(0x100);
                EXPECT_EQ(Difference(), "") << n << " bytes a cell, format " << format << ", endian " << endian;
            }
    const QColor text = table->palette().color(QPalette::Text);
    EXPECT_GT(Ink(text), 0) << "the cells show no text";

    // Changed cells are red; a new value at the same place is not the old text.
    table->SlotSetMauPerCell(1);
    table->SlotSetFormat(0);
    table->SlotSetEndian(0);
    table->SlotGoToAddress(0x100);
    EXPECT_EQ(Difference(), "");
    for (int i = 0; i < 40; i += 3)
        core.ram[0x100 + i] ^= 0x5A;
    engine->InvalidateTargetCaches();
    emit iface->SignalSimStopped(true);
    EXPECT_EQ(Difference(), "") << "changed cells";
    EXPECT_GT(Ink(Qt::red), 0) << "no changed cell is red";

    // Selected cells, the current one among them, with and without focus.
    table->setRangeSelected(QTableWidgetSelectionRange(1, 2, 3, 6), true);
    table->setCurrentCell(2, 4, QItemSelectionModel::Select);
    EXPECT_EQ(Difference(), "") << "selected cells";
    const QColor highlight = table->palette().color(QPalette::Inactive, QPalette::Highlight);
    EXPECT_GT(Pixels(highlight) + Pixels(table->palette().color(QPalette::Active, QPalette::Highlight)), 0)
        << "no selected cell";
    table->activateWindow();
    table->setFocus();
    EXPECT_EQ(Difference(), "") << "selected cells, the grid focused";

    // Breakpoints: enabled, disabled, highlighted; the last over a selected cell.
    BreakpointManager* manager = engine->GetBreakpointManager();
    manager->AddBreakpoint(Breakpoint(0, 0x101, 1, 4));
    const uint32_t disabled = manager->AddBreakpoint(Breakpoint(0, 0x10A, 1, 4));
    manager->DisablePhysBreakpoint(disabled);
    const uint32_t hilited = manager->AddBreakpoint(Breakpoint(0, 0x10C, 1, 4));
    manager->HiliteBreakpoint(hilited, true);
    manager->HiliteBreakpoint(manager->AddBreakpoint(Breakpoint(0, 0x113, 1, 4)), true);
    table->viewport()->update();
    EXPECT_EQ(Difference(), "") << "breakpoints";
    table->clearSelection();
    EXPECT_EQ(Difference(), "") << "breakpoints without a selection";
    EXPECT_GT(Pixels(QColor(255, 150, 96)), 0) << "no highlighted breakpoint";
    EXPECT_GT(Pixels(Qt::darkGray), 0) << "no disabled breakpoint's frame";

    // A disabled grid draws in the disabled colours.
    table->setEnabled(false);
    EXPECT_EQ(Difference(), "") << "a disabled grid";
    table->setEnabled(true);

    // Unreadable bytes and the gap in the high space; write-only cells in the big-endian one.
    Open(Space(1), 8);
    table->SlotGoToAddress(kHighGap - 0x20);
    for (uint32_t n : {1u, 2u, 4u})
        for (int format : {0, 2, 10}) {
            table->SlotSetMauPerCell(n);
            table->SlotSetFormat(format);
            table->SlotGoToAddress(kHighGap - 0x20);
            EXPECT_EQ(Difference(), "") << "unreadable, " << n << " bytes a cell, format " << format;
        }
    Open(Block(2, 1), 8);
    EXPECT_EQ(Difference(), "") << "write-only";

    // Another font, then another style, over the same cells.
    Open(Block(0, 0), 8);
    table->SlotGoToAddress(0x100);
    EXPECT_EQ(Difference(), "");
    QFont bigger = table->font();
    bigger.setPointSize(bigger.pointSize() + 5);
    bigger.setBold(true);
    table->SlotFontChanged("Memory Window", bigger);
    EXPECT_EQ(Difference(), "") << "a bigger bold font";
    std::unique_ptr<QStyle> windows(QStyleFactory::create("windows"));
    ASSERT_NE(windows, nullptr);
    table->setStyle(windows.get());
    table->setRangeSelected(QTableWidgetSelectionRange(0, 0, 1, 3), true);
    EXPECT_EQ(Difference(), "") << "the windows style";
    table.reset(); // before its style
}

// After each move, a page on through the scroll bar or a jump, the row header on the screen shows the new labels, and
// it is as wide as measuring every label again makes it: labels of one length in a font of one
// width per character, labels of one length whose characters differ in width, and labels that
// grow longer.
TEST_F(MemoryTablePaintTest, RowLabelsShowAfterEachMoveInAHeaderAsWideAsItsLabels)
{
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    QFont proportional = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // Large, so that letters and digits of a proportional font differ by whole pixels.
    fixed.setPixelSize(40);
    proportional.setPixelSize(40);
    constexpr uint64_t kPage = 0; // the move is a page down
    struct Case {
        const char* name;
        QFont font;
        size_t space;
        uint64_t from, to; // the grid's top before the move, and the one jumped to
    };
    const Case cases[] = {
        // Rows from 0x1100 on, then a page on: letters come among the digits.
        {"fixed, as long", fixed, 0, 0x1100, kPage},
        {"proportional, as long", proportional, 0, 0x1100, kPage},
        {"proportional, as long, jumped to", proportional, 0, 0x1110, 0xAAA0},
        {"proportional, as long, jumped back", proportional, 0, 0xAAA0, 0x1110},
        // Rows up to 0xFFFFFFF0 at most, then a page on: above 4 GiB.
        {"fixed, longer", fixed, 1, 0xFFFFFF80, kPage},
        {"proportional, longer", proportional, 1, 0xFFFFFF80, kPage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(Space(c.space), 16);
        table->setFont(c.font);
        table->SlotGoToAddress(c.from);
        QApplication::processEvents();
        ASSERT_EQ(table->TopAddress(), c.from);
        QHeaderView* header = table->verticalHeader();
        const int before = header->sizeHint().width();
        if (c.to == kPage)
            bar->triggerAction(QAbstractSlider::SliderPageStepAdd); // a click below the bar's handle
        else
            table->SlotGoToAddress(c.to);
        if (c.to == kPage)
            ASSERT_GT(table->TopAddress(), c.from);
        else
            ASSERT_EQ(table->TopAddress(), c.to);
        for (int row = 0; row < table->rowCount(); ++row)
            EXPECT_EQ(table->model()->headerData(row, Qt::Vertical).toString(),
                      QString::asprintf("0x%08llX", static_cast<unsigned long long>(table->Cell(row, 0)->Address())));
        const int width = header->sizeHint().width();
        // Told of every label, the header measures them all.
        emit table->model()->headerDataChanged(Qt::Vertical, 0, table->rowCount() - 1);
        EXPECT_EQ(width, header->sizeHint().width()) << "measured before the move: " << before;
        EXPECT_TRUE(debugger_test::ShownAsPainted(header)) << "the window shows labels from before the move";
    }
}

// A text laid out once is not shown in place of another: a cell whose value changes between two
// pictures, in a format whose texts are not shared, shows the new value.
TEST_F(MemoryTablePaintTest, ANewValueIsPaintedAfterTheOldOne)
{
    core.ram[0x40] = 0x12;
    core.ram[0x41] = 0x34;
    Open(Block(0, 0), 4);
    table->SlotSetMauPerCell(2);
    table->SlotSetFormat(10);
    table->SlotGoToAddress(0x40);
    EXPECT_EQ(Difference(), "");
    const QImage before = shown;
    core.ram[0x40] = 0x99;
    engine->InvalidateTargetCaches();
    table->SlotRefresh();
    EXPECT_EQ(Text(0, 0), "13465");
    EXPECT_EQ(Difference(), "");
    EXPECT_NE(shown, before) << "the value's change shows in no pixel";
}

// What a picture takes once for all cells, and the byte texts it shows where they stay, are of
// that picture: a new byte under a shared text, the changed mark after a stop, a first breakpoint
// on a page that had none and a new text colour each show in the next picture as the style
// paints them.
TEST_F(MemoryTablePaintTest, EachPictureShowsWhatChangedBeforeIt)
{
    core.ram[0x40] = 0x12;
    core.ram[0x41] = 0x34;
    Open(Block(0, 0), 4);
    table->SlotSetMauPerCell(1);
    table->SlotSetFormat(0);
    table->SlotGoToAddress(0x40);
    ASSERT_NE(table->Cell(0, 1)->SharedText(), nullptr) << "the byte's text is not the shared one";
    EXPECT_EQ(Difference(), "");
    QImage before = shown;

    core.ram[0x41] = 0xC3;
    engine->InvalidateTargetCaches();
    table->SlotRefresh();
    EXPECT_EQ(Text(0, 1), "C3");
    EXPECT_EQ(Difference(), "") << "a new byte under a shared text";
    EXPECT_NE(shown, before) << "the new byte shows in no pixel";
    before = shown;

    core.ram[0x42] ^= 0xFF;
    engine->InvalidateTargetCaches();
    emit iface->SignalSimStopped(true);
    EXPECT_EQ(Difference(), "") << "the changed mark after a stop";
    EXPECT_GT(Ink(Qt::red), 0) << "no changed cell is red";
    EXPECT_NE(shown, before);
    before = shown;

    BreakpointManager* manager = engine->GetBreakpointManager();
    ASSERT_EQ(manager->RowCount(), 0u);
    manager->DisablePhysBreakpoint(manager->AddBreakpoint(Breakpoint(0, 0x43, 1, 4)));
    table->viewport()->update();
    EXPECT_EQ(Difference(), "") << "a first breakpoint";
    EXPECT_GT(Pixels(Qt::darkGray), 0) << "no breakpoint's frame";
    EXPECT_NE(shown, before);
    before = shown;

    const QColor green(0, 128, 0);
    QPalette palette = table->palette();
    palette.setColor(QPalette::Text, green);
    table->setPalette(palette);
    EXPECT_EQ(Difference(), "") << "a new text colour";
    // Glyph edges blend the colour into the background: a green pixel is one of its tints.
    int greens = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QColor pixel(shown.pixel(x, y));
            greens += pixel.green() > pixel.red() + 64 && pixel.green() > pixel.blue() + 64;
        }
    EXPECT_GT(greens, 0) << "no text in the new colour";
    EXPECT_NE(shown, before);
}

// --- space and block pages --------------------------------------------------------------------

class MemorySpaceViewTest : public MemoryTableViewTest
{
protected:
    MemorySpaceView* Page(size_t space)
    {
        spaces.emplace_back(new MemorySpaceView(iface, Space(space), nullptr, Space(space)->GetName()));
        MemorySpaceView* page = spaces.back().get();
        page->resize(900, 8 * table_row_height() + 4);
        page->show();
        for (MemoryBlockView* block : page->Pages())
            block->Table()->SlotSetDesiredNumColumns(16);
        return page;
    }
    int table_row_height() { return MemoryTableView(nullptr).verticalHeader()->defaultSectionSize(); }
    static MemoryTableView* TableOf(MemorySpaceView* page, int i) { return page->Pages().at(size_t(i))->Table(); }
    // The first block of a parsed layout text, kept until the test ends.
    const cfg_block* Parse(const std::string& text)
    {
        cfg_block* root = cfg_parse_string(text.c_str(), nullptr);
        EXPECT_NE(root, nullptr) << text;
        if (!root)
            return nullptr;
        parsed.emplace_back(root, cfg_free);
        for (cfg_entry* e = root->first; e; e = e->next)
            if (e->kind == CFG_BLOCK)
                return static_cast<cfg_block*>(e);
        return nullptr;
    }
    void TearDown() override
    {
        spaces.clear();
        parsed.clear();
        MemoryTableViewTest::TearDown();
    }
    std::vector<std::unique_ptr<MemorySpaceView>> spaces;
    std::vector<std::unique_ptr<cfg_block, void (*)(cfg_block*)>> parsed;
};

TEST_F(MemorySpaceViewTest, PagesPerBlockWithAWholeSpacePageFromTwoBlocks)
{
    MemorySpaceView* ram = Page(0);
    EXPECT_EQ(ram->BlockNames(), QStringList{"ram"});
    EXPECT_EQ(ram->Pages().size(), 1u);
    EXPECT_EQ(ram->CurrentBlock(), 0);

    MemorySpaceView* high = Page(1);
    EXPECT_EQ(high->BlockNames(), (QStringList{"All blocks", "low", "tail"}));
    EXPECT_EQ(high->Pages()[0]->objectName(), "AllMemBlocks");
    EXPECT_EQ(high->Pages()[0]->Memory(), Space(1));
    EXPECT_EQ(high->Pages()[2]->objectName(), "tail");
    EXPECT_EQ(high->Pages()[2]->ScrollBar()->objectName(), "v-scrollbar");
    EXPECT_EQ(TableOf(high, 2)->TopAddress(), kHighTail);

    MemorySpaceView placeholder(nullptr, nullptr, nullptr, "OrielDefaultMemorySpace");
    ASSERT_EQ(placeholder.Pages().size(), 1u);
    EXPECT_EQ(placeholder.BlockNames(), QStringList{"       "});
    EXPECT_EQ(placeholder.Pages()[0]->objectName(), "OrielDefaultMemoryBlock");
    EXPECT_EQ(placeholder.CurrentAddressText(), "");
    EXPECT_EQ(placeholder.GetSpace(), nullptr);
}

TEST_F(MemorySpaceViewTest, AddressesGoToTheBlockThatHoldsThem)
{
    MemorySpaceView* high = Page(1);
    QStringList reported;
    QObject::connect(high, &MemorySpaceView::SignalCurrentCellChanged,
                     [&](MemorySpaceView*, const QString& text) { reported << text; });
    high->SlotSetBlock(1);
    EXPECT_EQ(reported.value(reported.size() - 1), "0xFFFFFFFFFFFFFF00");
    high->SlotSetBlock(3); // no such page
    EXPECT_EQ(high->CurrentBlock(), 1);

    // An address of the other block: the first page holding it is the whole space's.
    high->SlotGoToAddress(kHighTail + 4);
    EXPECT_EQ(high->CurrentBlock(), 0);
    EXPECT_EQ(TableOf(high, 0)->TopAddress(), kHighTail + 4);
    EXPECT_EQ(high->CurrentAddressText(), "0xFFFFFFFFFFFFFF94");
    // On the shown page's own range the page stays.
    high->SlotGoToAddress(kHighLow + 8);
    EXPECT_EQ(high->CurrentBlock(), 0);
    EXPECT_EQ(TableOf(high, 0)->TopAddress(), kHighLow + 8);

    // A one-block space ignores an address outside its block.
    MemorySpaceView* ram = Page(0);
    ram->SlotGoToAddress(0x100);
    ram->SlotGoToAddress(0x10000);
    EXPECT_EQ(TableOf(ram, 0)->TopAddress(), 0x100u);
}

TEST_F(MemorySpaceViewTest, ShowingAnAddressPrefersAPageThatShowsIt)
{
    MemorySpaceView* high = Page(1);
    high->SlotGoToAddress(kHighLow + 0x40); // the whole-space page, top at low + 0x40
    ASSERT_EQ(high->CurrentBlock(), 0);
    high->SlotSetBlock(1);
    MemoryBlockView* low = high->Pages()[1];
    const uint64_t shown = TableOf(high, 1)->ShownCount();
    ASSERT_GE(shown, 16u);
    EXPECT_TRUE(low->IsAddressShown(kHighLow + shown - 1));
    EXPECT_FALSE(low->IsAddressShown(kHighLow + shown));

    // Shown by the shown page: it moves to the top there.
    high->SlotShowAddress(kHighLow + 5);
    EXPECT_EQ(high->CurrentBlock(), 1);
    EXPECT_EQ(TableOf(high, 1)->TopAddress(), kHighLow + 5);
    // Not in the shown block, shown by the whole-space page and by "tail": the first one wins.
    ASSERT_TRUE(high->Pages()[0]->IsAddressShown(kHighTail + 1));
    high->SlotShowAddress(kHighTail + 1);
    EXPECT_EQ(high->CurrentBlock(), 0);
    EXPECT_EQ(TableOf(high, 0)->TopAddress(), kHighTail + 1);
    // Shown nowhere but in the shown page's range: the shown page moves.
    high->SlotSetBlock(2);
    high->SlotShowAddress(kTop - 1);
    EXPECT_EQ(high->CurrentBlock(), 2);
    EXPECT_EQ(TableOf(high, 2)->TopAddress(), kTop - 1);
}

TEST_F(MemorySpaceViewTest, LayoutBlocksRoundTripWithAddressesAboveFourGiB)
{
    MemorySpaceView* high = Page(1);
    TableOf(high, 2)->SlotSetFormat(-10);
    TableOf(high, 2)->SlotSetMauPerCell(4);
    TableOf(high, 1)->SlotSetEndian(1);
    high->SlotSetBlock(2);
    high->SlotGoToAddress(kHighTail + 0x20);
    std::string saved;
    ASSERT_TRUE(high->SaveState(saved, 0, false));
    EXPECT_NE(saved.find("MemSpace \"high\"\n(\n    current_block = 2;\n    MemBlock \"AllMemBlocks\"\n"), std::string::npos)
        << saved;
    EXPECT_NE(saved.find("    MemBlock \"tail\"\n    (\n        columns = 16;\n        endian = -1;\n        format = -10;\n"
                         "        mau_per_cell = 4;\n        current_address = \"0xFFFFFFFFFFFFFFB0\";\n    );\n"),
              std::string::npos)
        << saved;

    // A second window over the same space takes every page back.
    spaces.emplace_back(new MemorySpaceView(iface, Space(1), nullptr, "high"));
    MemorySpaceView* again = spaces.back().get();
    again->resize(high->size());
    again->show();
    ASSERT_TRUE(again->RestoreState(Parse(saved)));
    EXPECT_EQ(again->CurrentBlock(), 2);
    EXPECT_EQ(TableOf(again, 2)->TopAddress(), kHighTail + 0x20);
    EXPECT_EQ(TableOf(again, 2)->Format(), -10);
    EXPECT_EQ(TableOf(again, 2)->MauPerCell(), 4u);
    EXPECT_EQ(TableOf(again, 1)->Endian(), 1);
    std::string second;
    again->SaveState(second, 0, false);
    EXPECT_EQ(second, saved);

    // A layout file holds the shown page only, under the placeholder names.
    std::string layout;
    high->SaveState(layout, 2, true);
    EXPECT_EQ(layout, "  MemSpace \"OrielDefaultMemorySpace\"\n  (\n      current_block = 2;\n"
                      "      MemBlock \"OrielDefaultMemoryBlock\"\n      (\n          columns = 16;\n"
                      "          endian = -1;\n          format = -10;\n          mau_per_cell = 4;\n"
                      "          current_address = \"0xFFFFFFFFFFFFFFB0\";\n      );\n  );\n");
}

TEST_F(MemorySpaceViewTest, LayoutRestoreSkipsWhatDoesNotFit)
{
    MemorySpaceView* high = Page(1);
    // The placeholder block comes first: the named one after it is not looked at.
    high->RestoreState(Parse("MemSpace \"x\" ( current_block = 7;\n"
                             "  MemBlock \"OrielDefaultMemoryBlock\" ( columns = 0; format = 2; current_address = \"0x12zz\"; );\n"
                             "  MemBlock \"low\" ( format = 10; );\n"
                             "  MemBlock \"nowhere\" ( format = 8; );\n);\n"));
    EXPECT_EQ(high->CurrentBlock(), 0); // 7 is not a page
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(TableOf(high, i)->Format(), 2) << i;
        EXPECT_EQ(TableOf(high, i)->DesiredColumns(), -1) << i;
    }
    EXPECT_EQ(TableOf(high, 1)->TopAddress(), kHighLow); // the address did not parse whole

    // Named blocks go to their pages; a layout file's block index applies where it exists.
    high->RestoreState(Parse("MemSpace \"x\" ( current_block = 2; MemBlock \"low\" ( mau_per_cell = 2; "
                             "current_address = \"0xFFFFFFFFFFFFFF10\"; ); );"));
    EXPECT_EQ(high->CurrentBlock(), 2);
    EXPECT_EQ(TableOf(high, 1)->MauPerCell(), 2u);
    // Counts no form allows are ignored, not turned into a grid of millions of cells.
    high->RestoreState(Parse("MemSpace \"x\" ( MemBlock \"low\" ( columns = 100000000; mau_per_cell = 2000000000; ); );"));
    EXPECT_EQ(TableOf(high, 1)->MauPerCell(), 2u);
    EXPECT_EQ(TableOf(high, 1)->DesiredColumns(), -1);
    EXPECT_EQ(TableOf(high, 1)->TopAddress(), kHighLow + 0x10);
    EXPECT_EQ(TableOf(high, 2)->MauPerCell(), 1u);
    MemorySpaceView* ram = Page(0);
    ram->RestoreState(Parse("MemSpace \"x\" ( current_block = 2; );"));
    EXPECT_EQ(ram->CurrentBlock(), 0);

    // Settings carried from page to page.
    TableSettings settings;
    high->GetTableSettings(settings);
    EXPECT_EQ(settings.format, 2);
    settings.format = 14;
    settings.mauPerCell = 8;
    settings.endian = 1;
    settings.desiredColumns = 0;
    ram->ApplyTableSettings(settings);
    EXPECT_EQ(TableOf(ram, 0)->Format(), 14);
    EXPECT_EQ(TableOf(ram, 0)->MauPerCell(), 8u);
    EXPECT_EQ(TableOf(ram, 0)->BytesPerCell(), 8u);
    EXPECT_EQ(TableOf(ram, 0)->Endian(), 1);
    EXPECT_EQ(TableOf(ram, 0)->DesiredColumns(), -1);
}

// --- the window ---------------------------------------------------------------------------------

class MemoryWindowTest : public MemorySpaceViewTest
{
protected:
    MemoryWindow* Window(DebugEngineInterface* with)
    {
        windows.emplace_back(new MemoryWindow(nullptr, "MemoryWindow"));
        MemoryWindow* w = windows.back().get();
        w->resize(900, 300);
        w->show();
        w->SetDebugEngine(with);
        return w;
    }
    static QStringList Items(QComboBox* box)
    {
        QStringList items;
        for (int i = 0; i < box->count(); ++i)
            items << box->itemText(i);
        return items;
    }
    static MemoryTableView* ShownTable(MemoryWindow* w) { return w->ShownPage()->ShownPage()->Table(); }
    void Enter(MemoryWindow* w, const QString& text)
    {
        w->AddressEdit()->setText(text);
        w->SlotAddressEntered();
    }
    void TearDown() override
    {
        windows.clear();
        MemorySpaceViewTest::TearDown();
    }
    std::vector<std::unique_ptr<MemoryWindow>> windows;
};

TEST_F(MemoryWindowTest, WithoutATargetOnePlaceholderPage)
{
    MemoryWindow* w = Window(nullptr);
    EXPECT_EQ(w->windowTitle(), "Memory");
    ASSERT_EQ(w->SpacePages().size(), 1u);
    EXPECT_EQ(w->SpacePages()[0]->objectName(), "OrielDefaultMemorySpace");
    EXPECT_EQ(Items(w->spaceSelection), QStringList{"             "});
    EXPECT_EQ(Items(w->blockSelection), QStringList{"       "});
    EXPECT_EQ(ShownTable(w)->verticalHeaderItem(0)->text(), "0x00000000");
    EXPECT_EQ(w->AddressEdit()->text(), "");
    Enter(w, "0x10"); // nowhere to go, nothing breaks
    EXPECT_EQ(ShownTable(w)->TopAddress(), 0u);
    EXPECT_EQ(w->findChild<QWidget*>("WStackPage"), nullptr);
}

TEST_F(MemoryWindowTest, TheAddressEntryGoesToTheBlockThatHoldsIt)
{
    MemoryWindow* w = Window(iface);
    EXPECT_EQ(Items(w->spaceSelection), (QStringList{"ram", "high", "big"}));
    EXPECT_EQ(Items(w->blockSelection), QStringList{"ram"});
    EXPECT_EQ(w->AddressEdit()->text(), "0x00000000");

    Enter(w, "0x1000");
    EXPECT_EQ(ShownTable(w)->TopAddress(), 0x1000u);
    Enter(w, "12k");
    EXPECT_EQ(ShownTable(w)->TopAddress(), 12288u);
    // A typo goes nowhere and its unparsed rest is selected; an empty entry is no address 0.
    Enter(w, "0x12g");
    EXPECT_EQ(ShownTable(w)->TopAddress(), 12288u);
    EXPECT_EQ(w->AddressEdit()->selectedText(), "g");
    Enter(w, "   ");
    EXPECT_EQ(ShownTable(w)->TopAddress(), 12288u);
    Enter(w, "0x1FFFFFFFFFFFFFFFF"); // more than 64 bits
    EXPECT_EQ(ShownTable(w)->TopAddress(), 12288u);

    // The space with two blocks: an address of the other block lands on the whole-space page.
    w->SlotSetSpace(1);
    EXPECT_EQ(Items(w->blockSelection), (QStringList{"All blocks", "low", "tail"}));
    w->SlotSetBlock(1);
    EXPECT_EQ(w->ShownPage()->CurrentBlock(), 1);
    Enter(w, "0xFFFFFFFFFFFFFFA0");
    EXPECT_EQ(w->ShownPage()->CurrentBlock(), 0);
    EXPECT_EQ(ShownTable(w)->TopAddress(), kHighTail + 0x10);
    // The entry follows the current cell of the shown page.
    ShownTable(w)->setCurrentCell(0, 3);
    EXPECT_EQ(w->AddressEdit()->text(), "0xFFFFFFFFFFFFFFA3");

    // Out-of-range space indexes change no page but refresh the entry.
    w->AddressEdit()->setText("junk");
    w->SlotSetSpace(-1);
    w->SlotSetSpace(3);
    EXPECT_EQ(w->ShownPage(), w->SpacePages()[1]);
    EXPECT_EQ(w->AddressEdit()->text(), "0xFFFFFFFFFFFFFFA0");

    // Selecting "0x2000" whole selects the digits.
    w->AddressEdit()->setText("0x2000");
    w->AddressEdit()->selectAll();
    EXPECT_EQ(w->AddressEdit()->selectedText(), "2000");
    w->SlotReleaseKeyboardFromAddressCombo();
}

// An address typed as a user types it: the field's text selected whole (the field keeps its
// "0x" out of the selection) or cleared after that, the address with or without its prefix, and
// Return. The table goes there and the field reads the address with one prefix.
TEST_F(MemoryWindowTest, AddressesTypedWithTheirPrefixOverTheFieldsOwnAreTaken)
{
    MemoryWindow* w = Window(iface);
    QLineEdit* entry = w->AddressEdit();
    for (const TypedAddress& c : TypedAddresses("2000")) {
        SCOPED_TRACE(c.name);
        Enter(w, "0x1000");
        ASSERT_EQ(ShownTable(w)->TopAddress(), 0x1000u);
        TypeAddress(entry, c);
        EXPECT_EQ(entry->text().toStdString(), c.shown);
        w->SlotAddressEntered();
        EXPECT_EQ(ShownTable(w)->TopAddress(), 0x2000u);
        EXPECT_FALSE(entry->hasSelectedText()) << "refused: " << entry->selectedText().toStdString();
    }
    w->SlotReleaseKeyboardFromAddressCombo();
}

TEST_F(MemoryWindowTest, SettingsCarryOverATargetChangeAndLayoutsRoundTrip)
{
    MemoryWindow* w = Window(iface);
    w->SlotSetSpace(1);
    TableSettings chosen;
    chosen.format = 10;
    chosen.mauPerCell = 2;
    chosen.endian = 1;
    chosen.desiredColumns = 6;
    w->ShownPage()->ApplyTableSettings(chosen);
    w->SetDebugEngine(nullptr);
    w->SetDebugEngine(iface);
    ASSERT_EQ(w->SpacePages().size(), 3u);
    for (MemorySpaceView* page : w->SpacePages())
        for (MemoryBlockView* block : page->Pages()) {
            EXPECT_EQ(block->Table()->Format(), 10);
            EXPECT_EQ(block->Table()->MauPerCell(), 2u);
            EXPECT_EQ(block->Table()->Endian(), 1);
            EXPECT_EQ(block->Table()->DesiredColumns(), 6);
        }

    // A session: every page, the shown space by its id.
    w->SlotSetSpace(2);
    Enter(w, "0x40");
    QString session;
    {
        QTextStream out(&session);
        ASSERT_TRUE(w->SaveState(out, 4, false));
    }
    EXPECT_TRUE(session.startsWith("    current_space = 2;\n    MemSpace \"ram\"\n")) << session.toStdString();
    EXPECT_TRUE(session.contains("MemSpace \"big\"")) << session.toStdString();
    MemoryWindow* again = Window(iface);
    ASSERT_TRUE(again->RestoreState(Parse("MemoryWindow \"w\" (\n" + session.toStdString() + ");\n")));
    EXPECT_EQ(again->ShownPage(), again->SpacePages()[2]);
    EXPECT_EQ(ShownTable(again)->TopAddress(), 0x40u);
    EXPECT_EQ(ShownTable(again)->Format(), 10);

    // A layout file: the shown block's settings go to every block of every space.
    QString layout;
    {
        QTextStream out(&layout);
        w->ShownPage()->ApplyTableSettings(TableSettings{3, 2, 0, 1});
        w->SaveState(out, 0, true);
    }
    EXPECT_FALSE(layout.contains("\"ram\"")) << layout.toStdString();
    MemoryWindow* third = Window(iface);
    third->RestoreState(Parse("MemoryWindow \"w\" (\n" + layout.toStdString() + ");\n"));
    EXPECT_EQ(third->ShownPage(), third->SpacePages()[2]);
    for (MemorySpaceView* page : third->SpacePages())
        for (MemoryBlockView* block : page->Pages()) {
            EXPECT_EQ(block->Table()->Format(), 2);
            EXPECT_EQ(block->Table()->DesiredColumns(), 3);
        }
}

TEST_F(MemoryWindowTest, ABreakpointGoesToTheWindowThatShowsItsAddress)
{
    MemoryWindow* near = Window(iface);
    MemoryWindow* far = Window(iface);
    Enter(far, "0x8000");
    far->hide(); // laid out before, as a window in a closed dock
    BreakpointManager* manager = engine->GetBreakpointManager();
    auto broadcast = [&](uint32_t row) {
        BestSignalReceiver r;
        for (MemoryWindow* w : {near, far})
            w->SlotShowBreakpoint(r, row);
        r.round = 1;
        for (MemoryWindow* w : {near, far})
            w->SlotShowBreakpoint(r, row);
        return r;
    };
    const uint32_t other = manager->AddBreakpoint(Breakpoint(0, 0x8004, 1, 4));
    manager->SetOriginWidgetClass(other, "WatchWindow");
    EXPECT_EQ(broadcast(other).receiver, nullptr); // not made by a memory window
    manager->SetOriginWidgetClass(other, "MemoryWindow");
    BestSignalReceiver r = broadcast(other);
    EXPECT_EQ(r.receiver, far); // 100 over 50, hidden or not
    EXPECT_EQ(r.priority, 100);
    EXPECT_EQ(far->AddressEdit()->text(), "0x00008004");
    EXPECT_EQ(ShownTable(far)->TopAddress(), 0x8004u);

    // Another space: the visible window bids 25, the hidden one 20; the winner turns the page.
    const uint32_t big = manager->AddBreakpoint(Breakpoint(2, 0x10, 1, 4));
    manager->SetOriginWidgetClass(big, "MemoryWindow");
    r = broadcast(big);
    EXPECT_EQ(r.receiver, near);
    EXPECT_EQ(r.priority, 25);
    EXPECT_EQ(near->ShownPage(), near->SpacePages()[2]);
    EXPECT_EQ(ShownTable(near)->TopAddress(), 0x10u);
    EXPECT_EQ(near->spaceSelection->currentIndex(), 2);
}

TEST_F(MemoryWindowTest, TheChosenSpaceShowsTheAddress)
{
    MemoryWindow* w = Window(iface);
    ASSERT_EQ(w->ShownPage(), w->SpacePages()[0]);
    SelectMemorySpaceDialog dialog(0x20, iface, nullptr, "SelectMemorySpaceDialog");
    EXPECT_EQ(dialog.windowTitle(), "Select Memory Space");
    ASSERT_EQ(dialog.memorySpaceList->topLevelItemCount(), 3);
    EXPECT_EQ(dialog.memorySpaceList->topLevelItem(2)->text(0), "big");
    EXPECT_FALSE(dialog.ShowSelected()); // nothing chosen
    dialog.memorySpaceList->topLevelItem(2)->setSelected(true);
    dialog.SlotDoubleClicked(dialog.memorySpaceList->topLevelItem(2), 0);
    EXPECT_EQ(w->ShownPage(), w->SpacePages()[2]);
    EXPECT_EQ(ShownTable(w)->TopAddress(), 0x20u);
    EXPECT_EQ(w->AddressEdit()->text(), "0x00000020");
    EXPECT_NE(dialog.result(), QDialog::Accepted); // a double click leaves the dialog open

    // From a grid's menu: the cell's value, in the chosen space.
    core.ram[0x10] = 0x30;
    engine->InvalidateTargetCaches();
    w->SlotSetSpace(0);
    MemoryTableView* grid = ShownTable(w);
    grid->SlotRefresh();
    grid->SlotGoToAddress(0x10);
    grid->Cell(0, 0)->setSelected(true);
    grid->SetContextCell(0, 0);
    grid->UpdateContextActions();
    EXPECT_EQ(grid->ContextAction("actionContextShowMemory")->text(), "Select and Show Memory at 0x30 ...");
    QTimer::singleShot(0, [] {
        auto* d = qobject_cast<SelectMemorySpaceDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        d->memorySpaceList->topLevelItem(0)->setSelected(true);
        d->OKButton->click();
    });
    grid->ContextAction("actionContextShowMemory")->trigger();
    EXPECT_EQ(ShownTable(w)->TopAddress(), 0x30u);
}

TEST_F(MemoryWindowTest, TheTargetGoingLeavesEmptyPagesAndNoCrash)
{
    MemoryWindow* w = Window(iface);
    w->SlotSetSpace(1);
    Open(Block(0, 0), 4); // a grid of its own beside the window
    emit iface->SignalUnloadTarget();
    ASSERT_EQ(w->SpacePages().size(), 1u);
    EXPECT_EQ(w->SpacePages()[0]->objectName(), "OrielDefaultMemorySpace");
    EXPECT_EQ(table->Memory(), nullptr);
    EXPECT_EQ(table->columnCount(), 0);
    // The engine and its memory information go; both still paint (the sanitizer watches).
    engine.reset();
    iface = nullptr;
    w->grab();
    table->grab();
    EXPECT_EQ(ShownTable(w)->verticalHeaderItem(0)->text(), "0x00000000");
}

// --- loading and storing files ----------------------------------------------------------------

class MemoryFileTest : public MemoryTableViewTest
{
protected:
    struct Values {
        const char* file;
        bool ascii;
        const char* space;
        const char* start;
        const char* end;
    };
    QString Check(bool store, const Values& v, MemoryFileRequest* request = nullptr)
    {
        LoadStoreMemoryDlg dialog;
        dialog.SetFileName(v.file);
        dialog.SetAsciiFile(v.ascii);
        dialog.SetMemorySpace(v.space);
        dialog.SetStartAddress(v.start);
        dialog.SetEndAddress(v.end);
        MemoryFileRequest local;
        return memory_file::Check(dialog, store, engine.get(), request ? request : &local);
    }
    QString Path(const char* name) { return dir.filePath(name); }
    QByteArray Contents(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    void Put(const QString& path, const QByteArray& bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QTemporaryDir dir;
};

TEST_F(MemoryFileTest, EveryProblemOfTheValuesIsNamedAtOnce)
{
    const QString existing = Path("in.bin");
    Put(existing, QByteArray(16, 'x'));
    const QByteArray e = existing.toUtf8();
    struct Case {
        bool store;
        Values v;
        const char* message;
    } cases[] = {
        {false, {"/nonexistent/x.bin", false, "nosuch", "-5", "zz"},
         "Cannot open file /nonexistent/x.bin\nNo memory space with name nosuch\n"},
        {false, {e.constData(), false, "ram", "-5", ""}, "Start address should not be negative\n"},
        {false, {e.constData(), false, "ram", "0x10", "8"}, "End address should not be smaller than start address\n"},
        {true, {"", false, "ram", "", ""}, "Enter a file nameEnd address must not be empty\n"},
        {true, {e.constData(), false, "ram", "0", "-1"}, "End address must not be negative\n"},
        {false, {e.constData(), false, "ram", "0", "-1"}, "End address should not be negative\n"},
        {false, {e.constData(), false, "ram", "0x1zz", "0x20"}, "Start address is not a number\n"},
        {false, {e.constData(), false, "ram", "0x10", "ten"}, "End address is not a number\n"},
        {true, {e.constData(), false, "ram", "0x10000", "0x10001"},
         "Start address is out of memory's address range\nEnd address is out of memory's address range\n"},
        {false, {e.constData(), false, "RAM", "", ""}, "No memory space with name RAM\n"},
        {false, {e.constData(), false, "ram", "", ""}, ""},
        {true, {e.constData(), true, "high", "0xFFFFFFFFFFFFFF00", "18446744073709551615"}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Check(c.store, c.v).toStdString(), c.message) << c.v.start << " " << c.v.end;

    // Empty addresses of a load: the minimum to the maximum less one.
    MemoryFileRequest r;
    EXPECT_EQ(Check(false, {e.constData(), false, "ram", "", ""}, &r), "");
    EXPECT_EQ(r.first, 0u);
    EXPECT_EQ(r.last, 0xFFFEu);
    EXPECT_EQ(Check(false, {e.constData(), false, "ram", " 0b101 ", "017"}, &r), "");
    EXPECT_EQ(r.first, 5u);
    EXPECT_EQ(r.last, 15u);
    EXPECT_EQ(Check(true, {e.constData(), true, "high", "0xFFFFFFFFFFFFFF00", "18446744073709551615"}, &r), "");
    EXPECT_EQ(r.spaceId, 1u);
    EXPECT_EQ(r.last, kTop);
    EXPECT_TRUE(r.ascii);
}

TEST_F(MemoryFileTest, StoredRangesMatchMemoryAndLoadBack)
{
    for (int i = 0; i < 0x300; ++i)
        core.ram[0x100 + i] = static_cast<uint8_t>(i * 7 + 3);
    MemoryFileRequest store{Path("out.bin"), false, 0, 0x100, 0x3FF};
    ASSERT_EQ(memory_file::Transfer(engine.get(), store, true), "");
    const QByteArray stored = Contents(store.file);
    EXPECT_EQ(stored, QByteArray(reinterpret_cast<const char*>(core.ram.data()) + 0x100, 0x300));

    // The text form holds the same bytes as the host's hex dump of the binary file.
    MemoryFileRequest text{Path("out.txt"), true, 0, 0x100, 0x3FF};
    ASSERT_EQ(memory_file::Transfer(engine.get(), text, true), "");
    QProcess xxd;
    xxd.start("xxd", {"-p", store.file});
    ASSERT_TRUE(xxd.waitForFinished(10000));
    QByteArray dump = xxd.readAllStandardOutput().toUpper();
    dump.replace("\n", "");
    QByteArray ours = Contents(text.file);
    EXPECT_TRUE(ours.startsWith("03 0A 11 18 1F 26 2D 34 \n3B ")) << ours.left(40).toStdString();
    ours.replace(" ", "").replace("\n", "");
    EXPECT_EQ(ours, dump);

    // Both load back to another address.
    std::fill(core.ram.begin() + 0x8000, core.ram.begin() + 0x8600, 0);
    engine->InvalidateTargetCaches();
    ASSERT_EQ(memory_file::Transfer(engine.get(), {store.file, false, 0, 0x8000, 0x82FF}, false), "");
    ASSERT_EQ(memory_file::Transfer(engine.get(), {text.file, true, 0, 0x8300, 0x85FF}, false), "");
    for (int i = 0; i < 0x300; ++i) {
        ASSERT_EQ(core.ram[0x8000 + i], core.ram[0x100 + i]) << i;
        ASSERT_EQ(core.ram[0x8300 + i], core.ram[0x100 + i]) << i;
    }
    EXPECT_EQ(memory_file::FileBytes(text.file, true), 0x300);
    Put(Path("odd.txt"), "1 23 4");
    EXPECT_EQ(memory_file::FileBytes(Path("odd.txt"), true), 3);
}

TEST_F(MemoryFileTest, AShortFileOrAnUnreadableRangeTransfersNothing)
{
    std::fill(core.ram.begin() + 0x40, core.ram.begin() + 0x50, 0x55);
    Put(Path("short.bin"), QByteArray(10, '\x11'));
    const QString message = memory_file::Transfer(engine.get(), {Path("short.bin"), false, 0, 0x40, 0x4F}, false);
    EXPECT_TRUE(message.contains("holds 10 bytes")) << message.toStdString();
    EXPECT_TRUE(message.contains("needs 16")) << message.toStdString();
    for (int i = 0x40; i < 0x50; ++i)
        EXPECT_EQ(core.ram[i], 0x55) << i;

    // A range across the gap of the high space: no file, and a file already there stays as it was.
    const QString out = Path("keep.bin");
    Put(out, "previous");
    const QString refused = memory_file::Transfer(engine.get(), {out, false, 1, kHighLow, kHighTail}, true);
    EXPECT_TRUE(refused.startsWith("Memory cannot be read at 0xFFFFFFFFFFFFFF80 (ZUMO_STATUS_")) << refused.toStdString();
    EXPECT_EQ(Contents(out), "previous");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2); // no partial file left beside it
    // Within one block the same space stores, over the old file.
    store.blocks[kHighTail][0x6F] = 0xEE;
    ASSERT_EQ(memory_file::Transfer(engine.get(), {out, false, 1, kHighTail + 0x60, kTop}, true), "");
    EXPECT_EQ(Contents(out).size(), 16);
    EXPECT_EQ(static_cast<uint8_t>(Contents(out).back()), 0xEE);
    // A file that cannot be made.
    EXPECT_EQ(memory_file::Transfer(engine.get(), {"/nonexistent/dir/x.bin", false, 0, 0, 1}, true),
              "Cannot write file /nonexistent/dir/x.bin\n");
}

// A pipe named as the file takes the bytes and stays a pipe; one that nobody reads is refused at
// once instead of holding the debugger until someone does; a directory is refused.
TEST_F(MemoryFileTest, AStoreToAPipeWritesIntoItAndNeverReplacesIt)
{
    for (int i = 0; i < 0x40; ++i)
        core.ram[0x200 + i] = static_cast<uint8_t>(0x30 + i);
    const QString pipe = Path("pipe");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0) << std::strerror(errno);

    EXPECT_TRUE(memory_file::Transfer(engine.get(), {pipe, false, 0, 0x200, 0x23F}, true)
                    .startsWith("Cannot write file " + pipe));
    QByteArray received;
    std::thread reader([&] {
        QFile in(pipe);
        if (in.open(QIODevice::ReadOnly))
            received = in.readAll();
    });
    // The reader opens the pipe first, so that the store finds it read.
    QString answer;
    for (int tries = 0; tries < 500; ++tries) {
        answer = memory_file::Transfer(engine.get(), {pipe, false, 0, 0x200, 0x23F}, true);
        if (answer.isEmpty())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!answer.isEmpty()) {
        // Let the reader go.
        const int fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }
    reader.join();
    EXPECT_EQ(answer, "");
    EXPECT_EQ(received, QByteArray(reinterpret_cast<const char*>(core.ram.data()) + 0x200, 0x40));
    struct stat st;
    ASSERT_EQ(::lstat(QFile::encodeName(pipe).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::System | QDir::Hidden).size(), 1); // nothing left beside it

    EXPECT_TRUE(memory_file::Transfer(engine.get(), {dir.path(), false, 0, 0x200, 0x23F}, true)
                    .startsWith("Cannot write file "));
    EXPECT_TRUE(QFileInfo(dir.path()).isDir());
}

TEST_F(MemoryFileTest, TheDialogKeepsTheUsersValuesUntilTheyPass)
{
    for (int i = 0; i < 8; ++i)
        core.ram[0x20 + i] = static_cast<uint8_t>(0xA0 + i);
    Open(Block(0, 0), 8);
    table->SlotGoToAddress(0x20);
    table->setCurrentCell(0, 0);
    const QString out = Path("run.bin");
    QString shownMessage, keptEnd, caption, okText, startShown;
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<LoadStoreMemoryDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        caption = d->windowTitle();
        okText = d->okButton->text();
        startShown = d->GetStartAddress();
        d->SetFileName(out);
        d->SetEndAddress("0x1G");
        d->okButton->click();
        QTimer::singleShot(0, [&] {
            auto* again = qobject_cast<LoadStoreMemoryDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(again, nullptr);
            shownMessage = again->GetMessage();
            keptEnd = again->GetEndAddress();
            again->SetEndAddress("0x27");
            again->okButton->click();
        });
    });
    table->SlotStoreToFile();
    EXPECT_EQ(caption, "Store Memory to File");
    EXPECT_EQ(okText, "Store");
    EXPECT_EQ(startShown, "0x00000020");
    EXPECT_EQ(shownMessage, "End address is not a number\n");
    EXPECT_EQ(keptEnd, "0x1G");
    EXPECT_EQ(Contents(out), QByteArray("\xA0\xA1\xA2\xA3\xA4\xA5\xA6\xA7", 8));

    // Loading it back at 0x30 through the dialog; the grid shows the new bytes.
    table->SlotGoToAddress(0x30);
    table->setCurrentCell(0, 0);
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<LoadStoreMemoryDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        caption = d->windowTitle();
        d->SetFileName(out);
        d->SetEndAddress("0x37");
        d->okButton->click();
    });
    table->SlotLoadFile();
    EXPECT_EQ(caption, "Load File to Memory");
    EXPECT_EQ(core.ram[0x37], 0xA7);
    EXPECT_EQ(Text(0, 7), "A7");
    // Cancel ends it with nothing done.
    QTimer::singleShot(0, [] { QApplication::activeModalWidget()->close(); });
    table->SlotStoreToFile();
}

} // namespace

// The grid narrowed below one cell and widened again, a pixel at a time: at each width the
// automatic columns are laid out once and then stay, fitting the visible width. A horizontal bar
// left from the narrow grid came and went at some widths, and the view was laid out for ever.
TEST_F(MemoryTableViewTest, AutomaticColumnsSettleAtEveryWidth)
{
    Open(Block(0, 0), 0);
    struct ResizeCounter : QObject {
        int resizes = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Resize)
                ++resizes;
            return false;
        }
    } counter;
    table->viewport()->installEventFilter(&counter);
    table->resize(10, 400);
    QApplication::processEvents();
    EXPECT_EQ(table->columnCount(), 1);
    const int cell = table->columnWidth(0);
    ASSERT_GT(cell, 0);
    std::vector<int> unsettled;
    for (int width = 200; width <= 200 + 10 * cell; ++width) {
        table->resize(width, 400);
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
        counter.resizes = 0;
        for (int i = 0; i < 20; ++i)
            QApplication::processEvents();
        if (counter.resizes != 0)
            unsettled.push_back(width);
        // As many columns as fit, rounded down to a power of two.
        const int fit = (table->viewport()->width() + 1) / cell;
        EXPECT_LE(table->columnCount(), fit) << "width " << width;
        EXPECT_GT(table->columnCount() * 2, std::min(fit, 255)) << "width " << width;
        EXPECT_EQ(table->columnCount() & (table->columnCount() - 1), 0) << "width " << width;
    }
    EXPECT_TRUE(unsettled.empty()) << unsettled.size() << " widths never settle, the first "
                                   << (unsettled.empty() ? 0 : unsettled.front());
}
