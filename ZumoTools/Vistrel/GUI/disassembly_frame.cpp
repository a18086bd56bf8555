/*
 * Builds the disassembly window in three layers and connects it to the debug engine. The view
 * pairs the list with its scroll bar and passes requests on to the list; the form creates and lays
 * out the tool row; the frame fills the form's slots with behaviour. User input runs from a tool
 * row widget to a frame slot, then to the view and on to the list. SetDebugEngine refills the
 * combos and hands the engine to the view, so it has to run whenever the engine changes. Two slots
 * work in rounds: windows bid in round 0, and the winner acts in a later one.
 */
#include "ZumoTools/Vistrel/GUI/disassembly_frame.h"

#include "GUI/utils/best_signal_receiver.h"
#include "GUI/utils/search_options.h"
#include "ZumoTools/Vistrel/GUI/address_entry.h"
#include "ZumoTools/Vistrel/GUI/breakpoint_manager.h"
#include "ZumoTools/Vistrel/GUI/core/text_utils.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "ZumoTools/Vistrel/GUI/u64_scroll_bar.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>

namespace {

// Connects a signal of the main window when it has one of that signature.
void ConnectFrameSignal(QObject* frame, const char* signature, QObject* receiver, const char* slot)
{
    // The SIGNAL macro puts a code digit before the signature, which indexOfSignal does not
    // expect, hence the + 1. Normalizing is needed too, as the meta-object stores "QString" for
    // "const QString&". Without the test, a main window lacking the signal would make connect
    // print a warning.
    if (frame && frame->metaObject()->indexOfSignal(QMetaObject::normalizedSignature(signature + 1)) >= 0)
        QObject::connect(frame, signature, receiver, slot);
}

QString Translate(const char* text)
{
    // Without an application object the text comes back untranslated, read as Latin-1.
    return qApp ? QApplication::translate("DisassemblyFrameUI", text) : QString::fromLatin1(text);
}

} // namespace

// ---- the view --------------------------------------------------------------------------------

DisassemblyView::DisassemblyView(QWidget* parent, const char* name) : QWidget(parent)
{
    if (name)
        setObjectName(name);
    auto* box = new QHBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    list = new DisassemblyListView(this, "DisassemblyListView");
    list->SetEditEnabled(false);
    scrollBar = new U64ScrollBar(Qt::Vertical, this, "v-scrollbar");
    // Range and value are set to zero before the list learns of the bar and before the signals are
    // connected, so these calls do not reach the list's slots.
    scrollBar->setMinValueU64(0);
    scrollBar->setMaxValueU64(0);
    scrollBar->setValueU64(0);
    box->addWidget(list);
    box->addWidget(scrollBar);
    list->SetScrollBar(scrollBar);
    // String-based connections compare the parameter types as text, so uint64_t has to be spelled
    // alike in the signal and the slot; an alias of the same type would not match.
    connect(scrollBar, SIGNAL(valueChangedU64(uint64_t)), list, SLOT(SlotScrollerChanged(uint64_t)));
    // The toolkit's line and page steps of the bar (both 0) arrive as actions.
    connect(scrollBar, SIGNAL(actionTriggered(int)), list, SLOT(SlotScrollerAction(int)));
    // Focus given to the view lands on the list. DisassemblyFrame::setFocus relies on this.
    setFocusProxy(list);
}

bool DisassemblyView::Search(const QString& text, SearchOptions* options, bool incremental)
{
    return list && list->Search(text, options, incremental);
}

void DisassemblyView::SetDebugEngine(DebugEngineInterface* i)
{
    if (list)
        list->SetDebugEngine(i);
}

void DisassemblyView::StickToPC(bool on)
{
    if (list)
        list->StickToPC(on);
}

void DisassemblyView::SlotRefresh()
{
    if (list)
        list->SlotRefresh(false);
}

void DisassemblyView::SlotGoToRealAddress(QoU64 address)
{
    if (list) {
        // The list is positioned by extended addresses, which are real addresses shifted left by
        // its address shift: with a shift of 1, real 0x100 becomes 0x200. The shift is done in 64
        // bits, so bits pushed past the top are lost.
        list->SlotGoToExtendedAddress(address << list->AddressShift(), 0);
        list->SlotUpdatePropertiesOfVisibleItems();
    }
}

