// A main window of the window framework with three kinds of test view, for driving by hand or
// under a virtual display: it starts from the layout saved at its last close (or three views
// side by side), and can grab itself to a picture and compare a picture with what it shows.
//   window_demo [--grab FILE] [--compare FILE]   (the grab or comparison after the layout is up)
// With --widgets SOURCE it shows a list of 10,000 rows beside a source editor on SOURCE instead,
// prints where their parts are on screen, and at close writes what they hold to --report FILE.
#include "GUI/QoWindowFrameWork/qowfw_control_window.h"
#include "GUI/QoWindowFrameWork/qowfw_factory.h"
#include "GUI/QoWindowFrameWork/qowfw_main_window.h"
#include "GUI/QoWindowFrameWork/qowfw_splitter.h"
#include "GUI/utils/appearance_settings.h"
#include "GUI/utils/list_view_ext.h"
#include "GUI/utils/source_editor.h"
#include "GUI/utils/text_edit_ext.h"
#include "GUI/utils/user_settings.h"

#include <QAction>
#include <QDockWidget>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextStream>
#include <QTreeWidgetItemIterator>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMenuBar>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <functional>

// A label filled with one colour, so that a picture shows at once which view lies where.
class DemoView : public QLabel
{
    Q_OBJECT
public:
    DemoView(QWidget* parent, const char* name, const QColor& color) : QLabel(parent)
    {
        setObjectName(name);
        setText(name);
        setAlignment(Qt::AlignCenter);
        // A QLabel takes no focus by default. With this, clicking or tabbing to a view moves the
        // focus, which main reports.
        setFocusPolicy(Qt::StrongFocus);
        // Without it the label would leave its background to the parent and the Window colour set
        // below would not show.
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, color);
        setPalette(p);
    }
};
// A class of its own with Q_OBJECT, as for the green and blue ones, so that className() tells the
// three views apart in the printed focus lines.
class RedView : public DemoView
{
    Q_OBJECT
public:
    using DemoView::DemoView;
};
class GreenView : public DemoView
{
    Q_OBJECT
public:
    using DemoView::DemoView;
};
class BlueView : public DemoView
{
    Q_OBJECT
public:
    using DemoView::DemoView;
};

// A row whose value column is edited in place; the cell follows the typing.
class DemoRow : public ListViewItemExt
{
public:
    using ListViewItemExt::ListViewItemExt;
    bool IsColumnEditable(int column) const override { return column == 1; }
    int GetEditColumn() const override { return 1; }
    // The editor belongs to the parent passed in. The list filters its events and gets each change
    // of its text, which keeps the cell in step with the typing. The row must already be in a
    // ListViewExt, since the cast is unchecked.
    QWidget* CreateEditor(QWidget* parent, int column) override
    {
        auto* edit = new QLineEdit(item->text(column), parent);
        auto* view = static_cast<ListViewExt*>(item->treeWidget());
        edit->installEventFilter(view);
        QObject::connect(edit, SIGNAL(textChanged(const QString&)), view, SLOT(SlotEditTextChanged(const QString&)));
        return edit;
    }
};

class DemoListView : public ListViewExt
{
    Q_OBJECT
public:
    // Rows are built without a parent and added in one call, so the tree does not update 10,000
    // times; addTopLevelItems passes their ownership to it.
    DemoListView(QWidget* parent, const char* name, const QColor&) : ListViewExt(parent, name)
    {
        setColumnCount(2);
        setHeaderLabels({"Name", "Value"});
        QList<QTreeWidgetItem*> rows;
        for (int i = 0; i < 10000; ++i) {
            // The names cycle through four kinds to give sorting and typed search mixed input: row
            // 0 is "r0", row 1 "0x00010", row 2 "word" and row 3 empty. "word" and the empty name
            // repeat throughout the list.
            const QString names[] = {QString("r%1").arg(i), QString("0x%1").arg(i * 16, 5, 16, QChar('0')),
                                     QString("word"), QString()};
            rows.append(new DemoRow(static_cast<QTreeWidget*>(nullptr), {names[i % 4], QString("value %1").arg(i)}));
        }
        addTopLevelItems(rows);
        // setSortingEnabled sorts at once by the header's current indicator. With the indicator at
        // -1 first, the rows keep the order they were added in until a header is clicked.
        header()->setSortIndicator(-1, Qt::AscendingOrder);
        setSortingEnabled(true);
        // A stretched last column would take its width from the window, and the width restored
        // below would not hold.
        header()->setStretchLastSection(false);
        RestoreColumnWidths("/DemoList/ColumnWidths");
    }
    // Saving in the destructor needs the settings store to be alive still, which is why main ends
    // the window's block before it calls UserSettings::Destroy.
    ~DemoListView() override { SaveColumnWidths("/DemoList/ColumnWidths"); }
};

