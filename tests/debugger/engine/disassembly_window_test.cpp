// The disassembly window on the offscreen platform over the test core, whose disassembler
// answers one 4-byte word per address ("op<low byte> <rest>"): rows around the program counter,
// scrolling by line and page on instruction boundaries, the end of the space, the address entry,
// the find box, and the loss of the target.
#include "GUI/utils/busy_state.h"
#include "GUI/utils/msg_box.h"
#include "GUI/utils/msg_proxy.h"
#include "GUI/utils/search_options.h"
#include "ZumoTools/Vistrel/GUI/breakpoint_manager.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/memory_space_info.h"
#include "ZumoTools/Vistrel/GUI/disassembly_frame.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "ZumoTools/Vistrel/GUI/profiling_manager.h"
#include "ZumoTools/Vistrel/GUI/zumo_crash_guard.h"
#include "tests/debugger/engine/refusing_profiling.h"
#include "ZumoTools/Vistrel/GUI/target_list.h"
#include "ZumoTools/Vistrel/GUI/u64_scroll_bar.h"
#include "tests/debugger/context_menu_pick.h"
#include "tests/debugger/debugger_test_support.h"
#include "tests/debugger/typed_address.h"
#include "tests/debugger/window_picture.h"
#include "tests/debugger/window_teardown.h"
#include "tests/tools/zumo_test_core.h"
#include "tests/tools/program_bound.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using debugger_test::ScratchDir;
using debugger_test::TestApplication;

class DisassemblyWindowTest : public testing::Test
{
protected:
    void SetUp() override
    {
        vistrel::ResetProcessSwitches();
        OrielKernel::RegisterVerboseClasses(false);
        GlobalBusyState::Reset();
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.Path()));
        for (uint32_t a = 0; a < kt_test::ZumoTestCore::kRamSize; a += 4) {
            const uint32_t w = 0x01000000u * (a & 0xFF) + a; // a different word at every address
            for (int i = 0; i < 4; ++i)
                core.ram[a + i] = uint8_t(w >> (8 * i));
        }
        engine.reset(new DebugEngine(nullptr, "top.cpu0"));
        engine->SetZumo(&core.adapter());
        engine->targetInfo = &info;
        {
            debugger_test::MessageCapture quiet;
            frame.reset(new OrielFrame("DO_NOT_SETUP_VIEWS"));
        }
        frame->setAttribute(Qt::WA_DeleteOnClose, false);
        frame->SetDebugEngineInterface(engine->CreateInterface());
        window = new DisassemblyWindow(frame.get(), "DisassemblyWindow");
        frame->setCentralWidget(window);
        frame->resize(800, 500);
        frame->show();
        QApplication::processEvents();
        list = window->View()->List();
    }
    void TearDown() override
    {
        delete window;
        frame->SetDebugEngineInterface(nullptr);
        frame.reset();
        engine.reset();
    }
    // The frame bound to a new engine over another core.
    void BindEngineTo(rezoza::Zumo* other)
    {
        frame->SetDebugEngineInterface(nullptr);
        engine.reset(new DebugEngine(nullptr, "top.cpu0"));
        engine->SetZumo(other);
        engine->targetInfo = &info;
        frame->SetDebugEngineInterface(engine->CreateInterface());
    }
    // Four bytes written at an address of the list's space through the engine.
    rezoza::ZumoReturn_t WriteThroughEngine(uint64_t a, const uint8_t (&bytes)[4])
    {
        rezoza::ZumoAddress_t at;
        std::memset(&at, 0, sizeof at);
        at.location.spaceId = list->MemorySpaceId();
        at.location.addr = a;
        uint32_t done = 0;
        return engine->zumo->ZumoMemWrite(at, 1, 4, bytes, &done, 0);
    }
    // The test core's own text of the word at an address.
    std::pair<QString, QString> Expected(uint64_t a) const
    {
        const uint32_t w = core.word(a);
        return {QString::asprintf("%08x", w), QString::asprintf("op%u %u", w & 0xFF, w >> 8)};
    }
    void CheckRowsFrom(uint64_t first)
    {
        ASSERT_GT(list->RowCount(), 3);
        for (int i = 0; i < list->RowCount(); ++i) {
            DisassemblyListItem* row = list->Row(i);
            const uint64_t a = first + 4 * uint64_t(i);
            ASSERT_EQ(row->realAddress, a) << i;
            EXPECT_EQ(row->text(1), QString::asprintf("0x%08llX", static_cast<unsigned long long>(a)));
            if (a <= kt_test::ZumoTestCore::kRamSize - 4) {
                EXPECT_EQ(row->text(2), Expected(a).first) << std::hex << a;
                EXPECT_EQ(row->text(3), Expected(a).second) << std::hex << a;
            }
        }
    }

    ScratchDir config;
    TestApplication app{true};
    TargetInfo info{"TestCore", true};
    kt_test::ZumoTestCore core{"top.cpu0", nullptr};
    std::unique_ptr<DebugEngine> engine;
    std::unique_ptr<OrielFrame> frame;
    DisassemblyWindow* window = nullptr;
    DisassemblyListView* list = nullptr;
};

TEST_F(DisassemblyWindowTest, ShowsTheProgramCounterAndScrollsOnInstructionBoundaries)
{
    core.pc = 0x400;
    engine->InvalidateTargetCaches();
    window->SlotGoToCurrentPosition();
    CheckRowsFrom(0x3F8); // two rows above the program counter
    const int rows = list->RowCount();
    // The rows fill the viewport and the last one crosses its lower edge.
    const QRect last = list->visualItemRect(list->Row(rows - 1));
    EXPECT_GE(last.bottom(), list->viewport()->height() - 1);
    EXPECT_LT(last.top(), list->viewport()->height());
    // The program counter's row is green, its neighbours are not.
    EXPECT_EQ(list->Row(2)->GetBgColor(3, Qt::white), QColor(190, 255, 190));
    EXPECT_NE(list->Row(1)->GetBgColor(3, Qt::white), QColor(190, 255, 190));
    U64ScrollBar* bar = window->View()->ScrollBar();
    EXPECT_EQ(bar->valueU64(), 0x3F8u);
    EXPECT_EQ(bar->maxValueU64(), 0xFFFFu);

    // Arrows and page areas of the scroll bar (steps 0) move by a line and by a page.
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    CheckRowsFrom(0x3FC);
    bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    CheckRowsFrom(0x3F8);
    // Each page is one call of the core's disassembler, down as up, once a stop has dropped the
    // lines the moves above read.
    engine->InvalidateTargetCaches();
    uint64_t calls = core.disassemblyCalls;
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(core.disassemblyCalls - calls, 1u) << "page down";
    CheckRowsFrom(0x3F8 + 4 * uint64_t(rows - 2)); // the row above the cut one comes first
    calls = core.disassemblyCalls;
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    EXPECT_EQ(core.disassemblyCalls - calls, 1u) << "page up";
    CheckRowsFrom(0x3F8);
    EXPECT_EQ(bar->valueU64(), 0x3F8u);
    // Keys do the same.
    QTest::keyClick(list, Qt::Key_PageDown);
    CheckRowsFrom(0x3F8 + 4 * uint64_t(rows - 2));
    QTest::keyClick(list, Qt::Key_Home);
    CheckRowsFrom(0);
    QTest::keyClick(list, Qt::Key_Up); // at 0 the list stays
    CheckRowsFrom(0);

    // A drag of the slider to its end: the last rows of the space and " - " beyond it.
    bar->setSliderDown(true);
    bar->setSliderPosition(bar->maximum());
    bar->setSliderDown(false);
    ASSERT_GT(list->RowCount(), 0);
    EXPECT_EQ(list->Row(0)->extendedAddress, 0xFFFFu);
    DisassemblyListItem* beyond = list->Row(1);
    ASSERT_TRUE(beyond);
    EXPECT_EQ(beyond->extendedAddress, 0x10000u);
    EXPECT_EQ(beyond->text(2), " - ");
    EXPECT_EQ(beyond->text(3), " - ");
    EXPECT_EQ(list->Row(2)->extendedAddress, 0x10001u);
}

