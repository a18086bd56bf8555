/*
 * Shows a debug target's memory as a stack of pages, one per memory space, below an address field
 * and combos for space and block. MemoryWindowUI lays out the widgets and MemoryWindow gives them
 * behaviour: SetDebugEngine() leads to SlotInit(), which rebuilds the pages, and SlotSetSpace()
 * brings stack, combos and address field in line. Requests to show an address, from a breakpoint
 * or ShowMemory(), are settled between windows by Bid() and carried out by ShowAt(). The page list
 * and the space combo share one order, on which the calls by index rest.
 */
#include "ZumoTools/Vistrel/GUI/memory_window.h"

#include "GUI/QoWindowFrameWork/qowfw_main_window.h"
#include "GUI/QoWindowFrameWork/qowfw_splitter.h"
#include "GUI/utils/best_signal_receiver.h"
#include "ZumoTools/Vistrel/GUI/address_entry.h"
#include "ZumoTools/Vistrel/GUI/breakpoint_manager.h"
#include "ZumoTools/Vistrel/GUI/core/structured_text.h"
#include "ZumoTools/Vistrel/GUI/core/text_utils.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/memory_space_info.h"
#include "ZumoTools/Vistrel/GUI/memory_space_view.h"
#include "ZumoTools/Vistrel/GUI/memory_table_view.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QStyle>
#include <QTextStream>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdio>

namespace {

QString Tr(const char* text) { return QCoreApplication::translate("MemoryWindowUI", text); }

// Gives 0 both for a missing space and for a space whose id is 0, so callers that must tell them
// apart check GetSpace() first.
uint32_t SpaceIdOf(const MemorySpaceView* page)
{
    return page && page->GetSpace() ? page->GetSpace()->GetMemSpaceId() : 0;
}

} // namespace

// --- MemoryWindowUI ---------------------------------------------------------------------------

MemoryWindowUI::MemoryWindowUI(QWidget* parent, const char* name, Qt::WindowFlags flags) : QWidget(parent, flags)
{
    setObjectName(QString::fromLatin1(name ? name : "MemoryWindowUI"));
    auto* column = new QVBoxLayout(this);
    column->setObjectName("MemoryWindowUILayout");
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setObjectName("layout4");
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    column->addLayout(row);

    addrButton = new QToolButton(this);
    addrButton->setObjectName("addrButton");
    addrButton->setAutoRaise(true);
    addressEntry = new QComboBox(this);
    addressEntry->setObjectName("addressEntry");
    addressEntry->setEditable(true);
    addressEntry->setInsertPolicy(QComboBox::InsertAtTop);
    addressEntry->setDuplicatesEnabled(false);
    addressEntry->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    spaceLabel = new QLabel(this);
    spaceLabel->setObjectName("spaceLabel");
    spaceSelection = new QComboBox(this);
    spaceSelection->setObjectName("spaceSelection");
    spaceSelection->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    blockLabel = new QLabel(this);
    blockLabel->setObjectName("blockLabel");
    blockSelection = new QComboBox(this);
    blockSelection->setObjectName("blockSelection");
    blockSelection->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    closeButton = new QToolButton(this);
    closeButton->setObjectName("closeButton");
    closeButton->setAutoRaise(true);
    closeButton->setMaximumSize(16, 16);
    closeButton->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    for (QWidget* w : std::initializer_list<QWidget*>{addrButton, addressEntry, spaceLabel, spaceSelection, blockLabel,
                                                      blockSelection, closeButton})
        row->addWidget(w);

    spaceWidgetStack = new QStackedWidget(this);
    spaceWidgetStack->setObjectName("spaceWidgetStack");
    // This empty page only fills the stack until MemoryWindow deletes it, finding it by its object
    // name; the name must stay the same in both places.
    auto* placeholder = new QWidget(spaceWidgetStack);
    placeholder->setObjectName("WStackPage");
    spaceWidgetStack->addWidget(placeholder);
    column->addWidget(spaceWidgetStack);

    languageChange();
    resize(minimumSizeHint().expandedTo(QSize(528, 215)));

    // activated() comes from the user's choice and not from setCurrentIndex(), so SlotSetSpace()
    // can set the combo's index without being called again.
    connect(spaceSelection, qOverload<int>(&QComboBox::activated), this, [this](int i) { SlotSetSpace(i); });
    connect(blockSelection, qOverload<int>(&QComboBox::activated), this, [this](int i) { SlotSetBlock(i); });
    connect(closeButton, &QToolButton::clicked, this, [this] { SlotClose(); });
    connect(addrButton, &QToolButton::clicked, this, [this] { SlotAddressEntered(); });
}

