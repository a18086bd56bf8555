/*
 * Stacks the grid pages of one memory space and keeps track of which one is shown. The space
 * view's constructor builds the pages, SlotSetBlock() switches between them, and the address slots
 * pick the page to move before handing the address to its table. Reports of the current cell
 * travel the other way: from table to block page to space view, which drops those of pages that
 * are not shown. Saving writes nested MemSpace and MemBlock text, and restoring walks the parsed
 * form of the same blocks, applying the grid settings before the address.
 */
#include "ZumoTools/Vistrel/GUI/memory_space_view.h"

#include "ZumoTools/Vistrel/GUI/core/structured_text.h"
#include "ZumoTools/Vistrel/GUI/core/text_utils.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/memory_space_info.h"
#include "ZumoTools/Vistrel/GUI/memory_table_view.h"
#include "ZumoTools/Vistrel/GUI/u64_scroll_bar.h"

#include <QHBoxLayout>

#include <cstdio>
#include <cstring>

namespace {

// Names written in place of object names when a layout file is saved. RestoreState() compares
// labels with the block name and applies such a block to all pages, so changing it cuts off
// layouts saved before.
const char kPlaceholderBlock[] = "OrielDefaultMemoryBlock";
const char kPlaceholderSpace[] = "OrielDefaultMemorySpace";

// A layout is a file: counts beyond what the options form allows are ignored like other bad
// entries (a huge count would make a grid of millions of cells).
constexpr int kMaxLayoutColumns = 8192;
constexpr int kMaxLayoutMauPerCell = 1024;

// A zero or negative count gives an empty string instead of a huge size after the cast.
std::string Spaces(int n) { return std::string(static_cast<size_t>(n > 0 ? n : 0), ' '); }

// Pads to eight digits but does not cut: 0x1A gives "0x0000001A", and 0x123456789 keeps its nine
// digits.
QString AddressText(uint64_t address)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(address));
    return QString::fromLatin1(text);
}

// The table's own setting slots, in the order a layout or the window's settings apply them.
void ApplyColumns(MemoryTableView* table, int columns) { table->SlotSetDesiredNumColumns(columns); }

} // namespace

// --- MemoryBlockView --------------------------------------------------------------------------

MemoryBlockView::MemoryBlockView(DebugEngineInterface* engine, MemoryInfo* memory, QWidget* parent,
                                 const QString& name)
    : QWidget(parent), memory(memory)
{
    setObjectName(name);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* box = new QHBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    table = new MemoryTableView(memory, this, "MemoryTableView");
    scroller = new U64ScrollBar(Qt::Vertical, this, "v-scrollbar");
    box->addWidget(table);
    box->addWidget(scroller);
    // The bar is handed over before the engine: setting an engine lays out the grid, and that pass
    // sets the bar's range and value.
    table->SetScrollBar(scroller);
    table->SetDebugEngine(memory ? engine : nullptr);
    connect(scroller, &U64ScrollBar::valueChangedU64, table, &MemoryTableView::SlotScrollerChanged);
    connect(table, &MemoryTableView::SignalCurrentCellChanged, this, &MemoryBlockView::SlotCurrentCellChanged);
}

// The address lands in the top left cell, so the current cell is put there as well. A selection
// belongs to grid places, not addresses, and would otherwise mark different memory after the move.
void MemoryBlockView::SlotGoToAddress(uint64_t address)
{
    table->clearSelection();
    table->SlotGoToAddress(address);
    table->setCurrentCell(0, 0);
}

void MemoryBlockView::SlotCurrentCellChanged(const QString& cellAddress)
{
    // Adds the sending page, by which the space view tells the shown page from hidden ones.
    emit SignalCurrentCellChanged(this, cellAddress);
}

bool MemoryBlockView::HoldsAddress(uint64_t address) const
{
    if (!memory)
        return address == 0;
    // The end address is the last one inside the memory, hence the inclusive comparison.
    return address >= memory->GetStartAddress() && address <= memory->GetEndAddress();
}