void DisassemblyView::SlotShowRealAddress(QoU64 address)
{
    // Unlike SlotGoToRealAddress, this passes the real address on unshifted.
    if (list)
        list->SlotShowRealAddress(address, 1);
}

void DisassemblyView::SlotGoToCurrentPC()
{
    // The overload without an argument stands for useViewPc = true, while the frame's button asks
    // for false.
    if (list)
        list->SlotGoToCurrentPC(true, true);
}

void DisassemblyView::SlotGoToCurrentPC(bool useViewPc)
{
    if (list)
        list->SlotGoToCurrentPC(useViewPc, true);
}

void DisassemblyView::SlotMarkInstructionsForSourceLine(const QString& file, QoU32 line)
{
    if (list)
        list->SlotMarkInstructionsForSourceLine(file, line);
}

void DisassemblyView::SlotUpdate()
{
    if (list)
        list->SlotUpdate(false);
}

void DisassemblyView::SlotSetDisassemblyMode(int mode)
{
    if (list)
        list->SlotSetDisassemblyMode(mode);
}

void DisassemblyView::SlotSetDisplayMemorySpace(QoU32 id)
{
    if (list)
        list->SlotSetDisplayMemorySpace(id);
}

// ---- the form --------------------------------------------------------------------------------

DisassemblyFrameUI::DisassemblyFrameUI(QWidget* parent, const char* name, Qt::WindowFlags flags)
    : QWidget(parent, flags)
{
    setObjectName(name ? name : "DisassemblyFrameUI");
    // Row 0 holds the view type group, the address and mode controls, and the close button in
    // columns 0 to 2; the stack in row 1 spans all three.
    DisassemblyFrameUILayout = new QGridLayout(this);
    DisassemblyFrameUILayout->setObjectName("DisassemblyFrameUILayout");
    DisassemblyFrameUILayout->setContentsMargins(0, 0, 0, 0);
    DisassemblyFrameUILayout->setSpacing(0);

    auto* groupBox = new QWidget(this);
    groupBox->setObjectName("viewTypeGroup");
    auto* groupLayout = new QHBoxLayout(groupBox);
    groupLayout->setContentsMargins(0, 0, 0, 0);
    groupLayout->setSpacing(0);
    groupLayout->setAlignment(Qt::AlignTop);
    // A QButtonGroup is no widget and has no layout, so groupBox carries the buttons. Both objects
    // bear the same name, so a findChild by that name has to give the type as well.
    viewTypeGroup = new QButtonGroup(groupBox);
    viewTypeGroup->setObjectName("viewTypeGroup");
    viewTypeGroup->setExclusive(true);
    disasmButton = new QToolButton(groupBox);
    disasmButton->setObjectName("disasmButton");
    disasmButton->setCheckable(false);
    disasmButton->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    disasmButton->setAutoRaise(true);
    viewTypeGroup->addButton(disasmButton);
    groupLayout->addWidget(disasmButton);
    DisassemblyFrameUILayout->addWidget(groupBox, 0, 0);

    closeButton = new QToolButton(this);
    closeButton->setObjectName("closeButton");
    closeButton->setMaximumSize(16, 16);
    closeButton->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    closeButton->setAutoRaise(true);
    DisassemblyFrameUILayout->addWidget(closeButton, 0, 2);

    mainStack = new QStackedWidget(this);
    mainStack->setObjectName("mainStack");
    // The first page added to a stack becomes the current one, so this blank page is what the bare
    // form shows. DisassemblyFrame puts its view in front of it.
    dummyPage = new QWidget(mainStack);
    dummyPage->setObjectName("dummyPage");
    mainStack->addWidget(dummyPage);
    DisassemblyFrameUILayout->addWidget(mainStack, 1, 0, 1, 3);

    // Created without a parent: addLayout below hands it to the grid, while its widgets already
    // belong to the form.
    layout3 = new QHBoxLayout();
    layout3->setObjectName("layout3");
    layout3->setContentsMargins(0, 0, 0, 0);
    layout3->setSpacing(6);
    btnGoToCurrentPos = new QToolButton(this);
    btnGoToCurrentPos->setObjectName("btnGoToCurrentPos");
    btnGoToCurrentPos->setCheckable(false);
    btnGoToCurrentPos->setIcon(style()->standardIcon(QStyle::SP_ArrowRight));
    btnGoToCurrentPos->setAutoRaise(true);
    layout3->addWidget(btnGoToCurrentPos);
    addressBtn = new QToolButton(this);
    addressBtn->setObjectName("addressBtn");
    addressBtn->setAutoRaise(true);
    layout3->addWidget(addressBtn);
    addressCombo = new QComboBox(this);
    addressCombo->setObjectName("addressCombo");
    addressCombo->setEditable(true);
    addressCombo->setInsertPolicy(QComboBox::InsertAtTop);
    addressCombo->setDuplicatesEnabled(false);
    addressCombo->setMinimumWidth(32);
    addressCombo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    layout3->addWidget(addressCombo);
    memSpaceLabel = new QLabel(this);
    memSpaceLabel->setObjectName("memSpaceLabel");
    layout3->addWidget(memSpaceLabel);
    memSpaceCombo = new QComboBox(this);
    memSpaceCombo->setObjectName("memSpaceCombo");
    memSpaceCombo->setEditable(true);
    memSpaceCombo->setInsertPolicy(QComboBox::InsertAtTop);
    memSpaceCombo->setDuplicatesEnabled(false);
    memSpaceCombo->setMinimumWidth(32);
    memSpaceCombo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    layout3->addWidget(memSpaceCombo);
    comboDsmMode = new QComboBox(this);
    comboDsmMode->setObjectName("comboDsmMode");
    // Stays disabled until SetDebugEngine finds an engine that names at least one mode.
    comboDsmMode->setEnabled(false);
    comboDsmMode->setInsertPolicy(QComboBox::NoInsert);
    comboDsmMode->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    layout3->addWidget(comboDsmMode);
    DisassemblyFrameUILayout->addLayout(layout3, 0, 1);

    // Has to follow the creation of the widgets, as it dereferences them without a check. The size
    // is worked out afterwards because the minimum size hint depends on the texts.
    languageChange();
    resize(minimumSizeHint().expandedTo(QSize(604, 489)));

    // These slots are virtual, so connecting them here is enough for a subclass's overrides to
    // run. The combos use activated, which is emitted for a choice by the user and not for
    // setCurrentIndex, so filling them from code does not call back into the slots.
    connect(closeButton, SIGNAL(clicked()), this, SLOT(SlotClose()));
    connect(btnGoToCurrentPos, SIGNAL(clicked()), this, SLOT(SlotGoToCurrentPosition()));
    connect(comboDsmMode, SIGNAL(activated(int)), this, SLOT(SlotSetDisassemblyMode(int)));
    connect(memSpaceCombo, SIGNAL(activated(int)), this, SLOT(SlotSetDisplayMemorySpace(int)));
}