void MemoryWindowUI::languageChange()
{
    setWindowTitle(Tr("Memory"));
    addrButton->setText(Tr("&Addr:"));
    addrButton->setShortcut(QKeySequence(Tr("Alt+A")));
    spaceLabel->setText(Tr("Space:"));
    blockLabel->setText(Tr("Block:"));
    closeButton->setText(QString());
    closeButton->setToolTip(Tr("Close window"));
    closeButton->setWhatsThis(Tr("Close window"));
}

void MemoryWindowUI::SlotSetSpace(int) { qWarning("MemoryWindowUI::SlotSetSpace(int): Not implemented yet"); }
void MemoryWindowUI::SlotSetBlock(int) { qWarning("MemoryWindowUI::SlotSetBlock(int): Not implemented yet"); }
void MemoryWindowUI::SlotAddressEntered() { qWarning("MemoryWindowUI::SlotAddressEntered(): Not implemented yet"); }
void MemoryWindowUI::SlotClose() { qWarning("MemoryWindowUI::SlotClose(): Not implemented yet"); }

// --- MemoryWindow -----------------------------------------------------------------------------

MemoryWindow::MemoryWindow(QWidget* parent, const char* name, Qt::WindowFlags flags)
    : MemoryWindowUI(parent, name, flags)
{
    // The empty page goes before SlotInit() adds memory pages. Deleting a widget also takes it out
    // of the stack.
    delete spaceWidgetStack->findChild<QWidget*>("WStackPage");
    addressEdit = new QLineEdit(addressEntry);
    addressEdit->setObjectName("addressEntryEdit");
    // The combo drops the editor it made for itself and uses this one, so the signals and the
    // event filter below are attached to addressEdit.
    addressEntry->setLineEdit(addressEdit);
    // The entry goes to the address itself: the combo adds no item of its own on Return.
    addressEntry->setInsertPolicy(QComboBox::NoInsert);
    connect(addressEdit, &QLineEdit::returnPressed, this, &MemoryWindow::SlotAddressEntered);
    connect(addressEdit, &QLineEdit::selectionChanged, this, &MemoryWindow::SlotGrabKeyboardForAddressCombo);
    KeepTypedHexPrefix(addressEdit);
    addressEdit->installEventFilter(this);
    OrielFrame* frame = OrielFrame::FrameOfWidget(parent);
    // With a parent outside any frame none of these connections is made, and the window hears
    // nothing of engine changes or breakpoints.
    if (frame) {
        connect(frame, &OrielFrame::SignalDebugEngineInterfaceChanged, this, &MemoryWindow::SetDebugEngine);
        connect(frame, &OrielFrame::SignalTargetColorChanged, this, &MemoryWindow::SlotSetTargetColor);
        connect(frame, &OrielFrame::SignalShowBreakpoint, this, &MemoryWindow::SlotShowBreakpoint);
        connect(frame, &QoWfwMainWindow::SignalStructureModified, this, &MemoryWindow::SlotUpdateCloseButton);
        engine = frame->GetDebugEngineInterface();
    }
    SlotUpdateCloseButton();
    // Comes last because it reads the engine and ends by writing the address text into
    // addressEdit; both must be set by then.
    SlotInit();
}