// A window too low for the two rows kept above an address still shows it: the program
// counter at a stop and an address found, at every height from one row to several.
TEST_F(DisassemblyWindowTest, ALowWindowStillShowsTheAddressItGoesTo)
{
    core.pc = 0x400;
    engine->InvalidateTargetCaches();
    std::map<int, int> heightsOfRowCounts;
    for (int height = 40; height <= 200; height += 3) {
        window->setFixedHeight(height);
        QApplication::processEvents();
        const int rows = list->RowCount();
        if (rows == 0 || list->viewport()->height() <= 0)
            continue;
        heightsOfRowCounts[rows] = height;
        const std::pair<const char*, std::function<void()>> moves[] = {
            {"show", [&] { list->SlotShowRealAddress(0x400); }},
            {"go to the pc", [&] { window->SlotGoToCurrentPosition(); }},
            {"find", [&] { SearchOptions options; list->Search("0x400", &options, false); }}};
        for (const auto& [name, move] : moves) {
            list->SlotGoToRealAddress(0x2000, 0);
            move();
            int shownAt = -1;
            for (int i = 0; i < list->RowCount(); ++i)
                if (list->Row(i)->realAddress == 0x400)
                    shownAt = i;
            ASSERT_GE(shownAt, 0) << name << " in " << rows << " rows (height " << height << ", list " << list->viewport()->height() << ")";
            const QRect rect = list->visualItemRect(list->Row(shownAt));
            EXPECT_TRUE(rect.top() >= 0 && rect.top() < list->viewport()->height()) << name << " " << rows;
            if (rows > 3) {
                EXPECT_EQ(shownAt, 2) << name << ": two rows above it while they leave it room";
            }
        }
    }
    // The heights tried gave lists of one, two, three and more rows.
    for (int rows : {1, 2, 3, 4})
        EXPECT_TRUE(heightsOfRowCounts.count(rows)) << rows << " rows";
}

// Lines read for one move are shown again by the next moves nearby (a page down after a page up
// asks the core for nothing), but never after anything that may have changed the code: a write
// through the engine, or a stop after the core itself rewrote it.
TEST_F(DisassemblyWindowTest, LinesKeptBetweenMovesNeverOutliveAChangeOfTheCode)
{
    U64ScrollBar* bar = window->View()->ScrollBar();
    const std::pair<const char*, std::function<void(uint64_t)>> cases[] = {
        {"nothing changes", nullptr},
        {"a write through the engine",
         [&](uint64_t a) {
             const uint8_t bytes[4] = {0x11, 0x22, 0x33, 0x44};
             ASSERT_EQ(WriteThroughEngine(a, bytes), rezoza::ZUMO_STATUS_OK);
         }},
        {"a stop after the core rewrote its code",
         [&](uint64_t a) {
             for (int i = 0; i < 4; ++i)
                 core.ram[a + i] = uint8_t(0x55 + i + (a & 0xF0));
             engine->InvalidateTargetCaches();
         }},
    };
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        core.pc = 0x400;
        engine->InvalidateTargetCaches();
        window->SlotGoToCurrentPosition();
        CheckRowsFrom(0x3F8);
        const int rows = list->RowCount();
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        bar->triggerAction(QAbstractSlider::SliderPageStepSub);
        CheckRowsFrom(0x3F8);
        if (change) {
            change(0x3F8 + 4 * 5);                  // a row shown now
            change(0x3F8 + 4 * uint64_t(rows + 1)); // a row of the next page
        }
        const uint64_t calls = core.disassemblyCalls;
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        CheckRowsFrom(0x3F8 + 4 * uint64_t(rows - 2));
        if (!change) {
            EXPECT_EQ(core.disassemblyCalls, calls) << "the kept lines answer";
        }
        bar->triggerAction(QAbstractSlider::SliderPageStepSub);
        CheckRowsFrom(0x3F8);
    }
}

// The rows a page down shows again take the lines they showed, not what their cells were set to
// from outside since, also when the lines kept for the moves were dropped just before: by a stop,
// by the end of a run, by more lines kept than the list keeps.
TEST_F(DisassemblyWindowTest, RowsShownAgainShowTheirLinesAlsoWhenTheKeptLinesWereDropped)
{
    U64ScrollBar* bar = window->View()->ScrollBar();
    auto setCellsShownAgain = [&] {
        const int rows = list->RowCount();
        for (int i = rows - 2; i < rows; ++i) {
            list->Row(i)->setText(2, "set");
            list->Row(i)->setText(3, "set from outside");
        }
    };
    const std::pair<const char*, std::function<void()>> drops[] = {
        {"nothing dropped", nullptr},
        {"a stop", [&] { engine->InvalidateTargetCaches(); }},
        {"the end of a run", [&] { list->SlotSimStopped(false); }},
    };
    for (const auto& [name, drop] : drops) {
        SCOPED_TRACE(name);
        list->SlotGoToRealAddress(0x400, 0);
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd); // rows of lines kept for the next move
        const uint64_t rows = uint64_t(list->RowCount());
        CheckRowsFrom(0x400 + 4 * (rows - 2));
        setCellsShownAgain();
        if (drop)
            drop();
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        CheckRowsFrom(0x400 + 8 * (rows - 2));
    }
    // Each page keeps its new lines until the list keeps more than it may: some page on the way
    // starts with them all dropped.
    list->SlotGoToRealAddress(0, 0);
    const uint64_t rows = uint64_t(list->RowCount());
    ASSERT_GT(rows, 3u);
    const uint64_t pages = 4096 / (rows - 2) + 4;
    ASSERT_LT(4 * (pages + 1) * rows, uint64_t(kt_test::ZumoTestCore::kRamSize));
    for (uint64_t page = 1; page <= pages && !HasFailure(); ++page) {
        SCOPED_TRACE("page " + std::to_string(page));
        setCellsShownAgain();
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        CheckRowsFrom(4 * page * (rows - 2));
    }
}

// Jumps over the code, each followed by pages down and up over the lines kept from move to move,
// with writes through the engine under kept lines now and then: after every move each row shows
// the core's own word at its address, as a fresh list reads it.
TEST_F(DisassemblyWindowTest, JumpsAndPagesOverKeptLinesShowTheCoresCode)
{
    core.pc = 0x10;
    engine->InvalidateTargetCaches();
    window->SlotGoToCurrentPosition();
    U64ScrollBar* bar = window->View()->ScrollBar();
    std::mt19937 random(11);
    const uint64_t last = kt_test::ZumoTestCore::kRamSize - 0x400; // a whole page below the end
    for (int jump = 0; jump < 40; ++jump) {
        SCOPED_TRACE("jump " + std::to_string(jump));
        uint64_t first = 4 * (random() % (last / 4));
        list->SlotGoToRealAddress(first, 0);
        CheckRowsFrom(first);
        const uint64_t rows = uint64_t(list->RowCount());
        for (int page = 0; page < 2; ++page) {
            bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
            first += 4 * (rows - 2);
            CheckRowsFrom(first);
        }
        if (jump % 4 == 3) {
            // A word of the page below, kept from the pages before, changes.
            const uint64_t a = first + 4 * (rows + uint64_t(random() % 8));
            const uint8_t bytes[4] = {uint8_t(jump), 0x5A, uint8_t(random()), 0x3C};
            ASSERT_EQ(WriteThroughEngine(a, bytes), rezoza::ZUMO_STATUS_OK);
            ASSERT_EQ(core.word(a), uint32_t(bytes[0]) | 0x5A00u | uint32_t(bytes[2]) << 16 | 0x3C000000u);
            bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
            first += 4 * (rows - 2);
            CheckRowsFrom(first);
        }
        for (int page = 0; page < 3; ++page) {
            bar->triggerAction(QAbstractSlider::SliderPageStepSub);
            first = first >= 4 * (rows - 2) ? first - 4 * (rows - 2) : 0;
            CheckRowsFrom(first);
        }
    }
}