bool MemoryBlockView::IsAddressShown(uint64_t address) const
{
    // Ruling out addresses below the top here keeps the unsigned subtraction further down from
    // wrapping.
    if (!table || !table->Engine() || !memory || address < table->TopAddress())
        return false;
    // The top address counts as shown whatever ShownCount() gives, which may be 0 when a lead
    // fills the grid.
    if (address == table->TopAddress())
        return true;
    // With the top at 0x100 and 0x40 addresses shown, 0x13F passes (0x3F < 0x40) and 0x140 does
    // not.
    return address - table->TopAddress() < table->ShownCount();
}

bool MemoryBlockView::SaveState(std::string& out, int indent, bool layoutFile) const
{
    if (!table)
        return true;
    const std::string in = Spaces(indent + 4);
    const std::string name = layoutFile ? kPlaceholderBlock : objectName().toStdString();
    char address[32];
    // Written as quoted text because RestoreState() takes the address from a string or word, not
    // from an integer item.
    std::snprintf(address, sizeof address, "0x%llX", static_cast<unsigned long long>(table->TopAddress()));
    out += Spaces(indent) + "MemBlock \"" + name + "\"\n";
    out += Spaces(indent) + "(\n";
    out += in + "columns = " + std::to_string(table->DesiredColumns()) + ";\n";
    out += in + "endian = " + std::to_string(table->Endian()) + ";\n";
    out += in + "format = " + std::to_string(table->Format()) + ";\n";
    out += in + "mau_per_cell = " + std::to_string(table->MauPerCell()) + ";\n";
    out += in + "current_address = \"" + address + "\";\n";
    out += Spaces(indent) + ");\n";
    return true;
}

// Applies the settings in the order they stand in the block and holds the address back to the end:
// going to an address computes the lead from the row length, which columns and mau_per_cell
// change. Unknown keys and values of the wrong type are passed over, and the result is true in any
// case.
bool MemoryBlockView::RestoreState(const cfg_block* block)
{
    bool haveAddress = false;
    uint64_t address = 0;
    for (const cfg_entry* e = block ? block->first : nullptr; e; e = e->next) {
        if (e->kind != CFG_ASSIGNMENTS)
            continue;
        for (const cfg_item* item = static_cast<const cfg_list*>(e)->first; item; item = item->next) {
            if (!item->hasKey)
                continue;
            const std::string& key = item->key;
            const bool integer = item->type == CFG_INTEGER;
            if (key == "current_address") {
                if ((item->type == CFG_STRING || item->type == CFG_WORD) && !item->text.empty()) {
                    char* end = nullptr;
                    bool overflow = false;
                    const int64_t v = QoStrToS64(item->text.c_str(), &end, 0, &overflow);
                    // The number must take up the whole text: trailing characters or an overflow
                    // leave the address unset.
                    if (end && *end == '\0' && !overflow) {
                        address = static_cast<uint64_t>(v);
                        haveAddress = true;
                    }
                }
            } else if (key == "columns" && integer && item->integer <= kMaxLayoutColumns) {
                // Zero and negative counts pass the bound on purpose of the setting itself: the
                // table takes them as automatic columns.
                ApplyColumns(table, item->integer);
            } else if (key == "format" && integer) {
                table->SlotSetFormat(item->integer);
            } else if (key == "endian" && integer) {
                table->SlotSetEndian(item->integer);
            } else if (key == "mau_per_cell" && integer && item->integer > 0 && item->integer <= kMaxLayoutMauPerCell) {
                table->SlotSetMauPerCell(static_cast<unsigned>(item->integer));
            }
        }
    }
    table->clearSelection();
    // The table ignores an address outside its memory, so a layout made for another target leaves
    // the grid where it is.
    if (haveAddress)
        table->SlotGoToAddress(address);
    table->setCurrentCell(0, 0);
    return true;
}

// --- MemorySpaceView --------------------------------------------------------------------------

