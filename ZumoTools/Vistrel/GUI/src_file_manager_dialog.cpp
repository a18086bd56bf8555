/*
 * Shows the source files of the loaded application as a flat list and as a directory tree, both
 * narrowed by one wildcard filter, and lets the user open files, locate them or edit the path
 * rules. SetDebugEngine links the dialog to the engine and its SrcFileManager; SlotFilter turns
 * the filter text into masks and rebuilds both views. A view is filled only while visible, so show
 * and SlotViewChanged fill what was skipped. The rows hold bare pointers to the manager's
 * SrcFileInfo objects and must be gone before those are freed, which SlotClear sees to. Host paths
 * are looked up when a row is drawn, so a repaint is enough after a rule change.
 */
#include "ZumoTools/Vistrel/GUI/src_file_manager_dialog.h"

#include "GUI/utils/geometry_settings_saver.h"
#include "GUI/utils/search_options.h"
#include "GUI/utils/user_settings.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/file_properties_dialog.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "ZumoTools/Vistrel/GUI/source_paths_dialog.h"
#include "ZumoTools/Vistrel/GUI/src_file_manager.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include <cstdio>

namespace {

// Stored in filter to make the next SlotFilter differ from the combo's text and so rebuild the
// views even if the user changed nothing.
const char kDirty[] = ":::dirty:::";
// Limits how many of the combo's entries SlotFilter saves.
constexpr int kMaxStoredFilters = 20;

// "*" has to stay first. The constructor adds these after the stored masks, and SlotFilter stops
// saving at "*", so the defaults behind it are not written to the settings as the user's own.
const char* const kDefaultFilters[] = {
    "*",
    "*.c *.h *.cpp *.hpp *.C *.H *.cc *.hh *.cxx *.hxx *.s *.S *.asm *.inc *.parl",
    "*.c *.h *.cpp *.hpp *.C *.H *.cc *.hh *.cxx *.hxx",
    "*.c *.cpp *.cxx *.C *.cc",
    "*.h *.hpp *.hxx *.H *.hh",
    "*.s *.S *.asm *.inc",
    "*.parl",
};

// A wildcard mask searched anywhere in a text, case-sensitive.
QRegularExpression WildcardMask(const QString& mask)
{
    QString pattern;
    // Characters other than "*" and "?" are escaped, so the dot in "*.c" is a real dot and the
    // pattern becomes ".*\.c". No anchors are added: a mask such as "src/" also matches in the
    // middle of a path.
    for (const QChar c : mask) {
        if (c == '*')
            pattern += ".*";
        else if (c == '?')
            pattern += '.';
        else
            pattern += QRegularExpression::escape(QString(c));
    }
    return QRegularExpression(pattern);
}

} // namespace

// The item does not own the file or the manager. The flat flag picks the column layout in data:
// the list has a debug path column, the tree shows that path through its directories.
SrcFileListViewItem::SrcFileListViewItem(QTreeWidget* parent, QTreeWidgetItem* after, SrcFileInfo* f,
                                         SrcFileManager* m, bool isFlat)
    : ListViewItemExt(parent, after), file(f), manager(m), flat(isFlat)
{
}

SrcFileListViewItem::SrcFileListViewItem(QTreeWidgetItem* parent, QTreeWidgetItem* after, SrcFileInfo* f,
                                         SrcFileManager* m, bool isFlat)
    : ListViewItemExt(parent, after), file(f), manager(m), flat(isFlat)
{
}

QString SrcFileListViewItem::ActualPathText() const
{
    if (!file)
        return QString();
    // A found path is shown as it is, without checking the disk again.
    if (file->isFound)
        return file->actualPathname;
    // An ignored file is not searched for while drawing; the mark goes when SetActualPath gives it
    // a path.
    if (file->isIgnored)
        return "< ignored >";
    // Though this method is const, it may change the shared SrcFileInfo. While a file stays
    // missing, the search runs again whenever its text is asked for, which is how a new rule shows
    // up after a plain repaint.
    if (manager)
        manager->ResolveActualPath(file);
    return file->isFound ? file->actualPathname : QString();
}

QVariant SrcFileListViewItem::data(int column, int role) const
{
    // Only the display text is computed here; other roles, and items without a file, use what the
    // base item stores.
    if (role != Qt::DisplayRole || !file)
        return ListViewItemExt::data(column, role);
    // Flat rows show name, debug path and actual path. Tree rows show name and actual path.
    switch (column) {
    case 0: return file->fileName;
    case 1: return flat ? file->debugPathname : ActualPathText();
    case 2: return flat ? ActualPathText() : QString();
    default: return QString();
    }
}

