/*
 * Lets the user tick the targets to load and name an application file for those that run software.
 * Each row points to its target record and computes its texts from it, but holds its own copy of
 * the application path, so edits reach the record only when accept() stores them. The base class
 * builds the widgets and routes the buttons to virtual methods, which the dialog overrides.
 * accept() writes ticks and paths to the records and closes only if a target is selected; reject()
 * has the list deselect its targets.
 */
#include "ZumoTools/Vistrel/GUI/select_targets_dialog.h"
#include "GUI/utils/file_dir_control.h"
#include "ZumoTools/Vistrel/GUI/load_file_dialogs.h"

#include "GUI/utils/geometry_settings_saver.h"
#include "GUI/utils/user_settings.h"
#include "ZumoTools/Vistrel/GUI/target_list.h"

#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

#include <cstring>

namespace {

// A text field of a target record; one without its terminator ends at the field's end.
QString FieldText(const char* field, size_t size)
{
    return QString::fromLocal8Bit(field, int(strnlen(field, size)));
}

} // namespace

SelectTargetsDlgUI::SelectTargetsDlgUI(QWidget* parent, const char* name, bool modal) : QDialog(parent)
{
    setObjectName(name);
    setModal(modal);
    setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName("SelectTargetsDlgUILayout");
    layout->setContentsMargins(11, 11, 11, 11);
    layout->setSpacing(6);
    verticalSplitter = new QSplitter(Qt::Vertical, this);
    verticalSplitter->setObjectName("verticalSplitter");
    groupBoxTarget = new QGroupBox(verticalSplitter);
    groupBoxTarget->setObjectName("groupBoxTarget");
    groupBoxTarget->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    auto* column = new QVBoxLayout(groupBoxTarget);
    column->setContentsMargins(11, 11, 11, 11);
    column->setSpacing(6);
    column->setAlignment(Qt::AlignTop);
    listView = new ListViewExt(groupBoxTarget, "listView");
    listView->setFocusPolicy(Qt::WheelFocus);
    column->addWidget(listView);
    layout->addWidget(verticalSplitter);
    auto* status = new QHBoxLayout;
    status->setObjectName("layout3");
    status->setSpacing(6);
    textLabel2 = new QLabel(this);
    textLabel2->setObjectName("textLabel2");
    statusLabel = new QLabel(this);
    statusLabel->setObjectName("statusLabel");
    statusLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    statusLabel->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    // The messages quote file names as typed, so characters such as '<' must not be taken as
    // markup.
    statusLabel->setTextFormat(Qt::PlainText);
    status->addWidget(textLabel2);
    status->addWidget(statusLabel);
    layout->addLayout(status);
    auto* buttons = new QHBoxLayout;
    buttons->setObjectName("layout3_2");
    buttons->setSpacing(6);
    selectAllButton = new QPushButton(this);
    selectAllButton->setObjectName("selectAllButton");
    deselectAllButton = new QPushButton(this);
    deselectAllButton->setObjectName("deselectAllButton");
    buttonOk = new QPushButton(this);
    buttonOk->setObjectName("buttonOk");
    buttonOk->setAutoDefault(true);
    buttonOk->setDefault(true);
    buttonCancel = new QPushButton(this);
    buttonCancel->setObjectName("buttonCancel");
    buttonCancel->setAutoDefault(true);
    buttons->addWidget(selectAllButton);
    buttons->addWidget(deselectAllButton);
    buttons->addStretch();
    buttons->addWidget(buttonOk);
    buttons->addWidget(buttonCancel);
    layout->addLayout(buttons);
    languageChange();
    resize(minimumSizeHint().expandedTo(QSize(795, 588)));
    // accept() and reject() are virtual, so these connections reach the overrides in
    // SelectTargetsDlg although they are made in the base constructor.
    connect(buttonOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(buttonCancel, &QPushButton::clicked, this, &QDialog::reject);
    // The lambda makes a virtual call at click time; the base versions of both slots do nothing.
    connect(selectAllButton, &QPushButton::clicked, this, [this] { SlotSelectAll(); });
    connect(deselectAllButton, &QPushButton::clicked, this, [this] { SlotDeselectAll(); });
    setTabOrder(listView, selectAllButton);
    setTabOrder(selectAllButton, deselectAllButton);
    setTabOrder(deselectAllButton, buttonOk);
    setTabOrder(buttonOk, buttonCancel);
}

void SelectTargetsDlgUI::languageChange()
{
    setWindowTitle(tr("Target Selection"));
    groupBoxTarget->setTitle(tr("Select &Targets to Load"));
    textLabel2->setText(tr("Status:"));
    selectAllButton->setText(tr("&Select All"));
    selectAllButton->setShortcut(QKeySequence(tr("Alt+S")));
    deselectAllButton->setText(tr("&Deselect All"));
    deselectAllButton->setShortcut(QKeySequence(tr("Alt+D")));
    buttonOk->setText(tr("&OK"));
    buttonCancel->setText(tr("&Cancel"));
}

// The target is pointed to, not owned, and must outlive the row. Passing the previous row as
// "after" keeps the rows in list order until they are sorted. A null target gives a row with empty
// texts that cannot be edited.
TargetInfoListViewItem::TargetInfoListViewItem(QTreeWidget* parent, QTreeWidgetItem* after, TargetInfo* t)
    : CheckListItemExt(parent, after, QString()), target(t)
{
    if (t)
        application = t->applicationFile;
}

// Texts are read from the record on each call, so an id of 3 gives "3 " with the trailing space
// that the "ID " header has too. Column 6 is the exception and gives the row's own, perhaps
// edited, path. Column 7 has no header in the list and serves the tool tip.
QString TargetInfoListViewItem::ColumnText(int column) const
{
    if (!target)
        return QString();
    const rezoza::ZumoTargetInfo_t& i = target->targetInfo;
    switch (column) {
    case 0: {
        const QString name = FieldText(i.instanceName, sizeof i.instanceName);
        return name.isEmpty() ? QString("<top level component>") : name;
    }
    case 1: return QString::number(i.id) + " ";
    case 2: return FieldText(i.targetName, sizeof i.targetName);
    case 3: return i.executesSoftware ? QString("yes") : QString();
    case 4: return FieldText(i.componentType, sizeof i.componentType);
    case 5: return FieldText(i.version, sizeof i.version);
    case 6: return application;
    case 7: return FieldText(i.description, sizeof i.description);
    default: return QString();
    }
}

// Overrides the stored item text, so text(column) and the view both get what ColumnText()
// computes; check state, alignment and other roles come from the base class.
QVariant TargetInfoListViewItem::data(int column, int role) const
{
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return ColumnText(column);
    return CheckListItemExt::data(column, role);
}

void TargetInfoListViewItem::setData(int column, int role, const QVariant& value)
{
    // Text written to any column but the application's is dropped, since the record supplies it.
    // The new path stays in the row until accept() checks it, so cancelling an edited row leaves
    // the target's path alone.
    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        if (column == 6 && target) {
            application = value.toString();
            emitDataChanged();
        }
        return;
    }
    CheckListItemExt::setData(column, role, value);
}

