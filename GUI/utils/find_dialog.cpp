/*
 * Lays out the find and replace form and turns its buttons into requests to whoever owns the
 * search. A find request travels from the search combo's signals to FindDialog's slots and on to
 * Search(), which copies the check boxes and direction into the shared FindOptions record before
 * emitting SignalSearch. Replace() does the same with SignalReplace. The dialog does no searching
 * itself: after each signal it reads options->message and shows it in the status label. That needs
 * listeners connected directly, so that they have finished when the emit returns.
 */
#include "GUI/utils/find_dialog.h"

#include "GUI/utils/application_ext.h"
#include "GUI/utils/geometry_settings_saver.h"
#include "GUI/utils/search_combo.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

FindDialogUI::FindDialogUI(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    setObjectName(name ? name : "FindDialogUI");
    setModal(modal);
    setSizeGripEnabled(true);
    setFocusPolicy(Qt::WheelFocus);
    auto* top = new QVBoxLayout(this);
    top->setObjectName("FindDialogUILayout");
    top->setContentsMargins(11, 11, 11, 11);
    top->setSpacing(6);

    buttonGroupMode = new QWidget(this);
    buttonGroupMode->setObjectName("buttonGroupMode");
    auto* modeRow = new QHBoxLayout(buttonGroupMode);
    modeRow->setContentsMargins(0, 0, 0, 0);
    modeRow->setSpacing(6);
    modeRow->setAlignment(Qt::AlignTop);
    // Being exclusive, the group unchecks one button when the other is checked. The toggled signal
    // of toolButtonReplace therefore reports both directions, and toolButtonFind needs no
    // connection of its own.
    modeButtons = new QButtonGroup(buttonGroupMode);
    modeButtons->setExclusive(true);
    toolButtonFind = new QToolButton(buttonGroupMode);
    toolButtonFind->setObjectName("toolButtonFind");
    toolButtonReplace = new QToolButton(buttonGroupMode);
    toolButtonReplace->setObjectName("toolButtonReplace");
    for (QToolButton* b : {toolButtonFind, toolButtonReplace}) {
        b->setCheckable(true);
        b->setAutoRaise(false);
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setFocusPolicy(Qt::WheelFocus);
        modeButtons->addButton(b);
        modeRow->addWidget(b);
    }
    toolButtonFind->setChecked(true);
    modeRow->addSpacerItem(new QSpacerItem(80, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    top->addWidget(buttonGroupMode);

    frameSeparator = new QFrame(this);
    frameSeparator->setObjectName("frameSeparator");
    frameSeparator->setFrameShape(QFrame::HLine);
    frameSeparator->setFrameShadow(QFrame::Sunken);
    top->addWidget(frameSeparator);

    auto* grid = new QGridLayout();
    grid->setObjectName("layout4");
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(6);
    textLabel3 = new QLabel(this);
    textLabel3->setObjectName("textLabel3");
    textLabel3->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    searchCombo = new SearchCombo(this, "searchCombo");
    searchCombo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    searchCombo->setFocusPolicy(Qt::WheelFocus);
    // The buddy makes the label's mnemonic move the focus to the combo box, and the replace label
    // below works likewise.
    textLabel3->setBuddy(searchCombo);
    replaceLabel = new QLabel(this);
    replaceLabel->setObjectName("replaceLabel");
    replaceLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    replaceCombo = new SearchCombo(this, "replaceCombo");
    replaceCombo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    replaceCombo->setFocusPolicy(Qt::WheelFocus);
    replaceLabel->setBuddy(replaceCombo);
    grid->addWidget(textLabel3, 0, 0);
    grid->addWidget(searchCombo, 0, 1);
    grid->addWidget(replaceLabel, 1, 0);
    grid->addWidget(replaceCombo, 1, 1);
    top->addLayout(grid);

    optionsGroup = new QGroupBox(this);
    optionsGroup->setObjectName("optionsGroup");
    optionsGroup->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* optionsRow = new QHBoxLayout(optionsGroup);
    optionsRow->setContentsMargins(11, 11, 11, 11);
    optionsRow->setSpacing(6);
    optionsRow->setAlignment(Qt::AlignTop);
    csBox = new QCheckBox(optionsGroup);
    csBox->setObjectName("csBox");
    whBox = new QCheckBox(optionsGroup);
    whBox->setObjectName("whBox");
    optionsRow->addWidget(csBox);
    optionsRow->addWidget(whBox);
    top->addWidget(optionsGroup);
    // This spacer takes the extra height when the dialog is enlarged, which keeps the status line
    // and buttons at the bottom.
    top->addSpacerItem(new QSpacerItem(21, 16, QSizePolicy::Minimum, QSizePolicy::Expanding));

    statusLabel = new QLabel(this);
    statusLabel->setObjectName("statusLabel");
    statusLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    statusLabel->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    statusLabel->setLineWidth(2);
    top->addWidget(statusLabel);

    auto* buttons = new QHBoxLayout();
    buttons->setObjectName("layout2");
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(6);
    // Each call also appends the button to the row, so the order of calls and spacers below is the
    // order from left to right.
    auto makeButton = [this, buttons](const char* objectName) {
        auto* b = new QPushButton(this);
        b->setObjectName(objectName);
        buttons->addWidget(b);
        return b;
    };
    buttonFindNext = makeButton("buttonFindNext");
    buttonFindNext->setAutoDefault(true);
    buttonFindNext->setDefault(true);
    buttonFindPrev = makeButton("buttonFindPrev");
    buttonFindPrev->setAutoDefault(true);
    buttons->addSpacerItem(new QSpacerItem(41, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    buttonReplace = makeButton("buttonReplace");
    buttonReplaceAll = makeButton("buttonReplaceAll");
    buttons->addSpacerItem(new QSpacerItem(31, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    buttonCancel = makeButton("buttonCancel");
    buttonCancel->setAutoDefault(true);
    top->addLayout(buttons);

    // The texts must be in place before the resize, since minimumSizeHint() depends on them.
    // Called from a constructor, this runs the version of this class even if a subclass overrides
    // it.
    languageChange();
    resize(QSize(486, 218).expandedTo(minimumSizeHint()));

    connect(buttonCancel, SIGNAL(clicked()), this, SLOT(reject()));
    // The two find buttons go to the combo box, not to the dialog. The dialog's slots hear the
    // combo's signals below and receive the search text with them.
    connect(buttonFindNext, SIGNAL(clicked()), searchCombo, SLOT(SlotFindNext()));
    connect(buttonFindPrev, SIGNAL(clicked()), searchCombo, SLOT(SlotFindPrev()));
    connect(searchCombo, SIGNAL(SignalSearchInc(const QString&)), this,
            SLOT(SlotFindInc(const QString&)));
    // The slots are virtual, so these connections made in the base class reach the overrides in
    // FindDialog.
    connect(searchCombo, SIGNAL(SignalSearchNext(const QString&)), this,
            SLOT(SlotFindNext(const QString&)));
    connect(searchCombo, SIGNAL(SignalSearchPrev(const QString&)), this,
            SLOT(SlotFindPrev(const QString&)));
    connect(buttonReplace, SIGNAL(clicked()), this, SLOT(SlotReplace()));
    connect(buttonReplaceAll, SIGNAL(clicked()), this, SLOT(SlotReplaceAll()));
    connect(toolButtonReplace, SIGNAL(toggled(bool)), this, SLOT(SlotSetFindAndReplace(bool)));

    QWidget* order[] = {searchCombo,    replaceCombo,     csBox,        whBox,
                        buttonFindNext, buttonFindPrev,   buttonReplace, buttonReplaceAll,
                        buttonCancel,   toolButtonFind,   toolButtonReplace};
    // Each widget is linked to the one before it, so 11 widgets take 10 calls and the loop starts
    // at 1. The mode buttons come last in the chain although they stand at the top of the form.
    for (size_t i = 1; i < sizeof order / sizeof order[0]; ++i)
        setTabOrder(order[i - 1], order[i]);
}

void FindDialogUI::languageChange()
{
    // This local tr hides the inherited one and fixes the translation context, so texts are looked
    // up under FindDialogUI for subclasses too.
    auto tr = [](const char* text) { return QCoreApplication::translate("FindDialogUI", text); };
    setWindowTitle(tr("Find"));
    toolButtonFind->setText(tr("Find mode"));
    // setText() replaces a button's shortcut with the mnemonic of its text, or with none, so the
    // shortcut has to be set after the text. The same holds for toolButtonReplace.
    toolButtonFind->setShortcut(QKeySequence(tr("Ctrl+F")));
    toolButtonFind->setToolTip(tr("Switch to find only mode (Ctrl+F))"));
    toolButtonFind->setWhatsThis(tr("Switch to find only mode (Ctrl+F)"));
    toolButtonReplace->setText(tr("Find and replace mode"));
    toolButtonReplace->setShortcut(QKeySequence(tr("Ctrl+H")));
    toolButtonReplace->setToolTip(tr("Switch to find and replace mode (Ctrl+H)"));
    toolButtonReplace->setWhatsThis(tr("Switch to find and replace mode (Ctrl+H)"));
    replaceCombo->setToolTip(tr("String replacing found expression"));
    replaceCombo->setWhatsThis(tr("String replacing found expression"));
    textLabel3->setText(tr("&Find what:"));
    searchCombo->setToolTip(tr("String or address to search for"));
    searchCombo->setWhatsThis(tr("String or address to search for"));
    replaceLabel->setText(tr("R&eplace with:"));
    optionsGroup->setTitle(tr("&Options"));
    csBox->setText(tr("Case &sensitive"));
    whBox->setText(tr("&Whole words only"));
    statusLabel->setText(QString());
    buttonFindNext->setText(tr("Find &Next"));
    buttonFindPrev->setText(tr("Find &Previous"));
    buttonReplace->setText(tr("&Replace"));
    buttonReplaceAll->setText(tr("Replace &All"));
    buttonCancel->setText(tr("&Close"));
}

// FindDialog overrides this slot and the five after it. These bodies run only for an object whose
// class does not.
void FindDialogUI::SlotFindNext(const QString&)
{
    qWarning("FindDialogUI::SlotFindNext(const QString&): Not implemented yet");
}
void FindDialogUI::SlotFindInc(const QString&)
{
    qWarning("FindDialogUI::SlotFindInc(const QString&): Not implemented yet");
}
void FindDialogUI::SlotFindPrev(const QString&)
{
    qWarning("FindDialogUI::SlotFindPrev(const QString&): Not implemented yet");
}
void FindDialogUI::SlotReplace()
{
    qWarning("FindDialogUI::SlotReplace(): Not implemented yet");
}
void FindDialogUI::SlotReplaceAll()
{
    qWarning("FindDialogUI::SlotReplaceAll(): Not implemented yet");
}
void FindDialogUI::SlotSetFindAndReplace(bool)
{
    qWarning("FindDialogUI::SlotSetFindAndReplace(bool): Not implemented yet");
}

// The record stays the caller's: the dialog keeps the pointer, never deletes it and uses it up to
// the last hide event, so it must live that long. A null pointer is accepted, and then no options
// are exchanged and no status is shown.
FindDialog::FindDialog(FindOptions* o, QWidget* parent, const char* name, bool modal,
                       Qt::WindowFlags flags, bool findAndReplace)
    : FindDialogUI(parent, name, modal, flags), options(o), findAndReplaceEnabled(findAndReplace)
{
    if (const char* const* icon = GetApplicationIcon())
        setWindowIcon(QPixmap(icon));
    // Return presses the default button, Find Next, instead of a plain search.
    disconnect(searchCombo->lineEdit(), SIGNAL(returnPressed()), searchCombo, SLOT(SlotFind()));
    replaceCombo->SetHistoryKey("ReplaceHistory");
    // Without replace the mode row goes too, so the user is left with no button for switching
    // modes.
    for (QWidget* w : std::initializer_list<QWidget*>{
             toolButtonFind, toolButtonReplace, buttonGroupMode, frameSeparator, replaceCombo,
             replaceLabel, buttonReplace, buttonReplaceAll})
        w->setVisible(findAndReplace);
    updateGeometry();
    new GeometrySettingsSaver(this);
}

// Uses options without a test, so callers have to check it for null first, as hideEvent(),
// Search() and Replace() do.
void FindDialog::TakeChecks()
{
    options->caseSensitive = csBox->isChecked();
    options->wholeWordMatch = whBox->isChecked();
}

void FindDialog::hide()
{
    // Nothing is saved here, because closing by other ways does not pass through this method;
    // hideEvent() does that work.
    QDialog::hide();
}

void FindDialog::hideEvent(QHideEvent* event)
{
    // Reached by hide(), reject() and the window's close button alike.
    if (options) {
        // The flag is false from show() until the dialog is hidden, the time in which the status
        // label can show the outcome.
        options->reportNotFound = true;
        TakeChecks();
    }
    // Keeps an old result from greeting the user at the next show().
    statusLabel->clear();
    FindDialogUI::hideEvent(event);
}

// QWidget::show() is not virtual, so the check boxes are loaded from the record only when this
// version is called, not through a QWidget pointer or setVisible(true).
void FindDialog::show()
{
    if (options) {
        options->reportNotFound = false;
        csBox->setChecked(options->caseSensitive);
        whBox->setChecked(options->wholeWordMatch);
    }
    QDialog::show();
}

void FindDialog::SlotFindNext(const QString& text)
{
    Search(text, true);
}

void FindDialog::SlotFindPrev(const QString& text)
{
    Search(text, false);
}

// Unlike Search(), this leaves the record alone: the check boxes and the direction are not copied
// before the signal goes out.
void FindDialog::SlotFindInc(const QString& text)
{
    statusLabel->clear();
    emit SignalSearchInc(text);
    ShowStatus();
}

void FindDialog::SetInitialFindText(const QString& text)
{
    searchCombo->setEditText(text);
    // With the whole text selected, the first key typed replaces it.
    searchCombo->lineEdit()->selectAll();
    searchCombo->setFocus();
}

void FindDialog::SlotEnableReplaceControls(bool on)
{
    for (QWidget* w : std::initializer_list<QWidget*>{replaceCombo, replaceLabel, buttonReplace,
                                                      buttonReplaceAll})
        w->setVisible(on);
    // Without the block, changing the button here would emit toggled and come back through
    // SlotSetFindAndReplace(), which also moves the focus.
    const bool blocked = toolButtonReplace->blockSignals(true);
    // The exclusive group refuses to uncheck its checked button. Turning replace on, this line may
    // thus do nothing, and checking toolButtonReplace next unchecks it. Turning replace off, this
    // line does the work and the next has nothing left to do.
    toolButtonFind->setChecked(!on);
    toolButtonReplace->setChecked(on);
    toolButtonReplace->blockSignals(blocked);
    setWindowTitle(on ? "Find and Replace" : "Find");
}

void FindDialog::SetFindAndReplaceEnabled(bool on)
{
    // Turning replace off also closes its controls. Turning it on only allows the mode again and
    // leaves the controls as they are.
    if (!on)
        SlotEnableReplaceControls(false);
    findAndReplaceEnabled = on;
    toolButtonReplace->setEnabled(on);
}

void FindDialog::SlotSetFindAndReplace(bool on)
{
    SlotEnableReplaceControls(on);
    searchCombo->setFocus();
}

void FindDialog::SlotReplace()
{
    Replace(false);
}

void FindDialog::SlotReplaceAll()
{
    Replace(true);
}

void FindDialog::Search(const QString& text, bool forward)
{
    // The record must be filled before the signal, since the listener gets only the text as an
    // argument.
    if (options) {
        TakeChecks();
        options->forward = forward;
    }
    statusLabel->clear();
    emit SignalSearch(text);
    // The dialog never clears options->message, so a message left from an earlier search appears
    // again unless the listener replaces or empties it.
    ShowStatus();
}

void FindDialog::ShowStatus()
{
    if (options && !options->message.isEmpty()) {
        QString text = options->message;
        // The pair is replaced first so that it becomes one space: "a\r\nb" gives "a b", where
        // single replacements would leave two. An empty message leaves the label as the caller
        // cleared it.
        text.replace("\r\n", " ").replace('\n', ' ').replace('\r', ' ');
        statusLabel->setText(text);
    }
}

void FindDialog::Replace(bool all)
{
    statusLabel->clear();
    const QString find = searchCombo->currentText();
    // Only the search text must be non-empty. An empty replacement goes through and is passed on
    // as it is.
    if (!findAndReplaceEnabled || find.isEmpty())
        return;
    const QString with = replaceCombo->currentText();
    searchCombo->AddToHistory(find);
    replaceCombo->AddToHistory(with);
    // Equal texts would change nothing, so no signal is sent, but both have already entered the
    // histories.
    if (find == with)
        return;
    if (options) {
        TakeChecks();
        // Replacing always runs forward, whatever direction the last search left in the record.
        options->forward = true;
    }
    emit SignalReplace(find, with, all);
    ShowStatus();
}
