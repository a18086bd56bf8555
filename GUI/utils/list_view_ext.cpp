#include "GUI/utils/list_view_ext.h"

#include "GUI/utils/environment_references.h"
#include "GUI/utils/file_dir_control.h"
#include "GUI/utils/font_settings.h"
#include "GUI/utils/pixmap_manager.h"
#include "GUI/utils/user_settings.h"

#include <chrono>
#include <cstddef>
#include <typeinfo>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QTreeWidgetItemIterator>
#include <QVarLengthArray>

QColor SecondBgColor(const QColor& first)
{
    return first.value() < 127 ? first.lighter(150) : first.darker(110);
}

namespace {

// A cast across to the row's part searches the bases of the item's type, at every cell painted
// and every row a colour change visits. Within one type the part lies at one distance from the
// item, so the distance found for the last type answers for the next item of that type.
ListViewItemExtBase* PartOf(QTreeWidgetItem* item)
{
    static const std::type_info* lastType = nullptr;
    static std::ptrdiff_t lastDistance = 0;
    static bool lastHasPart = false;
    if (!item)
        return nullptr;
    const std::type_info& type = typeid(*item);
    if (&type != lastType) {
        ListViewItemExtBase* part = dynamic_cast<ListViewItemExtBase*>(item);
        lastType = &type;
        lastHasPart = part != nullptr;
        lastDistance = part ? reinterpret_cast<char*>(part) - reinterpret_cast<char*>(item) : 0;
        return part;
    }
    return lastHasPart ? reinterpret_cast<ListViewItemExtBase*>(reinterpret_cast<char*>(item) + lastDistance)
                       : nullptr;
}

// Row colours, text colours and cell lines come from each row's part.
class ListViewExtDelegate : public QStyledItemDelegate
{
public:
    explicit ListViewExtDelegate(ListViewExt* view) : QStyledItemDelegate(view), view(view) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        ListViewItemExtBase* part = PartOf(view->itemFromIndex(index));
        if (!part) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        const int column = index.column();
        QStyleOptionViewItem opt = option;
        const bool odd = option.features & QStyleOptionViewItem::Alternate;
        const QColor base = part->GetAlternateBgColors() && odd ? view->BgColor2() : view->BgColor1();
        const QColor background = part->GetBgColor(column, base);
        painter->fillRect(option.rect, background);
        opt.palette.setColor(QPalette::Text, part->GetItemColor(column, opt.palette.color(QPalette::Text)));
        opt.features &= ~QStyleOptionViewItem::Alternate;
        if (!part->showEllipsis)
            opt.textElideMode = Qt::ElideNone;
        QStyledItemDelegate::paint(painter, opt, index);
        part->PaintCellLines(painter, option.rect, option.palette.color(QPalette::Mid), column, view->columnCount());
    }

private:
    ListViewExt* view;
};

} // namespace

// Row part

ListViewItemExtBase::ListViewItemExtBase(QTreeWidgetItem* owner) : item(owner)
{
    if (auto* view = owner ? qobject_cast<ListViewExt*>(owner->treeWidget()) : nullptr) {
        TakeSettings(*view);
        return;
    }
    bgColor1 = owner && owner->treeWidget() ? owner->treeWidget()->palette().color(QPalette::Base)
                                            : QColor(Qt::white);
    bgColor2 = SecondBgColor(bgColor1);
    color = bgColor1;
}

void ListViewItemExtBase::TakeSettings(const ListViewExt& view)
{
    alternateBgColors = view.AlternateBgColors();
    bgColor1 = view.BgColor1();
    bgColor2 = view.BgColor2();
    toolTipDelimiter = view.ToolTipDelimiter();
    showColumnNamesInToolTip = view.ShowColumnNamesInToolTip();
    horLinePenStyle = view.HorLinePenStyle();
    verLinePenStyle = view.VerLinePenStyle();
    showEllipsis = view.ShowEllipsis();
    color = bgColor1;
}

ListViewItemExtBase::~ListViewItemExtBase() { columnPixmapNames.clear(); }

QColor ListViewItemExtBase::GetBgColor(int, const QColor& base)
{
    if (GetAlternateBgColors())
        color = base;
    return base;
}