// Ends the keyboard grab when the focus leaves the address field; without this, keys meant for
// other widgets would still go to it. The event is passed on, so the field handles its own loss of
// focus as usual.
bool MemoryWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == addressEdit && event->type() == QEvent::FocusOut)
        SlotReleaseKeyboardFromAddressCombo();
    return MemoryWindowUI::eventFilter(watched, event);
}

// The call comes from the close button's own click, so the window is deleted later, from the event
// loop, and not while its child is still sending the signal.
void MemoryWindow::SlotClose() { deleteLater(); }

void MemoryWindow::SlotUpdateCloseButton()
{
    OrielFrame* frame = OrielFrame::FrameOfWidget(this);
    closeButton->setVisible(frame && frame->CanCloseWidget(this));
}

void MemoryWindow::SetDebugEngine(DebugEngineInterface* e)
{
    // Setting the same engine again rebuilds nothing. After an unload has set null, a second null
    // ends here.
    if (engine == e)
        return;
    // The old engine's connections go first; otherwise its later unload would clear the new engine
    // from this window.
    if (engine)
        disconnect(engine, nullptr, this, nullptr);
    engine = e;
    if (e) {
        // The target goes (or the facade with it): the pages over its memory go first, so that
        // nothing paints memory information the engine releases.
        connect(e, &DebugEngineInterface::SignalUnloadTarget, this, [this] { SetDebugEngine(nullptr); });
        connect(e, &QObject::destroyed, this, [this] { SetDebugEngine(nullptr); });
    }
    SlotInit();
}

void MemoryWindow::SlotSetTargetColor(const QColor&) {}

// Null when the stack is empty or its current widget is not a memory page, so callers check the
// result.
MemorySpaceView* MemoryWindow::ShownPage() const
{
    return qobject_cast<MemorySpaceView*>(spaceWidgetStack->currentWidget());
}

// Rebuilds pages and combos for the current engine. The table settings outlive the old pages: they
// are read from the shown page, or the first one, before the pages are deleted, and then given to
// the new ones.
void MemoryWindow::SlotInit()
{
    addressEntry->clear();
    spaceSelection->clear();
    blockSelection->clear();
    TableSettings settings;
    if (!spacePages.empty()) {
        MemorySpaceView* shown = ShownPage();
        (shown ? shown : spacePages.front())->GetTableSettings(settings);
        for (MemorySpaceView* page : spacePages)
            delete page;
        spacePages.clear();
    }
    DebugEngine* e = engine ? engine->Engine() : nullptr;
    if (e) {
        for (size_t i = 0; i < e->GetNumMemorySpaces(); ++i) {
            MemorySpaceInfo* space = e->GetMemorySpace(i);
            // A missing space gets neither page nor combo item, so a page's position can differ
            // from the engine's index: with space 1 of 0 to 2 missing, space 2 is at position 1.
            if (!space)
                continue;
            const QString name = QString::fromUtf8(space->GetName());
            auto* page = new MemorySpaceView(engine, space, spaceWidgetStack, name);
            page->ApplyTableSettings(settings);
            spacePages.push_back(page);
            spaceWidgetStack->addWidget(page);
            spaceSelection->addItem(name);
            connect(page, &MemorySpaceView::SignalCurrentCellChanged, this, &MemoryWindow::SlotCurrentCellChanged);
        }
    }
    // Without an engine or spaces, one page without a space is made, so that spacePages is never
    // empty after this method. RestoreState() knows its name as a label, and the blank combo item
    // keeps the combo in step with the page list.
    if (spacePages.empty()) {
        auto* page = new MemorySpaceView(nullptr, nullptr, spaceWidgetStack, "OrielDefaultMemorySpace");
        page->ApplyTableSettings(settings);
        spacePages.push_back(page);
        spaceWidgetStack->addWidget(page);
        spaceSelection->addItem(QStringLiteral("             "));
    }
    spaceSelection->updateGeometry();
    updateGeometry();
    SlotSetSpace(0);
}

