/*
 * Shows a parameter tree as rows: a flat list of values, the tree itself, or its categories. Rows
 * keep a node pointer and work out their texts from it when asked, so after a value change a
 * repaint is enough; check boxes hold state of their own and are matched to the node by
 * SyncCheckState. SetParameter fills the view once and later rebinds the same rows by name. Edits
 * land in the node's pending text and go out as SignalParameterChanged. The view's own updates of
 * boxes and selection run with its signals blocked, so they are not taken for a user's.
 */
#include "ZumoTools/Vistrel/GUI/parameter_list_view.h"

#include "ZumoTools/Vistrel/GUI/core/parameter_tree.h"
#include "ZumoTools/Vistrel/GUI/parameter_control.h"
#include "ZumoTools/Vistrel/GUI/parameter_tab_widget.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QSignalBlocker>
#include <QToolButton>
#include <QTreeWidgetItemIterator>

#include <algorithm>
#include <typeinfo>

namespace {

QString Latin1(const std::string& text) { return QString::fromLatin1(text.data(), static_cast<int>(text.size())); }

bool IsValueParameter(const QoParameter* p) { return p && p->HasValue() && p->kind != QoParameter::Void; }

// The edited value differs from the one the tree holds.
bool IsModified(const QoParameter* p)
{
    return IsValueParameter(p) && p->Normalize(p->value) != p->Normalize(p->pending);
}

QString WithoutAmpersands(const std::string& label)
{
    QString text = Latin1(label);
    text.remove(QLatin1Char('&'));
    return text;
}

} // namespace

// The node whose page holds the parameter: a non-group with children is its own owner, a leaf or a
// group goes to its non-group ancestor, and without one the node stands for itself. The result is
// null for null alone.
QoParameter* PageOwnerOf(QoParameter* parameter)
{
    if (!parameter)
        return nullptr;
    if (parameter->kind != QoParameter::Group && parameter->HasChildren())
        return parameter;
    QoParameter* owner = parameter->FindNonGroupAncestor();
    return owner ? owner : parameter;
}

// The views ask this of every row: the two row types are told by their type first, which costs far
// less than the cast across the row's bases.
QoParameterListItemData* ParameterDataOf(QTreeWidgetItem* item)
{
    if (!item)
        return nullptr;
    const std::type_info& type = typeid(*item);
    if (type == typeid(QoParameterListViewItem))
        return static_cast<QoParameterListViewItem*>(item);
    if (type == typeid(QoParameterCheckListItem))
        return static_cast<QoParameterCheckListItem*>(item);
    // typeid matches the exact class, so a class derived from either row still needs the cast, as
    // does a foreign row, for which the result is null.
    return dynamic_cast<QoParameterListItemData*>(item);
}

// ---- row data

QoParameterListItemData::QoParameterListItemData(QoParameter* parameter, bool showId, bool showMode,
                                                 bool showValues)
    : parameter(parameter), idName(parameter ? parameter->name : std::string()),
      isRoot(parameter && parameter->IsRoot()), showId(showId), showMode(showMode), showValues(showValues)
{
    if (parameter)
        displayName = WithoutAmpersands(parameter->label);
}

// With a null node the row stays but its texts come out empty. idName is left as it was, so a
// later tree can still supply the node.
void QoParameterListItemData::Rebind(QoParameter* node)
{
    parameter = node;
    if (node)
        displayName = WithoutAmpersands(node->label);
}

