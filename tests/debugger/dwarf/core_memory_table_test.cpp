// The memory grid over a stopped host process, read from a core file of that moment, against
// gdb's x command on the same core: bytes, words in both byte orders, floats, characters and an
// address the core holds nothing for.
#include "ZumoTools/Vistrel/GUI/core/string_utils.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/memory_space_info.h"
#include "ZumoTools/Vistrel/GUI/memory_table_view.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "ZumoTools/Vistrel/GUI/u64_scroll_bar.h"
#include "tests/debugger/debugger_test_support.h"
#include "tests/debugger/dwarf/core_file_target.h"
#include "tests/debugger/dwarf/dwarf_test_support.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QHeaderView>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using debugger_test::ScratchDir;
using debugger_test::TestApplication;

const char kProgram[] = R"(unsigned char g_bytes[64];
float g_floats[4] = {1.5f, -2.25f, 3.0e10f, 0.1f};
char g_text[64] = "Memory, as the debugger sees it: 0123456789 ~{}\t\n";

int main(void)
{
    for (int i = 0; i < 64; ++i)
        g_bytes[i] = (unsigned char)(i * 37 + 5);
    return g_bytes[3]; /* stop here */
}
)";

// The values of an x command's output lines ("0x... <sym+n>:\tv\tv ..."), in order.
std::vector<std::string> Values(const std::string& output)
{
    std::vector<std::string> values;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        // Only lines with a symbol label are used: "0x404048 <g_bytes+8>: 0x2d 0x52" gives "0x2d"
        // and "0x52". Error messages and gdb's opening lines contribute nothing.
        const size_t colon = line.find(">:");
        if (line.rfind("0x", 0) != 0 || colon == std::string::npos)
            continue;
        std::istringstream words(line.substr(colon + 2));
        for (std::string w; words >> w;)
            values.push_back(w);
    }
    return values;
}

// The cases share one core file through the static members, but each gets its own target, engine
// and table, so settings made on a table do not carry over to the next case.
class CoreMemoryTable : public testing::Test
{
protected:
    // The program is built, stopped and dumped once for all the cases.
    static void SetUpTestSuite()
    {
        dir.reset(new ScratchDir);
        dir->File("prog.c", kProgram);
        int status = 0;
        built = debugger_test::Run("cd '" + dir->Path() + "' && gcc -O0 -g -no-pie prog.c -o prog 2>&1", &status);
        // A failed build leaves no core file. Each case then fails in SetUp, where the compiler
        // messages kept in built are printed.
        if (status != 0)
            return;
        debugger_test::Run("cd '" + dir->Path() +
                           "' && gdb -nx -batch -ex 'break 10' -ex run -ex 'gcore prog.core' -ex kill ./prog 2>&1");
    }
    static void TearDownTestSuite() { dir.reset(); }
    void SetUp() override
    {
        vistrel::ResetProcessSwitches();
        OrielKernel::RegisterVerboseClasses(false);
        ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(dir->Path() + "/prog.core"))) << built;
        std::string error;
        ASSERT_TRUE(target.Load(dir->Path() + "/prog.core", &error)) << error;
        engine = dwarf_test::BindEngine(&target.adapter());
        iface = engine->CreateInterface();
        table.reset(new MemoryTableView(engine->GetMemorySpace(0)));
        bar.reset(new U64ScrollBar(Qt::Vertical));
        table->SetScrollBar(bar.get());
        table->resize(900, 10 * table->verticalHeader()->defaultSectionSize() + 4);
        table->SlotSetDesiredNumColumns(8);
        table->SetDebugEngine(iface);
        table->show();
        // The cases read up to 64 cells at eight columns, which takes eight rows. With fewer,
        // Cells would return a shorter vector than the loops index.
        ASSERT_GE(table->rowCount(), 8);
    }
    // gdb's answer to commands on the same core.
    std::string Gdb(const std::string& commands)
    {
        // Each line becomes an -ex argument of its own, so several commands run in order in one
        // gdb session. The quoting means that a command must not contain a single quote.
        std::string script;
        std::istringstream lines(commands);
        for (std::string line; std::getline(lines, line);)
            script += " -ex '" + line + "'";
        return debugger_test::Run("cd '" + dir->Path() + "' && gdb -nx -batch" + script + " ./prog prog.core 2>&1");
    }
    uint64_t AddressOf(const char* symbol)
    {
        const std::string out = Gdb(std::string("print/x (unsigned long)&") + symbol);
        const size_t at = out.find("= 0x");
        // Skipping two characters passes over "= " and leaves the number with its 0x, which
        // strtoull accepts in base 16. An answer without an address gives 0.
        return at == std::string::npos ? 0 : std::strtoull(out.c_str() + at + 2, nullptr, 16);
    }
    // The cells from the top in reading order.
    std::vector<std::string> Cells(size_t count)
    {
        // Stops at count or at the end of the grid, whichever comes first, so the result can be
        // shorter than asked for.
        std::vector<std::string> cells;
        for (int r = 0; r < table->rowCount() && cells.size() < count; ++r)
            for (int c = 0; c < table->columnCount() && cells.size() < count; ++c)
                cells.push_back(table->Cell(r, c)->CellText().toStdString());
        return cells;
    }

    static std::unique_ptr<ScratchDir> dir;
    static std::string built;
    // The order of these members matters, because they are destroyed in reverse. The table goes
    // before the scroll bar and engine it uses, the engine before the target whose adapter it is
    // bound to, and the application last, after the widgets.
    TestApplication app{true};
    kt_test::CoreFileTarget target;
    std::unique_ptr<DebugEngine> engine;
    DebugEngineInterface* iface = nullptr;
    std::unique_ptr<U64ScrollBar> bar;
    std::unique_ptr<MemoryTableView> table;
};