// Makes a page current by its position and refills the block combo from it. An index out of range
// changes no page and only refreshes the address text; ShowAt() relies on this when it finds no
// page for a space.
void MemoryWindow::SlotSetSpace(int index)
{
    if (index >= 0 && index < static_cast<int>(spacePages.size())) {
        MemorySpaceView* page = spacePages[static_cast<size_t>(index)];
        spaceWidgetStack->setCurrentWidget(page);
        // Needed for calls that do not come from the combo, such as those of SlotInit(), ShowAt()
        // and RestoreState().
        spaceSelection->setCurrentIndex(index);
        // Refilling the combo would otherwise report index changes for states that exist only
        // halfway through.
        const QSignalBlocker quiet(blockSelection);
        blockSelection->clear();
        blockSelection->addItems(page->BlockNames());
        blockSelection->setCurrentIndex(page->CurrentBlock());
    }
    if (MemorySpaceView* shown = ShownPage())
        addressEdit->setText(shown->CurrentAddressText());
}

void MemoryWindow::SlotSetBlock(int index)
{
    if (MemorySpaceView* shown = ShownPage())
        shown->SlotSetBlock(index);
}

// Goes to the typed address when the whole text parses as a number, and otherwise selects the part
// to correct. The keyboard grab is released first, so it ends even when there is no page or no
// text.
void MemoryWindow::SlotAddressEntered()
{
    SlotReleaseKeyboardFromAddressCombo();
    MemorySpaceView* shown = ShownPage();
    if (!shown)
        return;
    const QString text = addressEdit->text();
    const QByteArray bytes = text.trimmed().toLatin1();
    if (bytes.isEmpty())
        return; // nothing typed: no address, not address 0
    char* end = nullptr;
    bool overflow = false;
    const int64_t value = QoStrToS64(bytes.constData(), &end, 0, &overflow);
    if (end && *end == '\0' && !overflow) {
        // The parsed value is signed and is cast to an address: -1 becomes 0xFFFFFFFFFFFFFFFF.
        shown->SlotGoToAddress(static_cast<uint64_t>(value));
        return;
    }
    // The part that did not parse is selected for correcting (all of it when too many digits).
    const QString rest = overflow || !end ? text : QString::fromLatin1(end);
    // The rest is the tail of the trimmed text, so its last occurrence is the right one: a rest of
    // "zz" in "0x12zz" is selected from position 4. A character outside Latin-1 has become "?" in
    // the bytes, so the rest may not be found; at is then -1 and nothing is selected.
    const int at = text.lastIndexOf(rest);
    if (at >= 0 && !rest.isEmpty())
        addressEdit->setSelection(at, static_cast<int>(rest.size()));
}

// Runs on a change of the selection and sends all keys to the address field until
// SlotAddressEntered() or a loss of focus releases them.
void MemoryWindow::SlotGrabKeyboardForAddressCombo()
{
    addressEdit->grabKeyboard();
    if (addressEdit->hasSelectedText() && addressEdit->selectedText().startsWith("0x")) {
        const int length = static_cast<int>(addressEdit->selectedText().size());
        // Leaves the "0x" out of the selection, so that typing replaces only the digits. The
        // length may run past the end, where it is cut: for "0x1234" it is 6, and the four digits
        // are selected. This changes the selection and so calls the slot again, but the selected
        // text no longer starts with "0x" and the calls end.
        addressEdit->setSelection(2, length);
    }
}

void MemoryWindow::SlotReleaseKeyboardFromAddressCombo() { addressEdit->releaseKeyboard(); }

void MemoryWindow::SlotCurrentCellChanged(MemorySpaceView* page, const QString& cellAddress)
{
    // Pages that are not shown report their cells too; their addresses must not replace the shown
    // page's.
    if (page != ShownPage())
        return;
    addressEdit->setText(cellAddress);
    addressEntry->setCurrentText(cellAddress);
}