// Turns a visible column into a fixed slot c, since the columns before it may be missing: 3
// default, 4 mode, 5 ID, 8 description. It must agree with the titles set in the view's
// constructor. With values, mode and ID off, column 3 becomes 4, then 5, then 8 and gives the
// description; with the three on, column 5 stays 5 and gives the ID.
QString QoParameterListItemData::GetText(int column) const
{
    if (!parameter)
        return QString();
    int c = column;
    if (!showValues && column >= 3)
        ++c;
    const bool valued = IsValueParameter(parameter);
    if (c == 4) {
        if (showMode)
            return parameter->runTime ? QStringLiteral("runtime") : QString();
        c = 5;
    }
    if (c == 5) {
        if (showId)
            return valued ? Latin1(idName) : QString();
        c = 8;
    }
    switch (c) {
    case 0: return displayName;
    case 1: return valued ? Latin1(parameter->FormatValue(parameter->pending, format)) : QString();
    case 2: return valued ? QString::fromLatin1(parameter->KindName()) : QString();
    case 3: return valued ? Latin1(parameter->FormatValue(parameter->defaultValue, format)) : QString();
    case 8: {
        QString text = Latin1(parameter->description);
        // Line feeds become spaces to keep the row's text on one line.
        text.replace(QLatin1Char('\n'), QLatin1Char(' '));
        return text;
    }
    default: return QString();
    }
}

QColor QoParameterListItemData::ItemColor(int column, const QColor& color) const
{
    return column == 1 && IsModified(parameter) ? QColor(Qt::red) : color;
}

QString QoParameterListItemData::ToolTipText() const
{
    return parameter ? MakeParameterToolTip(parameter, displayName, idName, format, showValues) : QString();
}

bool QoParameterListItemData::ColumnEditable(int column) const
{
    return column == 1 && IsValueParameter(parameter) && !parameter->readOnly && !parameter->IsHidden();
}

// ---- rows

namespace {

bool IsTextRole(int role) { return role == Qt::DisplayRole || role == Qt::EditRole; }

QoParameterListView* ParameterViewOf(QTreeWidgetItem* item)
{
    return qobject_cast<QoParameterListView*>(item->treeWidget());
}

// Under the parent row, or at the top of the view, right after the given row or first. The row
// is placed only once it is whole, so the view reads its texts from the finished row.
void Place(QTreeWidgetItem* row, QTreeWidget* view, QTreeWidgetItem* parent, QTreeWidgetItem* after)
{
    // Without after the row becomes the first, so the filling loops run backwards to end in the
    // right order. If view and parent are both null the row stays loose and the caller has to add
    // it.
    if (parent)
        parent->insertChild(after ? parent->indexOfChild(after) + 1 : 0, row);
    else if (view)
        view->insertTopLevelItem(after ? view->indexOfTopLevelItem(after) + 1 : 0, row);
}

} // namespace

QoParameterListViewItem::QoParameterListViewItem(QTreeWidget* view, QTreeWidgetItem* parent, QTreeWidgetItem* after,
                                                 QoParameter* parameter, bool showId, bool showMode, bool showValues)
    : ListViewItemExt(static_cast<QTreeWidget*>(nullptr), nullptr),
      QoParameterListItemData(parameter, showId, showMode, showValues)
{
    Place(this, view, parent, after);
}

QVariant QoParameterListViewItem::data(int column, int role) const
{
    // Texts are not kept in the item: they are read from the node through GetText whenever the
    // view asks, so they cannot lag behind it.
    if (IsTextRole(role))
        return GetText(column);
    return ListViewItemExt::data(column, role);
}

void QoParameterListViewItem::setData(int column, int role, const QVariant& value)
{
    // The node is written before the view is told. What the base class then stores as text is not
    // shown, since data answers from the node.
    if (column == 1 && IsTextRole(role) && parameter) {
        parameter->SetPendingText(value.toString().toStdString());
        if (QoParameterListView* view = ParameterViewOf(this))
            view->NotifyParameterChanged(parameter);
    }
    ListViewItemExt::setData(column, role, value);
}

QoParameterCheckListItem::QoParameterCheckListItem(QTreeWidget* view, QTreeWidgetItem* parent,
                                                   QTreeWidgetItem* after, QoParameter* parameter, bool showId,
                                                   bool showMode, bool showValues)
    : CheckListItemExt(static_cast<QTreeWidget*>(nullptr), nullptr, QString()),
      QoParameterListItemData(parameter, showId, showMode, showValues)
{
    Place(this, view, parent, after);
    if (!parameter || parameter->readOnly)
        setFlags(flags() & ~Qt::ItemIsUserCheckable);
}