MemorySpaceView::MemorySpaceView(DebugEngineInterface* engine, MemoryInfo* space, QWidget* parent,
                                 const QString& name)
    : QStackedWidget(parent), engine(engine), space(space)
{
    setObjectName(name);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The cast yields null for a null space and for memory that is not a whole space; both end at
    // the placeholder page.
    auto* whole = dynamic_cast<MemorySpaceInfo*>(space);
    if (engine && whole && !whole->Blocks().empty()) {
        // The page over the whole space comes first, so it shifts the blocks: with two blocks the
        // pages are 0 for all, 1 and 2 for the blocks, while a single block is page 0 itself.
        if (whole->Blocks().size() >= 2)
            AddPage(whole, QStringLiteral("AllMemBlocks"), QStringLiteral("All blocks"));
        for (const auto& block : whole->Blocks()) {
            const QString blockName = QString::fromUtf8(block->GetName());
            AddPage(block.get(), blockName, blockName);
        }
    } else {
        AddPage(nullptr, QString::fromLatin1(kPlaceholderBlock), QStringLiteral("       "));
    }
    SlotSetBlock(0);
}

// Adds to the stack, pages and blockNames together. One index must mean the same page in all
// three: SlotSetBlock() indexes pages, and SlotShowAddress() passes an indexOf() result to
// MoveOn().
MemoryBlockView* MemorySpaceView::AddPage(MemoryInfo* memory, const QString& objectName, const QString& blockName)
{
    auto* page = new MemoryBlockView(memory ? engine : nullptr, memory, this, objectName);
    addWidget(page);
    pages.push_back(page);
    blockNames << blockName;
    connect(page, &MemoryBlockView::SignalCurrentCellChanged, this, &MemorySpaceView::SlotCurrentCellChanged);
    return page;
}

MemoryBlockView* MemorySpaceView::ShownPage() const { return qobject_cast<MemoryBlockView*>(currentWidget()); }

// An index out of range is ignored. Setting the block already shown still reports its address, so
// listeners can use it to refresh their text.
void MemorySpaceView::SlotSetBlock(int index)
{
    if (index < 0 || index >= static_cast<int>(pages.size()))
        return;
    currentBlock = index;
    setCurrentWidget(pages[static_cast<size_t>(index)]);
    if (currentWidget() == pages[static_cast<size_t>(index)])
        emit SignalCurrentCellChanged(this, CurrentAddressText());
}

// Hidden pages report too, for instance while settings are applied to all of them; passing those
// on would show an address of a page nobody sees.
void MemorySpaceView::SlotCurrentCellChanged(MemoryBlockView* page, const QString& cellAddress)
{
    if (page == ShownPage())
        emit SignalCurrentCellChanged(this, cellAddress);
}

QString MemorySpaceView::CurrentAddressText() const
{
    MemoryBlockView* page = ShownPage();
    MemoryTableView* table = page ? page->Table() : nullptr;
    if (!table || !table->Engine() || !table->Memory())
        return QString();
    return AddressText(table->TopAddress());
}

// The index must be valid: SlotSetBlock() would merely ignore a bad one, but the page is then read
// without a check.
void MemorySpaceView::MoveOn(int index, uint64_t address)
{
    SlotSetBlock(index);
    MemoryTableView* table = pages[static_cast<size_t>(index)]->Table();
    table->clearSelection();
    table->SlotGoToAddress(address);
    table->setCurrentCell(0, 0);
}

// The shown page wins if it holds the address; otherwise the first holder in page order is used,
// which can be the page over the whole space. If no page holds it, nothing moves.
void MemorySpaceView::SlotGoToAddress(uint64_t address)
{
    MemoryBlockView* shown = ShownPage();
    if (!shown)
        return;
    if (shown->HoldsAddress(address)) {
        shown->SlotGoToAddress(address);
        return;
    }
    for (size_t i = 0; i < pages.size(); ++i)
        if (pages[i]->HoldsAddress(address)) {
            MoveOn(static_cast<int>(i), address);
            return;
        }
}