QColor ListViewItemExtBase::GetItemColor(int, const QColor& text) const { return text; }

void ListViewItemExtBase::SetBgColors(const QColor& first, const QColor& second)
{
    bgColor1 = first;
    bgColor2 = second;
    color = first;
}

QString ListViewItemExtBase::GetToolTipText() const
{
    if (!item)
        return QString();
    QString tip = QStringLiteral("<TABLE>");
    QTreeWidget* view = item->treeWidget();
    const int columns = view ? view->columnCount() : item->columnCount();
    for (int c = 0; c < columns; ++c) {
        const QString title = view ? view->headerItem()->text(c) : QString();
        const QString text = item->text(c);
        if (title.isEmpty() && text.isEmpty())
            continue;
        tip += QStringLiteral("<TR><TD><b>") + title.toHtmlEscaped() + QStringLiteral(":</b></TD><TD>") +
               text.toHtmlEscaped() + QStringLiteral("</TD></TR>");
    }
    return tip + QStringLiteral("</TABLE>");
}

bool ListViewItemExtBase::IsColumnEditable(int) const { return false; }

int ListViewItemExtBase::GetEditColumn() const { return IsColumnEditable(0) ? 0 : -1; }

QWidget* ListViewItemExtBase::CreateEditor(QWidget*, int) { return nullptr; }

void ListViewItemExtBase::ApplyEdit(QWidget* editor, int column)
{
    if (!item || !editor)
        return;
    if (auto* line = qobject_cast<QLineEdit*>(editor))
        item->setText(column, line->text());
    else if (auto* combo = qobject_cast<QComboBox*>(editor))
        item->setText(column, combo->currentText());
    else if (auto* control = qobject_cast<FileDirControl*>(editor))
        item->setText(column, control->GetText());
}

void ListViewItemExtBase::PaintCellLines(QPainter* painter, const QRect& cell, const QColor& lineColor,
                                         int column, int columnCount) const
{
    const int ver = GetVerLinePenStyle();
    const int hor = GetHorLinePenStyle();
    if ((ver == Qt::NoPen || column == columnCount - 1) && hor == Qt::NoPen)
        return;
    painter->save();
    if (ver != Qt::NoPen && column != columnCount - 1) {
        painter->setPen(QPen(lineColor, 0, static_cast<Qt::PenStyle>(ver)));
        painter->drawLine(cell.right(), cell.top(), cell.right(), cell.bottom());
    }
    if (hor != Qt::NoPen) {
        painter->setPen(QPen(lineColor, 0, static_cast<Qt::PenStyle>(hor)));
        painter->drawLine(cell.left(), cell.bottom(), cell.right(), cell.bottom());
    }
    painter->restore();
}

QIcon ListViewItemExtBase::GetColumnPixmap(int column) const
{
    const QString name = columnPixmapNames.value(column);
    if (name.isEmpty())
        return QIcon();
    const QPixmap* pixmap = PixmapManager::GetNamedPixmap(name, nullptr);
    return pixmap ? QIcon(*pixmap) : QIcon();
}

namespace {

// A cell's text without white space at either end in Latin-1, on the stack for the usual short
// cells: sorting compares each row many times.
class Latin1Key
{
public:
    explicit Latin1Key(const QString& text)
    {
        qsizetype begin = 0;
        qsizetype end = text.size();
        while (begin < end && text.at(begin).isSpace())
            ++begin;
        while (end > begin && text.at(end - 1).isSpace())
            --end;
        bytes.resize(end - begin + 1);
        char* out = bytes.data();
        for (qsizetype i = begin; i < end; ++i) {
            const char16_t c = text.at(i).unicode();
            *out++ = c < 256 ? static_cast<char>(c) : '?';
        }
        *out = '\0';
    }
    bool Empty() const { return bytes.size() == 1; }
    const char* Data() const { return bytes.constData(); }

private:
    QVarLengthArray<char, 128> bytes;
};

} // namespace

int CompareCellTexts(const QString& a, const QString& b)
{
    const Latin1Key x(a);
    const Latin1Key y(b);
    if (x.Empty())
        return y.Empty() ? 0 : -1;
    if (y.Empty())
        return 1;
    return NaturalCompare(x.Data(), y.Data(), true);
}