// Empty selects the three coloured views. main sets it from --widgets before it registers
// factories and builds the window, and both the window's size and its default layout depend on it.
QString demoSource;

class DemoSourceView : public SourceEditor
{
    Q_OBJECT
public:
    DemoSourceView(QWidget* parent, const char* name, const QColor&) : SourceEditor(parent, name)
    {
        bool truncated = false;
        if (!LoadFile(demoSource, truncated))
            std::fprintf(stderr, "cannot load %s: %s\n", qPrintable(demoSource), qPrintable(LoadError()));
        SetSyntaxHighlighting(true);
    }
};

namespace {

// Makes views of one class for the framework. A View needs a constructor taking parent, name and
// colour, which is why the list and source views accept a colour they do not use.
template <class View>
class DemoFactory : public QoWfwFactory
{
public:
    DemoFactory(const char* type, const char* description, QColor color)
        : QoWfwFactory(type, description), color(color)
    {
    }
    QWidget* CreateWindow(QWidget* parent, const char* name, Qt::WindowFlags) override
    {
        return new View(parent, name, color);
    }
    int GetDefaultDock() const override { return DockCentral; }
    QSize GetDockExtent() const override { return QSize(160, 120); }
    QSize GetDefaultSize() const override { return QSize(240, 160); }
    QColor color;
};

class DemoWindow : public QoWfwMainWindow
{
public:
    // RestoreLayout comes last, once actions, menus and a size exist. It can end in
    // SetupDefaultLayout, and calling it from this constructor rather than the base one lets the
    // override below be reached. The factories must be registered by then.
    DemoWindow() : QoWfwMainWindow(nullptr, "Demo")
    {
        setWindowTitle("Window Framework Demo");
        auto* quit = new QAction("E&xit", this);
        quit->setObjectName("actionDemoExit");
        quit->setShortcut(QKeySequence("Ctrl+Q"));
        connect(quit, &QAction::triggered, this, &QWidget::close);
        addAction(quit);
        CreateActions();
        ConnectActions();
        CreateMenus();
        resize(demoSource.isEmpty() ? QSize(640, 400) : QSize(1000, 700));
        move(0, 0);
        RestoreLayout(false);
    }
    // Looks the factories up by the type names given in main, so the strings in both places must
    // agree. The views are docked before the base class completes the layout.
    void SetupDefaultLayout() override
    {
        if (!demoSource.isEmpty()) {
            for (const char* type : {"DemoListView", "DemoSourceView"})
                CreateInDock(QoWfwFactory::FindFactory(type), DockCentral);
            QoWfwMainWindow::SetupDefaultLayout();
            return;
        }
        for (const char* type : {"RedView", "GreenView", "BlueView"})
            CreateInDock(QoWfwFactory::FindFactory(type), DockCentral);
        QoWfwMainWindow::SetupDefaultLayout();
    }
};

// Share of pixels whose colour differs by more than a little.
double Difference(const QImage& a, const QImage& b)
{
    // Also covers a picture that could not be loaded: a null QImage has size 0 by 0, so against a
    // real grab the result is 1.0.
    if (a.size() != b.size())
        return 1.0;
    qint64 differ = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            // The three channel differences are added up: 8 in each makes 24 and still counts as
            // equal, while 25 in total counts as different.
            if (qAbs(qRed(p) - qRed(q)) + qAbs(qGreen(p) - qGreen(q)) + qAbs(qBlue(p) - qBlue(q)) > 24)
                ++differ;
        }
    return double(differ) / (a.width() * a.height());
}

