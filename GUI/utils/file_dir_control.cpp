/*
 * Builds an entry field in one of three shapes and keeps it in step with a browse dialog and a
 * stored history. A path comes in by typing, by picking from the combo list or through
 * SlotBrowse(), which asks RunDialog() and hands the choice to SetText() or InsertText(). Those
 * two pass it on to AddToHistory(), which reorders the list, refills the combo box and writes the
 * user settings. Either lineEdit or textEdit is set, never both, and the other methods choose
 * their path by testing those pointers. The history works only when comboBox exists.
 */
#include "GUI/utils/file_dir_control.h"

#include "GUI/utils/application_ext.h"
#include "GUI/utils/file_dialog_ex.h"
#include "GUI/utils/text_edit_ext.h"
#include "GUI/utils/user_settings.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QToolButton>

namespace {

// Draws the folder in code, so the button needs no image file. The lighter front flap is painted
// last because it overlaps the body.
QIcon OpenFolderIcon()
{
    QPixmap pixmap(16, 14);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setPen(Qt::black);
    painter.setBrush(QColor(255, 220, 100));
    painter.drawRect(1, 3, 12, 9);
    painter.drawRect(1, 1, 5, 2);
    painter.setBrush(QColor(255, 240, 160));
    painter.drawPolygon(QPolygon({QPoint(3, 6), QPoint(15, 6), QPoint(13, 12), QPoint(1, 12)}));
    return QIcon(pixmap);
}

} // namespace