QVariant QoParameterCheckListItem::data(int column, int role) const
{
    if (IsTextRole(role))
        return GetText(column);
    return CheckListItemExt::data(column, role);
}

void QoParameterCheckListItem::setData(int column, int role, const QVariant& value)
{
    if (column == 1 && IsTextRole(role) && parameter) {
        const std::string text = value.toString().toStdString();
        // Refused before the base class hears of it, so an unacceptable text leaves node, box and
        // item unchanged.
        if (!parameter->IsValid(text))
            return;
        parameter->SetPendingText(text);
        SyncCheckState();
    }
    CheckListItemExt::setData(column, role, value);
}

// Sets the box from the node's own state, without regard to the switches above it. The view blocks
// its signals around this, or NotifyCheckListItemStateChanged could take the change for a click.
void QoParameterCheckListItem::SyncCheckState()
{
    if (!parameter || !parameter->IsBool())
        return;
    const Qt::CheckState state = parameter->IsActive(false) ? Qt::Checked : Qt::Unchecked;
    if (checkState(0) != state)
        setCheckState(0, state);
}

// ---- view

QoParameterListView::QoParameterListView(int viewMode, QoParameter* shown, QWidget* parent, const char* name,
                                         QoParameterTabWidget* tabWidget, bool showId, bool showMode,
                                         bool showValues)
    : ListViewExt(parent, name), viewMode(viewMode), tabWidget(tabWidget), showId(showId), showMode(showMode),
      showValues(showValues)
{
    setSortingEnabled(false);
    setAllColumnsShowFocus(true);
    QStringList titles;
    // The category view is a single fixed column; the other modes get clickable ones, whose order
    // GetText counts on.
    if (viewMode == CategoryMode) {
        titles << QStringLiteral("Parameter category");
        setHeaderLabels(titles);
        header()->setSectionsClickable(false);
    } else {
        titles << QStringLiteral("Parameter name")
               << (showValues ? QStringLiteral("Value         ") : QStringLiteral("Default Value "))
               << QStringLiteral("Type");
        if (showValues)
            titles << QStringLiteral("Default");
        if (showMode)
            titles << QStringLiteral("Mode  ");
        titles << (showId ? QStringLiteral("ID") : QStringLiteral("Description"));
        setHeaderLabels(titles);
        header()->setSectionsClickable(true);
        header()->setSectionResizeMode(QHeaderView::Interactive);
    }
    header()->setStretchLastSection(true);
    setRootIsDecorated(viewMode != ListMode);
    if (viewMode != ListMode)
        setIndentation(12);
    SetParameter(shown);
}

// The editor control is a QObject child of the editor's box and is deleted with it; this just
// drops the pointer.
QoParameterListView::~QoParameterListView() { editControl = nullptr; }

// Walks the rows in order and compares node pointers, so a node of another tree with the same name
// is not found.
QTreeWidgetItem* QoParameterListView::FindParameterItem(const QoParameter* parameter) const
{
    if (!parameter)
        return nullptr;
    for (QTreeWidgetItemIterator it(const_cast<QoParameterListView*>(this)); *it; ++it) {
        QoParameterListItemData* data = ParameterDataOf(*it);
        if (data && data->parameter == parameter)
            return *it;
    }
    return nullptr;
}

void QoParameterListView::Repaint() { viewport()->update(); }

void QoParameterListView::SyncCheckRows()
{
    for (QTreeWidgetItemIterator it(this); *it; ++it) {
        if (auto* row = dynamic_cast<QoParameterCheckListItem*>(*it))
            row->SyncCheckState();
    }
}

void QoParameterListView::SetParameter(QoParameter* node)
{
    if (node == shown)
        return;
    // The editor is bound to a node of the old tree, so it goes before the rows change nodes.
    DeleteEditWidget();
    QoParameter* old = shown;
    shown = node;
    // Null empties the view and leaves shown null, so the next node leads to a fresh fill, not a
    // rebind.
    if (!node) {
        clear();
        return;
    }
    const QSignalBlocker block(this);
    if (old) {
        // Keeping the rows keeps the selection and the opened branches.
        Rebind();
    } else {
        setSortingEnabled(false);
        if (viewMode == ListMode)
            FillList();
        else if (viewMode == TreeMode)
            FillTree(node, nullptr);
        else
            FillCategoryTree(node, nullptr);
        if (viewMode != CategoryMode) {
            // setSortingEnabled(true) sorts at once by the column the indicator names, so the
            // indicator is set first. Category rows stay in tree order.
            header()->setSortIndicator(4, Qt::AscendingOrder);
            setSortingEnabled(true);
        }
    }
}