// The rows as a fresh list has them after every move: no selection, no current row, decimal
// addresses as printf writes them, and as many rows as fill the viewport after the font grows.
TEST_F(DisassemblyWindowTest, EveryMoveLeavesRowsAsAFreshList)
{
    core.pc = 0x400;
    engine->InvalidateTargetCaches();
    window->SlotGoToCurrentPosition();
    CheckRowsFrom(0x3F8);
    U64ScrollBar* bar = window->View()->ScrollBar();
    list->setCurrentItem(list->Row(3));
    list->Row(5)->setSelected(true);
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    const int rows = list->RowCount();
    CheckRowsFrom(0x3F8 + 4 * uint64_t(rows - 2));
    EXPECT_EQ(list->currentItem(), nullptr);
    EXPECT_TRUE(list->selectedItems().isEmpty());

    list->SlotChangePCFormat();
    ASSERT_TRUE(list->DecimalAddresses());
    for (int i = 0; i < list->RowCount(); ++i)
        EXPECT_EQ(list->Row(i)->text(1),
                  QString::asprintf("%*lli", 8, static_cast<long long>(list->Row(i)->realAddress)))
            << i;
    list->SlotChangePCFormat();
    CheckRowsFrom(0x3F8 + 4 * uint64_t(rows - 2));

    // Twice the font (the address column widens with it): the rows are taller, fewer of them fill the viewport and the last one
    // still crosses its lower edge.
    QFont larger = list->font();
    if (larger.pointSizeF() > 0)
        larger.setPointSizeF(larger.pointSizeF() * 2);
    else
        larger.setPixelSize(larger.pixelSize() * 2);
    list->SlotFontChanged("Disassembly Window", larger); // as the font settings change it
    const uint64_t first = 0x3F8 + 4 * uint64_t(rows - 2);
    CheckRowsFrom(first);
    const int fewer = list->RowCount();
    EXPECT_LT(fewer, rows);
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    CheckRowsFrom(first - 4 * uint64_t(fewer - 2));
    EXPECT_EQ(list->RowCount(), fewer);
    const QRect last = list->visualItemRect(list->Row(list->RowCount() - 1));
    EXPECT_GE(last.bottom(), list->viewport()->height() - 1);
    EXPECT_LT(last.top(), list->viewport()->height());
    EXPECT_LE(list->visualItemRect(list->Row(list->RowCount() - 2)).bottom(), list->viewport()->height() - 1);
}

// A step within the shown rows paints only the rows whose marker moved: what the window shows
// afterwards is what painting the whole list shows.
TEST_F(DisassemblyWindowTest, AStepWithinTheRowsShowsWhatAWholePaintShows)
{
    DebugEngineInterface* view = frame->GetDebugEngineInterface();
    core.pc = 0x400;
    engine->InvalidateTargetCaches();
    view->SetCallStackLevel(0x400, 0);
    window->SlotGoToCurrentPosition();
    CheckRowsFrom(0x3F8);
    auto settle = [] {
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    };
    settle();
    for (uint64_t pc : {0x404u, 0x40Cu, 0x408u}) {
        core.pc = pc;
        engine->InvalidateTargetCaches();
        view->SetSimStopped(true); // as a stop reaches the window's views
        settle();
        CheckRowsFrom(0x3F8); // the rows stay: the pc is among them
        const int row = int((pc - 0x3F8) / 4);
        EXPECT_EQ(list->Row(row)->PositionKind(), 1) << std::hex << pc;
        EXPECT_TRUE(debugger_test::ShownAsPainted(list->viewport())) << "stale rows after the step to " << std::hex << pc;
    }
}

TEST_F(DisassemblyWindowTest, AddressEntryAndFindBoxGoToAddressesAndRefuseOtherText)
{
    QLineEdit* entry = window->AddressEntry();
    entry->setText("0x100");
    window->SlotAddressEntered();
    CheckRowsFrom(0x100);
    // Letters in the address: they are selected and nothing moves.
    entry->setText("0x10zz");
    window->SlotAddressEntered();
    EXPECT_EQ(entry->selectedText(), "zz");
    CheckRowsFrom(0x100);

    SearchOptions options;
    EXPECT_TRUE(list->Search("0x2000", &options, false));
    CheckRowsFrom(0x2000 - 8);
    EXPECT_EQ(list->GoToAddress(), 0x2000u);
    EXPECT_EQ(list->Row(2)->GetBgColor(1, Qt::white), QColor(176, 226, 255));
    EXPECT_FALSE(list->Search("zz", &options, false));
    EXPECT_EQ(options.message, "Cannot convert 'zz' into address");
    EXPECT_EQ(list->GoToAddress(), ~uint64_t(0));
    CheckRowsFrom(0x2000 - 8);
    // Through the window factory, as the main window's find box reaches it.
    QoWfwFactory* factory = QoWfwFactory::FindFactory("DisassemblyWindow");
    ASSERT_TRUE(factory);
    EXPECT_TRUE(factory->FindText(window, "4096", &options, false));
    CheckRowsFrom(4096 - 8);
    // A click marks one row and tells the source windows its address.
    QSignalSpy marks(list, SIGNAL(SignalMarkSourceLinesForExtendedAddress(QoU64)));
    list->SlotClicked(list->Row(4), 1);
    ASSERT_EQ(marks.count(), 1);
    EXPECT_EQ(marks.at(0).at(0).value<QoU64>(), 4096u + 8);
    EXPECT_EQ(list->Row(4)->GetBgColor(2, Qt::white), QColor(176, 226, 255));
}

// An address typed as a user types it: the field's text selected whole or cleared, then the
// address with or without its "0x" (the field keeps its own "0x" out of the selection), and
// Return. The list goes there and the field reads the address once, with one prefix.
TEST_F(DisassemblyWindowTest, AddressesTypedWithTheirPrefixOverTheFieldsOwnAreTaken)
{
    QLineEdit* entry = window->AddressEntry();
    for (const TypedAddress& c : TypedAddresses("200")) {
        SCOPED_TRACE(c.name);
        entry->setText("0x100");
        window->SlotAddressEntered();
        CheckRowsFrom(0x100);
        TypeAddress(entry, c);
        EXPECT_EQ(entry->text().toStdString(), c.shown);
        QTest::keyClick(entry, Qt::Key_Return);
        CheckRowsFrom(0x200);
        EXPECT_FALSE(entry->hasSelectedText()) << "refused: " << entry->selectedText().toStdString();
    }
    // Text that is no address is still refused, its bad part selected.
    entry->setText("0x10zz");
    window->SlotAddressEntered();
    EXPECT_EQ(entry->selectedText(), "zz");
    CheckRowsFrom(0x200);
}

// The target's enabled program breakpoints, by address.
std::vector<uint64_t> TargetBreakpoints(rezoza::Zumo& target)
{
    rezoza::ZumoBptDescription_t list[64];
    uint32_t n = 0;
    std::vector<uint64_t> out;
    if (target.ZumoBptGetList(0, 64, &n, list) == rezoza::ZUMO_STATUS_OK)
        for (uint32_t i = 0; i < n; ++i)
            if (list[i].bptInfo.type == rezoza::ZUMO_BPT_PROGRAM && list[i].bptInfo.enabled)
                out.push_back(list[i].bptInfo.address.location.addr);
    return out;
}