namespace {

QTreeWidgetItem* PlaceAfter(QTreeWidgetItem* self, QTreeWidget* view, QTreeWidgetItem* parent, QTreeWidgetItem* after)
{
    if (parent)
        parent->insertChild(after ? parent->indexOfChild(after) + 1 : 0, self);
    else if (view)
        view->insertTopLevelItem(after ? view->indexOfTopLevelItem(after) + 1 : 0, self);
    return self;
}

// The pixmap named for the column when the row has none of its own.
QVariant ColumnPixmap(const QTreeWidgetItem* item, const ListViewItemExtBase* part, int column)
{
    QVariant own = item->QTreeWidgetItem::data(column, Qt::DecorationRole);
    if (own.isValid())
        return own;
    const QIcon icon = part->GetColumnPixmap(column);
    return icon.isNull() ? QVariant() : QVariant(icon);
}

} // namespace

ListViewItemExt::ListViewItemExt(QTreeWidget* parent, QTreeWidgetItem* after)
    : QTreeWidgetItem(), ListViewItemExtBase(PlaceAfter(this, parent, nullptr, after))
{
}

ListViewItemExt::ListViewItemExt(QTreeWidgetItem* parent, QTreeWidgetItem* after)
    : QTreeWidgetItem(), ListViewItemExtBase(PlaceAfter(this, nullptr, parent, after))
{
}

ListViewItemExt::ListViewItemExt(QTreeWidget* parent, const QStringList& texts)
    : QTreeWidgetItem(texts), ListViewItemExtBase(PlaceAfter(this, parent, nullptr, nullptr))
{
}

const QByteArray& ListViewItemExt::SortKey(int column) const
{
    if (column != sortKeyColumn) {
        const Latin1Key key(QTreeWidgetItem::data(column, Qt::DisplayRole).toString());
        sortKey = QByteArray(key.Data());
        sortKeyColumn = column;
    }
    return sortKey;
}

void ListViewItemExt::setData(int column, int role, const QVariant& value)
{
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        sortKeyColumn = -1;
    QTreeWidgetItem::setData(column, role, value);
}

bool ListViewItemExt::operator<(const QTreeWidgetItem& other) const
{
    const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    // A sort compares rows of one type nearly always; comparing the types costs far less than the
    // search of the type's bases a cast makes.
    const auto* row = typeid(other) == typeid(*this) ? static_cast<const ListViewItemExt*>(&other)
                                                     : dynamic_cast<const ListViewItemExt*>(&other);
    if (!row)
        return CompareCellTexts(text(column), other.text(column)) < 0;
    // Empty cells first, then digit runs by value.
    const QByteArray& a = SortKey(column);
    const QByteArray& b = row->SortKey(column);
    if (a.isEmpty() || b.isEmpty())
        return a.isEmpty() && !b.isEmpty();
    return NaturalCompare(a.constData(), b.constData(), true) < 0;
}

QVariant ListViewItemExt::data(int column, int role) const
{
    if (role == Qt::DecorationRole && !columnPixmapNames.isEmpty())
        return ColumnPixmap(this, this, column);
    return QTreeWidgetItem::data(column, role);
}

CheckListItemExt::CheckListItemExt(QTreeWidget* parent, QTreeWidgetItem* after, const QString& text)
    : QTreeWidgetItem(), ListViewItemExtBase(PlaceAfter(this, parent, nullptr, after))
{
    setText(0, text);
    auto* view = qobject_cast<ListViewExt*>(treeWidget());
    if (!view || view->EditEnabled())
        setFlags(flags() | Qt::ItemIsUserCheckable);
    QTreeWidgetItem::setData(0, Qt::CheckStateRole, Qt::Unchecked);
}

CheckListItemExt::CheckListItemExt(QTreeWidgetItem* parent, QTreeWidgetItem* after, const QString& text)
    : QTreeWidgetItem(), ListViewItemExtBase(PlaceAfter(this, nullptr, parent, after))
{
    setText(0, text);
    auto* view = qobject_cast<ListViewExt*>(treeWidget());
    if (!view || view->EditEnabled())
        setFlags(flags() | Qt::ItemIsUserCheckable);
    QTreeWidgetItem::setData(0, Qt::CheckStateRole, Qt::Unchecked);
}