// The new tree is taken to have the old one's shape: rows stay and look their node up by name.
void QoParameterListView::Rebind()
{
    // The old tree must still be alive here, since FindRoot is asked of the old nodes. A root row
    // takes the new root whatever its name; others search by idName, except those whose node
    // already belongs to this tree. A name the new tree lacks leaves a blank row that a later tree
    // can fill again.
    QoParameterRoot* newRoot = shown->FindRoot();
    for (QTreeWidgetItemIterator it(this); *it; ++it) {
        QoParameterListItemData* data = ParameterDataOf(*it);
        if (!data)
            continue;
        QoParameter* node = nullptr;
        if (newRoot) {
            if (data->isRoot)
                node = newRoot;
            else if (data->parameter && data->parameter->FindRoot() == newRoot)
                node = data->parameter;
            else
                node = newRoot->FindByName(data->idName, true);
        }
        data->Rebind(node);
        if (auto* check = dynamic_cast<QoParameterCheckListItem*>(*it)) {
            // The new node may differ in readOnly from the old one, so the box's flag is set anew.
            const bool userCheckable = node && !node->readOnly && EditEnabled();
            check->setFlags(userCheckable ? check->flags() | Qt::ItemIsUserCheckable
                                          : check->flags() & ~Qt::ItemIsUserCheckable);
        }
    }
    SyncCheckRows();
    Repaint();
}

// A Bool gets a row with a check box, other kinds a plain row. With place false and no parent the
// row belongs to no view and the caller must insert it.
QTreeWidgetItem* QoParameterListView::CreateItem(QoParameter* parameter, QTreeWidgetItem* parent,
                                                 QTreeWidgetItem* after, bool place)
{
    if (!parameter)
        return nullptr;
    QTreeWidget* view = place ? this : nullptr;
    if (parameter->IsBool()) {
        auto* row = new QoParameterCheckListItem(view, parent, after, parameter, showId, showMode, showValues);
        row->format = format;
        row->SyncCheckState();
        return row;
    }
    auto* row = new QoParameterListViewItem(view, parent, after, parameter, showId, showMode, showValues);
    row->format = format;
    return row;
}

void QoParameterListView::FillList()
{
    if (shown->IsRoot()) {
        // The root's index, in the order of the names.
        // Made apart and added at once: one insertion for the view instead of one per row.
        QList<QTreeWidgetItem*> rows;
        for (const auto& entry : static_cast<QoParameterRoot*>(shown)->registry) {
            QoParameter* p = entry.second;
            if (p && p != shown && IsValueParameter(p) && !p->IsHidden())
                rows << CreateItem(p, nullptr, nullptr, false);
        }
        addTopLevelItems(rows);
        return;
    }
    clear();
    if (IsValueParameter(shown))
        CreateItem(shown, nullptr, nullptr);
    // Inserting at the front in reverse restores the order: children a, b, c go in as c, b, a and
    // stand as a, b, c, with the shown node after them until the sort. Children of children are
    // not listed.
    for (auto it = shown->children.rbegin(); it != shown->children.rend(); ++it) {
        if (IsValueParameter(*it) && !(*it)->IsHidden())
            CreateItem(*it, nullptr, nullptr);
    }
}

// A hidden node takes its whole branch with it. Just the outermost call has no parent, and there
// the finished row enters the view.
void QoParameterListView::FillTree(QoParameter* node, QTreeWidgetItem* parent)
{
    if (!node || node->IsHidden())
        return;
    // The top row is filled apart and then added whole: one insertion for the view instead of one
    // per row.
    QTreeWidgetItem* row = CreateItem(node, parent, nullptr, parent != nullptr);
    if (node->HasChildren()) {
        row->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
            FillTree(*it, row);
    }
    if (!parent)
        insertTopLevelItem(0, row);
}