FileDirControl::FileDirControl(int kind, QWidget* parent, const char* name, const char* key)
    : QWidget(parent), historyKey(QString::fromLatin1(key ? key : ""))
{
    setObjectName(name ? QString::fromLatin1(name) : QStringLiteral("FileDirControl"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (kind == 1) {
        // This branch sets both comboBox and lineEdit, so code that tests lineEdit serves the
        // combo box as well as the plain edit.
        comboBox = new QComboBox(this);
        comboBox->setObjectName(QStringLiteral("FileDirControlCombo"));
        comboBox->setEditable(true);
        comboBox->setDuplicatesEnabled(false);
        // The combo box must not add typed text by itself: AddToHistory() decides on order,
        // duplicates and length, and FillCombo() copies the result in.
        comboBox->setInsertPolicy(QComboBox::NoInsert);
        comboBox->setAcceptDrops(true);
        comboBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // An editor exists only once the combo box is editable, so this has to follow
        // setEditable(true).
        lineEdit = comboBox->lineEdit();
        editWidget = comboBox;
        ReadHistory();
        connect(comboBox, SIGNAL(textActivated(const QString&)), this, SLOT(SetText(const QString&)));
    } else if (kind == 2) {
        textEdit = new TextEditExt(this, "FileDirControlEdit");
        textEdit->SetWordWrap(true);
        editWidget = textEdit;
    } else {
        lineEdit = new QLineEdit(this);
        lineEdit->setObjectName(QStringLiteral("FileDirControlEdit"));
        editWidget = lineEdit;
    }
    layout->addWidget(editWidget);
    QWidget* entry = lineEdit ? static_cast<QWidget*>(lineEdit) : textEdit;
    setFocusProxy(entry);
    entry->setAcceptDrops(true);
    // Key presses go to the inner entry widget, not to this one, so the shortcuts in eventFilter()
    // depend on this filter.
    entry->installEventFilter(this);
    if (lineEdit) {
        connect(lineEdit, SIGNAL(textChanged(const QString&)), this, SIGNAL(SignalTextChanged(const QString&)));
        connect(lineEdit, SIGNAL(returnPressed()), this, SLOT(SlotReturnPressed()));
    } else {
        connect(textEdit, SIGNAL(textChanged()), this, SLOT(SlotTextChanged()));
    }
    browseButton = new QToolButton(this);
    browseButton->setObjectName(QStringLiteral("FileDirControlButton"));
    browseButton->setText(QStringLiteral("..."));
    browseButton->setIcon(OpenFolderIcon());
    layout->addWidget(browseButton);
    connect(browseButton, SIGNAL(clicked()), this, SLOT(SlotBrowse()));
    // SetMode() writes the button's tooltip, so the button must exist by now.
    SetMode(0);
}

FileDirControl::~FileDirControl()
{
    // A value typed and never confirmed is remembered too.
    AddToHistory(GetText());
}

QString FileDirControl::GetText() const
{
    if (lineEdit)
        return lineEdit->text().trimmed();
    if (textEdit)
        return textEdit->toPlainText().trimmed();
    return QString();
}

// The number is stored unchecked. One outside 0 to 4 gets the plain file tooltip here and is
// treated as 0 by RunDialog().
void FileDirControl::SetMode(int newMode)
{
    mode = newMode;
    if (mode == 2 || mode == 4)
        browseButton->setToolTip(tr("Browse for directory (Ctrl+B)"));
    else if (mode == 3)
        browseButton->setToolTip(tr("Browse for file(s) (Ctrl+B)"));
    else
        browseButton->setToolTip(tr("Browse for file (Ctrl+B)"));
}

void FileDirControl::SetHistoryKey(const QString& key)
{
    // With an empty key, or when reading fails, ReadHistory() returns early and the list gathered
    // under the previous key stays.
    historyKey = key;
    if (comboBox)
        ReadHistory();
}

void FileDirControl::ReadHistory()
{
    if (historyKey.isEmpty())
        return;
    QStringList stored;
    if (UserSettings::ReadStringList(historyKey, stored, false) < 0)
        return;
    history.clear();
    // Blank entries, repeats and whatever comes after the 32nd kept entry are dropped. The first
    // of two equal entries wins, so the newest-first order survives.
    for (const QString& entry : stored) {
        if (!entry.trimmed().isEmpty() && !history.contains(entry) && history.size() < HistorySize)
            history.append(entry);
    }
    FillCombo();
}

void FileDirControl::FillCombo()
{
    // The text ends as it was: its passing changes inside the combo box are no change to report,
    // least of all from the destructor, when whoever listens may be half gone.
    const QString text = lineEdit->text();
    // The earlier blocking states are put back instead of plain false, so a caller that had
    // already blocked the signals keeps them blocked.
    const bool blocked = comboBox->blockSignals(true);
    const bool editBlocked = lineEdit->blockSignals(true);
    comboBox->clear();
    comboBox->addItems(history);
    comboBox->setEditText(text);
    lineEdit->blockSignals(editBlocked);
    comboBox->blockSignals(blocked);
}

void FileDirControl::AddToHistory(const QString& raw)
{
    if (!comboBox)
        return;
    const QString text = raw.trimmed();
    // Text that is already the newest entry ends here, which spares a refill and a settings write
    // on repeated confirmation.
    if (text.isEmpty() || (!history.isEmpty() && history.first() == text))
        return;
    // Removing before prepending moves a known entry to the front: with a, b, c stored, adding b
    // gives b, a, c. A 33rd distinct entry pushes out the oldest.
    history.removeAll(text);
    history.prepend(text);
    while (history.size() > HistorySize)
        history.removeLast();
    FillCombo();
    if (!historyKey.isEmpty())
        UserSettings::WriteStringList(historyKey, history);
}

void FileDirControl::SetText(const QString& raw)
{
    const QString text = raw.trimmed();
    // FillCombo() restores the text the field had before, so the new text has to be set after this
    // call.
    AddToHistory(text);
    if (lineEdit)
        lineEdit->setText(text);
    else if (textEdit)
        textEdit->setPlainText(text);
}

void FileDirControl::InsertText(const QString& raw)
{
    // The trailing separator lets the next path follow directly: inserting "a" and then "b" at the
    // end gives "a b ". The history gets the whole trimmed field, not just the inserted piece.
    const QString text = raw.trimmed() + separator;
    if (lineEdit)
        lineEdit->insert(text);
    else if (textEdit)
        textEdit->insertPlainText(text);
    AddToHistory(GetText());
}

void FileDirControl::SetFileFilters(const QString& filters)
{
    fileFilters = filters;
    // Such a filter switches to directory mode, but a later file filter does not switch back; the
    // caller then has to call SetMode().
    if (filters.startsWith(QLatin1String("Directories")))
        SetMode(2);
}

void FileDirControl::SetDirHistoryKey(const QString& key) { dirHistoryKey = key; }

bool FileDirControl::IsReadOnly() const
{
    return lineEdit ? lineEdit->isReadOnly() : textEdit && textEdit->isReadOnly();
}

void FileDirControl::setReadOnly(bool on)
{
    // Hiding the button stops the mouse only. Ctrl+B is stopped by the IsReadOnly() test in
    // eventFilter().
    browseButton->setVisible(!on);
    if (lineEdit)
        lineEdit->setReadOnly(on);
    else if (textEdit)
        textEdit->setReadOnly(on);
}

QStringList FileDirControl::RunDialog(const QString& caption, const QString& start)
{
    FileDialogEx dialog(caption, start, this, objectName().toLatin1().constData(), dirHistoryKey, historyKey);
    static const QFileDialog::FileMode modes[] = {QFileDialog::AnyFile, QFileDialog::ExistingFile,
                                                  QFileDialog::Directory, QFileDialog::ExistingFiles,
                                                  QFileDialog::Directory};
    // Modes 2 and 4 share the Directory file mode; 4 differs by the ShowDirsOnly option set below.
    dialog.setFileMode(modes[mode >= 0 && mode <= 4 ? mode : 0]);
    if (mode == 4)
        dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setNameFilter(fileFilters);
    if (!okButtonText.isEmpty())
        dialog.SetOkButtonText(okButtonText);
    if (ExecModalDialog(&dialog) != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

void FileDirControl::SlotBrowse()
{
    QString start = GetText();
    // In mode 3 the field may hold several names, so the dialog starts from the first: "x y" gives
    // "x".
    if (mode == 3)
        start = start.section(separator, 0, 0);
    QString caption = dialogCaption;
    if (caption.isEmpty())
        caption = mode == 2 || mode == 4 ? tr("Select Directory") : mode == 3 ? tr("Select File(s)") : tr("Select File");
    const QStringList chosen = RunDialog(caption, start);
    if (chosen.isEmpty())
        return;
    const QString result = mode == 3 ? chosen.join(separator) : chosen.first();
    if (appendMode)
        InsertText(result);
    else
        SetText(result);
}

// Confirming trims the visible text as well as recording it in the history.
void FileDirControl::SlotReturnPressed() { SetText(GetText()); }

// The text edit's own signal carries no text, so it is fetched here. It arrives trimmed, while a
// line edit's signal passes the text on as typed.
void FileDirControl::SlotTextChanged() { emit SignalTextChanged(GetText()); }

bool FileDirControl::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress || IsReadOnly())
        return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const bool ctrl = key->modifiers() & Qt::ControlModifier;
    if (ctrl && (key->key() == Qt::Key_B || key->key() == Qt::Key_Space)) {
        SlotBrowse();
        return true;
    }
    // Handled here so that Tab moves on to the button instead of being typed into the multi-line
    // edit. With any modifier held, the key takes its normal course.
    if (key->key() == Qt::Key_Tab && key->modifiers() == Qt::NoModifier) {
        browseButton->setFocus(Qt::TabFocusReason);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