// Sets the user-visible texts again from the current translation; it creates nothing, so it can be
// repeated.
void DisassemblyFrameUI::languageChange()
{
    setWindowTitle(Translate("Disassembly"));
    disasmButton->setText(QString());
    disasmButton->setToolTip(Translate("Disassembly"));
    disasmButton->setWhatsThis(Translate("Disassembly window"));
    closeButton->setText(QString());
    closeButton->setToolTip(Translate("Close window"));
    closeButton->setWhatsThis(Translate("Close this window"));
    btnGoToCurrentPos->setText(QString());
    btnGoToCurrentPos->setToolTip(Translate("Scroll to current position"));
    btnGoToCurrentPos->setWhatsThis(Translate("Scroll view to the currenc program counter position"));
    addressBtn->setText(Translate("&Address:"));
    // Has to come after setText, which replaces the button's shortcut with the mnemonic taken from
    // the "&" in the text.
    addressBtn->setShortcut(QKeySequence(Translate("Alt+A")));
    addressBtn->setToolTip(Translate("Go to address"));
    addressBtn->setWhatsThis(Translate("Press the button to go to the given address"));
    addressCombo->setToolTip(Translate("Enter address to go to"));
    addressCombo->setWhatsThis(Translate("Enter address to go to"));
    memSpaceLabel->setText(Translate("Memspace:"));
    memSpaceCombo->setToolTip(Translate("Memory space"));
    memSpaceCombo->setWhatsThis(Translate("Memory space"));
    comboDsmMode->setToolTip(Translate("Select disassembly mode"));
    comboDsmMode->setWhatsThis(Translate("Select disassembly mode"));
}