// Takes part in a choice between several receivers that runs in rounds. In round 0 the window
// offers its bid if that beats the priority reached so far, so an equal bid does not displace an
// earlier one. In a later round only the receiver chosen shows the address. Breakpoints of another
// type, or set from another class of widget, are ignored.
void MemoryWindow::SlotShowBreakpoint(BestSignalReceiver& receiver, uint32_t row)
{
    DebugEngine* e = engine ? engine->Engine() : nullptr;
    BreakpointManager* manager = e ? e->GetBreakpointManager() : nullptr;
    const Breakpoint* bp = manager ? manager->GetBreakpoint(row) : nullptr;
    if (!bp || bp->type != rezoza::ZUMO_BPT_MEMORY || bp->originWidgetClass != "MemoryWindow")
        return;
    MemorySpaceView* shown = ShownPage();
    if (!shown || !shown->GetSpace())
        return;
    const uint32_t spaceId = bp->address.location.spaceId;
    const uint64_t address = bp->address.location.addr;
    if (receiver.round == 0) {
        const int bid = Bid(spaceId, address);
        if (receiver.priority < bid)
            receiver.Offer(this, bid);
        return;
    }
    if (receiver.receiver == this)
        ShowAt(spaceId, address);
}

// Rates how well this window suits an address: 100 when the shown page has the space and the
// address is in view, 50 when only the space matches, 25 for a visible window on another space and
// 20 for a hidden one. 0 means that its shown page has no space. Only the shown page counts, even
// if another page holds the space.
int MemoryWindow::Bid(uint32_t spaceId, uint64_t address) const
{
    MemorySpaceView* shown = ShownPage();
    if (!shown || !shown->GetSpace())
        return 0;
    MemoryBlockView* block = shown->ShownPage();
    if (SpaceIdOf(shown) == spaceId)
        return block && block->IsAddressShown(address) ? 100 : 50;
    return isVisible() ? 25 : 20;
}

void MemoryWindow::ShowAt(uint32_t spaceId, uint64_t address)
{
    MemorySpaceView* shown = ShownPage();
    if (!shown)
        return;
    MemorySpaceView* page = shown;
    // Starts one past the last page, an index SlotSetSpace() ignores; with no page for the space
    // id, the shown page stays and takes the address.
    int position = static_cast<int>(spacePages.size());
    for (size_t i = 0; i < spacePages.size(); ++i)
        if (spacePages[i]->GetSpace() && SpaceIdOf(spacePages[i]) == spaceId) {
            page = spacePages[i];
            position = static_cast<int>(i);
            break;
        }
    // The page of that space id (its position, which need not equal the id).
    SlotSetSpace(position);
    page->SlotShowAddress(address);
    if (page == ShownPage()) {
        char text[32];
        // Pads to at least eight digits, so 0x1F is shown as "0x0000001F". The longest text, with
        // 16 digits, needs 19 bytes with its end mark.
        std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(address));
        addressEdit->setText(QString::fromLatin1(text));
        addressEntry->setCurrentText(QString::fromLatin1(text));
    }
    // For a window that is not visible, the splitter around it is shown, not the window itself.
    if (!isVisible())
        if (QoWfwSplitter* splitter = QoWfwSplitter::SplitterOf(this))
            splitter->show();
}

// Asks the memory windows of the whole application that use this engine, and lets the best bidder
// show the address. On equal bids the first one found stays. A bid of 0 never wins, so the result
// is false when no window has a space to show.
bool MemoryWindow::ShowMemory(DebugEngineInterface* engine, uint32_t spaceId, uint64_t address)
{
    if (!engine)
        return false;
    MemoryWindow* best = nullptr;
    int bestBid = 0;
    for (QWidget* w : QApplication::allWidgets()) {
        auto* window = qobject_cast<MemoryWindow*>(w);
        if (!window || window->Engine() != engine)
            continue;
        const int bid = window->Bid(spaceId, address);
        if (bid > bestBid) {
            best = window;
            bestBid = bid;
        }
    }
    if (best)
        best->ShowAt(spaceId, address);
    return best != nullptr;
}