bool CheckListItemExt::operator<(const QTreeWidgetItem& other) const
{
    const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    const Latin1Key a(text(column));
    const Latin1Key b(other.text(column));
    if (!a.Empty() && !b.Empty())
        return NaturalCompare(a.Data(), b.Data(), true) < 0;
    return QTreeWidgetItem::operator<(other);
}

QVariant CheckListItemExt::data(int column, int role) const
{
    if (role == Qt::DecorationRole && !columnPixmapNames.isEmpty())
        return ColumnPixmap(this, this, column);
    return QTreeWidgetItem::data(column, role);
}

void CheckListItemExt::setData(int column, int role, const QVariant& value)
{
    if (role != Qt::CheckStateRole || column != 0) {
        QTreeWidgetItem::setData(column, role, value);
        return;
    }
    auto* view = qobject_cast<ListViewExt*>(treeWidget());
    const bool before = checkState(0) == Qt::Checked;
    QTreeWidgetItem::setData(column, role, value);
    const bool after = checkState(0) == Qt::Checked;
    if (before != after && !isDisabled() && view)
        view->NotifyCheckListItemStateChanged(this, after);
}

// View

ListViewExt::ListViewExt(QWidget* parent, const char* name) : QTreeWidget(parent)
{
    if (name)
        setObjectName(QString::fromLatin1(name));
    bgColor1 = palette().color(QPalette::Base);
    bgColor2 = SecondBgColor(bgColor1);
    setItemDelegate(new ListViewExtDelegate(this));
    setAlternatingRowColors(true);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    UpdateBgColors();
    connect(header(), &QHeaderView::sectionResized, this, [this](int column) { UpdateEditWidgetSize(column); });
    connect(header(), SIGNAL(sectionPressed(int)), this, SLOT(DeleteEditWidget()));
    connect(this, SIGNAL(currentItemChanged(QTreeWidgetItem*, QTreeWidgetItem*)), this,
            SLOT(SlotCurrentChanged(QTreeWidgetItem*)));
    connect(this, SIGNAL(itemClicked(QTreeWidgetItem*, int)), this, SLOT(SlotItemClicked(QTreeWidgetItem*, int)));
    connect(this, SIGNAL(itemDoubleClicked(QTreeWidgetItem*, int)), this,
            SLOT(SlotItemDoubleClicked(QTreeWidgetItem*, int)));
}

ListViewExt::~ListViewExt()
{
    editColumn = -1;
    editBox = nullptr;
    editItem = nullptr;
}

template <typename F>
void ListViewExt::ForEachPart(F f)
{
    for (QTreeWidgetItemIterator it(this); *it; ++it) {
        if (ListViewItemExtBase* part = PartOf(*it))
            f(part);
    }
}

void ListViewExt::SetEditEnabled(bool on) { SetEditEnabled(on, true); }

void ListViewExt::SetEditEnabled(bool on, bool look)
{
    if (on == editEnabled)
        return;
    editEnabled = on;
    // The user toggles check rows only while editing is on; the program still sets them.
    for (QTreeWidgetItemIterator it(this); *it; ++it) {
        if (dynamic_cast<CheckListItemExt*>(*it))
            (*it)->setFlags(on ? (*it)->flags() | Qt::ItemIsUserCheckable : (*it)->flags() & ~Qt::ItemIsUserCheckable);
    }
    if (!look)
        return;
    if (on) {
        header()->setPalette(QPalette());
    } else {
        QPalette p = header()->palette();
        for (int role = 0; role < QPalette::NColorRoles; ++role) {
            const auto r = static_cast<QPalette::ColorRole>(role);
            p.setColor(QPalette::Active, r, p.color(QPalette::Disabled, r));
            p.setColor(QPalette::Inactive, r, p.color(QPalette::Disabled, r));
        }
        header()->setPalette(p);
        setSelectionMode(NoSelection);
    }
}

void ListViewExt::SlotFontChanged(const QString& name, const QFont& font)
{
    if (name == fontClass)
        setFont(font);
}

