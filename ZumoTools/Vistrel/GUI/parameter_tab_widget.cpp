/*
 * Runs a three-tab parameter editor over one shared tree: a category view beside a property page,
 * a flat list and a full tree. The tab widget is the hub: views and page controls are wired to it,
 * not to each other, and it passes changes and selections on. ShowPage turns a parameter into the
 * page that owns it; the page and its nested group widgets create the editing controls and
 * register them with the tab widget. The root, the radix and the name of the open page are kept
 * here, and layout and page are restored from the user settings.
 */
#include "ZumoTools/Vistrel/GUI/parameter_tab_widget.h"

#include "GUI/utils/busy_state.h"
#include "GUI/utils/user_settings.h"
#include "ZumoTools/Vistrel/GUI/core/parameter_tree.h"
#include "ZumoTools/Vistrel/GUI/parameter_control.h"
#include "ZumoTools/Vistrel/GUI/parameter_list_view.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyleOptionFrame>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QString Latin1(const std::string& text) { return QString::fromLatin1(text.data(), static_cast<int>(text.size())); }

} // namespace

// One number per pane in splitter order, with an h after a hidden pane: 250 and a hidden 0 give
// "250,0h". ApplySplitterSizesText reads the same format.
QString SplitterSizesText(const QSplitter* splitter)
{
    QStringList parts;
    const QList<int> list = splitter->sizes();
    for (int i = 0; i < list.size() && i < splitter->count(); ++i)
        parts << QString::number(list[i]) + (splitter->widget(i)->isHidden() ? "h" : "");
    return parts.join(',');
}

// All or nothing: sizes are set only if each part is a number of zero or more and there is one per
// pane. With two panes "250,600h" sets 250 and 600, while "250", "250,x" and "250,-1" return false
// and leave the splitter as it was.
bool ApplySplitterSizesText(QSplitter* splitter, const QString& text)
{
    QList<int> list;
    for (QString part : text.split(',', Qt::SkipEmptyParts)) {
        part = part.trimmed();
        // The mark is cut off because toInt() would fail on it; it does not hide the pane.
        if (part.endsWith('h'))
            part.chop(1);
        bool ok = false;
        const int size = part.toInt(&ok);
        if (!ok || size < 0)
            return false;
        list << size;
    }
    if (list.size() != splitter->count())
        return false;
    splitter->setSizes(list);
    return true;
}

// ---- tab widget

QoParameterTabWidget::QoParameterTabWidget(QoParameterRoot* root, QWidget* parent, const char* name, bool showId,
                                           bool showMode, bool showValues, int format)
    : QTabWidget(parent), root(root), format(format)
{
    if (name)
        setObjectName(QString::fromLatin1(name));
    setTabShape(QTabWidget::Triangular);
    setTabPosition(QTabWidget::South);
    // The reads up to EndGroup happen inside this group and SaveSettings writes in the same one,
    // so the two must change together.
    UserSettings::BeginGroup(QStringLiteral("QoParameterTabWidget"));

    categorySplitter = new QSplitter(Qt::Horizontal, this);
    categorySplitter->setObjectName(QStringLiteral("CategorySplitter"));
    // The flags are fixed for this view; the caller's showId, showMode and showValues count only
    // for the list and the tree.
    categoryView = new QoParameterListView(QoParameterListView::CategoryMode, root, categorySplitter, "CategoryView",
                                           this, true, false, true);
    ConnectView(categoryView);
    categoryStack = new QStackedWidget(categorySplitter);
    categoryStack->setObjectName(QStringLiteral("CategoryStack"));
    addTab(categorySplitter, QStringLiteral("Category &View"));
    setTabToolTip(indexOf(categorySplitter), QStringLiteral("Hierarchical set of parameter property pages"));

    listView = new QoParameterListView(QoParameterListView::ListMode, root, this, "ListView", this, showId, showMode,
                                       showValues);
    listView->RestoreColumnWidths("/ListViewColumns");
    ConnectView(listView);
    addTab(listView, QStringLiteral("&List View"));
    setTabToolTip(indexOf(listView), QStringLiteral("Full list of parameters"));

    treeView = new QoParameterListView(QoParameterListView::TreeMode, root, this, "TreeView", this, showId, showMode,
                                       showValues);
    treeView->RestoreColumnWidths("/TreeViewColumns");
    ConnectView(treeView);
    addTab(treeView, QStringLiteral("&Tree View"));
    setTabToolTip(indexOf(treeView), QStringLiteral("Full tree of parameters"));

    const int page = UserSettings::ReadInt(QStringLiteral("/CurrentPage"), 0);
    currentPageName = UserSettings::ReadString(QStringLiteral("/CurrenParameter"), "").toStdString();
    const QString sizes = UserSettings::ReadString(QStringLiteral("/SplitterSizes"), "");
    UserSettings::EndGroup();
    // Both panes must be in the splitter by now, or the count check would refuse the text. A
    // refused text leaves the default sizes.
    if (!sizes.isEmpty())
        ApplySplitterSizesText(categorySplitter, sizes);

    // A saved name that is not found in this tree falls back to the root. Without a root, start
    // stays null and ShowPage makes no page.
    QoParameter* start = nullptr;
    if (root) {
        start = root->FindByName(currentPageName, true);
        if (!start)
            start = root;
    }
    // widget() is null for an index out of range, so a stored index without a tab opens the
    // category tab.
    if (widget(page))
        setCurrentIndex(page);
    else
        setCurrentWidget(categorySplitter);
    ShowPage(start, nullptr);
}