// Leaves are dropped unless they are categories, and a Group below the top gets no row but hands
// its children to the row above it. For children X, Group(Y, Z), W that qualify, the backward
// inserts run W, Z, Y, X, so the row reads X, Y, Z, W. The top node gets a row whatever its kind.
void QoParameterListView::FillCategoryTree(QoParameter* node, QTreeWidgetItem* parent)
{
    if (!node || node->IsHidden())
        return;
    QTreeWidgetItem* row = nullptr;
    if (!parent) {
        row = CreateItem(node, nullptr, nullptr, false); // added whole at the end, as in FillTree
    } else if (!node->HasChildren() && node->kind != QoParameter::Category) {
        return;
    } else if (node->kind != QoParameter::Group) {
        row = CreateItem(node, parent, nullptr);
    }
    QTreeWidgetItem* under = row ? row : parent;
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
        FillCategoryTree(*it, under);
    // Counted after the recursion, since the children may have been skipped.
    if (row && row->childCount() > 0)
        row->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    if (!parent)
        insertTopLevelItem(0, row);
}

void QoParameterListView::SlotRefresh()
{
    {
        const QSignalBlocker block(this);
        SyncCheckRows();
    }
    Repaint();
}

void QoParameterListView::SetFormat(int radix)
{
    format = radix;
    {
        const QSignalBlocker block(this);
        // A row keeps its own copy of the radix for GetText; rows made later take it from the view
        // in CreateItem.
        for (QTreeWidgetItemIterator it(this); *it; ++it) {
            if (QoParameterListItemData* data = ParameterDataOf(*it))
                data->format = radix;
        }
    }
    if (editControl)
        editControl->SetFormat(radix);
    Repaint();
}

void QoParameterListView::SlotParameterChanged(QoParameter* parameter)
{
    QTreeWidgetItem* row = FindParameterItem(parameter);
    // A parameter may have no row here: hidden ones do not, nor do leaves in the category view or
    // groups in the flat list.
    if (!row)
        return;
    if (auto* check = dynamic_cast<QoParameterCheckListItem*>(row)) {
        const QSignalBlocker block(this);
        check->SyncCheckState();
    }
    Repaint();
}

void QoParameterListView::SlotParameterSelected(QoParameter* parameter, QWidget* sender)
{
    // The view sends its own selection with itself as sender, and stops here when that comes back.
    if (!parameter || sender == this)
        return;
    QTreeWidgetItem* current = currentItem();
    QoParameterListItemData* data = ParameterDataOf(current);
    if (data && data->parameter == parameter) {
        {
            const QSignalBlocker block(this);
            current->setSelected(true);
        }
        scrollToItem(current);
        return;
    }
    QoParameter* target = nullptr;
    // The flat list has rows for values alone; for a group, category or Void node the selection is
    // cleared instead of left on an unrelated row.
    if (viewMode == ListMode) {
        switch (parameter->kind) {
        case QoParameter::Bool:
        case QoParameter::Int:
        case QoParameter::String:
        case QoParameter::Text:
        case QoParameter::Dir:
        case QoParameter::File: target = parameter; break;
        default: break;
        }
    } else if (viewMode == TreeMode) {
        target = parameter;
    } else {
        // The category view may have no row for a leaf, so the row of its page is selected.
        target = PageOwnerOf(parameter);
    }
    if (!target) {
        const QSignalBlocker block(this);
        clearSelection();
        return;
    }
    QTreeWidgetItem* row = FindParameterItem(target);
    if (!row)
        return;
    {
        // Blocked, or the view would report the selection as the user's and send it round again.
        const QSignalBlocker block(this);
        setCurrentItem(row);
        row->setSelected(true);
    }
    scrollToItem(row);
}