void ListViewExt::NotifyCheckListItemStateChanged(QTreeWidgetItem* item, bool on)
{
    emit SignalCheckListItemStateChanged(item, on);
}

void ListViewExt::SetFontClass(const QString& name, bool fixed)
{
    fontClass = name;
    QFont font;
    FontSettings::UseFontClass(font, name, fixed, this, SLOT(SlotFontChanged(const QString&, const QFont&)));
    SlotFontChanged(name, font);
}

void ListViewExt::SetFontClass(const QString& name, const QFont& defaultFont)
{
    fontClass = name;
    QFont font;
    FontSettings::UseFont(font, name, defaultFont, this, SLOT(SlotFontChanged(const QString&, const QFont&)));
    SlotFontChanged(name, font);
}

void ListViewExt::KeepHeaderFont()
{
    // Column titles keep the surrounding window's font.
    if (inHeaderFont || !parentWidget())
        return;
    inHeaderFont = true;
    QFont font;
    font.fromString(parentWidget()->font().toString());
    header()->setFont(font);
    inHeaderFont = false;
}

void ListViewExt::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange)
        KeepHeaderFont();
    QTreeWidget::changeEvent(event);
}

void ListViewExt::SetShowEllipsis(bool on)
{
    showEllipsis = on;
    ForEachPart([on](ListViewItemExtBase* p) { p->showEllipsis = on; });
    setTextElideMode(on ? Qt::ElideRight : Qt::ElideNone);
    viewport()->update();
}

void ListViewExt::UpdateBgColors()
{
    QPalette p = palette();
    p.setColor(QPalette::Base, bgColor1);
    p.setColor(QPalette::AlternateBase, bgColor2);
    setPalette(p);
    const QColor first = bgColor1;
    const QColor second = bgColor2;
    ForEachPart([&](ListViewItemExtBase* part) { part->SetBgColors(first, second); });
    viewport()->update();
}

void ListViewExt::SetHorLinePenStyle(Qt::PenStyle style)
{
    horLinePenStyle = style;
    ForEachPart([style](ListViewItemExtBase* p) { p->horLinePenStyle = style; });
    viewport()->update();
}

void ListViewExt::SetVerLinePenStyle(Qt::PenStyle style)
{
    verLinePenStyle = style;
    ForEachPart([style](ListViewItemExtBase* p) { p->verLinePenStyle = style; });
    viewport()->update();
}

void ListViewExt::SetAlternateBgColors(bool on)
{
    alternateBgColors = on;
    setAlternatingRowColors(on);
    ForEachPart([on](ListViewItemExtBase* p) { p->alternateBgColors = on; });
    viewport()->update();
}

void ListViewExt::SetToolTipDelimiter(const QString& delimiter)
{
    toolTipDelimiter = delimiter;
    ForEachPart([&delimiter](ListViewItemExtBase* p) { p->toolTipDelimiter = delimiter; });
}

void ListViewExt::SetShowColumnNamesInToolTip(bool on)
{
    showColumnNamesInToolTip = on;
    ForEachPart([on](ListViewItemExtBase* p) { p->showColumnNamesInToolTip = on; });
}

void ListViewExt::SetSearchColumn(int column) { searchColumn = column; }

void ListViewExt::ExpandAllItems()
{
    if (topLevelItemCount() == 0)
        return;
    // Opening a row of a laid-out view lays the rows below it out again, which costs the square
    // of the rows for the whole tree. With a layout pending each row is only marked open (and
    // reported as opened, as before), and the rows are laid out once when the view scrolls.
    scheduleDelayedItemsLayout();
    for (QTreeWidgetItemIterator it(this); *it; ++it)
        (*it)->setExpanded(true);
    scrollToItem(topLevelItem(0));
}

void ListViewExt::SetBgColors(const QColor& first, const QColor& second)
{
    // Either may be one of the view's own colours: a swap passes both.
    const QColor newFirst = first, newSecond = second;
    bgColor1 = newFirst;
    bgColor2 = newSecond;
    UpdateBgColors();
}

void ListViewExt::SwapBgColors() { SetBgColors(bgColor2, bgColor1); }