// The four slots of the bare form only log a warning; DisassemblyFrame overrides them all.
void DisassemblyFrameUI::SlotClose() { qWarning("DisassemblyFrameUI::SlotClose(): Not implemented yet"); }
void DisassemblyFrameUI::SlotGoToCurrentPosition()
{
    qWarning("DisassemblyFrameUI::SlotGoToCurrentPosition(): Not implemented yet");
}
void DisassemblyFrameUI::SlotSetDisassemblyMode(int)
{
    qWarning("DisassemblyFrameUI::SlotSetDisassemblyMode(int): Not implemented yet");
}
void DisassemblyFrameUI::SlotSetDisplayMemorySpace(int)
{
    qWarning("DisassemblyFrameUI::SlotSetDisplayMemorySpace(int): Not implemented yet");
}

// ---- the frame -------------------------------------------------------------------------------

DisassemblyFrame::DisassemblyFrame(QWidget* parent, const char* name, Qt::WindowFlags flags)
    : DisassemblyFrameUI(parent, name, flags)
{
    // The form makes this combo editable, but here an entry's index is used as the engine's
    // program memory space index, so typed entries would have no counterpart.
    memSpaceCombo->setEditable(false);
    addressEntryEdit = new QLineEdit(addressCombo);
    addressEntryEdit->setObjectName("addressEntryEdit");
    addressCombo->setLineEdit(addressEntryEdit);
    addressEntryEdit->setText("0x");
    // A click is forwarded as the line edit's own returnPressed signal, so the button and the
    // Enter key share one path into SlotAddressEntered.
    connect(addressBtn, SIGNAL(clicked()), addressEntryEdit, SIGNAL(returnPressed()));
    connect(addressEntryEdit, SIGNAL(returnPressed()), this, SLOT(SlotAddressEntered()));
    connect(addressEntryEdit, SIGNAL(selectionChanged()), this, SLOT(SlotAddressComboSelectionChaned()));
    KeepTypedHexPrefix(addressEntryEdit);
    view = new DisassemblyView(mainStack, "DisassemblyView");
    mainStack->addWidget(view);
    mainStack->setCurrentWidget(view);
    // Without a main window the frame still works as a widget, but it has no engine until somebody
    // calls SetDebugEngine.
    OrielFrame* main = OrielFrame::FrameOfWidget(parent);
    if (main) {
        ConnectFrameSignal(main, SIGNAL(SignalDebugEngineInterfaceChanged(DebugEngineInterface*)), this,
                           SLOT(SetDebugEngine(DebugEngineInterface*)));
        ConnectFrameSignal(main, SIGNAL(SignalMarkInstructionsForSourceLine(const QString&, QoU32)), this,
                           SLOT(SlotMarkInstructionsForSourceLine(const QString&, QoU32)));
        ConnectFrameSignal(main, SIGNAL(SignalShowBreakpoint(BestSignalReceiver&, QoU32)), this,
                           SLOT(SlotShowBreakpoint(BestSignalReceiver&, QoU32)));
        ConnectFrameSignal(main, SIGNAL(SignalStructureModified()), this, SLOT(SlotUpdateCloseButton()));
        // The signals connected above only report later changes, so the present state is fetched
        // once here. The view must exist by now, as SetDebugEngine uses it.
        SlotUpdateCloseButton();
        SetDebugEngine(main->GetDebugEngineInterface());
    }
}

void DisassemblyFrame::setFocus() { view->setFocus(); }

void DisassemblyFrame::SlotClose()
{
    // Closes the enclosing widget when there is one, so that the container goes along with the
    // frame.
    QWidget* window = parentWidget() ? parentWidget() : this;
    window->close();
}

void DisassemblyFrame::SlotUpdateCloseButton()
{
    if (OrielFrame* main = OrielFrame::FrameOfWidget(this))
        closeButton->setVisible(main->CanCloseWidget(this));
}