TEST_F(DisassemblyWindowTest, DoubleClickSetsAndRemovesTheRowsBreakpoint)
{
    core.pc = 0x80;
    engine->InvalidateTargetCaches();
    // As a stop does: the view's program counter at the innermost frame.
    frame->GetDebugEngineInterface()->SetCallStackLevel(0x80, 0);
    window->SlotGoToCurrentPosition();
    ASSERT_TRUE(engine->breakpointManager);
    DisassemblyListItem* row = list->Row(4);
    ASSERT_TRUE(row);
    EXPECT_EQ(list->BreakpointState(row->realAddress), 0);
    const QVariant plain = row->data(0, Qt::DecorationRole);
    emit list->itemDoubleClicked(row, 2);
    EXPECT_EQ(TargetBreakpoints(core.adapter()), std::vector<uint64_t>{0x88});
    EXPECT_EQ(list->BreakpointState(0x88), 1);
    QApplication::processEvents(); // the views refresh at the next turn
    row = list->Row(4);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->realAddress, 0x88u);
    EXPECT_NE(row->data(0, Qt::DecorationRole).value<QPixmap>().toImage(), plain.value<QPixmap>().toImage());
    // The pc's row shows the pc marker, other rows none.
    EXPECT_EQ(list->Row(2)->PositionKind(), 1);
    EXPECT_EQ(list->Row(3)->PositionKind(), 0);
    emit list->itemDoubleClicked(row, 1);
    EXPECT_TRUE(TargetBreakpoints(core.adapter()).empty());
    EXPECT_EQ(list->BreakpointState(0x88), 0);
}

TEST_F(DisassemblyWindowTest, LosingTheTargetEmptiesTheList)
{
    window->SlotGoToCurrentPosition();
    ASSERT_GT(list->RowCount(), 0);
    frame->SetDebugEngineInterface(nullptr);
    EXPECT_EQ(list->RowCount(), 0);
    // Moves without a target do nothing and crash nothing.
    window->View()->ScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
    QTest::keyClick(list, Qt::Key_End);
    window->SlotGoToCurrentPosition();
    EXPECT_EQ(list->RowCount(), 0);
}

// The rows are refilled in place: what the view is given for each cell (the model's texts) is
// the line now under the row, also where a row keeps its address while the code under it
// changed, and a cell set from outside shows and is reported.
TEST_F(DisassemblyWindowTest, RowsRefilledInPlaceShowTheLinesNowUnderThem)
{
    core.pc = 0x400;
    engine->InvalidateTargetCaches();
    frame->GetDebugEngineInterface()->SetCallStackLevel(0x400, 0); // as a stop does
    window->SlotGoToCurrentPosition();
    U64ScrollBar* bar = window->View()->ScrollBar();
    QAbstractItemModel* model = list->model();
    auto checkCells = [&](const char* move) {
        SCOPED_TRACE(move);
        ASSERT_GT(list->RowCount(), 3);
        for (int i = 0; i < list->RowCount(); ++i) {
            const uint64_t a = list->Row(i)->realAddress;
            auto cell = [&](int c) { return model->data(model->index(i, c), Qt::DisplayRole).toString(); };
            EXPECT_EQ(cell(1), QString::asprintf("0x%08llX", static_cast<unsigned long long>(a))) << i;
            EXPECT_EQ(cell(2), Expected(a).first) << std::hex << a;
            EXPECT_EQ(cell(3), Expected(a).second) << std::hex << a;
        }
    };
    checkCells("first fill");
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    checkCells("page down");
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    checkCells("line down");
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    checkCells("page up");
    list->SlotGoToRealAddress(0x2000, 0);
    checkCells("jump");

    // New code under every row shown at the program counter: a refresh where the list stands
    // shows it.
    window->SlotGoToCurrentPosition();
    const uint64_t first = list->Row(0)->realAddress;
    const int rows = list->RowCount();
    for (int i = 0; i < rows; ++i) {
        const uint64_t a = first + 4 * uint64_t(i);
        const uint8_t bytes[4] = {uint8_t(0x40 + i), 0x5A, uint8_t(i), 0x11};
        ASSERT_EQ(WriteThroughEngine(a, bytes), rezoza::ZUMO_STATUS_OK);
    }
    emit frame->GetDebugEngineInterface()->SignalMemoryChanged(); // as a memory window's write tells
    list->SlotRefresh();
    ASSERT_EQ(list->RowCount(), rows);
    EXPECT_EQ(list->Row(0)->realAddress, first);
    checkCells("refresh after a write");

    QSignalSpy changed(list, &QTreeWidget::itemChanged);
    list->Row(1)->setText(3, "patched");
    EXPECT_EQ(model->data(model->index(1, 3), Qt::DisplayRole).toString(), "patched");
    EXPECT_EQ(list->Row(1)->text(3), "patched");
    EXPECT_EQ(changed.count(), 1);
    list->Row(1)->setText(3, "patched");
    EXPECT_EQ(changed.count(), 1) << "an unchanged cell is not reported";
    EXPECT_EQ(list->Row(1)->text(2), Expected(first + 4).first);
}

// The rows the list finds by their place are the tree's own after any change of its rows from
// outside, and a move from there fills the list as a fresh one.
TEST_F(DisassemblyWindowTest, RowsFoundByTheirPlaceFollowEveryChangeOfTheTreesRows)
{
    core.pc = 0x400;
    engine->InvalidateTargetCaches();
    window->SlotGoToCurrentPosition();
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"cleared", [&] { list->clear(); }},
        {"the first row taken out", [&] { delete list->takeTopLevelItem(0); }},
        {"the last row moved to the top",
         [&] { list->insertTopLevelItem(0, list->takeTopLevelItem(list->topLevelItemCount() - 1)); }},
        {"a row of another kind on top", [&] { list->insertTopLevelItem(0, new QTreeWidgetItem({"", "other"})); }},
        {"a row of another kind below", [&] { list->addTopLevelItem(new QTreeWidgetItem({"", "other"})); }},
        {"sorted", [&] { list->sortItems(1, Qt::DescendingOrder); }},
        {"fewer rows in a shorter window, then more again",
         [&] {
             const int rows = list->RowCount();
             frame->resize(800, 300);
             QApplication::processEvents();
             list->SlotGoToRealAddress(0x800, 0);
             CheckRowsFrom(0x800);
             EXPECT_LT(list->RowCount(), rows);
             frame->resize(800, 500);
             QApplication::processEvents();
         }},
    };
    // The list's colours differ from a row's own defaults, as its lines do: every row, made in a
    // batch or alone, takes the list's.
    list->SetBgColors(QColor(10, 20, 30), QColor(40, 50, 60));
    list->SetHorLinePenStyle(Qt::DashLine);
    auto asTheTreeHasThem = [&] {
        for (int i = 0; i <= list->topLevelItemCount(); ++i) {
            ASSERT_EQ(list->Row(i), dynamic_cast<DisassemblyListItem*>(list->topLevelItem(i))) << i;
            if (DisassemblyListItem* row = list->Row(i)) {
                EXPECT_EQ(row->bgColor1, QColor(10, 20, 30)) << i;
                EXPECT_EQ(row->bgColor2, QColor(40, 50, 60)) << i;
                EXPECT_EQ(row->horLinePenStyle, int(Qt::DashLine)) << i;
            }
        }
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        list->SlotGoToRealAddress(0x400, 0);
        CheckRowsFrom(0x400);
        const int rows = list->RowCount();
        change();
        asTheTreeHasThem();
        list->SlotGoToRealAddress(0x2000, 0);
        CheckRowsFrom(0x2000);
        EXPECT_EQ(list->RowCount(), rows);
        asTheTreeHasThem();
        window->View()->ScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
        CheckRowsFrom(0x2000 + 4 * uint64_t(rows - 2));
        asTheTreeHasThem();
    }
}