QColor SrcFileListViewItem::GetItemColor(int column, const QColor& text) const
{
    if (column == 1 && file && !file->isFound && file->isIgnored)
        return Qt::red;
    return text;
}

QString SrcFileListViewItem::GetToolTipText() const
{
    return file ? file->GetInfoHtml() : QString();
}

// A directory row has neither file nor manager, so code that takes rows from a view has to tell it
// from a file row before using the file. The path is the whole prefix down to this level, the text
// only the last part with its slash.
SrcDirListViewItem::SrcDirListViewItem(QTreeWidget* parent, QTreeWidgetItem* after, const QString& part,
                                       const QString& p)
    : SrcFileListViewItem(parent, after, nullptr, nullptr, false), path(p)
{
    setText(0, part);
}

SrcDirListViewItem::SrcDirListViewItem(QTreeWidgetItem* parent, QTreeWidgetItem* after, const QString& part,
                                       const QString& p)
    : SrcFileListViewItem(parent, after, nullptr, nullptr, false), path(p)
{
    setText(0, part);
}

QVariant SrcDirListViewItem::data(int column, int role) const
{
    // The text is the one set in the constructor. RebuildTree compares it through text(0) to find
    // a directory it has already made.
    return ListViewItemExt::data(column, role);
}

SrcFileManagerDlgUI::SrcFileManagerDlgUI(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    // The default object name is used when the caller gives none or an empty one.
    setObjectName(name && *name ? name : "SrcFileManagerDlgUI");
    setModal(modal);
    setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName("SrcFileManagerDlgUILayout");
    layout->setContentsMargins(11, 11, 11, 11);
    layout->setSpacing(6);
    auto* top = new QHBoxLayout;
    top->setObjectName("layout3");
    top->setSpacing(6);
    auto* filterLabel = new QLabel(this);
    filterLabel->setObjectName("filterLabel");
    filterCombo = new QComboBox(this);
    filterCombo->setObjectName("filterCombo");
    filterCombo->setEditable(true);
    filterCombo->setInsertPolicy(QComboBox::InsertAtTop);
    filterCombo->setDuplicatesEnabled(false);
    filterCombo->setMinimumWidth(48);
    filterCombo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    filterLabel->setBuddy(filterCombo);
    buttonPaths = new QPushButton(this);
    buttonPaths->setObjectName("buttonPaths");
    // Stays off until SetDebugEngine gets an engine, since the path rules belong to the engine's
    // manager.
    buttonPaths->setEnabled(false);
    buttonPaths->setFocusPolicy(Qt::NoFocus);
    buttonPaths->setAutoDefault(false);
    top->addWidget(filterLabel);
    top->addWidget(filterCombo);
    top->addItem(new QSpacerItem(71, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    top->addWidget(buttonPaths);
    layout->addLayout(top);
    tabWidget = new QTabWidget(this);
    tabWidget->setObjectName("tabWidget");
    tabWidget->setFocusPolicy(Qt::NoFocus);
    Widget8 = new QWidget(tabWidget);
    Widget8->setObjectName("Widget8");
    auto* l8 = new QVBoxLayout(Widget8);
    l8->setContentsMargins(0, 0, 0, 0);
    listView = new ListViewExt(Widget8, "listView");
    listView->setFocusPolicy(Qt::WheelFocus);
    l8->addWidget(listView);
    // The titles are empty here and are set by languageChange, which addresses the tabs by
    // position: this page must stay 0 and the tree page 1.
    tabWidget->addTab(Widget8, QString());
    Widget9 = new QWidget(tabWidget);
    Widget9->setObjectName("Widget9");
    auto* l9 = new QVBoxLayout(Widget9);
    l9->setContentsMargins(0, 0, 0, 0);
    treeView = new ListViewExt(Widget9, "treeView");
    treeView->setFocusPolicy(Qt::WheelFocus);
    l9->addWidget(treeView);
    tabWidget->addTab(Widget9, QString());
    layout->addWidget(tabWidget);
    auto* bottom = new QHBoxLayout;
    bottom->setObjectName("layout3_2");
    bottom->setSpacing(6);
    auto button = [this](const char* objectName) {
        auto* b = new QPushButton(this);
        b->setObjectName(objectName);
        return b;
    };
    buttonOpen = button("buttonOpen");
    buttonOpen->setIcon(style()->standardIcon(QStyle::SP_DialogOpenButton));
    buttonProperties = button("buttonProperties");
    buttonProperties->setIcon(style()->standardIcon(QStyle::SP_FileDialogInfoView));
    browseButton = button("browseButton");
    browseButton->setAutoDefault(true);
    cbAutoClose = new QCheckBox(this);
    cbAutoClose->setObjectName("cbAutoClose");
    buttonClose = button("buttonClose");
    // The order in this list is the order of the buttons from left to right.
    for (QWidget* w : std::initializer_list<QWidget*>{buttonOpen, buttonProperties, browseButton, cbAutoClose, buttonClose})
        bottom->addWidget(w);
    layout->addLayout(bottom);
    // Has to come after the widgets are made, because it sets their texts, and before the resize,
    // because the minimum size depends on those texts.
    languageChange();
    resize(QSize(714, 515).expandedTo(minimumSizeHint()));
    // Connected after the tabs are in place: the first addTab makes its page current and emits
    // currentChanged, which would otherwise reach SlotViewChanged during construction.
    connect(buttonPaths, &QPushButton::clicked, this, [this] { SlotEditSourcePaths(); });
    connect(buttonClose, &QPushButton::clicked, this, &QDialog::reject);
    connect(tabWidget, &QTabWidget::currentChanged, this, [this](int i) { SlotViewChanged(tabWidget->widget(i)); });
    connect(buttonOpen, &QPushButton::clicked, this, [this] { SlotOpenFiles(); });
    connect(browseButton, &QPushButton::clicked, this, [this] { SlotBrowseForFile(); });
    connect(filterCombo, QOverload<int>::of(&QComboBox::activated), this, [this](int) { SlotFilter(); });
    connect(buttonProperties, &QPushButton::clicked, this, [this] { SlotFileProperties(); });
    setTabOrder(filterCombo, buttonPaths);
    setTabOrder(buttonPaths, listView);
    setTabOrder(listView, buttonOpen);
    setTabOrder(buttonOpen, buttonProperties);
    setTabOrder(buttonProperties, browseButton);
    setTabOrder(browseButton, cbAutoClose);
    setTabOrder(cbAutoClose, buttonClose);
    setTabOrder(buttonClose, treeView);
}

void SrcFileManagerDlgUI::languageChange()
{
    auto tr = [](const char* t) { return QApplication::translate("SrcFileManagerDlgUI", t); };
    setWindowTitle(tr("Debug Source Files"));
    // The label is not kept in a member, so it is found by the object name given in the
    // constructor. Changing one name without the other gives a null pointer here.
    findChild<QLabel*>("filterLabel")->setText(tr("Fil&ter:"));
    filterCombo->setToolTip(tr("Filter/Search mask"));
    filterCombo->setWhatsThis(tr("Searches for given file when typed and filters when <return> is pressed or mask is selected"));
    // The rows use the common button base class, so that the check box can share the table with
    // the push buttons.
    const struct {
        QAbstractButton* b;
        const char *text, *tip, *whatsThis;
    } buttons[] = {
        {buttonPaths, "&Source Paths...", "Edit search paths", "Brings dialog to configure search paths"},
        {buttonOpen, "&Open File", "Open selected files in source window", "Open selected files  in source window"},
        {buttonProperties, "&Properties", "Show file properties", "Show file properties"},
        {browseButton, "&Find File...", "Find actual path to selected file",
         "Open file dialog to browse for the selected file"},
        {cbAutoClose, "Close &dialog on file open",
         "Check this box to close dialog automatically upon opening selected file",
         "Check this box to close dialog automatically upon opening selected file"},
        {buttonClose, "&Close", "Close dialog", "Close dialog"},
    };
    for (const auto& b : buttons) {
        b.b->setText(tr(b.text));
        b.b->setToolTip(tr(b.tip));
        b.b->setWhatsThis(tr(b.whatsThis));
    }
    tabWidget->setTabText(0, tr("&List of source files"));
    tabWidget->setTabText(1, tr("&Hierarchy "));
}

void SrcFileManagerDlgUI::SlotFileProperties()
{
    // These base slots only log. SrcFileManagerDlg has its own body for each of them.
    qWarning("SrcFileManagerDlgUI::SlotFileProperties(): Not implemented yet");
}
void SrcFileManagerDlgUI::SlotFilter() { qWarning("SrcFileManagerDlgUI::SlotFilter(): Not implemented yet"); }
void SrcFileManagerDlgUI::SlotBrowseForFile()
{
    qWarning("SrcFileManagerDlgUI::SlotBrowseForFile(): Not implemented yet");
}
void SrcFileManagerDlgUI::SlotOpenFiles() { qWarning("SrcFileManagerDlgUI::SlotOpenFiles(): Not implemented yet"); }
void SrcFileManagerDlgUI::SlotViewChanged(QWidget*)
{
    qWarning("SrcFileManagerDlgUI::SlotViewChanged(QWidget*): Not implemented yet");
}
void SrcFileManagerDlgUI::SlotEditSourcePaths()
{
    qWarning("SrcFileManagerDlgUI::SlotEditSourcePaths(): Not implemented yet");
}

SrcFileManagerDlg::SrcFileManagerDlg(OrielFrame* f, QWidget* parent, const char* name)
    : SrcFileManagerDlgUI(parent, name), frame(f)
{
    listView->setColumnCount(3);
    listView->setHeaderLabels({"Filename", "Debug pathname", "Actual pathname"});
    treeView->setColumnCount(2);
    treeView->setHeaderLabels({"Debug pathname", "Actual pathname"});
    treeView->setRootIsDecorated(true);
    listView->setRootIsDecorated(false);
    // Both views get the same behaviour and slots, so a slot that needs to know which one is in
    // use asks CurrentList.
    for (ListViewExt* l : {listView, treeView}) {
        l->setAllColumnsShowFocus(true);
        l->header()->setStretchLastSection(true);
        l->setSelectionMode(QAbstractItemView::ExtendedSelection);
        l->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(l, &QTreeWidget::itemDoubleClicked, this, &SrcFileManagerDlg::SlotDoubleClicked);
        connect(l, &QTreeWidget::itemSelectionChanged, this, &SrcFileManagerDlg::SlotUpdateButtonState);
        // The menu event gives a point in viewport coordinates; the menu itself needs a screen
        // position.
        connect(l, &QWidget::customContextMenuRequested, this, [this, l](const QPoint& p) {
            SlotContextMenu(l->itemAt(p), l->viewport()->mapToGlobal(p), l->columnAt(p.x()));
        });
    }
    connect(tabWidget, &QTabWidget::currentChanged, this, &SrcFileManagerDlg::SlotUpdateButtonState);
    if (frame) {
        connect(frame, &OrielFrame::SignalTargetColorChanged, this, &SrcFileManagerDlg::SlotSetTargetColor);
        SlotSetTargetColor(frame->TargetColor());
    }
    // Typing only searches the current view; the filter is applied on return or when an entry is
    // picked. textEdited is not sent for text set by the program, so setEditText below starts no
    // search.
    if (QLineEdit* editor = filterCombo->lineEdit()) {
        connect(editor, &QLineEdit::returnPressed, this, &SrcFileManagerDlg::SlotFilter);
        connect(editor, &QLineEdit::textEdited, this, &SrcFileManagerDlg::SlotFind);
    }
    QStringList stored;
    UserSettings::ReadStringList("/SrcFileManager/Filters", stored, false);
    // Held to the end of the constructor, so filling the combo and setting its text send no
    // signals from it.
    const QSignalBlocker block(filterCombo);
    // Stored masks go in ahead of the defaults, and a text already present is not added twice.
    // This keeps the user's masks in front of "*", where SlotFilter looks for them.
    for (const QString& m : stored)
        if (filterCombo->findText(m) < 0)
            filterCombo->addItem(m);
    for (const char* m : kDefaultFilters)
        if (filterCombo->findText(m) < 0)
            filterCombo->addItem(m);
    filterCombo->setEditText(UserSettings::ReadString("/SrcFileManager/SelectedFilter", "*"));
    cbAutoClose->setChecked(UserSettings::ReadBool("/SrcFileManager/AutoClose", false));
    new GeometrySettingsSaver(this);
    buttonPaths->setEnabled(false);
    // Forces the first SlotFilter past its check for unchanged text, so that the masks are built
    // from the restored filter.
    filter = kDirty;
    SlotFilter();
    SlotUpdateButtonState();
}

SrcFileManagerDlg::~SrcFileManagerDlg()
{
    UserSettings::WriteBool("/SrcFileManager/AutoClose", cbAutoClose->isChecked());
}

SrcFileManager* SrcFileManagerDlg::Manager() const
{
    // The result is null without an engine, so callers test it or go through CanFill first. It is
    // fetched anew on each call and not kept.
    DebugEngine* e = engine ? engine->Engine() : nullptr;
    return e ? e->srcFileManager : nullptr;
}

ListViewExt* SrcFileManagerDlg::CurrentList() const
{
    // The list is the answer for anything but the tree page.
    return tabWidget->currentWidget() == Widget9 ? treeView : listView;
}

void SrcFileManagerDlg::SlotSetTargetColor(const QColor& colour)
{
    for (ListViewExt* l : {listView, treeView}) {
        QPalette p = l->header()->palette();
        p.setColor(QPalette::Button, colour);
        p.setColor(QPalette::Window, colour);
        l->header()->setPalette(p);
    }
}

void SrcFileManagerDlg::SetDebugEngine(DebugEngineInterface* i)
{
    // This only reports that one engine is replaced by another without a null in between; the
    // switch goes on.
    if (engine && i && engine != i)
        std::fprintf(stderr, "ASSERT: \"%s\" in %s (%d)\n", "!(debugEngine && pEngine)",
                     "ZumoTools/Vistrel/GUI/SrcFileManagerDlg", 231);
    // The old links are cut while engine still holds the old value, because Manager() reads it.
    // After the assignment below it would return the new engine's manager and the old one would
    // stay connected.
    if (engine)
        disconnect(engine, nullptr, this, nullptr);
    if (SrcFileManager* m = Manager())
        disconnect(m, nullptr, this, nullptr);
    engine = i;
    buttonPaths->setEnabled(i != nullptr);
    if (i) {
        connect(i, &DebugEngineInterface::SignalAppLoaded, this, &SrcFileManagerDlg::SlotAppLoaded);
        // The manager's signals are linked only if the manager exists at this moment.
        if (SrcFileManager* m = Manager()) {
            connect(m, &SrcFileManager::SignalModified, this, &SrcFileManagerDlg::SlotRefresh);
            connect(m, &SrcFileManager::SignalCleared, this, &SrcFileManagerDlg::SlotClear);
        }
    }
    // The engine changed although the filter text did not. With a null engine this rebuild just
    // empties the views.
    filter = kDirty;
    SlotFilter();
}

void SrcFileManagerDlg::SlotClear()
{
    // Runs inside the manager's SignalCleared, while the files still exist. The rows must go now,
    // as they would point to freed objects afterwards. The dirty filter makes the next SlotFilter
    // fill the views again.
    filter = kDirty;
    listView->clear();
    treeView->clear();
}

void SrcFileManagerDlg::SlotAppLoaded()
{
    // The file list is new even if the filter text is the same. A view hidden at this point is
    // left empty and filled when it is shown.
    filter = kDirty;
    SlotFilter();
}

void SrcFileManagerDlg::SlotRefresh()
{
    // Enough for changed paths, as the rows compute their text when drawn. It adds no rows for
    // files that were added meanwhile.
    CurrentList()->viewport()->update();
}

void SrcFileManagerDlg::show()
{
    // Must come first, because CanFill refuses a view that is not visible. For the same reason the
    // view on the hidden tab stays empty here, and SlotViewChanged fills it when its tab is
    // chosen.
    QDialog::show();
    listView->RestoreColumnWidths("/SrcFileManagerDlg/ListViewColumnWidths");
    treeView->RestoreColumnWidths("/SrcFileManagerDlg/TreeViewColumnWidths");
    RebuildList();
    RebuildTree();
}

void SrcFileManagerDlg::reject()
{
    // The Close button and the automatic close both end here, so the widths are saved in either
    // case.
    listView->SaveColumnWidths("/SrcFileManagerDlg/ListViewColumnWidths");
    treeView->SaveColumnWidths("/SrcFileManagerDlg/TreeViewColumnWidths");
    QDialog::reject();
}

void SrcFileManagerDlg::SlotViewChanged(QWidget* page)
{
    ListViewExt* l = page == Widget9 ? treeView : listView;
    // An empty view was probably skipped while hidden, so it is built now. A filled one only needs
    // a repaint to show paths found since.
    if (l->topLevelItemCount() == 0) {
        if (l == treeView)
            RebuildTree();
        else
            RebuildList();
    } else {
        l->viewport()->update();
    }
}

void SrcFileManagerDlg::SlotFilter()
{
    QString text = filterCombo->currentText().trimmed();
    // Picking the same filter again does nothing. Code that needs a rebuild puts kDirty into
    // filter first.
    if (text == filter)
        return;
    // A blank filter counts as "*" and is saved that way.
    filter = text.isEmpty() ? QString("*") : text;
    QStringList stored;
    for (int i = 0; i < filterCombo->count() && stored.size() < kMaxStoredFilters; ++i) {
        const QString entry = filterCombo->itemText(i).trimmed();
        // Entries from "*" onward are the defaults, so only the masks in front of it are saved.
        if (entry == "*")
            break;
        if (!entry.isEmpty())
            stored << entry;
    }
    // With nothing to save, the list already in the settings is left as it is.
    if (!stored.isEmpty())
        UserSettings::WriteStringList("/SrcFileManager/Filters", stored);
    UserSettings::WriteString("/SrcFileManager/SelectedFilter", filter);
    // Both lists start empty, and with the filter "*" they stay empty, which Matches takes as a
    // match for any file.
    extensions.clear();
    masks.clear();
    if (filter != "*") {
        for (const QString& part : filter.split(' ', Qt::SkipEmptyParts)) {
            // A lone "*" among the parts lets everything through, so the masks gathered so far are
            // dropped. Extensions may remain, but Matches looks at the masks first.
            if (part == "*") {
                masks.clear();
                break;
            }
            masks.push_back(WildcardMask(part));
            // "*.cpp" also yields the extension ".cpp", tested against the end of the file name.
            // "*." yields none, because an empty ending would fit any name.
            const int at = part.indexOf("*.");
            if (at >= 0 && at + 2 < part.length())
                extensions << "." + part.mid(at + 2);
        }
    }
    // Save the widths before rebuilding: the rebuild restores them from the settings and would
    // bring back older ones.
    listView->SaveColumnWidths("/SrcFileManagerDlg/ListViewColumnWidths");
    treeView->SaveColumnWidths("/SrcFileManagerDlg/TreeViewColumnWidths");
    RebuildList();
    RebuildTree();
}

bool SrcFileManagerDlg::Matches(const SrcFileInfo& file) const
{
    // No masks means no filter.
    if (masks.empty())
        return true;
    // One hit is enough, from either list. Extensions are tested first, on the file name alone;
    // the masks run over the whole debug path, so a mask can also pick a directory.
    for (const QString& e : extensions)
        if (file.fileName.endsWith(e))
            return true;
    for (const QRegularExpression& m : masks)
        if (m.match(file.debugPathname).hasMatch())
            return true;
    return false;
}

bool SrcFileManagerDlg::CanFill(ListViewExt* list) const
{
    DebugEngine* e = engine ? engine->Engine() : nullptr;
    // Hidden views are refused, which puts off the work until they are shown. A true result also
    // means Manager() is not null, so the rebuild methods use it without a test.
    return list->isVisible() && e && e->applicationLoaded && e->srcFileManager;
}

void SrcFileManagerDlg::RebuildList()
{
    // Cleared before the check, so that a view that cannot be filled ends up empty and not out of
    // date.
    listView->clear();
    if (!CanFill(listView))
        return;
    SrcFileManager* m = Manager();
    {
        // Keeps the view's own signals quiet while rows are added.
        const QSignalBlocker block(listView);
        // With sorting off, rows stay where they are put.
        listView->setSortingEnabled(false);
        QTreeWidgetItem* last = nullptr;
        // Each row is placed behind the one before, the first behind null. The list thus has the
        // order of the manager's map, which compares paths by their trailing components.
        for (const auto& entry : m->SourceFiles())
            if (entry.second && Matches(*entry.second))
                last = new SrcFileListViewItem(listView, last, entry.second.get(), m, true);
    }
    listView->viewport()->update();
    listView->RestoreColumnWidths("/SrcFileManagerDlg/ListViewColumnWidths");
}

void SrcFileManagerDlg::RebuildTree()
{
    treeView->clear();
    if (!CanFill(treeView))
        return;
    SrcFileManager* m = Manager();
    {
        const QSignalBlocker block(treeView);
        treeView->setSortingEnabled(false);
        for (const auto& entry : m->SourceFiles()) {
            SrcFileInfo* f = entry.second.get();
            if (!f || !Matches(*f))
                continue;
            const QString debug = f->debugPathname;
            const int slash = debug.lastIndexOf('/');
            // "src/lib/a.c" gives the parts "src" and "lib". The key "//src/a.c" gives two empty
            // parts and "src", and "a.c" gives none.
            QStringList parts = slash >= 0 ? debug.left(slash).split('/') : QStringList();
            if (parts.isEmpty() || !parts.front().isEmpty())
                parts.prepend(QString()); // relative: under "./"
            QString path;
            QTreeWidgetItem* parentItem = nullptr;
            for (int k = 0; k < parts.size(); ++k) {
                // The first part becomes the root row, "/" or "./". The second empty part of an
                // absolute key is skipped. So "//src/a.c" ends under "/" and "src/", and
                // "src/lib/a.c" under "./", "src/" and "lib/".
                QString part = parts[k];
                if (k == 0)
                    part = debug.startsWith('/') ? "/" : "./";
                else if (part.isEmpty())
                    continue;
                else
                    part += "/";
                path += part;
                QTreeWidgetItem* found = nullptr;
                // Looks for the directory among the rows at this level, so files of one directory
                // share one row. File rows fail the cast and are passed over.
                const int n = parentItem ? parentItem->childCount() : treeView->topLevelItemCount();
                for (int c = 0; c < n && !found; ++c) {
                    QTreeWidgetItem* child = parentItem ? parentItem->child(c) : treeView->topLevelItem(c);
                    auto* dir = dynamic_cast<SrcDirListViewItem*>(child);
                    if (dir && dir->text(0) == part)
                        found = child;
                }
                if (!found) {
                    // A new directory goes behind the last row of its level. When there is none, n
                    // - 1 is -1, the lookup returns null and the row becomes the first.
                    if (parentItem)
                        found = new SrcDirListViewItem(parentItem, parentItem->child(n - 1), part, path);
                    else
                        found = new SrcDirListViewItem(treeView, treeView->topLevelItem(n - 1), part, path);
                }
                parentItem = found;
            }
            // parentItem is set by now: parts has at least the root part, and the loop makes its
            // row if it is not there.
            new SrcFileListViewItem(parentItem, parentItem->child(parentItem->childCount() - 1), f, m, false);
        }
        // A directory with a single child is opened, so a chain of such directories is unfolded
        // down to the first one that branches.
        for (QTreeWidgetItemIterator it(treeView); *it; ++it)
            if ((*it)->childCount() == 1)
                (*it)->setExpanded(true);
    }
    treeView->viewport()->update();
    treeView->RestoreColumnWidths("/SrcFileManagerDlg/TreeViewColumnWidths");
}

void SrcFileManagerDlg::SlotFind(const QString& text)
{
    // Called on each edit of the filter text. An emptied field leaves the current row alone.
    if (text.isEmpty())
        return;
    SearchOptions options;
    options.caseSensitive = true;
    options.wholeWordMatch = true;
    options.forward = true;
    // Half-typed text often has no match, so the search is told not to report one; without a hit
    // the selection stays.
    options.reportNotFound = false;
    ListViewExt* l = CurrentList();
    if (QTreeWidgetItem* hit = l->FindItem(text, options, true, true, true)) {
        l->setCurrentItem(hit);
        l->scrollToItem(hit);
    }
}

std::vector<SrcFileListViewItem*> SrcFileManagerDlg::SelectedFiles() const
{
    std::vector<SrcFileListViewItem*> files;
    // Directory rows are derived from file rows and pass the cast, so IsDirectory must sort them
    // out. Callers can then count on rows with a file, and their counts of the selection leave
    // directories out.
    for (QTreeWidgetItemIterator it(CurrentList(), QTreeWidgetItemIterator::Selected); *it; ++it)
        if (auto* f = dynamic_cast<SrcFileListViewItem*>(*it); f && !f->IsDirectory())
            files.push_back(f);
    return files;
}

void SrcFileManagerDlg::SlotBrowseForFile()
{
    const std::vector<SrcFileListViewItem*> files = SelectedFiles();
    // One path can be located at a time, so nothing happens unless exactly one file is selected.
    if (files.size() == 1 && frame)
        frame->LocateSourceFile(files.front()->File());
    // The focus goes back to the view whether or not a file was located.
    CurrentList()->setFocus();
}

bool SrcFileManagerDlg::OpenFileItem(SrcFileListViewItem* item, bool onlySelected)
{
    SrcFileInfo* f = item ? item->File() : nullptr;
    if (!f || !frame)
        return false;
    if (f->isFound)
        return frame->OpenDebugFile(f);
    // A rule or file may have appeared since the last lookup, so try again before asking the user.
    if (SrcFileManager* m = Manager())
        m->ResolveActualPath(f);
    // The order of the tests matters: LocateSourceFile is reached only for a file still missing
    // that was opened on its own. When several files are opened, a missing one goes to
    // OpenDebugFile as it is, so the user is not asked once per file.
    if (f->isFound || !onlySelected || frame->LocateSourceFile(f))
        return frame->OpenDebugFile(f);
    // The user was asked and gave no path. The row now shows the ignored text, and drawing it
    // stops searching. Clearing allOpened keeps the dialog open despite the automatic close.
    f->isIgnored = true;
    allOpened = false;
    return false;
}

void SrcFileManagerDlg::SlotOpenFiles()
{
    // OpenFileItem only ever clears this flag, so it has to be set before the loop.
    allOpened = true;
    const std::vector<SrcFileListViewItem*> files = SelectedFiles();
    // With a single selected file the user may be asked for a missing path.
    for (SrcFileListViewItem* f : files)
        OpenFileItem(f, files.size() == 1);
    // Opening may have found paths or marked files as ignored, so the rows are drawn again.
    CurrentList()->viewport()->update();
    // Closing goes through reject, which saves the column widths.
    if (allOpened && cbAutoClose->isChecked())
        reject();
    else
        CurrentList()->setFocus();
}

void SrcFileManagerDlg::SlotFileProperties()
{
    const std::vector<SrcFileListViewItem*> files = SelectedFiles();
    // The properties dialog shows one file, so an empty or larger selection is left alone.
    if (files.size() != 1)
        return;
    SrcFileInfo* f = files.front()->File();
    FilePropertiesDlg dialog(f->debugPathname, f->actualPathname, frame, this, true);
    dialog.exec();
    CurrentList()->setFocus();
    // Repaints the rows, since the file's path may look different after the dialog.
    CurrentList()->viewport()->update();
}

void SrcFileManagerDlg::SlotEditSourcePaths()
{
    SrcFileManager* m = Manager();
    if (!m)
        return;
    // A copy, because the manager's own list changes below while this one is still needed for the
    // comparison. The directory map is passed by pointer and has to outlive the dialog.
    const SrcFileManager::Rules old = m->GetReplacements();
    SourcePathsDlg dialog(old, &m->GetDirectoryMap(false), this, true);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const std::vector<SourcePathReplacement>& edited = dialog.List();
    // True when the old rules still stand unchanged at the front. The size test comes first,
    // because equal would otherwise read past the end of a shorter edited list.
    const bool prefix = edited.size() >= old.size() && std::equal(old.begin(), old.end(), edited.begin());
    if (prefix) {
        // Going from rules A, B to A, B, C only adds C, and paths already found are kept. An
        // unchanged list adds nothing.
        for (size_t i = old.size(); i < edited.size(); ++i)
            m->AddReplacement(edited[i].first, edited[i].second);
    } else {
        // A removed, changed or moved rule, such as B, A for A, B, can alter which file a name
        // leads to. SetReplacements therefore drops the paths that may have come from rules, and
        // drawing the rows finds them again.
        m->SetReplacements(edited);
    }
    CurrentList()->viewport()->update();
}

void SrcFileManagerDlg::SlotUpdateButtonState()
{
    // Directories are not counted, so a selection of directories alone leaves these buttons off.
    const size_t n = SelectedFiles().size();
    buttonOpen->setEnabled(n >= 1);
    buttonProperties->setEnabled(n == 1);
    browseButton->setEnabled(n == 1);
}

void SrcFileManagerDlg::SlotDoubleClicked(QTreeWidgetItem* item, int)
{
    auto* f = dynamic_cast<SrcFileListViewItem*>(item);
    // A double click on a directory opens no file and does not close the dialog.
    if (!f || f->IsDirectory())
        return;
    allOpened = true;
    // A double click opens one file, so the user may be asked where it is, however many rows are
    // selected.
    OpenFileItem(f, true);
    if (allOpened && cbAutoClose->isChecked())
        reject();
}

void SrcFileManagerDlg::SlotContextMenu(QTreeWidgetItem*, const QPoint& position, int)
{
    // The menu and its actions belong to the frame and are found by object name. Without a frame
    // or a menu nothing is shown, and an action that is not found is skipped.
    QMenu* menu = frame ? frame->findChild<QMenu*>("ctxMenuSourceFileManager") : nullptr;
    if (!menu)
        return;
    const size_t n = SelectedFiles().size();
    QAction* open = frame->findChild<QAction*>("actionContextOpenSourceFile");
    QAction* find = frame->findChild<QAction*>("actionContextFindSourceFile");
    QAction* properties = frame->findChild<QAction*>("actionSourceFileProperties");
    if (open) {
        open->setEnabled(n > 1);
        // Connected only while the menu is open, so the same action used elsewhere in the frame
        // does not act on this dialog.
        connect(open, &QAction::triggered, this, &SrcFileManagerDlg::SlotOpenFiles);
    }
    if (find) {
        find->setEnabled(n == 1);
        connect(find, &QAction::triggered, this, &SrcFileManagerDlg::SlotBrowseForFile);
    }
    if (properties) {
        properties->setEnabled(n == 1);
        connect(properties, &QAction::triggered, this, &SrcFileManagerDlg::SlotFileProperties);
    }
    // Blocks until the menu closes; a chosen action has run its slot by then.
    menu->exec(position);
    // Without this, the next menu would connect a second time and one click would run the slot
    // twice. Only links from these actions to this dialog are cut.
    for (QAction* a : {open, find, properties})
        if (a)
            disconnect(a, nullptr, this, nullptr);
}