void DisassemblyFrame::SetDebugEngine(DebugEngineInterface* i)
{
    // Only a repeated engine is skipped. A null always runs through: engineInterface turns null by
    // itself when the engine object is destroyed, and the combos and the view still have to be
    // reset then. The constructor's first call with null likewise hides the empty memory space
    // controls.
    if (engineInterface == i && i)
        return;
    // Drops every connection from the old engine to this frame, so that it no longer asks this
    // window for bids.
    if (engineInterface)
        disconnect(engineInterface, nullptr, this, nullptr);
    engineInterface = i;
    DebugEngine* e = i ? i->Engine() : nullptr;
    comboDsmMode->clear();
    memSpaceCombo->clear();
    if (e) {
        const uint32_t mode = e->GetDisassemblyCurrentMode();
        for (const std::string& name : e->GetDisassemblyModeNames())
            comboDsmMode->addItem(QString::fromStdString(name));
        // With three names, mode 1 selects the second entry, while mode 3 fits none and leaves the
        // combo on its first.
        if (int(mode) < comboDsmMode->count())
            comboDsmMode->setCurrentIndex(int(mode));
        // Entries are added in the engine's index order; SlotSetDisplayMemorySpace and the bidding
        // below depend on the combo index being the engine's index.
        for (size_t n = 0; n < e->GetNumProgramMemorySpaces(); ++n)
            memSpaceCombo->addItem(
                QString::fromStdString(e->GetMemorySpaceName(e->GetProgramMemorySpaceId(static_cast<uint32_t>(n)))));
        memSpaceCombo->setCurrentIndex(static_cast<int>(e->GetPCProgramMemorySpaceIndex()));
        connect(i, SIGNAL(SignalFindBestDisassemblyViewForSetSimStopped(BestSignalReceiver&, bool)), this,
                SLOT(SlotFindBestDisassemblyViewForSetSimStopped(BestSignalReceiver&, bool)));
    }
    // An empty mode combo stays visible but greyed out, whereas the memory space combo and its
    // label disappear.
    comboDsmMode->setEnabled(comboDsmMode->count() > 0);
    memSpaceCombo->setVisible(memSpaceCombo->count() > 0);
    memSpaceLabel->setVisible(memSpaceCombo->count() > 0);
    view->SetDebugEngine(i);
}

void DisassemblyFrame::SlotSetDisassemblyMode(int mode) { view->SlotSetDisassemblyMode(mode); }

void DisassemblyFrame::SlotSetDisplayMemorySpace(int index)
{
    DebugEngine* e = engineInterface ? engineInterface->Engine() : nullptr;
    // The combo gives an index but the view wants the engine's id. Without an engine, or with a
    // negative index, id 0 is passed.
    view->SlotSetDisplayMemorySpace(e && index >= 0 ? e->GetProgramMemorySpaceId(uint32_t(index)) : 0);
}

// Keeps the "0x" prefix out of the selection, and puts it into an empty field.
void DisassemblyFrame::SlotAddressComboSelectionChaned()
{
    const QString text = addressEntryEdit->text();
    if (text.isEmpty()) {
        addressEntryEdit->setText("0x");
        return;
    }
    if (text.startsWith("0x") && addressEntryEdit->hasSelectedText() && addressEntryEdit->selectionStart() < 2) {
        // With "0x1234" selected in full, the start is 0 and the end 6, so the selection becomes
        // four characters from position 2, "1234". A selection lying wholly within the prefix ends
        // at 2 or before and is left alone.
        const int end = addressEntryEdit->selectionStart() + addressEntryEdit->selectedText().size();
        if (end > 2) {
            // setSelection emits selectionChanged, which would enter this slot again. The earlier
            // blocking state is restored rather than simply cleared.
            const bool was = addressEntryEdit->blockSignals(true);
            addressEntryEdit->setSelection(2, end - 2);
            addressEntryEdit->blockSignals(was);
        }
    }
}

void DisassemblyFrame::SlotFindBestDisassemblyViewForSetSimStopped(BestSignalReceiver& receiver, bool)
{
    DebugEngine* e = engineInterface ? engineInterface->Engine() : nullptr;
    if (receiver.round == 0) {
        // A visible window already set to the program counter's space bids 7, a hidden one 6; with
        // another space selected they bid 2 and 1. The matching space thus outweighs visibility. A
        // tie does not replace the standing offer.
        int priority = isVisible() ? 2 : 1;
        if (e && memSpaceCombo->currentIndex() == int(e->GetPCProgramMemorySpaceIndex()))
            priority += 5;
        if (priority > receiver.priority)
            receiver.Offer(this, priority);
    } else if (receiver.receiver == this && e) {
        const int index = int(e->GetPCProgramMemorySpaceIndex());
        // Setting the index from code does not emit activated, so the view has to be told
        // separately.
        memSpaceCombo->setCurrentIndex(index);
        view->SlotSetDisplayMemorySpace(e->GetPCMemorySpace());
    }
}