void ListViewExt::RestoreColumnWidths(const char* key)
{
    if (columnCount() == 0)
        return;
    QStringList widths;
    UserSettings::ReadStringList(QString::fromLatin1(key), widths, false);
    for (int c = 0; c < widths.size() && c < columnCount(); ++c) {
        bool ok = false;
        const int w = widths[c].toInt(&ok, 10);
        if (ok && w > 0 && w != columnWidth(c))
            setColumnWidth(c, w);
    }
}

void ListViewExt::SaveColumnWidths(const char* key) const
{
    if (columnCount() == 0)
        return;
    QStringList widths;
    for (int c = 0; c < columnCount(); ++c)
        widths.append(QString::number(columnWidth(c)));
    UserSettings::WriteStringList(QString::fromLatin1(key), widths);
}

// Search

void ListViewExt::keyboardSearch(const QString& text)
{
    if (text.isEmpty())
        return;
    // A steady clock: setting the system time must not join or split what is typed.
    const qint64 now = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch()).count();
    if (now - lastTyped > QApplication::keyboardInputInterval())
        typed.clear();
    lastTyped = now;
    typed += text;
    FindOptions options;
    options.caseSensitive = false;
    FindItem(typed, options, true, true, true);
}

bool ListViewExt::FindText(const QString& text, FindOptions& options, bool incremental)
{
    return FindItem(text, options, incremental, true, true) != nullptr;
}

QTreeWidgetItem* ListViewExt::FindItem(const QString& text, FindOptions& options, bool incremental,
                                       bool fromCurrent, bool reportWrap)
{
    const bool forward = options.forward;
    auto test = [&](QTreeWidgetItem* item) {
        return ItemMatches(item, text, options.caseSensitive, options.wholeWordMatch, incremental);
    };
    if (fromCurrent && currentItem()) {
        QTreeWidgetItemIterator it(currentItem());
        if (!incremental) {
            if (forward)
                ++it;
            else
                --it;
        }
        for (; *it; forward ? ++it : --it) {
            if (test(*it))
                return *it;
        }
    }
    if (!reportWrap) {
        options.message.clear();
        return nullptr;
    }
    if (topLevelItemCount() == 0) {
        options.message.clear();
        return nullptr;
    }
    options.message = tr("Search passed the end of the list");
    QTreeWidgetItem* start = topLevelItem(0);
    if (!forward) {
        start = topLevelItem(topLevelItemCount() - 1);
        while (start->childCount())
            start = start->child(start->childCount() - 1);
    }
    for (QTreeWidgetItemIterator it(start); *it; forward ? ++it : --it) {
        if (test(*it))
            return *it;
    }
    options.message.clear();
    return nullptr;
}

bool ListViewExt::ItemMatches(QTreeWidgetItem* item, const QString& text, bool caseSensitive, bool wholeWords,
                              bool beginsWith)
{
    if (!item)
        return false;
    const Qt::CaseSensitivity cs = caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
    const int first = searchColumn >= 0 ? searchColumn : 0;
    const int last = searchColumn >= 0 ? searchColumn : columnCount() - 1;
    for (int c = first; c <= last; ++c) {
        const QString cell = item->text(c);
        if (cell.isEmpty())
            continue;
        bool match;
        if (!wholeWords)
            match = cell.contains(text, cs);
        else if (beginsWith)
            match = cell.startsWith(text, cs);
        else
            match = caseSensitive ? cell == text : cell.toLower() == text.toLower();
        if (match) {
            clearSelection();
            item->setSelected(true);
            setCurrentItem(item);
            scrollToItem(item);
            return true;
        }
    }
    return false;
}

// In-place editing

bool ListViewExt::CanEditColumn(int column) const
{
    if (!editEnabled || !isVisible() || column != GetEditColumn())
        return false;
    ListViewItemExtBase* part = PartOf(currentItem());
    return part && part->IsColumnEditable(column);
}

int ListViewExt::GetEditColumn() const
{
    if (!editEnabled)
        return -1;
    ListViewItemExtBase* part = PartOf(currentItem());
    return part ? part->GetEditColumn() : 0;
}