// A row's change goes up to the tab widget's own SignalParameterChanged and from there down to the
// views and page controls, including the view it came from. A slot on that path must not announce
// the same change again unconditionally, or it would go round without end.
void QoParameterTabWidget::ConnectView(QoParameterListView* view)
{
    connect(this, &QoParameterTabWidget::SignalRefresh, view, &QoParameterListView::SlotRefresh);
    connect(view, &QoParameterListView::SignalParameterChanged, this, &QoParameterTabWidget::SignalParameterChanged);
    connect(this, &QoParameterTabWidget::SignalParameterChanged, view, &QoParameterListView::SlotParameterChanged);
    // Unlike a change, a selection goes through a slot, so the page is brought up before the views
    // are told.
    connect(view, &QoParameterListView::SignalParameterSelected, this, &QoParameterTabWidget::SlotParameterSelected);
    connect(this, &QoParameterTabWidget::SignalParameterSelected, view, &QoParameterListView::SlotParameterSelected);
    connect(view, &QoParameterListView::SignalHighlightParameterControl, this,
            &QoParameterTabWidget::SlotHighlightParameterControl);
    // The view is the context object, so the connection ends with it. An index of -1, sent when no
    // tab is left, becomes a null page.
    connect(this, &QTabWidget::currentChanged, view, [this, view](int index) { view->SlotCurrentTabChanged(widget(index)); });
    connect(this, &QoParameterTabWidget::SignalSetFormat, view, &QoParameterListView::SetFormat);
    // SignalSetFormat is sent only when the radix changes, so the present one is handed over here.
    view->SetFormat(format);
}

void QoParameterTabWidget::ConnectControl(QoParameterControl* control)
{
    if (!control)
        return;
    connect(this, &QoParameterTabWidget::SignalRootChanged, control, &QoParameterControl::ChangeRoot);
    connect(this, &QoParameterTabWidget::SignalRefresh, control, &QoParameterControl::SlotRefresh);
    connect(this, &QoParameterTabWidget::SignalParameterChanged, control, &QoParameterControl::SlotParameterChanged);
    connect(control, &QoParameterControl::SignalParameterChanged, this, &QoParameterTabWidget::SignalParameterChanged);
    // An explicit request goes through ShowPage and may replace the very page this control sits
    // on.
    connect(control, &QoParameterControl::SignalShowParameterPage, this, &QoParameterTabWidget::SlotShowParameterPage);
    // A control never changes the page it sits on.
    connect(control, &QoParameterControl::SignalParameterSelected, this,
            &QoParameterTabWidget::SignalParameterSelected);
    connect(this, &QoParameterTabWidget::SignalSetFormat, control, &QoParameterControl::SetFormat);
    // A control made in this radix shows its value and tips in it already.
    if (control->Format() != format)
        control->SetFormat(format);
}

QoParameterPage* QoParameterTabWidget::CurrentPage() const
{
    return qobject_cast<QoParameterPage*>(categoryStack->currentWidget());
}

// Parameters with the same PageOwnerOf result share a page: selecting a second one keeps the page
// and its controls and only announces the selection. Otherwise a page is built for the owner and
// replaces the old one. The sender is passed on as it came, null when no view started this.
void QoParameterTabWidget::ShowPage(QoParameter* parameter, QWidget* sender)
{
    if (!parameter)
        return;
    QoParameter* owner = PageOwnerOf(parameter);
    QoParameterPage* old = CurrentPage();
    if (!old || old->Parameter() != owner) {
        auto* page = new QoParameterPage(owner, this, this);
        currentPageName = owner->name;
        connect(this, &QoParameterTabWidget::SignalHighlightParameterControl, page,
                &QoParameterPage::SlotHighlightParameterControl);
        // The new page becomes current before the old one leaves, so the stack never falls back to
        // an empty state in between.
        categoryStack->addWidget(page);
        categoryStack->setCurrentWidget(page);
        // The old page may hold the control whose signal led here: it goes once that returned.
        if (old) {
            categoryStack->removeWidget(old);
            old->hide();
            old->deleteLater();
        }
    }
    emit SignalParameterSelected(parameter, sender);
}