void QoParameterListView::SlotCurrentChanged(QTreeWidgetItem* current)
{
    if (current == EditItem())
        return;
    QoParameterListItemData* data = ParameterDataOf(current);
    if (data && data->parameter) {
        emit SignalParameterSelected(data->parameter, this);
        // An editor open in the value column moves along with the current row.
        if (EditWidget() && CanEditColumn(EditColumn()))
            CreateEditWidget(EditColumn());
        else
            DeleteEditWidget();
        return;
    }
    ListViewExt::SlotCurrentChanged(current);
}

void QoParameterListView::SlotItemDoubleClicked(QTreeWidgetItem* item, int column)
{
    if (!item || viewMode == CategoryMode)
        return;
    QoParameterListItemData* data = ParameterDataOf(item);
    // A double click beside the value column asks others to highlight the parameter's control; the
    // base class gets the event in either case.
    if (data && data->parameter && column != 1)
        emit SignalHighlightParameterControl(data->parameter);
    ListViewExt::SlotItemDoubleClicked(item, column);
}

void QoParameterListView::SlotCurrentTabChanged(QWidget* page)
{
    DeleteEditWidget();
    if (page == this)
        setFocus();
}

void QoParameterListView::OkEdit()
{
    // The editor has written every change into the parameter already.
    DeleteEditWidget();
}

// Puts back the pending text and the changed flag as CreateItemEditor saved them. The fields are
// set directly, so a flag that was false becomes false again. If 5 was pending and the user typed
// 57, the node holds 5 again and the signal tells the others. This has to come before
// DeleteEditWidget, which clears the saved text and the control.
void QoParameterListView::CancelEdit()
{
    QoParameter* parameter = editControl ? editControl->Parameter() : nullptr;
    if (parameter && parameter->pending != savedValue) {
        parameter->pending = savedValue;
        parameter->changed = savedChanged;
        emit SignalParameterChanged(parameter);
    }
    DeleteEditWidget();
}

bool QoParameterListView::CanEditColumn(int column) const
{
    return viewMode != CategoryMode && ListViewExt::CanEditColumn(column);
}

void QoParameterListView::CreateEditWidget(int column)
{
    if (!CanEditColumn(column))
        return;
    QoParameterListItemData* data = ParameterDataOf(currentItem());
    // Opening again on the same node would save the half-edited value as the one to return to, and
    // CancelEdit could no longer undo the edit.
    if (EditWidget() && editControl && data && editControl->Parameter() == data->parameter)
        return;
    ListViewExt::CreateEditWidget(column);
    if (!EditWidget() || !editControl)
        return;
    if (QToolButton* reset = editControl->ResetButton()) {
        // BuildWidgets puts the reset button into no layout, so it joins the editor's here, and
        // the size is worked out again afterwards.
        if (QLayout* layout = EditWidget()->parentWidget()->layout())
            layout->addWidget(reset);
        reset->show();
        UpdateEditWidgetSize(EditColumn());
    }
}

void QoParameterListView::DeleteEditWidget()
{
    ListViewExt::DeleteEditWidget();
    // CreateItemEditor refuses while editControl is set, so clearing it opens the way for the next
    // editor.
    editControl = nullptr;
    savedValue.clear();
}

void QoParameterListView::UpdateEditWidgetSize(int column)
{
    if (!EditWidget() || column != EditColumn())
        return;
    ListViewExt::UpdateEditWidgetSize(column);
    // The button is kept 3 pixels shorter than the box, and max stops the height from going
    // negative: 20 gives 17, 2 gives 0.
    if (editControl && editControl->ResetButton())
        editControl->ResetButton()->setFixedHeight(std::max(0, EditWidget()->parentWidget()->height() - 3));
}