bool TargetInfoListViewItem::operator<(const QTreeWidgetItem& other) const
{
    const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    if (column == 0 && checkState(0) != other.checkState(0)) {
        // For a descending sort Qt swaps the operands, so the answer is turned round as well: an
        // unchecked row then counts as less than a checked one, which puts the checked row first
        // in both directions. Rows with equal check states are compared by the base class.
        const bool descending = treeWidget() && treeWidget()->header()->sortIndicatorOrder() == Qt::DescendingOrder;
        const bool checked = checkState(0) == Qt::Checked;
        return descending ? !checked : checked;
    }
    return CheckListItemExt::operator<(other);
}

bool TargetInfoListViewItem::IsColumnEditable(int column) const
{
    return column == 6 && target && target->ExecutesSoftware();
}

QWidget* TargetInfoListViewItem::CreateEditor(QWidget* parent, int column)
{
    if (!IsColumnEditable(column))
        return nullptr;
    auto* control = new FileDirCombo(parent, "Load Application");
    control->SetMode(1);
    control->okButtonText = "&Select";
    control->dialogCaption = "Load Application - Instance name: " + ColumnText(0);
    control->SetFileFilters(ApplicationFileFilter());
    control->SetHistoryKey("/RecentApplications");
    // Filled in before the text signal is connected below, so the initial path does not reach the
    // list as an edit by the user.
    control->SetText(text(column));
    if (QTreeWidget* list = treeWidget()) {
        // The list filters the events of both the control and its inner line edit, because key and
        // focus events go to the line edit once it has the focus.
        control->installEventFilter(list);
        if (control->LineEdit())
            control->LineEdit()->installEventFilter(list);
        if (auto* view = qobject_cast<ListViewExt*>(list))
            QObject::connect(control, &FileDirControl::SignalTextChanged, view, &ListViewExt::SlotEditTextChanged);
    }
    if (control->LineEdit())
        control->LineEdit()->setFocus();
    return control;
}

QString TargetInfoListViewItem::GetToolTipText() const
{
    if (!target)
        return QString();
    // The texts come from the model: they are shown as text, never as markup.
    QString html = "<TABLE>";
    // Values are escaped, labels are not, so a label must be a fixed text without markup.
    // Unescaped, the name "<top level component>" would be read as a tag and vanish from the tip.
    auto row = [&html](const QString& label, const QString& value) {
        html += "<TR><TD><b>" + label + ":</b></TD><TD>" + value.toHtmlEscaped() + "</TD></TR>";
    };
    row("Instance name", ColumnText(0));
    row("Instance ID", ColumnText(1));
    row("Target name", ColumnText(2));
    row("Executes software", target->ExecutesSoftware() ? "yes" : "no");
    row("Type", ColumnText(4));
    row("Version", ColumnText(5));
    if (target->ExecutesSoftware() && !application.isEmpty())
        row("Application", application);
    if (!ColumnText(7).isEmpty())
        row("Description", ColumnText(7));
    return html + "</TABLE>";
}

