/*
 * Ties one parameter node to the widgets that show and edit it, and keeps the two sides equal.
 * Create picks the subclass for the node's kind and then has BuildWidgets make, wire and fill the
 * widgets. A user's edit runs through SlotControlValueChanged into the node's pending text and out
 * as SignalParameterChanged; a change made elsewhere comes back through SlotParameterChanged into
 * the widget. The circle ends because both slots compare before they write, and the widget's
 * signals are blocked while the code fills it. ChangeRoot moves the widgets to the node of the
 * same name in another tree.
 */
#include "ZumoTools/Vistrel/GUI/parameter_control.h"

#include "GUI/utils/check_box_ext.h"
#include "GUI/utils/file_dir_control.h"
#include "GUI/utils/text_edit_ext.h"
#include "ZumoTools/Vistrel/GUI/core/parameter_tree.h"
#include "ZumoTools/Vistrel/GUI/core/text_utils.h"

#include <QComboBox>
#include <QEvent>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QSignalBlocker>
#include <QToolButton>

namespace
{
// Maps byte to character one to one, U+0000 to U+00FF, so together with FromLatin1 a stored text
// comes back byte for byte. The length is passed along, so a zero byte inside the text does not
// end it.
QString Latin1(const std::string& text)
{
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

std::string FromLatin1(const QString& text)
{
    return text.toLatin1().toStdString();
}

bool IsValueParameter(const QoParameter* p)
{
    return p->HasValue() && p->kind != QoParameter::Void;
}

// A dark red arrow turning back.
QPixmap ResetPixmap()
{
    // One character is one pixel: the star is the full colour, the digits are paler tints at the
    // ends of the strokes, and a dot stays transparent.
    static const char* const rows[] = {"...*...", "..**...", "4*****3", "..**..*", "...*..*", ".....*6"};
    QImage image(7, 6, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels and the loop writes none for the dots, so the clearing
    // has to come first.
    image.fill(Qt::transparent);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 7; ++x) {
            QRgb colour = 0;
            switch (rows[y][x]) {
            case '*': colour = qRgb(0x9C, 0x21, 0x21); break;
            case '3': colour = qRgb(0xC6, 0x7B, 0x7B); break;
            case '4': colour = qRgb(0xCE, 0x8C, 0x8C); break;
            case '6': colour = qRgb(0xE7, 0xBD, 0xBD); break;
            default: continue;
            }
            image.setPixel(x, y, colour);
        }
    return QPixmap::fromImage(image);
}

// A text control that cannot be edited shows its surroundings' colour.
template <typename Edit>
void SetEditable(Edit* edit, const QWidget* surroundings, bool on)
{
    if (!edit)
        return;
    edit->setReadOnly(!on);
    if (!on) {
        QPalette palette = edit->palette();
        palette.setColor(QPalette::Base, surroundings->palette().color(surroundings->backgroundRole()));
        edit->setPalette(palette);
    }
}
} // namespace

// Makes no widgets yet, since virtual calls from a base constructor would not reach the subclass;
// Create calls BuildWidgets afterwards. The name and the root flag are copied because ChangeRoot
// needs them to find the counterpart in another tree, even after the node pointer has been null
// for a while.
QoParameterControl::QoParameterControl(QoParameter* parameter, QWidget* parent, int placement, bool labelled)
    : QObject(parent), parameter(parameter), idName(parameter ? parameter->name : std::string()),
      isRoot(parameter && parameter->IsRoot()), parentWidget(parent), placement(placement), labelled(labelled)
{
    if (parameter)
        setObjectName(Latin1(parameter->label));
}

// A null parameter gives null too, so callers test the result. Kinds without a case of their own
// get the base class, whose CreateControl returns null: such a node can have a label and a page
// button but no value widget.
QoParameterControl* QoParameterControl::Create(QoParameter* parameter, QWidget* parent, int placement,
                                               bool labelled, int format)
{
    if (!parameter)
        return nullptr;
    QoParameterControl* made = nullptr;
    // An accept list earns a combo box unless the parameter is read-only: with nothing to choose,
    // the plain widget shows the value.
    const bool plain = parameter->acceptList.empty() || parameter->readOnly;
    switch (parameter->kind) {
    case QoParameter::Group: return nullptr;
    case QoParameter::Bool:
        made = plain ? static_cast<QoParameterControl*>(new QoParameterCheckBox(parameter, parent, placement, labelled))
                     : new QoParameterComboBox(parameter, parent, placement, labelled);
        break;
    case QoParameter::Int:
    case QoParameter::String:
        made = plain ? static_cast<QoParameterControl*>(new QoParameterLineEdit(parameter, parent, placement, labelled))
                     : new QoParameterComboBox(parameter, parent, placement, labelled);
        break;
    case QoParameter::Text:
        // The list view's in-place editor is unlabelled and has just a row to fill, so there a
        // Text parameter gets a line edit.
        made = labelled ? static_cast<QoParameterControl*>(new QoParameterTextEdit(parameter, parent, placement, labelled))
                        : new QoParameterLineEdit(parameter, parent, placement, labelled);
        break;
    case QoParameter::Dir:
    case QoParameter::File: made = new QoParameterFileDirControl(parameter, parent, placement, labelled); break;
    default: made = new QoParameterControl(parameter, parent, placement, labelled); break;
    }
    // Must precede BuildWidgets, which already formats the value and the tool tip with it.
    made->format = format;
    made->BuildWidgets();
    return made;
}

void QoParameterControl::BuildWidgets()
{
    // A page header gets a way up if there is a non-group ancestor, a form row gets a way down if
    // the node has children; an in-place editor gets neither.
    if (placement == 1 && parameter->FindNonGroupAncestor()) {
        pageButton = new QToolButton(parentWidget);
        pageButton->setText(QStringLiteral("[-]"));
        pageButton->setToolTip(QStringLiteral("Go one level up"));
    } else if (placement == 2 && parameter->HasChildren()) {
        pageButton = new QToolButton(parentWidget);
        pageButton->setText(QStringLiteral("[+]"));
        pageButton->setToolTip(QStringLiteral("Go to sub-parameters page"));
    }
    if (pageButton) {
        pageButton->setObjectName(QStringLiteral("pageButton"));
        pageButton->setAutoRaise(true);
        pageButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        connect(pageButton, &QToolButton::clicked, this, &QoParameterControl::SlotPageButtonClicked);
    }
    if (labelled)
        label = CreateLabel();
    control = CreateControl();
    if (control) {
        control->setObjectName(objectName());
        if (parameter->readOnly)
            SetControlEnabled(false);
    }
    // The control watches its own widget for Alt+Backspace, Alt+R and focus, so this has to follow
    // CreateControl.
    InstallEventFilters(this);
    if (label) {
        if (control) {
            label->setText(label->text() + QLatin1Char(':'));
            label->setBuddy(control);
        } else if (pageButton) {
            label->setBuddy(pageButton);
        }
    }
    // Without a value, or with one that cannot be changed, there is nothing to reset; resetButton
    // then stays null, which the other methods test for.
    if (IsValueParameter(parameter) && !parameter->readOnly) {
        resetButton = new QToolButton(parentWidget);
        resetButton->setObjectName(QStringLiteral("resetButton"));
        resetButton->setIcon(QIcon(ResetPixmap()));
        resetButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        resetButton->setToolTip(QStringLiteral("Reset prarameter to its default value (Alt+Backspace)"));
        connect(resetButton, &QToolButton::clicked, this, &QoParameterControl::SlotResetToDefault);
    }
    // Posing as a change of the node itself fills the widget, sets the reset button by the changed
    // flag and dims the label if a switch above is off.
    SlotParameterChanged(parameter);
    UpdateToolTips();
}

void QoParameterControl::InstallEventFilters(QObject* filter)
{
    if (control && filter)
        control->installEventFilter(filter);
}

QLabel* QoParameterControl::CreateLabel()
{
    auto* made = new QLabel(Latin1(parameter->label), parentWidget);
    made->setObjectName(QStringLiteral("parameterLabel"));
    return made;
}

bool QoParameterControl::ParentActive() const
{
    return parameter->parent->IsActive(true);
}

// Dims the label alone: a value under a switched-off parent can still be edited.
void QoParameterControl::IndicateEnabled(bool on)
{
    if (label)
        label->setEnabled(on);
}

void QoParameterControl::SetControlEnabled(bool on)
{
    if (control)
        control->setEnabled(on);
}

void QoParameterControl::HighlightControl()
{
    if (control)
        control->setFocus();
}

void QoParameterControl::UpdateToolTips()
{
    if (!parameter)
        return;
    const QString tip = MakeParameterToolTip(parameter, Latin1(parameter->label).remove(QLatin1Char('&')), idName,
                                             format, true);
    if (control)
        control->setToolTip(tip);
    if (label)
        label->setToolTip(tip);
}

// Rebinds the control to another tree. A root's control takes the new root itself, others look up
// idName there; a null root or a name not found leaves the control without a node and its widgets
// disabled, and a later call can bind it again. The old tree must still exist at this point,
// because FindRoot is asked of the old node unless root is null or the control is a root's.
void QoParameterControl::ChangeRoot(QoParameterRoot* root)
{
    if (root && !isRoot) {
        if (parameter && parameter->FindRoot() == root)
            return;
        parameter = root->FindByName(idName, true);
    } else {
        parameter = root;
    }
    if (label)
        label->setEnabled(parameter != nullptr);
    if (control)
        control->setEnabled(parameter && !parameter->readOnly);
    if (resetButton)
        resetButton->setEnabled(parameter != nullptr);
    if (!parameter)
        return;
    if (isRoot && label)
        label->setText(Latin1(parameter->label));
    SlotParameterChanged(parameter);
}

// Rewrites the widget without comparing first, unlike SlotParameterChanged. SetFormat relies on
// this: the pending text is the same there and just its shown form differs.
void QoParameterControl::SlotRefresh()
{
    ParameterToControl();
    if (parameter && parameter->parent) {
        IndicateEnabled(ParentActive());
        if (resetButton)
            resetButton->setEnabled(!parameter->readOnly && parameter->changed);
    }
}

void QoParameterControl::SetFormat(int radix)
{
    format = radix;
    UpdateToolTips();
    SlotRefresh();
}

// Does not touch the widget. The new value shows once the signal is led back to
// SlotParameterChanged, a connection the owner of the control has to make, as the list view does
// in CreateItemEditor.
void QoParameterControl::SlotResetToDefault()
{
    if (!parameter)
        return;
    parameter->RevertToDefault(false);
    emit SignalParameterChanged(parameter);
}

void QoParameterControl::ParameterToControl()
{
    if (!control || !parameter)
        return;
    // Without the block the widget would report this as typing, and SlotControlValueChanged would
    // store the formatted text as the pending value.
    const QSignalBlocker block(control);
    SetControlValue(parameter->FormatValue(parameter->pending, format));
}

void QoParameterControl::ControlToParameter()
{
    if (control && parameter)
        parameter->SetPendingText(GetControlValue());
}

// Takes changes of other nodes too. The node's own change updates the value and the reset button;
// a change of a Bool above it affects just the enabled look, as that switch may have turned this
// parameter on or off.
void QoParameterControl::SlotParameterChanged(QoParameter* changed)
{
    if (!changed || !parameter)
        return;
    if (changed == parameter) {
        // Where the two already agree nothing is written, and the caret of a user who is typing
        // stays in place.
        if (control && GetControlValue() != parameter->pending) {
            const QSignalBlocker block(control);
            SetControlValue(parameter->FormatValue(parameter->pending, format));
        }
        if (resetButton)
            resetButton->setEnabled(!parameter->readOnly && parameter->changed);
    }
    if (parameter->parent && (changed == parameter || (parameter->HasAncestor(changed) && changed->IsBool())))
        IndicateEnabled(ParentActive());
}

// Runs on each change of the text in a text widget. The node is updated before the signal, so
// receivers read the new pending value; equal text ends the round without a signal.
void QoParameterControl::SlotControlValueChanged()
{
    if (!parameter)
        return;
    const std::string text = GetControlValue();
    if (text != parameter->pending) {
        parameter->SetPendingText(text);
        emit SignalParameterChanged(parameter);
    }
}

void QoParameterControl::SlotPageButtonClicked()
{
    if (!parameter)
        return;
    // The way down sends the node itself. The way up sends its direct parent, which may be a
    // group; the test for a non-group ancestor matches the one that made the button.
    if (placement == 2)
        emit SignalShowParameterPage(parameter);
    else if (placement == 1 && parameter->FindNonGroupAncestor())
        emit SignalShowParameterPage(parameter->parent);
}

// Sees the events of the value widget and of an inner line edit. Keys it acts on are swallowed;
// focus is reported and passed on.
bool QoParameterControl::eventFilter(QObject* object, QEvent* event)
{
    if (!object || !event)
        return true;
    if (event->type() == QEvent::KeyPress && control &&
        (object == control || object->parent() == control) && parameter && IsValueParameter(parameter) &&
        !parameter->readOnly) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() == Qt::AltModifier) {
            if (key->key() == Qt::Key_Backspace) {
                SlotResetToDefault();
                return true;
            }
            // Alt+R goes back to the value in the tree, Alt+Backspace to the default. If the
            // normalized forms match there is nothing to undo, and the key passes through to the
            // widget.
            if (key->key() == Qt::Key_R &&
                parameter->Normalize(parameter->value) != parameter->Normalize(parameter->pending)) {
                parameter->ResetPending(false);
                emit SignalParameterChanged(parameter);
                return true;
            }
        }
    }
    if (event->type() == QEvent::FocusIn)
        emit SignalParameterSelected(parameter, control);
    return QObject::eventFilter(object, event);
}