// Where the parts a test clicks are, in window coordinates.
void PrintPlaces(QWidget* window)
{
    // Prints a rectangle given in the widget's own coordinates, moved into those of the window.
    // Absent or invisible widgets are left out, so a script must not expect a line for each name.
    // mapTo needs the window to be a parent of the widget at some level.
    auto place = [window](const char* name, QWidget* w, QRect r) {
        if (!w || !w->isVisible())
            return;
        const QPoint p = w->mapTo(window, r.topLeft());
        std::printf("place %s %d %d %d %d\n", name, p.x(), p.y(), r.width(), r.height());
    };
    if (auto* list = window->findChild<DemoListView*>()) {
        QHeaderView* h = list->header();
        // sectionViewportPosition takes horizontal scrolling into account, so the place stays
        // right when the list is scrolled sideways.
        place("header0", h, QRect(h->sectionViewportPosition(0), 0, h->sectionSize(0), h->height()));
        place("header1", h, QRect(h->sectionViewportPosition(1), 0, h->sectionSize(1), h->height()));
        place("list", list->viewport(), list->viewport()->rect());
    }
    if (auto* search = window->findChild<QWidget*>("searchCombo"))
        place("search", search, search->rect());
    if (auto* source = window->findChild<DemoSourceView*>())
        place("source", source->TextView()->viewport(), source->TextView()->viewport()->rect());
    if (auto* control = window->findChild<QoWfwControlWindow*>()) {
        for (QTreeWidget* tree : {static_cast<QTreeWidget*>(control->LayoutView()),
                                  static_cast<QTreeWidget*>(control->CategoryView())}) {
            // The iterator visits child items too. One below a collapsed parent has an empty
            // rectangle and is printed with width and height 0.
            for (QTreeWidgetItemIterator it(tree); *it; ++it) {
                // Spaces become underscores so that a name stays one field when a script splits
                // the line at blanks.
                const QString name = QString("item:%1:%2").arg(tree->objectName(), (*it)->text(0)).replace(' ', '_');
                place(qPrintable(name), tree->viewport(), tree->visualItemRect(*it));
            }
        }
        place("tabbar", control->tabBar(), control->tabBar()->rect());
        // A tab that changes under a drag says so: a script drags on only then.
        if (!control->property("demoWatched").toBool()) {
            // PrintPlaces runs many times. The mark left on the widget keeps later calls from
            // connecting again, which would print each tab change several times over.
            control->setProperty("demoWatched", true);
            QObject::connect(control, &QTabWidget::currentChanged, control, [](int index) {
                std::printf("tab %d\n", index);
                std::fflush(stdout);
            });
        }
    }
    QWidget* focus = QApplication::focusWidget();
    auto* main = qobject_cast<MainWindowExt*>(window);
    QWidget* active = main ? main->GetActiveWidget() : nullptr;
    auto* list = window->findChild<DemoListView*>();
    QTreeWidgetItem* current = list ? list->currentItem() : nullptr;
    std::printf("focus %s active %s current %s\n", focus ? focus->metaObject()->className() : "-",
                active ? active->metaObject()->className() : "-",
                current ? qPrintable(current->text(0) + "|" + current->text(1)) : "-");
    // Output to a pipe is held back in a buffer, so without the flush a script waiting for these
    // lines could wait until the program ends.
    std::fflush(stdout);
}

// Says where a drag first enters a widget: a script moves on over the targets only once the
// drag has begun.
class DragWatch : public QObject
{
public:
    using QObject::QObject;
    // Installed on the application, it sees the events of its widgets wherever the drag goes. It
    // returns false so that the drag still reaches the widget.
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::DragEnter) {
            std::printf("drag over %s\n", o->metaObject()->className());
            std::fflush(stdout);
        }
        return false;
    }
};

// Calls done once, when the window first comes on screen.
void OnFirstExpose(QWindow* window, std::function<void()> done)
{
    // Deletes itself after the first expose. As a child of the window it also goes away if the
    // window is destroyed before that.
    class Watch : public QObject
    {
    public:
        Watch(QWindow* w, std::function<void()> d) : QObject(w), done_(std::move(d)) { w->installEventFilter(this); }
        bool eventFilter(QObject* o, QEvent* e) override
        {
            // An expose event is also sent when a window becomes hidden, so isExposed has to
            // confirm that it is showing.
            if (e->type() == QEvent::Expose && static_cast<QWindow*>(o)->isExposed()) {
                // Removing the filter first keeps a second expose from calling done_ again. The
                // zero timer runs it from the event loop, after this event has been handled, and
                // deleteLater is used because the object's own method is still running.
                o->removeEventFilter(this);
                QTimer::singleShot(0, o, done_);
                deleteLater();
            }
            return false;
        }

    private:
        std::function<void()> done_;
    };
    new Watch(window, std::move(done));
}