// The keys must match those the constructor reads, down to the spelling of CurrenParameter, or the
// stored values are not found again.
void QoParameterTabWidget::SaveSettings()
{
    UserSettings::BeginGroup(QStringLiteral("QoParameterTabWidget"));
    UserSettings::WriteInt(QStringLiteral("/CurrentPage"), currentIndex());
    // This is the name of the page's owner, not of the row last selected within it.
    UserSettings::WriteString(QStringLiteral("/CurrenParameter"), currentPageName.c_str());
    UserSettings::WriteString(QStringLiteral("/SplitterSizes"), SplitterSizesText(categorySplitter));
    listView->SaveColumnWidths("/ListViewColumns");
    treeView->SaveColumnWidths("/TreeViewColumns");
    UserSettings::EndGroup();
}

// The views are given the new tree directly, the page's controls through SignalRootChanged. The
// refresh comes last, so it finds both already moved over.
void QoParameterTabWidget::SetRoot(QoParameterRoot* newRoot)
{
    if (newRoot == root)
        return;
    WaitCursor wait;
    root = newRoot;
    categoryView->SetParameter(root);
    listView->SetParameter(root);
    treeView->SetParameter(root);
    emit SignalRootChanged(root);
    emit SignalRefresh();
}

void QoParameterTabWidget::SlotRefresh() { emit SignalRefresh(); }

void QoParameterTabWidget::SetFormat(int radix)
{
    if (radix == format)
        return;
    // Stored before the signal goes out, because ConnectControl compares new controls with this
    // value.
    format = radix;
    emit SignalSetFormat(radix);
}

// The order matters: ShowPage may have to build the page, and only a page already connected there
// receives the highlight signal. The category tab comes forward first so the control is in sight
// when it is marked.
void QoParameterTabWidget::SlotHighlightParameterControl(QoParameter* parameter)
{
    ShowPage(parameter, nullptr);
    setCurrentWidget(categorySplitter);
    emit SignalHighlightParameterControl(parameter);
}

namespace {

// Every row opened and the first one in sight. The view opens them in one pass: opening row by
// row re-lays the rows out after each one once the view was laid out (a selection did that).
void ExpandAll(QoParameterListView* view)
{
    // An empty view has no first row to scroll to.
    if (view->topLevelItemCount() == 0)
        return;
    view->expandAll();
    view->scrollToItem(view->topLevelItem(0));
}

} // namespace

void QoParameterTabWidget::ExpandCategoryTree() { ExpandAll(categoryView); }

void QoParameterTabWidget::ExpandTreeView() { ExpandAll(treeView); }

void QoParameterTabWidget::SlotParameterSelected(QoParameter* parameter, QWidget* sender)
{
    ShowPage(parameter, sender);
}

void QoParameterTabWidget::SlotShowParameterPage(QoParameter* parameter) { ShowPage(parameter, nullptr); }

// ---- property page

QoParameterPage::QoParameterPage(QoParameter* parameter, QWidget* parent, QoParameterTabWidget* tabWidget)
    : QWidget(parent), parameter(parameter), tabWidget(tabWidget)
{
    setObjectName(Latin1(parameter->label));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    auto* hbox = new QFrame(this);
    hbox->setObjectName(QStringLiteral("hbox"));
    hbox->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    QFont bold = hbox->font();
    bold.setBold(true);
    hbox->setFont(bold);
    auto* header = new QHBoxLayout(hbox);
    header->setContentsMargins(4, 4, 4, 4);
    header->setSpacing(6);
    // Format() works this early because the initializer list has already set tabWidget.
    QoParameterControl* own = QoParameterControl::Create(parameter, hbox, 1, true, Format());
    if (own) {
        // Missing parts are skipped. The value control gets the spare width; without one the label
        // gets it, and the buttons keep stretch 0.
        for (QWidget* w : {static_cast<QWidget*>(own->PageButton()), static_cast<QWidget*>(own->Label()),
                           own->Control(), static_cast<QWidget*>(own->ResetButton())}) {
            if (w)
                header->addWidget(w, w == own->Control() || (!own->Control() && w == own->Label()) ? 1 : 0);
        }
        AddControl(own);
    }
    layout->addWidget(hbox, 0);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("ScrollView"));
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The group widget calls AddControl on this page while this constructor is still running, so
    // tabWidget must be set by then. It starts without a parent; setWidget() hands it to the
    // scroll area.
    groupWidget = new QoParameterGroupWidget(parameter, nullptr, this);
    scroll->setWidget(groupWidget);
    layout->addWidget(scroll, 1);
}

