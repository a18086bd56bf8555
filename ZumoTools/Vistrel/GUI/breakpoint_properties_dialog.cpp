/*
 * Edits one breakpoint in a modal dialog and puts the result into the target. The UI base class
 * lays out the fields with the condition parts disabled; the derived dialog copies the breakpoint,
 * enables what its type supports and writes the fields back to the copy in accept. EditBreakpoint
 * drives the whole: it runs the dialog, then toggles an exception breakpoint in place or replaces
 * any other kind by deleting and adding it. If the changed breakpoint is refused, it adds the old
 * one again and offers another try, starting from the values last entered.
 */
#include "ZumoTools/Vistrel/GUI/breakpoint_properties_dialog.h"

#include "GUI/utils/application_ext.h"
#include "GUI/utils/font_settings.h"
#include "GUI/utils/geometry_settings_saver.h"
#include "GUI/utils/msg_box.h"
#include "GUI/utils/qo_u64_validator.h"
#include "GUI/utils/user_settings.h"
#include "ZumoTools/Vistrel/GUI/core/text_utils.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>

#include <cinttypes>
#include <cstdio>

namespace {

// Read in the dialog's constructor and written in its destructor, so the choice carries over from
// one opening to the next.
const char* const kHexDisplayKey = "/BreakpointPropertiesDialog/HexDisplay";

QLabel* ValueLabel(QWidget* parent, const char* name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    label->setSizePolicy(QSizePolicy::Expanding, label->sizePolicy().verticalPolicy());
    return label;
}

QLineEdit* PanelEdit(QWidget* parent, const char* name)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setFrame(true);
    return edit;
}

QCheckBox* Box(QWidget* parent, const char* name)
{
    auto* box = new QCheckBox(parent);
    box->setObjectName(name);
    return box;
}

// A field's number: white space stripped, base from its prefix, left-over characters ignored,
// an empty field 0. False when the digits do not fit in 64 bits.
bool FieldNumber(const QLineEdit* edit, int64_t* value)
{
    // The number is parsed from a trimmed copy; the text in the field itself stays as typed.
    const QByteArray text = edit->text().trimmed().toLatin1();
    bool overflow = false;
    *value = QoStrToS64(text.constData(), nullptr, 0, &overflow);
    return !overflow;
}

// Decides both which types get the condition and trigger fields enabled and for which types accept
// writes them back. The two uses have to agree, or accept would store values the user could not
// edit.
bool IsConditionKind(uint32_t type)
{
    return type == rezoza::ZUMO_BPT_MEMORY || type == rezoza::ZUMO_BPT_REGISTER;
}

} // namespace

