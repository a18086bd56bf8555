// A main window of the window framework with three kinds of test view, for driving by hand or
// under a virtual display: it starts from the layout saved at its last close (or three views
// side by side), and can grab itself to a picture and compare a picture with what it shows.
//   window_demo [--grab FILE] [--compare FILE]   (the grab or comparison after the layout is up)
#include "GUI/QoWindowFrameWork/qowfw_factory.h"
#include "GUI/QoWindowFrameWork/qowfw_main_window.h"
#include "GUI/QoWindowFrameWork/qowfw_splitter.h"
#include "GUI/utils/user_settings.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMenuBar>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

class DemoView : public QLabel
{
    Q_OBJECT
public:
    DemoView(QWidget* parent, const char* name, const QColor& color) : QLabel(parent)
    {
        setObjectName(name);
        setText(name);
        setAlignment(Qt::AlignCenter);
        setFocusPolicy(Qt::StrongFocus);
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, color);
        setPalette(p);
    }
};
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

namespace {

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
        resize(640, 400);
        move(0, 0);
        RestoreLayout(false);
    }
    void SetupDefaultLayout() override
    {
        for (const char* type : {"RedView", "GreenView", "BlueView"})
            CreateInDock(QoWfwFactory::FindFactory(type), DockCentral);
        QoWfwMainWindow::SetupDefaultLayout();
    }
};

// Share of pixels whose colour differs by more than a little.
double Difference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return 1.0;
    qint64 differ = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (qAbs(qRed(p) - qRed(q)) + qAbs(qGreen(p) - qGreen(q)) + qAbs(qBlue(p) - qBlue(q)) > 24)
                ++differ;
        }
    return double(differ) / (a.width() * a.height());
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    UserSettings::Create("Vistrel", true);
    new DemoFactory<RedView>("RedView", "Red View", QColor(220, 60, 60));
    new DemoFactory<GreenView>("GreenView", "Green View", QColor(60, 200, 60));
    new DemoFactory<BlueView>("BlueView", "Blue View", QColor(60, 60, 220));
    QString grab, compare;
    for (int i = 1; i + 1 < argc; ++i) {
        if (QString(argv[i]) == "--grab")
            grab = argv[++i];
        else if (QString(argv[i]) == "--compare")
            compare = argv[++i];
    }
    int status = 0;
    {
        DemoWindow window;
        window.show();
        if (!grab.isEmpty() || !compare.isEmpty())
            QTimer::singleShot(1500, &window, [&] {
                const QImage shot = window.screen()->grabWindow(window.winId()).toImage();
                if (!grab.isEmpty())
                    shot.save(grab);
                if (!compare.isEmpty()) {
                    const double d = Difference(shot.convertToFormat(QImage::Format_RGB32),
                                                QImage(compare).convertToFormat(QImage::Format_RGB32));
                    std::printf("difference %.4f\n", d);
                    std::fflush(stdout);
                }
            });
        status = app.exec();
    }
    QoWfwFactory::DestroyAll();
    UserSettings::Destroy();
    return status;
}

#include "window_demo.moc"