SelectTargetsDlg::SelectTargetsDlg(TargetList* targets, bool caption, QWidget* parent, bool modal)
    : SelectTargetsDlgUI(parent, "SelectTargetsDlg", modal), list(targets)
{
    if (!caption)
        setWindowTitle("Select Targets");
    new GeometrySettingsSaver(this, "SelectTargetsDlg");
    listView->SetFontClass("Target Selection Dialog", true);
    listView->setHeaderLabels({"Instance Name", "ID ", "Target Name", "SW", "Type", "Version",
                               "Application file - click to edit (only for targets running software)"});
    listView->headerItem()->setTextAlignment(1, Qt::AlignRight);
    listView->header()->setStretchLastSection(true);
    listView->setSelectionMode(QAbstractItemView::SingleSelection);
    listView->setRootIsDecorated(false);
    if (list) {
        QTreeWidgetItem* last = nullptr;
        for (size_t i = 0; i < list->targets.size(); ++i) {
            // Null entries get no row, so a row's position does not match its index in the list
            // even before sorting; go through the row's Target() instead.
            TargetInfo* t = list->GetTarget(i);
            if (!t)
                continue;
            auto* row = new TargetInfoListViewItem(listView, last, t);
            row->setCheckState(0, t->selected || t->connected ? Qt::Checked : Qt::Unchecked);
            row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
            // A connected target is shown ticked and cannot be unticked; Select All and Deselect
            // All pass over it, and accept() therefore marks it as selected.
            if (t->connected)
                row->setDisabled(true);
            last = row;
        }
    }
    // Sorted on the first column once filled: the chosen targets first, so that they are in
    // view among hundreds of components, the first of them current.
    listView->sortItems(0, Qt::AscendingOrder);
    if (QTreeWidgetItem* first = listView->topLevelItem(0)) {
        listView->setCurrentItem(first);
        listView->scrollToItem(first, QAbstractItemView::PositionAtTop);
    }
    // The last column is left out because it stretches over the remaining width. Widths restored
    // below replace these, so this must come first.
    for (int c = 0; c < listView->columnCount() - 1; ++c)
        listView->resizeColumnToContents(c);
    connect(listView, &ListViewExt::SignalCheckListItemStateChanged, statusLabel, &QLabel::clear);
    // Ticking a row or clearing its tick removes an old message, which may no longer hold for the
    // new choice.
    connect(listView, &QTreeWidget::itemChanged, statusLabel, [this](QTreeWidgetItem*, int column) {
        if (column == 0)
            statusLabel->clear();
    });
    UserSettings::BeginGroup("SelectTargetsDlg");
    listView->RestoreColumnWidths("ColumnWidths");
    const QString splitter = UserSettings::ReadString("/SplitterSizes", "");
    // Empty when no splitter state was saved, in which case the default layout stays. The state is
    // binary and is kept as base64 to fit a text setting.
    if (!splitter.isEmpty())
        verticalSplitter->restoreState(QByteArray::fromBase64(splitter.toLatin1()));
    UserSettings::EndGroup();
}

// The child widgets still exist here, as Qt deletes them in the base destructors that run
// afterwards. The layout is saved after Cancel as well as after OK.
SelectTargetsDlg::~SelectTargetsDlg()
{
    UserSettings::BeginGroup("SelectTargetsDlg");
    listView->SaveColumnWidths("/ColumnWidths");
    UserSettings::WriteString("/SplitterSizes", QString::fromLatin1(verticalSplitter->saveState().toBase64()));
    UserSettings::EndGroup();
}

void SelectTargetsDlg::SlotSelectAllTargets(bool on)
{
    for (int r = 0; r < listView->topLevelItemCount(); ++r) {
        QTreeWidgetItem* row = listView->topLevelItem(r);
        if (dynamic_cast<CheckListItemExt*>(row) && !row->isDisabled())
            row->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
    }
}

// Stores the rows one by one and stops at the first changed path that does not exist. If the
// second of three rows fails, the first is fully stored, the second has its tick stored but not
// its path, and the third is untouched. The dialog stays open, and the next OK goes through all
// rows again.
void SelectTargetsDlg::accept()
{
    for (int r = 0; r < listView->topLevelItemCount(); ++r) {
        auto* row = dynamic_cast<TargetInfoListViewItem*>(listView->topLevelItem(r));
        TargetInfo* t = row ? row->Target() : nullptr;
        if (!t)
            continue;
        t->selected = row->checkState(0) == Qt::Checked;
        const QString text = row->ApplicationText();
        // An unchanged path is not checked again, so a file that was missing from the start does
        // not block OK. An empty text is accepted and clears the target's application.
        if (text != t->applicationFile) {
            if (!text.isEmpty() && !QFileInfo::exists(text)) {
                statusLabel->setText("Application file '" + text + "' does not exist");
                return;
            }
            t->SetApplicationFile(text);
        }
    }
    if (list && list->AnySelected()) {
        QDialog::accept();
        return;
    }
    statusLabel->setText("No target instance selected");
}

void SelectTargetsDlg::reject()
{
    // Done before closing, because a failed accept() may already have marked targets as selected.
    if (list)
        list->SetAllSelected(false);
    QDialog::reject();
}