// ---- check box

QWidget* QoParameterCheckBox::CreateControl()
{
    auto* box = new CheckBoxExt(parentWidget);
    if (labelled)
        box->setText(Latin1(parameter->label));
    box->setFocusPolicy(Qt::WheelFocus);
    // toggled also fires for setChecked from code, which is why SetControlValue is called with
    // signals blocked.
    if (!parameter->readOnly)
        connect(box, &QCheckBox::toggled, this, &QoParameterCheckBox::SlotControlValueChanged);
    return box;
}

// There is no label to dim, so the box shows the state of the switches above.
void QoParameterCheckBox::IndicateEnabled(bool on)
{
    if (control)
        static_cast<CheckBoxExt*>(control)->SetIndicateEnabled(on);
}

// The widget must exist, here and in the getters and setters of the other kinds: callers test
// control first or are run by the widget's own signal.
std::string QoParameterCheckBox::GetControlValue() const
{
    return static_cast<QCheckBox*>(control)->isChecked() ? "1" : "0";
}

void QoParameterCheckBox::SetControlValue(const std::string& text)
{
    const bool on = QoStrToBool(text);
    auto* box = static_cast<QCheckBox*>(control);
    if (box->isChecked() != on)
        box->setChecked(on);
}

// ---- combo box

QWidget* QoParameterComboBox::CreateControl()
{
    auto* box = new QComboBox(parentWidget);
    box->setEditable(false);
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setDuplicatesEnabled(false);
    box->setSizePolicy(QSizePolicy::Expanding, box->sizePolicy().verticalPolicy());
    box->setFocusPolicy(Qt::WheelFocus);
    // The items keep the order of acceptList, because SetControlValue uses AcceptIndex as the
    // position in the box.
    for (const std::string& item : parameter->acceptList)
        box->addItem(Latin1(item));
    // activated reports the user's choice, not setCurrentIndex from code.
    if (!parameter->readOnly)
        connect(box, &QComboBox::activated, this, &QoParameterComboBox::SlotControlValueChanged);
    return box;
}