std::unique_ptr<ScratchDir> CoreMemoryTable::dir;
std::string CoreMemoryTable::built;

TEST_F(CoreMemoryTable, BytesAndWordsInBothByteOrdersEqualGdb)
{
    const uint64_t bytes = AddressOf("g_bytes");
    ASSERT_NE(bytes, 0u);
    const std::vector<std::string> xb = Values(Gdb("x/64xb &g_bytes"));
    const std::vector<std::string> xw = Values(Gdb("x/16xw &g_bytes"));
    // The byte order is set in the same session as the x command. Each call to Gdb starts a new
    // process, so the setting does not reach other calls.
    const std::vector<std::string> xwBig = Values(Gdb("set endian big\nx/16xw &g_bytes"));
    ASSERT_EQ(xb.size(), 64u);
    ASSERT_EQ(xw.size(), 16u);
    ASSERT_EQ(xwBig.size(), 16u);

    table->SlotGoToAddress(bytes);
    std::vector<std::string> cells = Cells(64);
    for (size_t i = 0; i < 64; ++i)
        EXPECT_EQ("0x" + StringToLower(cells[i]), xb[i]) << i;

    // Sixteen cells of four bytes cover the same 64 bytes as before. The first word is 0x744f2a05
    // in little-endian order and 0x052a4f74 in big-endian order.
    table->SlotSetMauPerCell(4);
    table->SlotSetDesiredNumColumns(4);
    table->SlotGoToAddress(bytes);
    cells = Cells(16);
    for (size_t i = 0; i < 16; ++i)
        EXPECT_EQ("0x" + StringToLower(cells[i]), xw[i]) << i;
    table->SlotSetEndian(1);
    cells = Cells(16);
    for (size_t i = 0; i < 16; ++i)
        EXPECT_EQ("0x" + StringToLower(cells[i]), xwBig[i]) << i;
    // Shows that gdb's two answers really differ, so a grid that ignored the byte order could not
    // match both.
    EXPECT_NE(xw[0], xwBig[0]);
}

TEST_F(CoreMemoryTable, FloatsAndCharactersEqualGdb)
{
    const std::vector<std::string> xf = Values(Gdb("x/4fw &g_floats"));
    ASSERT_EQ(xf.size(), 4u);
    table->SlotSetMauPerCell(4);
    table->SlotSetFormat(14);
    table->SlotGoToAddress(AddressOf("g_floats"));
    const std::vector<std::string> floats = Cells(4);
    for (size_t i = 0; i < 4; ++i) {
        const double theirs = std::strtod(xf[i].c_str(), nullptr);
        const double ours = std::strtod(floats[i].c_str(), nullptr);
        // The tolerance is relative, because the two sides may print different numbers of digits:
        // it is about 30000 for 3.0e10 and 1e-7 for 0.1.
        EXPECT_NEAR(ours, theirs, std::fabs(theirs) * 1e-6) << floats[i] << " vs " << xf[i];
    }

    // x/c gives each byte's number and its character; ours shows the printable ones, "." else.
    const std::string xc = Gdb("x/64dc &g_text");
    std::vector<int> codes;
    // Splitting at spaces turns "77 'M'" into 77 and a quoted part, and the entry for a space into
    // 32 and two lone quotes. Only the numbers are kept, and the count of 64 below confirms that
    // none was lost or added.
    for (const std::string& v : Values(xc))
        if (!v.empty() && (std::isdigit(static_cast<unsigned char>(v[0])) || v[0] == '-')
            && v.find('\'') == std::string::npos)
            codes.push_back(std::atoi(v.c_str()));
    ASSERT_EQ(codes.size(), 64u) << xc;
    // The float part above left four bytes to a cell; characters need one.
    table->SlotSetMauPerCell(1);
    table->SlotSetFormat(1);
    table->SlotSetDesiredNumColumns(8);
    table->SlotGoToAddress(AddressOf("g_text"));
    const std::vector<std::string> chars = Cells(64);
    for (size_t i = 0; i < 64; ++i) {
        const unsigned char c = static_cast<unsigned char>(codes[i]);
        // A tab, a newline or one of the zero bytes after the text is not printable and appears as
        // ".", while 77 appears as "M".
        EXPECT_EQ(chars[i], std::string(1, std::isprint(c) ? static_cast<char>(c) : '.')) << i;
    }
}

TEST_F(CoreMemoryTable, AnAddressGdbCannotReadIsUnreadable)
{
    const std::string answer = Gdb("x/4xb 0x1000");
    // gdb has to refuse the address first; otherwise the core would hold bytes there and "--"
    // would be the wrong expectation.
    ASSERT_NE(answer.find("Cannot access memory at address 0x1000"), std::string::npos) << answer;
    table->SlotGoToAddress(0x1000);
    for (const std::string& cell : Cells(4))
        EXPECT_EQ(cell, "--");
    // The cell has to name a read status, and the next check rules out that this status is the one
    // for success.
    EXPECT_TRUE(table->Cell(0, 0)->ToolTipText().contains("Memory Read Status: ZUMO_STATUS_"));
    EXPECT_FALSE(table->Cell(0, 0)->ToolTipText().contains("ZUMO_STATUS_OK"));
}

} // namespace