int QoParameterPage::Format() const { return tabWidget ? tabWidget->Format() : 0; }

QoParameterControl* QoParameterPage::ControlOf(QoParameter* p) const
{
    const auto it = controls.find(p);
    return it == controls.end() ? nullptr : it->second;
}

// Serves the header control and the rows of nested groups alike. The map holds one control per
// parameter, a later one replacing an earlier, and a control without a parameter is neither stored
// nor connected.
void QoParameterPage::AddControl(QoParameterControl* control)
{
    if (!control || !control->Parameter())
        return;
    controls[control->Parameter()] = control;
    if (tabWidget)
        tabWidget->ConnectControl(control);
}

// A parameter without a control on this page, such as a hidden child, is passed over.
void QoParameterPage::SlotHighlightParameterControl(QoParameter* p)
{
    if (QoParameterControl* control = ControlOf(p))
        control->HighlightControl();
}

// ---- group rows

QoParameterGroupWidget::QoParameterGroupWidget(QoParameter* parameter, QWidget* parent, QoParameterPage* page)
    : QGroupBox(parent), parameter(parameter), page(page)
{
    setObjectName(Latin1(parameter->label));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(6, 6, 6, 6);
    column->setSpacing(6);
    grid = new QGridLayout;
    // The columns are page button, label, value and reset button; only the value column takes
    // spare width.
    grid->setColumnStretch(0, 0);
    grid->setColumnStretch(1, 0);
    grid->setColumnStretch(2, 1);
    grid->setColumnStretch(3, 0);
    column->addLayout(grid);
    column->addStretch(1);

    // Only a placed child uses up a row: a value, a hidden parameter, a group and another value
    // take rows 0, 1 and 2, with no gap for the hidden one.
    int row = 0;
    for (QoParameter* child : parameter->children) {
        if (!child || child->IsHidden())
            continue;
        if (child->kind == QoParameter::Group) {
            // A nested group runs this constructor for its own children and gets the same page, so
            // controls at any depth land in that page's map. Children of a child that is not a
            // group are not walked into.
            auto* nested = new QoParameterGroupWidget(child, this, page);
            nested->setTitle(Latin1(child->label));
            grid->addWidget(nested, row++, 0, 1, 4);
            continue;
        }
        QoParameterControl* control = QoParameterControl::Create(child, this, 2, true, page ? page->Format() : 0);
        if (!control)
            continue;
        // Text rows keep to the top of their cells, so button and label stay level with the top of
        // a tall value; the empty alignment lets a widget fill its cell.
        const Qt::Alignment align = child->kind == QoParameter::Text ? Qt::AlignTop : Qt::Alignment();
        if (QWidget* button = control->PageButton())
            grid->addWidget(button, row, 0, align);
        QWidget* label = control->Label();
        QWidget* value = control->Control();
        if (label && value) {
            grid->addWidget(label, row, 1, align);
            grid->addWidget(value, row, 2, align);
        } else if (label || value) {
            // With only one of the two, that widget spans columns 1 and 2.
            grid->addWidget(label ? label : value, row, 1, 1, 2, align);
        }
        if (QWidget* reset = control->ResetButton())
            grid->addWidget(reset, row, 3, align);
        if (page)
            page->AddControl(control);
        ++row;
    }
}

// The outermost group of a page (no title) has a plain raised panel frame. It is as tall as all
// its rows, and the style's group box frame is a border picture stretched over the whole of it,
// which the raster engine scales with its thread pool at every paint; a nested group keeps the
// group box look with its title.
void QoParameterGroupWidget::paintEvent(QPaintEvent* event)
{
    // The test is on the title, not on nesting, so a nested group with an empty label gets the
    // plain frame too.
    if (!title().isEmpty() || isCheckable()) {
        QGroupBox::paintEvent(event);
        return;
    }
    QPainter painter(this);
    QStyleOptionFrame frame;
    frame.initFrom(this);
    frame.frameShape = QFrame::StyledPanel;
    frame.lineWidth = 1;
    frame.midLineWidth = 0;
    // Added after initFrom(), which sets the state afresh and would drop the flag.
    frame.state |= QStyle::State_Raised;
    style()->drawControl(QStyle::CE_ShapedFrame, &frame, &painter, this);
}