void QoParameterComboBox::InstallEventFilters(QObject* filter)
{
    QoParameterControl::InstallEventFilters(filter);
    auto* box = static_cast<QComboBox*>(control);
    if (box && filter && box->lineEdit())
        box->lineEdit()->installEventFilter(filter);
}

void QoParameterComboBox::HighlightControl()
{
    QoParameterControl::HighlightControl();
    auto* box = static_cast<QComboBox*>(control);
    if (box && box->lineEdit())
        box->lineEdit()->selectAll();
}

std::string QoParameterComboBox::GetControlValue() const
{
    return FromLatin1(static_cast<QComboBox*>(control)->currentText());
}

// A value outside the accept list is still shown: it is appended and selected. In a box of three
// items an invalid text gives index -1, becomes item 3, and count() - 1 selects it.
void QoParameterComboBox::SetControlValue(const std::string& text)
{
    auto* box = static_cast<QComboBox*>(control);
    const int index = parameter && parameter->IsValid(text) ? parameter->AcceptIndex(text) : -1;
    if (index >= 0 && index < box->count()) {
        box->setCurrentIndex(index);
        return;
    }
    box->addItem(Latin1(text));
    box->setCurrentIndex(box->count() - 1);
}

// ---- line edit

QWidget* QoParameterLineEdit::CreateControl()
{
    auto* edit = new QLineEdit(parentWidget);
    if (!parameter->readOnly)
        connect(edit, &QLineEdit::textChanged, this, &QoParameterLineEdit::SlotControlValueChanged);
    return edit;
}