// Makes the value widget for a row, or returns null if the row has no parameter, an editor is
// open, or the node's kind has no widget. Placement 0 without a label keeps page button and label
// out of the row.
QWidget* QoParameterListView::CreateItemEditor(QWidget* box, QTreeWidgetItem* item, int)
{
    QoParameterListItemData* data = ParameterDataOf(item);
    if (!data || !data->parameter || editControl)
        return nullptr;
    QoParameterControl* control = QoParameterControl::Create(data->parameter, box, 0, false);
    if (!control)
        return nullptr;
    if (!control->Control()) {
        delete control;
        return nullptr;
    }
    editControl = control;
    savedValue = data->parameter->pending;
    savedChanged = data->parameter->changed;
    // Qt asks the filter installed last first, so the view sees the keys before the control's own
    // filter and can take Up, Down and Space.
    control->InstallEventFilters(this);
    control->SetFormat(format);
    if (isVisible())
        control->HighlightControl();
    // With a tab widget, ConnectControl takes over the wiring. Otherwise the slots run in the
    // order of connection: the editor follows the node first, then the row, and then the signal
    // goes on to the outside.
    if (tabWidget) {
        tabWidget->ConnectControl(control);
    } else {
        connect(control, &QoParameterControl::SignalParameterChanged, control,
                &QoParameterControl::SlotParameterChanged);
        connect(control, &QoParameterControl::SignalParameterChanged, this,
                &QoParameterListView::SlotParameterChanged);
        connect(control, &QoParameterControl::SignalParameterChanged, this,
                &QoParameterListView::SignalParameterChanged);
    }
    return control->Control();
}

void QoParameterListView::NotifyCheckListItemStateChanged(QTreeWidgetItem* item, bool on)
{
    if (signalsBlocked())
        return;
    auto* row = dynamic_cast<QoParameterCheckListItem*>(item);
    if (!row || !row->parameter)
        return;
    // The box has changed already, so it is set back from the node, blocked to keep this from
    // calling itself again.
    if (row->parameter->readOnly) {
        const QSignalBlocker block(this);
        row->SyncCheckState();
        return;
    }
    const std::string text = on ? "1" : "0";
    if (text != row->parameter->pending) {
        row->parameter->SetPendingText(text);
        emit SignalParameterChanged(row->parameter);
    }
}

bool QoParameterListView::eventFilter(QObject* watched, QEvent* event)
{
    if (!watched || !event)
        return true;
    if (event->type() == QEvent::KeyPress && EditWidget()) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Up and Down leave the editor and move the current row; with Ctrl held this branch lets
        // them pass. The view takes the focus first, and QTreeWidget's handler is called directly,
        // past the override in this class.
        if ((key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) && !(key->modifiers() & Qt::ControlModifier)) {
            setFocus();
            QKeyEvent move(QEvent::KeyPress, key->key(), key->modifiers());
            QTreeWidget::keyPressEvent(&move);
            return true;
        }
        if (key->key() == Qt::Key_Space && editControl && watched == editControl->Control() &&
            qobject_cast<QCheckBox*>(watched)) {
            // The row's own box toggles; the editor follows the parameter.
            if (auto* row = dynamic_cast<QoParameterCheckListItem*>(EditItem())) {
                if (row->flags() & Qt::ItemIsUserCheckable)
                    row->setCheckState(0, row->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
            }
            // Swallowed even if nothing toggled; otherwise the editor's own check box would react
            // to the key as well and turn the value back.
            return true;
        }
    }
    return ListViewExt::eventFilter(watched, event);
}

// Offers on the row itself the two keys that the editor's filter handles. A key with nothing to
// undo, such as Alt+Backspace on an unchanged parameter, goes on to the base class.
void QoParameterListView::keyPressEvent(QKeyEvent* event)
{
    QoParameterListItemData* data = ParameterDataOf(currentItem());
    QoParameter* parameter = data ? data->parameter : nullptr;
    if (((currentItem() && hasFocus()) || viewport()->hasFocus()) && EditEnabled() &&
        event->modifiers() == Qt::AltModifier && IsValueParameter(parameter) && !parameter->readOnly) {
        bool done = false;
        if (event->key() == Qt::Key_Backspace && parameter->changed) {
            parameter->RevertToDefault(false);
            done = true;
        } else if (event->key() == Qt::Key_R && IsModified(parameter)) {
            parameter->ResetPending(false);
            done = true;
        }
        if (done) {
            emit SignalParameterChanged(parameter);
            event->accept();
            return;
        }
    }
    ListViewExt::keyPressEvent(event);
}