QWidget* ListViewExt::CreateItemEditor(QWidget* box, QTreeWidgetItem* item, int column)
{
    ListViewItemExtBase* part = PartOf(item);
    return CanEditColumn(column) && part ? part->CreateEditor(box, column) : nullptr;
}

void ListViewExt::SlotCurrentChanged(QTreeWidgetItem* current)
{
    if (current != editItem)
        DeleteEditWidget();
}

void ListViewExt::SlotItemDoubleClicked(QTreeWidgetItem* item, int column) { SlotItemClicked(item, column); }

void ListViewExt::SlotItemClicked(QTreeWidgetItem* item, int column)
{
    // An open editor is closed at its own cell before the clicked one is taken: the view would
    // otherwise keep the box in its cell after its deletion and lay it out at its next change.
    if (item && CanEditColumn(column)) {
        CreateEditWidget(column);
    } else {
        DeleteEditWidget();
        editColumn = column;
        setFocus();
    }
}

void ListViewExt::OkEdit()
{
    if (editWidget && editItem) {
        if (ListViewItemExtBase* part = PartOf(editItem))
            part->ApplyEdit(editWidget, editColumn);
    }
    DeleteEditWidget();
}

void ListViewExt::CancelEdit()
{
    // Escape takes back what the editor pushed into the cell while the user typed.
    if (editItem && editColumn >= 0)
        editItem->setText(editColumn, textBeforeEdit);
    DeleteEditWidget();
}

void ListViewExt::SlotEditTextChanged(const QString& text)
{
    if (editWidget && editItem)
        editItem->setText(editColumn, text);
}

void ListViewExt::CreateEditWidget(int column)
{
    DeleteEditWidget();
    if (!CanEditColumn(column))
        return;
    editColumn = column;
    editItem = currentItem();
    textBeforeEdit = editItem->text(column);
    editBox = new QWidget;
    editBox->setObjectName(QStringLiteral("editWidgetBox"));
    auto* layout = new QHBoxLayout(editBox);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    editWidget = CreateItemEditor(editBox, editItem, editColumn);
    if (!editWidget) {
        delete editBox;
        editBox = nullptr;
        editItem = nullptr;
        return;
    }
    layout->addWidget(editWidget);
    setItemWidget(editItem, editColumn, editBox);
    UpdateEditWidgetSize(editColumn);
    editWidget->setFocus();
}

void ListViewExt::DeleteEditWidget()
{
    if (!editBox)
        return;
    QWidget* box = editBox;
    QTreeWidgetItem* item = editItem;
    const int column = editColumn;
    editBox = nullptr;
    editWidget = nullptr;
    editItem = nullptr;
    box->hide();
    // The view deletes the box once it is taken out of the cell.
    if (item && column >= 0 && itemWidget(item, column) == box)
        removeItemWidget(item, column);
    else
        box->deleteLater();
}

void ListViewExt::UpdateEditWidgetSize(int column)
{
    if (!editBox || column != editColumn || !editItem)
        return;
    // The view places the box on its cell; it only has to stay in sight.
    scrollToItem(editItem);
    editBox->show();
    editBox->raise();
}

void ListViewExt::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F2 && (hasFocus() || viewport()->hasFocus()) && currentItem() &&
        CanEditColumn(GetEditColumn())) {
        CreateEditWidget(GetEditColumn());
        event->accept();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

bool ListViewExt::eventFilter(QObject* watched, QEvent* event)
{
    if (!watched || !event)
        return true;
    if (editWidget && event->type() == QEvent::KeyPress &&
        (watched == editWidget || qobject_cast<QComboBox*>(watched) || qobject_cast<QLineEdit*>(watched))) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (key == Qt::Key_Escape)
                CancelEdit();
            else
                OkEdit();
            editColumn = -1;
            setFocus();
            return true;
        }
    }
    return QTreeWidget::eventFilter(watched, event);
}

bool ListViewExt::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        QTreeWidgetItem* item = itemAt(help->pos());
        ListViewItemExtBase* part = PartOf(item);
        const QString tip = part ? part->GetToolTipText() : QString();
        if (tip.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            QToolTip::showText(help->globalPos(), tip, viewport(), visualItemRect(item));
        }
        return true;
    }
    return QTreeWidget::viewportEvent(event);
}