// A cell's text handed out before a move (to a painter, a copy, the model's caller) keeps its
// value while the row takes the line now under it.
TEST_F(DisassemblyWindowTest, CellTextsHandedOutBeforeAMoveKeepTheirValue)
{
    core.pc = 0x400;
    engine->InvalidateTargetCaches();
    window->SlotGoToCurrentPosition();
    CheckRowsFrom(0x3F8);
    QAbstractItemModel* model = list->model();
    struct Held {
        uint64_t address;
        QString cells[3];
        QVariant shown;
    };
    std::vector<Held> held;
    for (int i = 0; i < list->RowCount(); ++i) {
        DisassemblyListItem* row = list->Row(i);
        held.push_back({row->realAddress, {row->text(1), row->text(2), row->text(3)}, model->data(model->index(i, 3))});
    }
    U64ScrollBar* bar = window->View()->ScrollBar();
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    CheckRowsFrom(0x3F8 + 4 * uint64_t(list->RowCount() - 2) + 4);
    for (const Held& h : held) {
        SCOPED_TRACE(h.address);
        EXPECT_EQ(h.cells[0], QString::asprintf("0x%08llX", static_cast<unsigned long long>(h.address)));
        EXPECT_EQ(h.cells[1], Expected(h.address).first);
        EXPECT_EQ(h.cells[2], Expected(h.address).second);
        EXPECT_EQ(h.shown.toString(), Expected(h.address).second);
    }
}

// The test core behind a disassembler that writes some of its lines in UTF-8 beyond ASCII.
class WideTextCore : public ZumoCrashGuard, public rezoza::ZumoDisassembler, private rezoza::ZumoDisassemblerCB
{
public:
    // What the disassembler makes of the core's opcodes and text of the word at an address.
    using Rewrite = std::function<std::string(uint64_t address, const std::string& core)>;
    explicit WideTextCore(kt_test::ZumoTestCore& core, Rewrite text = Text, Rewrite opcodes = nullptr)
        : ZumoCrashGuard(&core.adapter()), real_(core.adapter().ZumoGetDisassembler()), text_(std::move(text)),
          opcodes_(std::move(opcodes))
    {
    }
    // The text of the word at an address as this disassembler gives it.
    static std::string Text(uint64_t address, const std::string& text)
    {
        switch (address / 4 % 3) {
        case 0: return "\xc2\xb5" + text + " \xe2\x86\x92 r1"; // micro sign, arrow
        case 1: return text + " ; \xf0\x9f\x94\x81";     // beyond the 16-bit plane
        default: return text;
        }
    }
    rezoza::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* actualRev) override
    {
        if (name && std::strcmp(name, rezoza::ZumoDisassembler::IFNAME()) == 0)
            return static_cast<rezoza::ZumoDisassembler*>(this);
        return ZumoCrashGuard::ObtainInterface(name, minRev, actualRev);
    }
    rezoza::ZumoDisassembler* ZumoGetDisassembler() override { return this; }
    uint32_t GetType() override { return real_->GetType(); }
    uint32_t GetModeCount() override { return real_->GetModeCount(); }
    void GetModeNames(rezoza::ZumoDisassemblerCB* cb) override { real_->GetModeNames(cb); }
    uint32_t GetCurrentMode() override { return real_->GetCurrentMode(); }
    uint32_t GetSourceReferenceForAddress(rezoza::ZumoDisassemblerCB* cb, rezoza::ZumoLocation_t a) override
    {
        return real_->GetSourceReferenceForAddress(cb, a);
    }
    uint32_t GetAddressForSourceReference(const char* file, uint32_t line, rezoza::ZumoLocation_t* a) override
    {
        return real_->GetAddressForSourceReference(file, line, a);
    }
    uint32_t GetDisassembly(rezoza::ZumoDisassemblerCB* cb, rezoza::ZumoLocation_t a, rezoza::ZumoLocation_t* next,
                            uint32_t mode, uint32_t desired) override
    {
        to_ = cb;
        return real_->GetDisassembly(this, a, next, mode, desired);
    }
    uint32_t GetInstructionType(rezoza::ZumoLocation_t a, uint32_t* type) override
    {
        return real_->GetInstructionType(a, type);
    }

private:
    void ReceiveModeName(uint32_t mode, const char* name) override { to_->ReceiveModeName(mode, name); }
    void ReceiveSourceReference(rezoza::ZumoLocation_t a, const char* file, uint32_t line) override
    {
        to_->ReceiveSourceReference(a, file, line);
    }
    void ReceiveDisassembly(rezoza::ZumoLocation_t a, const char* opcodes, const char* text) override
    {
        const std::string o = opcodes_ ? opcodes_(a.addr, opcodes) : std::string(opcodes);
        to_->ReceiveDisassembly(a, o.c_str(), text_(a.addr, text).c_str());
    }
    rezoza::ZumoDisassembler* real_;
    Rewrite text_, opcodes_;
    rezoza::ZumoDisassemblerCB* to_ = nullptr;
};

// Lines written beyond ASCII show as their UTF-8 says, also in rows that showed ASCII lines
// before and the other way round.
TEST_F(DisassemblyWindowTest, LinesBeyondAsciiShowAsTheirUtf8Says)
{
    WideTextCore wide(core);
    BindEngineTo(&wide);
    core.pc = 0x400;
    list->SlotInit();
    window->SlotGoToCurrentPosition();
    U64ScrollBar* bar = window->View()->ScrollBar();
    auto check = [&](const char* move) {
        SCOPED_TRACE(move);
        ASSERT_GT(list->RowCount(), 3);
        for (int i = 0; i < list->RowCount(); ++i) {
            const uint64_t a = list->Row(i)->realAddress;
            const QString text = QString::fromUtf8(WideTextCore::Text(a, Expected(a).second.toStdString()));
            EXPECT_EQ(list->Row(i)->text(3), text) << std::hex << a;
            EXPECT_EQ(list->Row(i)->text(2), Expected(a).first) << std::hex << a;
        }
    };
    check("first fill");
    for (int i = 0; i < 3; ++i) {
        bar->triggerAction(QAbstractSlider::SliderSingleStepAdd); // each row takes the next line's kind
        check("line down");
    }
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    check("page down");
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    check("page up");
    frame->SetDebugEngineInterface(nullptr);
    engine.reset();
}

// Cells show texts of every length from none to a few dozen bytes, ASCII or not at any place, also
// where they held longer or shorter texts before.
TEST_F(DisassemblyWindowTest, CellsShowTextsOfEveryLengthAsTheirUtf8Says)
{
    // Letters of the word's place, as many as it says, and a micro sign somewhere in every other.
    const WideTextCore::Rewrite text = [](uint64_t address, const std::string&) {
        const uint64_t n = address / 4;
        std::string t;
        for (uint64_t i = 0; i < n % 41; ++i)
            t += char('a' + (n + i) % 26);
        if (n % 2 != 0)
            t.insert(size_t(n / 2 % (t.size() + 1)), "\xc2\xb5");
        return t;
    };
    const WideTextCore::Rewrite opcodes = [&](uint64_t address, const std::string& core) {
        return text(address * 7 + 12, core);
    };
    WideTextCore wide(core, text, opcodes);
    BindEngineTo(&wide);
    core.pc = 0;
    list->SlotInit();
    for (uint64_t first = 0; first < 0x600 && !HasFailure(); first += 4 * 7) {
        list->SlotGoToRealAddress(first, 0);
        ASSERT_GT(list->RowCount(), 3);
        for (int i = 0; i < list->RowCount(); ++i) {
            const uint64_t a = list->Row(i)->realAddress;
            EXPECT_EQ(list->Row(i)->text(3), QString::fromStdString(text(a, ""))) << std::hex << a;
            EXPECT_EQ(list->Row(i)->text(2), QString::fromStdString(opcodes(a, ""))) << std::hex << a;
        }
    }
    frame->SetDebugEngineInterface(nullptr);
    engine.reset();
}