void QoParameterLineEdit::SetControlEnabled(bool on)
{
    SetEditable(static_cast<QLineEdit*>(control), parentWidget, on);
}

void QoParameterLineEdit::HighlightControl()
{
    QoParameterControl::HighlightControl();
    if (control)
        static_cast<QLineEdit*>(control)->selectAll();
}

std::string QoParameterLineEdit::GetControlValue() const
{
    return FromLatin1(static_cast<QLineEdit*>(control)->text());
}

void QoParameterLineEdit::SetControlValue(const std::string& text)
{
    auto* edit = static_cast<QLineEdit*>(control);
    const QString shown = Latin1(text);
    // setText would put the caret at the end and drop the selection and undo history even for the
    // same text.
    if (edit->text() != shown)
        edit->setText(shown);
}

// ---- multi-line text edit

QWidget* QoParameterTextEdit::CreateControl()
{
    auto* edit = new TextEditExt(parentWidget, nullptr, false);
    edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    const int height = edit->sizeHint().height();
    // Half the usual height, rounded up: 75 - 37 gives 38.
    edit->SetSizeHint(QSize(-1, height - height / 2));
    if (!parameter->readOnly)
        connect(edit, &QPlainTextEdit::textChanged, this, &QoParameterTextEdit::SlotControlValueChanged);
    return edit;
}