// Each numbered row of the line list stands level with its line.
QString Alignment(SourceEditor* editor)
{
    TextEditExt* text = editor->TextView();
    QTreeWidget* list = editor->LineList();
    int checked = 0, wrong = 0;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        auto* row = static_cast<SourceEditorListItem*>(list->topLevelItem(i));
        // Rows without a positive number stand for no source line, so there is nothing to compare
        // them with.
        if (row->number <= 0)
            continue;
        const QRect r = list->visualItemRect(row);
        // Rows outside the visible part are skipped, so the count covers what the user can see.
        if (r.bottom() < 0 || r.top() >= list->viewport()->height())
            continue;
        // The list numbers lines from 1, the document its blocks from 0.
        const QTextBlock block = text->document()->findBlockByNumber(row->number - 1);
        // The list and the text are separate widgets with their own origins, so both tops are
        // turned into global positions before they are compared.
        const int rowY = list->viewport()->mapToGlobal(QPoint(0, r.top())).y();
        const int lineY = text->viewport()->mapToGlobal(QPoint(0, int(text->BlockRect(block).top()))).y();
        ++checked;
        if (rowY != lineY)
            ++wrong;
    }
    // Gives matches and rows checked: 40 visible rows with 2 out of place read "38 of 40".
    return QString("%1 of %2").arg(checked - wrong).arg(checked);
}