// Writes the shown space's id and the state of the pages: for a layout file only the shown page,
// otherwise all of them. Without a shown page nothing is written, and that still counts as
// success.
bool MemoryWindow::SaveState(QTextStream& out, int indent, bool layoutFile) const
{
    MemorySpaceView* shown = ShownPage();
    if (!shown)
        return true;
    if (shown->GetSpace())
        out << QString(indent, ' ') << "current_space = " << SpaceIdOf(shown) << ";\n";
    std::string text;
    if (layoutFile) {
        shown->SaveState(text, indent, true);
    } else {
        for (MemorySpaceView* page : spacePages)
            page->SaveState(text, indent, false);
    }
    out << QString::fromStdString(text);
    return true;
}

// Reads the block in two passes: the first finds the page to select, the second restores the
// pages. Unknown entries are skipped, and a null block restores nothing but still gives true.
bool MemoryWindow::RestoreState(const cfg_block* block)
{
    int position = -1;
    for (const cfg_entry* e = block ? block->first : nullptr; e; e = e->next) {
        if (e->kind != CFG_ASSIGNMENTS)
            continue;
        // "current_space" is a space id, as written: the page of that space is selected.
        for (const cfg_item* item = static_cast<const cfg_list*>(e)->first; item; item = item->next)
            if (item->hasKey && item->key == "current_space" && item->type == CFG_INTEGER && item->integer >= 0)
                for (size_t i = 0; i < spacePages.size(); ++i)
                    if (spacePages[i]->GetSpace() && SpaceIdOf(spacePages[i]) == static_cast<uint32_t>(item->integer)) {
                        // The break leaves only the search through the pages, so if
                        // "current_space" occurs more than once, the last one that matches a page
                        // counts.
                        position = static_cast<int>(i);
                        break;
                    }
    }
    for (const cfg_entry* e = block ? block->first : nullptr; e; e = e->next) {
        if (e->kind != CFG_BLOCK)
            continue;
        // The kind checked above tells which struct the entry really is; the cast is valid only
        // after that check.
        const auto* sub = static_cast<const cfg_block*>(e);
        if (sub->name != "MemSpace")
            continue;
        const std::string label = sub->hasLabel ? sub->label : std::string();
        if (label == "OrielDefaultMemorySpace") {
            // State saved from the page without a space belongs to no particular space, so every
            // page takes it. The break then ends the pass, and blocks after this one are not read.
            for (MemorySpaceView* page : spacePages)
                page->RestoreState(sub);
            break;
        }
        // Pages are matched by object name, and only the first with the label takes the block. A
        // label that no page has is passed over.
        for (MemorySpaceView* page : spacePages)
            if (page->objectName().toStdString() == label) {
                page->RestoreState(sub);
                break;
            }
    }
    // Selecting comes after restoring, because SlotSetSpace() copies the page's block list and
    // current block into the combo; done earlier, it would show the block from before.
    if (position >= 0)
        SlotSetSpace(position);
    return true;
}

// --- MemoryWindowFactory ----------------------------------------------------------------------

QWidget* MemoryWindowFactory::CreateWindow(QWidget* parent, const char* name, Qt::WindowFlags flags)
{
    // A null name becomes "MemoryWindow" here; passed on as null, it would end as the base class's
    // default name.
    return new MemoryWindow(parent, name ? name : "MemoryWindow", flags);
}

// False for a null window or one of another class, so a caller can tell that nothing was written.
bool MemoryWindowFactory::SaveWindowState(QWidget* window, QTextStream& out, int indent, bool flag)
{
    auto* w = qobject_cast<MemoryWindow*>(window);
    return w && w->SaveState(out, indent, flag);
}

bool MemoryWindowFactory::RestoreWindowState(QWidget* window, const cfg_block* block)
{
    auto* w = qobject_cast<MemoryWindow*>(window);
    // A null block counts as a failure here, although RestoreState() itself would accept it.
    return w && block && w->RestoreState(block);
}