// Prefers the least movement: first the shown page if the address is visible there, then another
// page whose grid has it in view, then the shown page if its memory holds it, and last the first
// page that holds it.
void MemorySpaceView::SlotShowAddress(uint64_t address)
{
    MemoryBlockView* shown = ShownPage();
    if (shown && shown->IsAddressShown(address)) {
        shown->SlotGoToAddress(address);
        return;
    }
    for (size_t i = 0; i < pages.size(); ++i)
        if (pages[i]->IsAddressShown(address)) {
            MoveOn(static_cast<int>(i), address);
            return;
        }
    if (shown && shown->HoldsAddress(address)) {
        MoveOn(indexOf(shown), address);
        return;
    }
    for (size_t i = 0; i < pages.size(); ++i)
        if (pages[i]->HoldsAddress(address)) {
            MoveOn(static_cast<int>(i), address);
            return;
        }
}

void MemorySpaceView::GetTableSettings(TableSettings& settings) const
{
    MemoryBlockView* page = ShownPage();
    if (!page && !pages.empty())
        page = pages.front();
    if (!page)
        return;
    MemoryTableView* table = page->Table();
    settings.desiredColumns = table->DesiredColumns();
    settings.format = table->Format();
    settings.endian = table->Endian();
    settings.mauPerCell = table->MauPerCell();
}

// Hidden pages get the settings as well, so switching blocks does not change the look of the grid.
void MemorySpaceView::ApplyTableSettings(const TableSettings& settings)
{
    for (MemoryBlockView* page : pages) {
        MemoryTableView* table = page->Table();
        ApplyColumns(table, settings.desiredColumns);
        table->SlotSetEndian(settings.endian);
        table->SlotSetFormat(settings.format);
        table->SlotSetMauPerCell(settings.mauPerCell);
    }
}

bool MemorySpaceView::SaveState(std::string& out, int indent, bool layoutFile) const
{
    MemoryBlockView* shown = ShownPage();
    if (!shown)
        return true;
    const std::string name = layoutFile ? kPlaceholderSpace : objectName().toStdString();
    out += Spaces(indent) + "MemSpace \"" + name + "\"\n";
    out += Spaces(indent) + "(\n";
    if (currentBlock >= 0 && currentBlock < static_cast<int>(pages.size()))
        out += Spaces(indent + 4) + "current_block = " + std::to_string(currentBlock) + ";\n";
    // A layout file carries just the shown page, under the placeholder name that a restore spreads
    // over all pages; otherwise each page is written under its own name.
    if (layoutFile) {
        shown->SaveState(out, indent + 4, true);
    } else {
        for (MemoryBlockView* page : pages)
            page->SaveState(out, indent + 4, false);
    }
    out += Spaces(indent) + ");\n";
    return true;
}

// Runs over the entries twice: first for the block index, where the last valid one wins, then for
// the page settings. The page is switched at the end, so its address is reported with the settings
// in force.
bool MemorySpaceView::RestoreState(const cfg_block* block)
{
    int index = -1;
    const int count = static_cast<int>(pages.size());
    for (const cfg_entry* e = block ? block->first : nullptr; e; e = e->next) {
        if (e->kind != CFG_ASSIGNMENTS)
            continue;
        for (const cfg_item* item = static_cast<const cfg_list*>(e)->first; item; item = item->next)
            if (item->hasKey && item->key == "current_block" && item->type == CFG_INTEGER && item->integer >= 0
                && item->integer < count)
                index = item->integer;
    }
    for (const cfg_entry* e = block ? block->first : nullptr; e; e = e->next) {
        if (e->kind != CFG_BLOCK)
            continue;
        const auto* sub = static_cast<const cfg_block*>(e);
        if (sub->name != "MemBlock")
            continue;
        const QString label = QString::fromStdString(sub->hasLabel ? sub->label : std::string());
        // A placeholder block speaks for all pages and ends the search: blocks after it are not
        // read.
        if (label == QLatin1String(kPlaceholderBlock)) {
            for (MemoryBlockView* page : pages)
                page->RestoreState(sub);
            break;
        }
        for (MemoryBlockView* page : pages)
            if (page->objectName() == label) {
                page->RestoreState(sub);
                break;
            }
    }
    if (index >= 0)
        SlotSetBlock(index);
    return true;
}