void QoParameterTextEdit::SetControlEnabled(bool on)
{
    SetEditable(static_cast<QPlainTextEdit*>(control), parentWidget, on);
}

void QoParameterTextEdit::HighlightControl()
{
    QoParameterControl::HighlightControl();
    if (control)
        static_cast<QPlainTextEdit*>(control)->selectAll();
}

std::string QoParameterTextEdit::GetControlValue() const
{
    return FromLatin1(static_cast<QPlainTextEdit*>(control)->toPlainText());
}

void QoParameterTextEdit::SetControlValue(const std::string& text)
{
    auto* edit = static_cast<QPlainTextEdit*>(control);
    const QString shown = Latin1(text);
    // As in the line edit, an equal text is left alone to keep caret and undo steps.
    if (edit->toPlainText() != shown)
        edit->setPlainText(shown);
}

// ---- file or directory name

QWidget* QoParameterFileDirControl::CreateControl()
{
    auto* files = new FileDirControl(0, parentWidget);
    if (parameter->readOnly) {
        files->BrowseButton()->setEnabled(false);
        return files;
    }
    files->SetMode(parameter->kind == QoParameter::Dir ? 2 : 0);
    files->okButtonText = QStringLiteral("&Select");
    connect(files, &FileDirControl::SignalTextChanged, this, &QoParameterFileDirControl::SlotControlValueChanged);
    return files;
}