// Rows are as tall as the first one: a first line of two text lines (a label above its
// instruction) makes every row taller and fewer of them fill the viewport, a first line of one
// makes them as many as before; the last row crosses the lower edge each time.
TEST_F(DisassemblyWindowTest, RowsAreAsTallAsTheFirstLinesTexts)
{
    WideTextCore labelled(core, [](uint64_t address, const std::string& text) {
        return address % 0x100 == 0 ? "label_" + std::to_string(address) + ":\n" + text : text;
    });
    BindEngineTo(&labelled);
    core.pc = 0;
    list->SlotInit();
    auto rowsFrom = [&](uint64_t first) {
        list->SlotGoToRealAddress(first, 0);
        EXPECT_EQ(list->Row(0)->realAddress, first);
        const QRect last = list->visualItemRect(list->Row(list->RowCount() - 1));
        EXPECT_GE(last.bottom(), list->viewport()->height() - 1) << std::hex << first;
        EXPECT_LT(last.top(), list->viewport()->height()) << std::hex << first;
        return list->RowCount();
    };
    const int flat = rowsFrom(0x104);
    const int tall = rowsFrom(0x200);
    EXPECT_LT(tall, flat);
    EXPECT_EQ(list->Row(0)->text(3).count('\n'), 1);
    EXPECT_EQ(rowsFrom(0x208), flat);
    EXPECT_EQ(rowsFrom(0x300), tall);
    frame->SetDebugEngineInterface(nullptr);
    engine.reset();
}

// The test core with its memory space stretched over the whole 64-bit range: code up to 64 KiB,
// none above.
class WideSpaceCore : public ZumoCrashGuard
{
public:
    using ZumoCrashGuard::ZumoCrashGuard;
    rezoza::ZumoReturn_t ZumoMemGetSpaces(uint32_t start, uint32_t desired, uint32_t* actual,
                                          rezoza::ZumoMemSpaceInfo_t* spaces) override
    {
        const rezoza::ZumoReturn_t status = ZumoCrashGuard::ZumoMemGetSpaces(start, desired, actual, spaces);
        for (uint32_t i = 0; status == rezoza::ZUMO_STATUS_OK && i < *actual; ++i)
            spaces[i].maxAddress = ~uint64_t(0);
        return status;
    }
};

// Every row's address, hex or decimal, reads as printf writes it, from 0 to the end of a 64-bit
// space: at least eight places, more where the address needs them.
TEST_F(DisassemblyWindowTest, AddressTextsOverA64BitSpaceReadAsPrintfWritesThem)
{
    WideSpaceCore wide(&core.adapter());
    BindEngineTo(&wide);
    core.pc = 0x400;
    list->SlotInit();
    ASSERT_EQ(list->MaximumExtendedAddress(), ~uint64_t(0));
    for (const bool decimal : {false, true}) {
        if (list->DecimalAddresses() != decimal)
            list->SlotChangePCFormat();
        for (const uint64_t a : {uint64_t(0), uint64_t(0xFFF0), uint64_t(0x5F5E0F0), uint64_t(0xFFFFFFF0),
                                 uint64_t(0x123456789ABull), uint64_t(0x7FFFFFFFFFFFFFF0ull),
                                 uint64_t(0x8000000000000000ull), ~uint64_t(0) - 0x40}) {
            list->SlotGoToRealAddress(a, 0);
            ASSERT_GT(list->RowCount(), 3) << std::hex << a;
            for (int i = 0; i < list->RowCount(); ++i) {
                const uint64_t r = list->Row(i)->realAddress;
                const QString expected =
                    decimal ? QString::asprintf("%8lli", static_cast<long long>(r))
                            : QString::asprintf("0x%08llX", static_cast<unsigned long long>(r));
                EXPECT_EQ(list->Row(i)->text(1), expected) << std::hex << a << ", row " << i;
            }
        }
    }
    frame->SetDebugEngineInterface(nullptr);
    engine.reset();
}

// At the end of a 64-bit space the list stays at the end: arrows, page areas and keys that go
// on moving down, from rows above the end or from the last address alone at the top (as the
// address entry shows it), never wrap it round to address 0, and it comes back up from there.
TEST_F(DisassemblyWindowTest, MovesDownAtTheEndOfA64BitSpaceStayAtTheEnd)
{
    WideSpaceCore wide(&core.adapter());
    BindEngineTo(&wide);
    // However the test ends, the engine lets go of the core before the core goes.
    struct Unbind {
        std::function<void()> run;
        ~Unbind() { run(); }
    } unbind{[this] {
        frame->SetDebugEngineInterface(nullptr);
        engine.reset();
    }};
    core.pc = 0x400;
    list->SlotInit();
    ASSERT_EQ(list->MaximumExtendedAddress(), ~uint64_t(0));
    U64ScrollBar* bar = window->View()->ScrollBar();
    const std::pair<const char*, std::function<void()>> moves[] = {
        {"line down", [&] { bar->triggerAction(QAbstractSlider::SliderSingleStepAdd); }},
        {"page down", [&] { bar->triggerAction(QAbstractSlider::SliderPageStepAdd); }},
        {"down key", [&] { QTest::keyClick(list, Qt::Key_Down); }},
        {"page down key", [&] { QTest::keyClick(list, Qt::Key_PageDown); }},
    };
    for (const auto& [name, move] : moves) {
        SCOPED_TRACE(name);
        for (const uint64_t from : {~uint64_t(0) - 0x40, ~uint64_t(0)}) {
            list->SlotGoToRealAddress(from, 0);
            ASSERT_GT(list->RowCount(), 0);
            uint64_t top = list->Row(0)->realAddress;
            for (int i = 0; i < 60; ++i) {
                move();
                ASSERT_GT(list->RowCount(), 0);
                const uint64_t now = list->Row(0)->realAddress;
                if (now < top) {
                    ADD_FAILURE() << std::hex << "from 0x" << from << " the list went back from 0x" << top << " to 0x"
                                  << now << " at move " << std::dec << i;
                    break;
                }
                top = now;
            }
            EXPECT_EQ(list->Row(list->RowCount() - 1)->realAddress, ~uint64_t(0));
            EXPECT_EQ(bar->valueU64(), top);
            bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
            ASSERT_GT(list->RowCount(), 0);
            EXPECT_LT(list->Row(0)->realAddress, top) << "line up from the end";
        }
    }
}

// Each line keeps its shade while it stays in view: after a move by an odd or an even number of
// rows, in either direction, every line shown before and after is painted as it was, and
// neighbouring rows still alternate.
TEST_F(DisassemblyWindowTest, EveryLineKeepsItsShadeWhileItStaysInView)
{
    core.pc = 0x10; // away from the rows compared below
    engine->InvalidateTargetCaches();
    window->SlotGoToCurrentPosition();
    list->SlotGoToRealAddress(0x1000, 0);
    U64ScrollBar* bar = window->View()->ScrollBar();
    // The painted background of each row, by address, right of the disassembly texts.
    auto shades = [&] {
        std::map<uint64_t, QRgb> out;
        const QImage image = list->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const qreal ratio = image.devicePixelRatio();
        for (int i = 0; i < list->RowCount(); ++i) {
            const QRect rect = list->visualItemRect(list->Row(i));
            if (rect.bottom() >= list->viewport()->height())
                continue; // the cut row
            const QPoint at(int((list->viewport()->width() - 6) * ratio), int(rect.center().y() * ratio));
            out[list->Row(i)->realAddress] = image.pixel(at);
        }
        return out;
    };
    const std::pair<const char*, QAbstractSlider::SliderAction> moves[] = {
        {"line down", QAbstractSlider::SliderSingleStepAdd}, {"page down", QAbstractSlider::SliderPageStepAdd},
        {"line up", QAbstractSlider::SliderSingleStepSub},   {"line down", QAbstractSlider::SliderSingleStepAdd},
        {"page up", QAbstractSlider::SliderPageStepSub},     {"page down", QAbstractSlider::SliderPageStepAdd},
    };
    std::map<uint64_t, QRgb> before = shades();
    ASSERT_GT(before.size(), 4u);
    for (const auto& [name, action] : moves) {
        SCOPED_TRACE(name);
        bar->triggerAction(action);
        const std::map<uint64_t, QRgb> after = shades();
        size_t common = 0;
        for (const auto& [address, shade] : after) {
            const auto was = before.find(address);
            if (was == before.end())
                continue;
            ++common;
            EXPECT_EQ(QColor(shade), QColor(was->second)) << std::hex << address;
        }
        EXPECT_GE(common, 1u);
        for (auto it = after.begin(); std::next(it) != after.end(); ++it)
            EXPECT_NE(QColor(it->second), QColor(std::next(it)->second)) << "rows alternate at " << std::hex << it->first;
        before = after;
    }
}