void WriteReport(QWidget* window, const QString& file)
{
    QFile out(file);
    // Opened for appending, so reports of successive runs follow one another in the file, and a
    // script that wants one run must remove the file first.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    QTextStream s(&out);
    if (auto* list = window->findChild<DemoListView*>()) {
        QStringList first;
        // Relies on the list having at least six rows. In the order they were added they give
        // "r0,0x00010,word,,r4,0x00050", so another order shows that the list was sorted.
        for (int i = 0; i < 6; ++i)
            first << list->topLevelItem(i)->text(0);
        s << "first: " << first.join(',') << "\n";
        if (QTreeWidgetItem* current = list->currentItem())
            s << "current: " << current->text(0) << "|" << current->text(1) << "\n";
        s << "widths: " << list->columnWidth(0) << "," << list->columnWidth(1) << "\n";
    }
    if (auto* main = qobject_cast<QMainWindow*>(window))
        s << "status: " << main->statusBar()->currentMessage() << "\n";
    if (auto* source = window->findChild<DemoSourceView*>()) {
        s << "aligned: " << Alignment(source) << "\n";
        s << "first_line: " << source->TextView()->FirstVisibleBlock().blockNumber() + 1 << "\n";
        s << "selected: " << source->SelectedText() << "\n";
        s << "wrapped_blocks: ";
        int wrapped = 0;
        // Goes through the whole document, not just the visible part. A block counts once when its
        // layout has more than one line, however many lines it wraps to.
        for (QTextBlock b = source->TextView()->document()->firstBlock(); b.isValid(); b = b.next())
            wrapped += b.layout() && b.layout()->lineCount() > 1;
        s << wrapped << "\n";
    }
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    UserSettings::Create("Vistrel", true);
    // The pointers are not kept: the window finds the factories by type name, and DestroyAll
    // disposes of them at the end.
    new DemoFactory<RedView>("RedView", "Red View", QColor(220, 60, 60));
    new DemoFactory<GreenView>("GreenView", "Green View", QColor(60, 200, 60));
    new DemoFactory<BlueView>("BlueView", "Blue View", QColor(60, 60, 220));
    QString grab, compare, report;
    // Stops one short of the end because each option needs a value after it. A trailing --grab
    // with no file is ignored, and the increments inside skip the value just taken.
    for (int i = 1; i + 1 < argc; ++i) {
        if (QString(argv[i]) == "--grab")
            grab = argv[++i];
        else if (QString(argv[i]) == "--compare")
            compare = argv[++i];
        else if (QString(argv[i]) == "--widgets")
            demoSource = argv[++i];
        else if (QString(argv[i]) == "--report")
            report = argv[++i];
    }
    if (!demoSource.isEmpty()) {
        // Typed search restarts after a pause longer than this; a test typing on a busy machine
        // may pause longer than a person, and must still type one search.
        QApplication::setKeyboardInputInterval(5000);
        // Wrapping makes one source line take several rows, which is what the alignment and
        // wrapped_blocks entries of the report measure.
        AppearanceSettings::SetWordWrapSource(true);
        new DemoFactory<DemoListView>("DemoListView", "Demo List", QColor());
        new DemoFactory<DemoSourceView>("DemoSourceView", "Demo Source", QColor());
    }
    int status = 0;
    {
        // The inner block destroys the window, and with it the views that save their column
        // widths, before the factories and the settings store are destroyed below.
        DemoWindow window;
        // Has to precede the use of windowHandle() further down, since a widget has no native
        // window handle until its window is created.
        window.show();
        // What a driving script waits for before its next action: where keys go, a new arrangement.
        app.installEventFilter(new DragWatch(&window));
        QObject::connect(&app, &QApplication::focusChanged, &window, [](QWidget*, QWidget* now) {
            std::printf("focused %s\n", now ? now->metaObject()->className() : "-");
            std::fflush(stdout);
        });
        QObject::connect(&window, &QoWfwMainWindow::SignalStructureModified, &window, [] {
            std::printf("arranged\n");
            std::fflush(stdout);
        });
        if (!demoSource.isEmpty()) {
            // Places again whenever the arrangement changes, and on F12.
            QTimer::singleShot(1000, &window, [&window] { PrintPlaces(&window); });
            QObject::connect(&window, &QoWfwMainWindow::SignalStructureModified, &window,
                             [&window] { QTimer::singleShot(300, &window, [&window] { PrintPlaces(&window); }); });
            auto* places = new QAction(&window);
            places->setShortcut(QKeySequence("F12"));
            QObject::connect(places, &QAction::triggered, &window, [&window] { PrintPlaces(&window); });
            // A shortcut works only once its action belongs to a widget, and this one is in no
            // menu.
            window.addAction(places);
        }
        // aboutToQuit is sent as the event loop ends, while the window and its views still exist;
        // after exec returns, the block would soon destroy them.
        if (!report.isEmpty())
            QObject::connect(&app, &QApplication::aboutToQuit, &window, [&window, report] { WriteReport(&window, report); });
        if (!grab.isEmpty() || !compare.isEmpty()) {
            // The picture once the window is on screen and two grabs in a row are alike: its first
            // paints and whatever they relaid out are done, however long that takes on the machine.
            auto take = [&](const QImage& shot) {
                // The grab is saved before the comparison file is read, so naming one file for
                // both options compares the shot with the picture just written.
                if (!grab.isEmpty()) {
                    shot.save(grab);
                    std::printf("grabbed\n");  // what a script waits for
                    std::fflush(stdout);
                }
                if (!compare.isEmpty()) {
                    // Both pictures are brought to one format without alpha, so a stored picture's
                    // transparency or palette does not count as a difference.
                    const double d = Difference(shot.convertToFormat(QImage::Format_RGB32),
                                                QImage(compare).convertToFormat(QImage::Format_RGB32));
                    std::printf("difference %.4f\n", d);
                    std::fflush(stdout);
                }
            };
            // Lives on the heap because this block ends before app.exec starts the loop in which
            // it runs. It captures its own pointer in order to schedule itself again.
            auto* settle = new std::function<void(QImage)>;
            *settle = [&window, settle, take](const QImage& last) {
                const QImage shot = window.screen()->grabWindow(window.winId()).toImage();
                // The first call gets a null picture, so at least two grabs are made before one is
                // accepted.
                if (!last.isNull() && shot == last) {
                    take(shot);
                    // Destroys the function that is running along with its captures, so take comes
                    // before it and nothing captured may be used after it.
                    delete settle;
                    return;
                }
                // Goes through the event loop instead of looping here, so that pending paints and
                // layouts can run between two grabs.
                QTimer::singleShot(0, &window, [settle, shot] { (*settle)(shot); });
            };
            OnFirstExpose(window.windowHandle(), [settle] { (*settle)(QImage()); });
        }
        status = app.exec();
    }
    QoWfwFactory::DestroyAll();
    UserSettings::Destroy();
    return status;
}

#include "window_demo.moc"