BreakpointPropertiesDialogUI::BreakpointPropertiesDialogUI(QWidget* parent, const char* name, bool modal,
                                                           Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    setObjectName(name && *name ? name : "BreakpointPropertiesDialogUI");
    setModal(modal);
    setSizeGripEnabled(true);
    auto* grid = new QGridLayout(this);
    grid->setObjectName("BreakpointPropertiesDialogUILayout");
    grid->setContentsMargins(11, 11, 11, 11);
    grid->setSpacing(6);

    auto label = [this](const char* objectName) {
        auto* l = new QLabel(this);
        l->setObjectName(objectName);
        return l;
    };
    textLabel1 = label("textLabel1");
    typeTextLabel = ValueLabel(this, "typeTextLabel");
    locationLabel = label("locationLabel");
    locationTextLabel = ValueLabel(this, "locationTextLabel");
    textLabel1_2 = label("textLabel1_2");
    detailsTextLabel = ValueLabel(this, "detailsTextLabel");
    textLabel2_2 = label("textLabel2_2");
    ignoreCountEdit = PanelEdit(this, "ignoreCountEdit");
    textLabel2_2->setBuddy(ignoreCountEdit);
    grid->addWidget(textLabel1, 0, 0);
    grid->addWidget(typeTextLabel, 0, 1);
    grid->addWidget(locationLabel, 1, 0);
    grid->addWidget(locationTextLabel, 1, 1);
    grid->addWidget(textLabel1_2, 2, 0);
    grid->addWidget(detailsTextLabel, 2, 1);
    grid->addWidget(textLabel2_2, 3, 0);
    grid->addWidget(ignoreCountEdit, 3, 1);
    enableCheckBox = Box(this, "enableCheckBox");
    grid->addWidget(enableCheckBox, 4, 0, 1, 2);
    continueExecutionCheckBox = Box(this, "continueExecutionCheckBox");
    grid->addWidget(continueExecutionCheckBox, 5, 0, 1, 2);

    conditionGroup = new QGroupBox(this);
    conditionGroup->setObjectName("conditionGroup");
    auto* conditionGrid = new QGridLayout(conditionGroup);
    conditionGrid->setContentsMargins(11, 11, 11, 11);
    conditionGrid->setSpacing(6);
    resourceLabel = new QLabel(conditionGroup);
    resourceLabel->setObjectName("resourceLabel");
    conditionSelector = new QComboBox(conditionGroup);
    conditionSelector->setObjectName("conditionSelector");
    conditionSelector->setEditable(false);
    conditionSelector->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    resourceLabel->setBuddy(conditionSelector);
    textLabel4 = new QLabel(conditionGroup);
    textLabel4->setObjectName("textLabel4");
    valueEdit = PanelEdit(conditionGroup, "valueEdit");
    textLabel4->setBuddy(valueEdit);
    textLabel1_3 = new QLabel(conditionGroup);
    textLabel1_3->setObjectName("textLabel1_3");
    conditionGrid->addWidget(resourceLabel, 0, 0);
    conditionGrid->addWidget(conditionSelector, 0, 1);
    conditionGrid->addWidget(textLabel4, 1, 0);
    conditionGrid->addWidget(valueEdit, 2, 1);
    conditionGrid->addWidget(textLabel1_3, 3, 1);
    // Starts disabled, like the trigger group and the hexadecimal box below; the derived
    // constructor enables all of them for memory and register breakpoints.
    conditionGroup->setEnabled(false);
    grid->addWidget(conditionGroup, 6, 0, 1, 2);

    triggerTypeGroup = new QGroupBox(this);
    triggerTypeGroup->setObjectName("triggerTypeGroup");
    auto* triggerRow = new QHBoxLayout(triggerTypeGroup);
    triggerRow->setContentsMargins(11, 11, 11, 11);
    triggerRow->setSpacing(6);
    checkBoxRead = Box(triggerTypeGroup, "checkBoxRead");
    checkBoxWrite = Box(triggerTypeGroup, "checkBoxWrite");
    checkBoxModify = Box(triggerTypeGroup, "checkBoxModify");
    triggerRow->addWidget(checkBoxRead);
    triggerRow->addWidget(checkBoxWrite);
    triggerRow->addWidget(checkBoxModify);
    auto* triggers = new QButtonGroup(triggerTypeGroup);
    // Button groups are exclusive by default; read, write and modify may be combined, so this has
    // to be turned off.
    triggers->setExclusive(false);
    for (QCheckBox* b : {checkBoxRead, checkBoxWrite, checkBoxModify})
        triggers->addButton(b);
    triggerTypeGroup->setEnabled(false);
    grid->addWidget(triggerTypeGroup, 7, 0, 1, 2);
    grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 8, 1);
    hexCheckBox = Box(this, "hexCheckBox");
    hexCheckBox->setEnabled(false);
    grid->addWidget(hexCheckBox, 9, 0, 1, 2);

    auto* buttons = new QHBoxLayout;
    buttons->setObjectName("layout2");
    buttons->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    okButton = new QPushButton(this);
    okButton->setObjectName("okButton");
    cancelButton = new QPushButton(this);
    cancelButton->setObjectName("cancelButton");
    buttons->addWidget(okButton);
    buttons->addWidget(cancelButton);
    buttons->addItem(new QSpacerItem(21, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    grid->addLayout(buttons, 10, 0, 1, 2);

    // Sets the texts before minimumSizeHint is asked for the size, and before the derived
    // constructor puts its values into the labels that languageChange clears.
    languageChange();
    resize(minimumSizeHint().expandedTo(QSize(324, 448)));
    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // This signal also fires when code changes the box, which is why the derived constructor
    // blocks signals while it loads the setting.
    connect(hexCheckBox, &QCheckBox::toggled, this, &BreakpointPropertiesDialogUI::SlotHexToggled);
    // Sent only for a choice made by the user. Setting the index from code, or refilling the
    // selector, does not change the stored operator.
    connect(conditionSelector, qOverload<int>(&QComboBox::activated), this,
            &BreakpointPropertiesDialogUI::SlotConditionOperatorChanged);
    QWidget* order[] = {ignoreCountEdit, enableCheckBox, conditionSelector, valueEdit, checkBoxRead,
                        checkBoxWrite, checkBoxModify, hexCheckBox, okButton, cancelButton};
    // Links each widget to the one before it, so the array order is the tab order.
    for (size_t i = 1; i < sizeof order / sizeof order[0]; ++i)
        setTabOrder(order[i - 1], order[i]);
}

// Besides setting captions, this empties the type, location and details labels and refills the
// selector, so it must run before those are given the breakpoint's values.
void BreakpointPropertiesDialogUI::languageChange()
{
    setWindowTitle(tr("Breakpoint Properties"));
    textLabel1->setText(tr("Type:"));
    typeTextLabel->clear();
    locationLabel->setText(tr("Location:"));
    locationTextLabel->clear();
    textLabel1_2->setText(tr("Details:"));
    detailsTextLabel->clear();
    textLabel2_2->setText(tr("&Ignore count:"));
    const QString ignoreTip =
        tr("Ignore breakpoint N times when it is hit before simulation is stopped, 0 means stop if it is hit");
    ignoreCountEdit->setToolTip(ignoreTip);
    ignoreCountEdit->setWhatsThis(ignoreTip);
    enableCheckBox->setText(tr("&Enable breakpoint"));
    enableCheckBox->setShortcut(QKeySequence(tr("Alt+E")));
    continueExecutionCheckBox->setText(tr("Continue Execution after hit"));
    conditionGroup->setTitle(tr("Breakpoint Condition"));
    resourceLabel->setText(tr("Re&source"));
    conditionSelector->clear();
    // The position of an entry is the operator number stored in the breakpoint: "breaks
    // unconditional" is 0, "greater than" is 3, "less than or equals" is 6. Reordering or
    // inserting entries would change the meaning of the stored operators.
    conditionSelector->addItems({tr("breaks unconditional"), tr("equals"), tr("not equals"), tr("greater than"),
                                 tr("greater than or equals"), tr("less than"), tr("less than or equals")});
    textLabel4->setText(tr("&Value:"));
    textLabel1_3->setText(tr("(comparison is always signed)"));
    triggerTypeGroup->setTitle(tr("&Trigger Type"));
    checkBoxRead->setText(tr("&Read"));
    checkBoxRead->setShortcut(QKeySequence(tr("Alt+R")));
    checkBoxWrite->setText(tr("&Write"));
    checkBoxWrite->setShortcut(QKeySequence(tr("Alt+W")));
    checkBoxModify->setText(tr("&Modify"));
    checkBoxModify->setShortcut(QKeySequence(tr("Alt+M")));
    hexCheckBox->setText(tr("&Hexadecimal value display"));
    hexCheckBox->setShortcut(QKeySequence(tr("Alt+H")));
    okButton->setText(tr("&OK"));
    okButton->setShortcut(QKeySequence(tr("Alt+O")));
    cancelButton->setText(tr("&Cancel"));
    cancelButton->setShortcut(QKeySequence(tr("Alt+C")));
}

void BreakpointPropertiesDialogUI::SlotHexToggled(bool)
{
    qWarning("BreakpointPropertiesDialogUI::SlotHexToggled(bool): Not implemented yet");
}

void BreakpointPropertiesDialogUI::SlotConditionOperatorChanged(int)
{
    qWarning("BreakpointPropertiesDialogUI::SlotConditionOperatorChanged(int): Not implemented yet");
}

// Works on its own copy of the breakpoint; the caller's object stays unchanged and the result is
// picked up through EditedBreakpoint after an accepted run. Without a manager the descriptive
// labels stay empty.
BreakpointPropertiesDialog::BreakpointPropertiesDialog(BreakpointManager* manager, const Breakpoint& bp,
                                                       QWidget* parent, bool modal, Qt::WindowFlags flags)
    : BreakpointPropertiesDialogUI(parent, "BreakpointPropertiesDialog", modal, flags), breakpoint(bp)
{
    new GeometrySettingsSaver(this, "BreakpointPropertiesDialog");
    const QFont fixed = FontSettings::GetBaseFixedFont();
    valueEdit->setFont(fixed);
    ignoreCountEdit->setFont(fixed);
    valueEdit->setValidator(new QoU64Validator(valueEdit, "QoU64Validator"));
    // The target keeps the ignore count in 32 bits; a larger one must not be cut silently.
    auto* countValidator = new QoU64Validator(ignoreCountEdit, "QoU64Validator");
    countValidator->SetRange(0, UINT32_MAX);
    ignoreCountEdit->setValidator(countValidator);

    hexDisplay = UserSettings::ReadBool(kHexDisplayKey, true);
    // Keeps loading the saved setting from being handled as a click on the box.
    hexCheckBox->blockSignals(true);
    hexCheckBox->setChecked(hexDisplay);
    hexCheckBox->blockSignals(false);

    if (manager) {
        typeTextLabel->setText(QString::fromStdString(manager->GetKindText(&breakpoint)));
        locationTextLabel->setText(QString::fromStdString(manager->GetLocationText(&breakpoint)));
        detailsTextLabel->setText(QString::fromStdString(manager->GetDetailsText(&breakpoint)));
    }
    ignoreCountEdit->setText(QString::number(breakpoint.GetIgnoreCount()));
    enableCheckBox->setChecked(breakpoint.enabled != 0);
    continueExecutionCheckBox->setChecked(breakpoint.continueExecution != 0);
    // Held apart from the selector, because the selector can't represent every operator a
    // breakpoint may carry.
    conditionOperator = breakpoint.GetConditionOperator();

    if (IsConditionKind(breakpoint.type)) {
        conditionGroup->setEnabled(true);
        triggerTypeGroup->setEnabled(true);
        hexCheckBox->setEnabled(true);
        // The trigger type is a bit mask: 1 is read, 2 is write, 4 is modify. A value of 5
        // therefore ticks Read and Modify.
        checkBoxRead->setChecked(breakpoint.triggerType & 1);
        checkBoxWrite->setChecked(breakpoint.triggerType & 2);
        checkBoxModify->setChecked(breakpoint.triggerType & 4);
        const bool reg = breakpoint.type == rezoza::ZUMO_BPT_REGISTER;
        // Read and write triggers depend on features reported for the kind in question, with
        // separate names for registers and memory. Without a manager neither is offered.
        const bool canRead = manager && manager->SupportsFeature(reg ? ":NOTIFY_DEBUGGER_REGISTER_READ:"
                                                                     : ":NOTIFY_DEBUGGER_MEMORY_READ:");
        const bool canWrite = manager && manager->SupportsFeature(reg ? ":NOTIFY_DEBUGGER_REGISTER_WRITE:"
                                                                      : ":NOTIFY_DEBUGGER_MEMORY_WRITE:");
        checkBoxRead->setEnabled(canRead);
        checkBoxWrite->setEnabled(canWrite);
        // With neither read nor write on offer, modify is the one trigger left, so it is ticked
        // and locked. accept reads the tick from the disabled box too, so bit 4 still gets set.
        if (!canRead && !canWrite) {
            checkBoxModify->setChecked(true);
            checkBoxModify->setEnabled(false);
        }
        conditionValue = breakpoint.GetConditionValue();
        // Operators the selector does not list (the unsigned ones) stay as they are unless
        // the user picks another.
        conditionSelector->setCurrentIndex(conditionOperator < uint32_t(conditionSelector->count())
                                               ? int(conditionOperator) : -1);
        // An unconditional breakpoint compares nothing, so its value can't be edited.
        valueEdit->setEnabled(conditionOperator != 0);
        SlotUpdateValueDisplay();
    } else if (breakpoint.type == rezoza::ZUMO_BPT_EXCEPTION) {
        // The disabled state is also what accept tests: for an exception breakpoint it neither
        // checks nor stores the ignore count.
        ignoreCountEdit->setEnabled(false);
        valueEdit->clear();
    } else {
        valueEdit->clear();
    }
}

// Runs after Cancel as well as OK, so the display choice is kept even when the edit is dropped.
BreakpointPropertiesDialog::~BreakpointPropertiesDialog()
{
    UserSettings::WriteBool(kHexDisplayKey, hexDisplay);
}

// Checks both numbers before the first write to the copy, so a refused OK leaves it unchanged.
// Returning without calling the base accept keeps the dialog open, with the offending field
// focused and selected.
void BreakpointPropertiesDialog::accept()
{
    int64_t count = 0;
    // Clicking OK does not consult the field's validator, so the range is tested again here:
    // 4294967295 is accepted, 4294967296 and -1 are not.
    if (ignoreCountEdit->isEnabled() &&
        (!FieldNumber(ignoreCountEdit, &count) || count < 0 || uint64_t(count) > UINT32_MAX)) {
        ignoreCountEdit->setFocus();
        ignoreCountEdit->selectAll();
        return;
    }
    // For other kinds the trigger type, value and operator in the copy keep what they had.
    if (IsConditionKind(breakpoint.type)) {
        int64_t value = 0;
        if (!FieldNumber(valueEdit, &value)) {
            valueEdit->setFocus();
            valueEdit->selectAll();
            return;
        }
        // Packs the boxes back into the mask the constructor unpacked: Write and Modify ticked
        // give 2 | 4 = 6.
        breakpoint.triggerType = uint8_t((checkBoxRead->isChecked() ? 1 : 0) | (checkBoxWrite->isChecked() ? 2 : 0) |
                                         (checkBoxModify->isChecked() ? 4 : 0));
        // The cast keeps the bit pattern, so -1 is stored as 0xFFFFFFFFFFFFFFFF.
        breakpoint.SetConditionValue(uint64_t(value));
        // Taken from the member and not from the selector's index, so an operator the selector
        // can't show survives an edit that doesn't touch it.
        breakpoint.SetConditionOperator(conditionOperator);
    }
    if (ignoreCountEdit->isEnabled())
        breakpoint.SetIgnoreCount(uint32_t(count));
    breakpoint.enabled = enableCheckBox->isChecked() ? 1 : 0;
    breakpoint.continueExecution = continueExecutionCheckBox->isChecked() ? 1 : 0;
    QDialog::accept();
}

void BreakpointPropertiesDialog::SlotConditionOperatorChanged(int op)
{
    // An index of -1 means no entry is selected; cast to unsigned it would become operator
    // 4294967295.
    if (op < 0)
        return;
    conditionOperator = uint32_t(op);
    // Setting the index from code does not send activated, so this does not call the slot again.
    conditionSelector->setCurrentIndex(op);
    valueEdit->setEnabled(op != 0);
}

void BreakpointPropertiesDialog::SlotHexToggled(bool on)
{
    if (on == hexDisplay)
        return;
    hexDisplay = on;
    SlotUpdateValueDisplay();
}

void BreakpointPropertiesDialog::SlotUpdateValueDisplay()
{
    // Large enough for both forms: the longest decimal is -9223372036854775808 with 20 characters,
    // the longest hexadecimal is 0x and 16 digits.
    char text[32];
    // The same 64 bits are shown unsigned in hexadecimal and signed in decimal: 0xFFFFFFFFFFFFFFFF
    // becomes -1.
    if (hexDisplay)
        std::snprintf(text, sizeof text, "0x%" PRIX64, conditionValue);
    else
        std::snprintf(text, sizeof text, "%" PRId64, int64_t(conditionValue));
    valueEdit->setText(text);
}

// Does nothing when the engine, its manager or the breakpoint is missing. The row parameter is
// also a working variable: it follows the breakpoint when a failed attempt moves it.
void EditBreakpoint(DebugEngine* engine, uint32_t row, QWidget* parent)
{
    BreakpointManager* manager = engine ? engine->breakpointManager.get() : nullptr;
    const Breakpoint* current = manager ? manager->GetBreakpoint(row) : nullptr;
    if (!current)
        return;
    // Copied up front, because the pointer belongs to the manager and must not be used once the
    // breakpoint is deleted. This copy is what gets restored after a failure.
    const Breakpoint unchanged = *current;
    Breakpoint edited = unchanged;
    // Each run starts from edited and, if accepted, writes back to it, so a second try shows the
    // user's last input instead of the original settings. Cancel leaves edited as it was.
    auto run = [&] {
        BreakpointPropertiesDialog dialog(manager, edited, parent, true);
        if (ExecModalDialog(&dialog) != QDialog::Accepted)
            return false;
        edited = dialog.EditedBreakpoint();
        return true;
    };
    if (!run())
        return;
    // Exception breakpoints are never deleted and added again; only their enabled state is
    // applied. Comparing against 0 first makes different nonzero values count as equal, so an
    // unchanged state ends here without a refresh.
    if (unchanged.type == rezoza::ZUMO_BPT_EXCEPTION) {
        if ((edited.enabled != 0) == (unchanged.enabled != 0))
            return;
        if (edited.enabled)
            manager->EnableBreakpoint(row);
        else
            manager->DisablePhysBreakpoint(row);
        engine->UpdateViews(true);
        return;
    }
    // Each pass replaces the breakpoint with the edited one. The loop ends when the add succeeds,
    // when the user declines another try, or when the dialog is cancelled.
    for (;;) {
        manager->DeleteBreakpoint(row);
        if (manager->AddBreakpoint(edited) != BreakpointManager::kNone) {
            engine->UpdateViews(true);
            return;
        }
        // The old breakpoint comes back, in whatever row is free first.
        const uint32_t restored = manager->AddBreakpoint(unchanged);
        // The next pass deletes by row, so it has to know where the old breakpoint went. If row 3
        // was edited and the restored one lands in row 1, the next pass must delete row 1.
        if (restored != BreakpointManager::kNone)
            row = restored;
        const int answer = MsgBox::Msg::ExecWithButtons(
            MsgBox::Msg::Question("Configure breakpoint", "%s",
                                  "Could not set the conditions for the selected breakpoint\n"
                                  "Do you want to set different conditions?"),
            1, 2, 0, parent, "Set condtions", "Cancel");
        // Any answer but the first button gives up on the change. The views are still refreshed,
        // because the restored breakpoint may sit in a different row.
        if (answer != 1) {
            engine->UpdateViews(true);
            return;
        }
        if (!run())
            return;
    }
}