// The test core behind a guard that adds a profiling interface answering the counts a test sets
// (or refusing), the profiling features and the maximum frequency.
class ProfiledCore : public ZumoCrashGuard, public RefusingProfiling
{
public:
    explicit ProfiledCore(rezoza::Zumo* real) : ZumoCrashGuard(real) {}
    rezoza::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* actualRev) override
    {
        if (name && std::strcmp(name, rezoza::ZumoProfiling::IFNAME()) == 0)
            return static_cast<rezoza::ZumoProfiling*>(this);
        return ZumoCrashGuard::ObtainInterface(name, minRev, actualRev);
    }
    rezoza::ZumoReturn_t ZumoXfaceBypass(uint32_t length, const char* command, uint32_t max, char* answer) override
    {
        const std::string c(command, strnlen(command, length));
        const char* text = c == "GetFeatures" ? ":SUPPORTS_INSTRUCTION_PROFILING:"
                           : c == "GetProfilingMaxFrequency" ? "1000"
                                                             : nullptr;
        if (!text)
            return ZumoCrashGuard::ZumoXfaceBypass(length, command, max, answer);
        std::snprintf(answer, max, "%s", text);
        return rezoza::ZUMO_STATUS_OK;
    }
    rezoza::ZumoReturn_t ZumoXfaceGetFeatures(rezoza::ZumoTargetFeatures_t* f) override
    {
        const rezoza::ZumoReturn_t s = ZumoCrashGuard::ZumoXfaceGetFeatures(f);
        f->fProfilingAvailable = 1;
        return s;
    }
    rezoza::ZumoReturn_t ProfileGetAddrExecutionFrequency(uint64_t address, uint32_t n, uint64_t* out,
                                                          uint32_t* count) override
    {
        if (refuse)
            return rezoza::ZUMO_STATUS_GeneralError;
        for (uint32_t i = 0; i < n; ++i) {
            const auto found = counts.find(address + i);
            out[i] = found == counts.end() ? 0 : found->second;
        }
        *count = n;
        return rezoza::ZUMO_STATUS_OK;
    }

    std::map<uint64_t, uint64_t> counts;
    bool refuse = false;
};

// The profiling columns of the list over a core that profiles its instructions: placed behind the
// marker, the counts and shares of the rows, their colours, the tool tip, the last good texts
// while the core refuses, and the columns following the display setting.
TEST_F(DisassemblyWindowTest, ProfilingColumnsShowCountsSharesAndColours)
{
    ProfiledCore profiled(&core.adapter());
    profiled.counts = {{0x88, 500}, {0x8C, 1000}, {0x90, 0}};
    core.instructions = 2000;
    core.pc = 0x80;
    frame->SetDebugEngineInterface(nullptr);
    engine.reset(new DebugEngine(nullptr, "top.cpu0"));
    engine->SetZumo(&profiled);
    engine->targetInfo = &info;
    ASSERT_TRUE(engine->IsInstructionProfilingSupported());
    ASSERT_TRUE(engine->executionFrequencyAvailable);
    engine->profilingMaxFrequency = 1000; // as read at a stop
    frame->SetDebugEngineInterface(engine->CreateInterface());
    frame->GetDebugEngineInterface()->SetCallStackLevel(0x80, 0);
    list->SlotInit();
    window->SlotGoToCurrentPosition();
    ASSERT_TRUE(list->IsProfilingShown());
    ASSERT_EQ(list->columnCount(), 6);
    EXPECT_EQ(list->headerItem()->text(4), "Freq.");
    EXPECT_EQ(list->headerItem()->text(5), "Freq. %");
    EXPECT_EQ(list->header()->visualIndex(4), 1);
    EXPECT_EQ(list->header()->visualIndex(5), 2);
    EXPECT_EQ(list->header()->visualIndex(1), 3) << "the address follows the profiling columns";

    DisassemblyListItem* rows[3] = {};
    for (int i = 0; i < list->RowCount(); ++i)
        for (int k = 0; k < 3; ++k)
            if (list->Row(i)->realAddress == 0x88u + 4 * k)
                rows[k] = list->Row(i);
    ASSERT_TRUE(rows[0] && rows[1] && rows[2]);
    // Count, share of the core's 2000 instructions, and colour against the maximum of 1000.
    const struct {
        int row;
        const char* count;
        const char* share;
        QColor colour;
    } cases[] = {
        {0, "500", " 25.00", QColor(50, 0, 75)},
        {1, "1000", " 50.00", QColor(100, 0, 150)},
        {2, "0", "  0.00", QColor(Qt::black)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(rows[c.row]->text(4), c.count);
        EXPECT_EQ(rows[c.row]->text(5), c.share);
        EXPECT_EQ(rows[c.row]->GetItemColor(4, Qt::black), c.colour);
        EXPECT_EQ(rows[c.row]->GetItemColor(5, Qt::black), c.colour);
        EXPECT_EQ(rows[c.row]->GetItemColor(3, Qt::black), QColor(Qt::black)) << "the instruction keeps its colour";
    }
    EXPECT_TRUE(rows[0]->GetToolTipText().endsWith("\nFrequency: 500\nFreq. %:  25.00"))
        << rows[0]->GetToolTipText().toStdString();

    // Refused counts: the texts stay, the colours fall back.
    profiled.refuse = true;
    engine->ClearProfilingCache();
    EXPECT_EQ(rows[0]->text(4), "500");
    EXPECT_EQ(rows[0]->text(5), " 25.00");
    EXPECT_EQ(rows[0]->GetItemColor(4, Qt::black), QColor(Qt::black));
    profiled.refuse = false;

    // The display setting: the columns go and come back in their place.
    engine->profilingManager->ShowDisassemblyProfiling(false);
    EXPECT_FALSE(list->IsProfilingShown());
    EXPECT_EQ(list->columnCount(), 4);
    engine->profilingManager->ShowDisassemblyProfiling(true);
    ASSERT_EQ(list->columnCount(), 6);
    EXPECT_EQ(list->header()->visualIndex(4), 1);
    EXPECT_EQ(list->header()->visualIndex(5), 2);
    frame->SetDebugEngineInterface(nullptr);
    engine.reset();
}

// The context menu of the list over a core that runs: the test model's cpu0 in a simulation
// thread, opened from a session as the user opens it, running a loop of four adds and a jump
// written into its RAM. The core's own registers are the oracle of where it stopped. The model
// ends the simulation once cpu0 halts, so the loop is cpu0's: the other core, with nothing in its
// RAM, halts where it runs off the end (16,384 steps into the runs, which a loaded host showing a
// menu while the cores run reaches), and that ends nothing.
class DisassemblyContextMenuTest : public testing::Test
{
protected:
    static constexpr uint64_t kLoop = 0x100;
    void SetUp() override
    {
        vistrel::ResetProcessSwitches();
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(dir.Path() + "/config"));
        kernel = new OrielKernel(true);
        kernel->guiMode = true;
        OrielKernel::RegisterVerboseClasses(false);
        MsgBox::dialogsEnabled = false;
        vistrel::showParametersDialog = false;
    }
    void TearDown() override
    {
        debugger_test::CloseTheWindows(kernel);
        MsgBox::dialogsEnabled = true;
    }
    QString Session()
    {
        const QString model = QFileInfo(KT_TEST_MODEL).absoluteFilePath();
        return QString::fromStdString(dir.File("loop.vts", "Project \"Vistrel\"\n(\n    version = \"0\";\n"
                                                           "    Model \"TestCore\"\n    (\n"
                                                           "        filename = \"" + model.toStdString() +
                                                               "\";\n        instance_name = \"cpu0\";\n    );\n"
                                                           "    MainWindow \"OrielFrame0\"\n    (\n        x = 0;\n"
                                                           "        y = 0;\n        w = 800;\n        h = 500;\n    );\n);\n"));
    }
    // Register r of the core (the pc is register 4), read from the core itself.
    uint64_t Reg(uint32_t r)
    {
        rezoza::ZumoReg_t reg;
        std::memset(static_cast<void*>(&reg), 0, sizeof reg);
        reg.regNumber = r;
        uint32_t read = 0;
        EXPECT_EQ(engine->zumo->ZumoRegRead(1, &reg, &read, 0), rezoza::ZUMO_STATUS_OK);
        uint64_t value = 0;
        std::memcpy(&value, reg.bytes, sizeof value);
        return value;
    }
    void SetReg(uint32_t r, uint64_t value)
    {
        rezoza::ZumoReg_t reg;
        std::memset(static_cast<void*>(&reg), 0, sizeof reg);
        reg.regNumber = r;
        std::memcpy(reg.bytes, &value, sizeof value);
        uint32_t written = 0;
        ASSERT_EQ(engine->zumo->ZumoRegWrite(1, &reg, &written, 1), rezoza::ZUMO_STATUS_OK);
    }
    // Lets the engine handle the core's reports until the run is over.
    void Settle()
    {
        do {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        } while ((engine->StateCount() != 0 || engine->highlevelSimIsRunning) && kt_test::WithinProgramBound());
        ASSERT_EQ(engine->StateCount(), 0u) << "the run did not stop";
        ASSERT_FALSE(engine->highlevelSimIsRunning) << "the run did not stop";
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
    }
    QPoint RowAt(uint64_t address)
    {
        list->SlotShowRealAddress(address);
        QCoreApplication::processEvents();
        for (int i = 0; i < list->RowCount(); ++i)
            if (list->Row(i)->realAddress == address)
                return list->visualItemRect(list->Row(i)).center();
        ADD_FAILURE() << std::hex << "no row at 0x" << address;
        return QPoint();
    }

    ScratchDir dir;
    TestApplication app{true};
    OrielKernel* kernel = nullptr;
    OrielFrame* frame = nullptr;
    DebugEngine* engine = nullptr;
    DisassemblyListView* list = nullptr;
};