void DisassemblyFrame::SlotMarkInstructionsForSourceLine(const QString& file, QoU32 line)
{
    view->SlotMarkInstructionsForSourceLine(file, line);
}

void DisassemblyFrame::SlotGoToCurrentPosition() { view->SlotGoToCurrentPC(false); }

// Bids for showing a program breakpoint: higher when visible, higher still when the list
// already shows its address; the winner shows it.
void DisassemblyFrame::SlotShowBreakpoint(BestSignalReceiver& receiver, QoU32 row)
{
    DebugEngine* e = engineInterface ? engineInterface->Engine() : nullptr;
    const Breakpoint* bp = e && e->breakpointManager ? e->breakpointManager->GetBreakpoint(row) : nullptr;
    // No bid is made for a row that has no breakpoint, a deleted one, or one of another type.
    if (!bp || bp->deleted || bp->type != rezoza::ZUMO_BPT_PROGRAM)
        return;
    const uint64_t address = bp->address.location.addr;
    if (receiver.round == 0) {
        const bool shown = view->List()->IsRealAddressShown(address);
        // The bids are 110 for visible and shown, 100 for hidden but shown, 90 for visible only
        // and 80 for neither, so a hidden window that already lists the address beats a visible
        // one that would have to scroll.
        const int priority = isVisible() ? (shown ? 110 : 90) : (shown ? 100 : 80);
        if (priority > receiver.priority)
            receiver.Offer(this, priority);
    } else if (receiver.receiver == this) {
        // Pads to at least eight digits: 0x1A2 is written as "0x000001A2", and longer addresses
        // appear in full. Pressing Enter afterwards goes to this address.
        addressCombo->setEditText(QString::asprintf("0x%08llX", static_cast<unsigned long long>(address)));
        view->SlotShowRealAddress(address);
    }
}

void DisassemblyFrame::SlotAddressEntered()
{
    const QString text = addressEntryEdit->text().trimmed();
    // Latin-1 gives one byte per QChar, so byte counts from the parser can serve as positions in
    // the line edit.
    const QByteArray bytes = text.toLatin1();
    char* end = nullptr;
    bool overflow = false;
    const int64_t value = QoStrToS64(bytes.constData(), &end, 0, &overflow);
    const int used = end ? int(end - bytes.constData()) : 0;
    if (bytes.isEmpty() || used < bytes.size() || overflow) {
        // The part that is no number is selected for the user to mend; nothing moves.
        const int lead = addressEntryEdit->text().indexOf(text);
        // Blanks trimmed from the front are added back through lead. For "  0x10zz", if parsing
        // stops after "0x10", lead is 2 and used is 4, so the two characters from position 6 are
        // selected.
        addressEntryEdit->setSelection(lead + used, bytes.size() - used);
        return;
    }
    view->SlotGoToRealAddress(static_cast<uint64_t>(value));
}

// ---- the factory -----------------------------------------------------------------------------

QWidget* DisassemblyWindowFactory::CreateWindow(QWidget* parent, const char* name, Qt::WindowFlags flags)
{
    return new DisassemblyWindow(parent, name ? name : "DisassemblyWindow", flags);
}

// The window may be the frame itself or a container around it; in the second case the first frame
// among its descendants is searched. A null window, or one without a frame, gives false.
bool DisassemblyWindowFactory::FindText(QWidget* window, const QString& text, SearchOptions* options, bool incremental)
{
    auto* frame = qobject_cast<DisassemblyFrame*>(window);
    if (!frame)
        if (QWidget* inner = window ? window->findChild<DisassemblyFrame*>() : nullptr)
            frame = static_cast<DisassemblyFrame*>(inner);
    return frame && frame->View() && frame->View()->Search(text, options, incremental);
}