// The user types into the inner line edit, so keys and focus arrive there and a filter on the
// outer widget alone would miss them.
void QoParameterFileDirControl::InstallEventFilters(QObject* filter)
{
    QoParameterControl::InstallEventFilters(filter);
    auto* files = static_cast<FileDirControl*>(control);
    if (files && filter && files->LineEdit())
        files->LineEdit()->installEventFilter(filter);
}

void QoParameterFileDirControl::HighlightControl()
{
    QoParameterControl::HighlightControl();
    auto* files = static_cast<FileDirControl*>(control);
    if (files && files->LineEdit())
        files->LineEdit()->selectAll();
}

std::string QoParameterFileDirControl::GetControlValue() const
{
    return FromLatin1(static_cast<FileDirControl*>(control)->GetText());
}

void QoParameterFileDirControl::SetControlValue(const std::string& text)
{
    static_cast<FileDirControl*>(control)->SetText(Latin1(text));
}

// ---- tool tip

QString MakeParameterToolTip(QoParameter* parameter, const QString& name, const std::string& id, int radix,
                             bool showValues)
{
    if (!parameter)
        return QString();
    QString rows;
    auto row = [&rows](const QString& title, const QString& text) {
        rows += QStringLiteral("<TR><TD><b>") + title + QStringLiteral(":</b></TD><TD>") + text +
                QStringLiteral("</TD></TR>");
    };
    auto formatted = [parameter, radix](const std::string& raw) {
        // The raw text follows in brackets if formatting changed it: a raw 255 shown as FF would
        // read FF (255).
        const std::string shown = parameter->FormatValue(raw, radix);
        // Values come from parameter files: shown as text, never as markup.
        return Latin1(shown == raw ? shown : shown + " (" + raw + ")").toHtmlEscaped();
    };
    row(QStringLiteral("Name"), name);
    if (IsValueParameter(parameter)) {
        if (parameter->label != parameter->name)
            row(QStringLiteral("ID"), Latin1(id).toHtmlEscaped());
        row(QStringLiteral("Type"), QString::fromLatin1(parameter->KindName()));
        if (parameter->runTime)
            row(QStringLiteral("Mode"), QStringLiteral("runtime"));
        // Without showValues this row holds the default, and the separate Default row below is
        // left out so it does not appear twice.
        row(showValues ? QStringLiteral("Value") : QStringLiteral("Default value"),
            formatted(showValues ? parameter->pending : parameter->defaultValue));
        if (!parameter->readOnly) {
            if (showValues)
                row(QStringLiteral("Default"), formatted(parameter->defaultValue));
            if (!parameter->GetMinimum().empty())
                row(QStringLiteral("Min value"), Latin1(parameter->GetMinimum()).toHtmlEscaped());
            if (!parameter->GetMaximum().empty())
                row(QStringLiteral("Max value"), Latin1(parameter->GetMaximum()).toHtmlEscaped());
        }
    }
    // Outside the value block, so groups and Void nodes get it too.
    if (!parameter->description.empty())
        row(QStringLiteral("Description"), Latin1(parameter->description));
    return QStringLiteral("<TABLE>") + rows + QStringLiteral("</TABLE>");
}