TEST_F(DisassemblyContextMenuTest, RunToHereStopsAtTheRowAndItsBreakpointsReachTheCore)
{
    frame = new OrielFrame("DO_NOT_SETUP_VIEWS");
    ASSERT_TRUE(frame->OpenSessionFile(Session()));
    ASSERT_TRUE(frame->GetDebugEngineInterface());
    engine = frame->GetDebugEngineInterface()->Engine();
    ASSERT_TRUE(engine && engine->zumo && engine->breakpointManager);
    // add 1, add 2, add 4, add 8, jump back: R0 grows by 15 a round.
    const uint32_t words[] = {0x104, 0x204, 0x404, 0x804, uint32_t(kLoop << 8) | 0x05};
    MemorySpaceInfo* ram = engine->FindMemorySpace(kt_test::ZumoTestCore::kRamSpace);
    ASSERT_TRUE(ram);
    ASSERT_TRUE(ram->Write(kLoop, sizeof words, reinterpret_cast<const uint8_t*>(words), 1, nullptr));
    SetReg(kt_test::ZumoTestCore::kPcRegister, kLoop);
    SetReg(0, 0);
    engine->InvalidateTargetCaches();

    auto* window = new DisassemblyWindow(frame, "DisassemblyWindow");
    frame->setCentralWidget(window);
    frame->resize(800, 500);
    frame->show();
    QCoreApplication::processEvents();
    list = window->View()->List();
    window->SlotGoToCurrentPosition();
    ASSERT_GT(list->RowCount(), 5);

    // The menu on the third add: a core with one program memory offers no all-memories entry
    // and an instruction no memory to show.
    ASSERT_EQ(engine->GetNumProgramMemorySpaces(), 1u);
    debugger_test::MenuShown shown =
        debugger_test::PickFromContextMenu(list->viewport(), RowAt(kLoop + 8), "actionContextRunToHere");
    EXPECT_EQ(shown["actionContextRunToHere"].second, true);
    EXPECT_EQ(shown["actionContextBreakpoint"], std::make_pair(std::string("Insert &Breakpoint"), true));
    EXPECT_EQ(shown["actionContextDisassemblyBreakpoints"],
              std::make_pair(std::string("Breakpoints for all Program Memories"), false));
    EXPECT_EQ(shown["actionContextShowDecimalPC"], std::make_pair(std::string("Show Decimal PC"), true));
    EXPECT_FALSE(shown["actionContextShowMemory"].second);
    Settle();
    // Stopped before the third add, after the first two: and no breakpoint is left behind.
    EXPECT_EQ(Reg(kt_test::ZumoTestCore::kPcRegister), kLoop + 8);
    EXPECT_EQ(Reg(0), 3u);
    EXPECT_TRUE(TargetBreakpoints(*engine->zumo).empty());
    EXPECT_EQ(list->BreakpointState(kLoop + 8), 0);
    EXPECT_EQ(list->ColouredPC(), kLoop + 8);

    // A breakpoint from the menu on the second add is the core's: a run stops there a round on.
    debugger_test::PickFromContextMenu(list->viewport(), RowAt(kLoop + 4), "actionContextBreakpoint");
    EXPECT_EQ(TargetBreakpoints(*engine->zumo), std::vector<uint64_t>{kLoop + 4});
    EXPECT_EQ(list->BreakpointState(kLoop + 4), 1);
    frame->GetDebugEngineInterface()->Run();
    Settle();
    EXPECT_EQ(Reg(kt_test::ZumoTestCore::kPcRegister), kLoop + 4);
    EXPECT_EQ(Reg(0), 3u + 4 + 8 + 1);
    // Disabled from the menu: the core keeps it switched off; removed: gone from the core.
    shown = debugger_test::PickFromContextMenu(list->viewport(), RowAt(kLoop + 4), "actionContextBreakpointEnable");
    EXPECT_EQ(shown["actionContextBreakpointEnable"], std::make_pair(std::string("Disabl&e Breakpoint"), true));
    EXPECT_EQ(shown["actionContextBreakpoint"], std::make_pair(std::string("Remove &Breakpoint"), true));
    EXPECT_TRUE(TargetBreakpoints(*engine->zumo).empty());
    EXPECT_EQ(list->BreakpointState(kLoop + 4), 2);
    debugger_test::PickFromContextMenu(list->viewport(), RowAt(kLoop + 4), "actionContextBreakpoint");
    EXPECT_EQ(list->BreakpointState(kLoop + 4), 0);
    EXPECT_TRUE(list->ProgramBreakpointRows(kLoop + 4, list->MemorySpaceId()).empty());

    // The address format entry switches and then names the way back.
    debugger_test::PickFromContextMenu(list->viewport(), RowAt(kLoop), "actionContextShowDecimalPC");
    EXPECT_TRUE(list->DecimalAddresses());
    shown = debugger_test::PickFromContextMenu(list->viewport(), RowAt(kLoop), nullptr);
    EXPECT_EQ(shown["actionContextShowDecimalPC"].first, "Show Hex PC");

    // While the core runs, run to here is offered disabled.
    // The core reports running from its own thread: on a loaded host that can take a while.
    frame->GetDebugEngineInterface()->Run();
    while (!engine->IsSimRunning() && kt_test::WithinProgramBound())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(engine->IsSimRunning());
    shown = debugger_test::PickFromContextMenu(list->viewport(), RowAt(kLoop), "actionContextRunToHere");
    EXPECT_FALSE(shown["actionContextRunToHere"].second);
    engine->Stop();
    Settle();
}

} // namespace
