#include "GUI/utils/html_viewer.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>
#include <cstdio>

namespace {

constexpr int kHistoryKept = 16;
constexpr int kReloadDelayMs = 500;

QAction* groupAction(const char* name, QActionGroup* group, QStyle::StandardPixmap icon,
                     QWidget* window)
{
    auto* action = new QAction(group);
    action->setObjectName(name);
    if (icon != QStyle::SP_CustomBase)
        action->setIcon(window->style()->standardIcon(icon));
    return action;
}

}  // namespace

QVariant ReportBrowser::loadResource(int type, const QUrl& name)
{
    if (type != QTextDocument::HtmlResource || !name.isLocalFile())
        return QTextBrowser::loadResource(type, name);
    const QString suffix = QFileInfo(name.toLocalFile()).suffix().toLower();
    QFile file(name.toLocalFile());
    if (suffix == "html" || suffix == "htm") {
        if (!file.open(QIODevice::ReadOnly))
            return QVariant();
        return QString::fromLatin1(file.readAll());
    }
    if (suffix == "txt" || suffix == "xml" || suffix == "parl") {
        if (!file.open(QIODevice::ReadOnly))
            return QVariant();
        return "<pre>" + QString::fromUtf8(file.readAll()).toHtmlEscaped() + "</pre>";
    }
    return QTextBrowser::loadResource(type, name);
}

HTMLViewerUI::HTMLViewerUI(QWidget* parent, const char* name, Qt::WindowFlags flags)
    : QMainWindow(parent, flags)
{
    setObjectName(name ? name : "HTMLViewerUI");
    statusBar();
    auto* central = new QWidget(this);
    central->setObjectName("qt_central_widget");
    auto* layout = new QVBoxLayout(central);
    layout->setObjectName("HTMLViewerUILayout");
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    browser = new ReportBrowser(central);
    browser->setObjectName("browser");
    layout->addWidget(browser);
    setCentralWidget(central);

    actionGroupFile = new QActionGroup(this);
    actionGroupFile->setObjectName("actionGroupFile");
    actionGroupFile->setExclusive(false);
    actionHome = groupAction("actionHome", actionGroupFile, QStyle::SP_DirHomeIcon, this);
    actionOpen = groupAction("actionOpen", actionGroupFile, QStyle::SP_DialogOpenButton, this);
    actionClose = groupAction("actionClose", actionGroupFile, QStyle::SP_CustomBase, this);
    actionBackward = groupAction("actionBackward", actionGroupFile, QStyle::SP_ArrowBack, this);
    actionForward = groupAction("actionForward", actionGroupFile, QStyle::SP_ArrowForward, this);
    actionReload = groupAction("actionReload", actionGroupFile, QStyle::SP_BrowserReload, this);
    actionHelp = new QAction(this);
    actionHelp->setObjectName("actionHelp");
    // Close and help have no button; their keys still reach them through the window.
    addAction(actionClose);
    addAction(actionHelp);

    toolBar = new QToolBar(this);
    toolBar->setObjectName("toolBar");
    toolBar->setMovable(false);
    toolBar->setFloatable(false);
    addToolBar(Qt::TopToolBarArea, toolBar);
    toolBar->addAction(actionHome);
    toolBar->addSeparator();
    toolBar->addAction(actionBackward);
    toolBar->addAction(actionForward);
    toolBar->addAction(actionReload);
    fileNameCombo = new QComboBox(toolBar);
    fileNameCombo->setObjectName("fileNameCombo");
    fileNameCombo->setEditable(true);
    fileNameCombo->setInsertPolicy(QComboBox::NoInsert);
    fileNameCombo->setDuplicatesEnabled(false);
    fileNameCombo->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    toolBar->addWidget(fileNameCombo);
    toolBar->addAction(actionOpen);
    actionBackward->setEnabled(false);
    actionForward->setEnabled(false);

    languageChange();
    resize(minimumSizeHint().expandedTo(QSize(588, 426)));

    connect(actionOpen, &QAction::triggered, this, &HTMLViewerUI::BrowseFileNameSlot);
    connect(actionHome, &QAction::triggered, this, &HTMLViewerUI::Home);
    connect(actionBackward, &QAction::triggered, this, &HTMLViewerUI::Backward);
    connect(actionForward, &QAction::triggered, this, &HTMLViewerUI::Forward);
    connect(actionReload, &QAction::triggered, this, &HTMLViewerUI::Reload);
    connect(actionHelp, &QAction::triggered, this, &HTMLViewerUI::HelpSlot);
    connect(actionClose, &QAction::triggered, this, &QWidget::close);
    connect(fileNameCombo, &QComboBox::textActivated, this,
            qOverload<const QString&>(&HTMLViewerUI::FileNameLineEditChangedSlot));
    connect(browser, &QTextBrowser::backwardAvailable, actionBackward, &QAction::setEnabled);
    connect(browser, &QTextBrowser::forwardAvailable, actionForward, &QAction::setEnabled);
}

void HTMLViewerUI::languageChange()
{
    auto tr = [](const char* text) { return QCoreApplication::translate("HTMLViewerUI", text); };
    setWindowTitle(tr("HTML Viewer"));
    struct Texts {
        QAction* action;
        const char *text, *tip, *status, *whatsThis, *key;
    } texts[] = {
        {actionHome, "&Home", "Home", "", "Home", "Alt+Home"},
        {actionOpen, "&Open File...", "Choose the document to display", "",
         "Choose the document to display", "Ctrl+O"},
        {actionClose, "&Close", "Close window", "Close window", "Close window", "Alt+F4"},
        {actionBackward, "&Backward", "Go backward in document history", "",
         "Go backward in document history", "Alt+Left"},
        {actionForward, "&Forward", "Go forward in document history", "", "", "Alt+Right"},
        {actionReload, "&Reload", "Reload page", "", "", "Alt+R"},
        {actionHelp, "&Help online", "", "Display online help", "", "F1"},
    };
    for (const Texts& t : texts) {
        t.action->setText(tr(t.text));
        t.action->setToolTip(tr(t.tip));
        t.action->setStatusTip(tr(t.status));
        t.action->setWhatsThis(tr(t.whatsThis));
        t.action->setShortcut(QKeySequence(tr(t.key)));
    }
    toolBar->setWindowTitle(tr("Toolbar"));
}

void HTMLViewerUI::NotImplemented(const char* slot)
{
    std::fprintf(stderr, "HTMLViewerUI::%s: Not implemented yet\n", slot);
}

void HTMLViewerUI::FileNameLineEditChangedSlot() { NotImplemented("FileNameLineEditChangedSlot()"); }
void HTMLViewerUI::LoadFile(const char*) { NotImplemented("LoadFile(const char*)"); }
void HTMLViewerUI::FileNameLineEditChangedSlot(const QString&)
{
    NotImplemented("FileNameLineEditChangedSlot(const QString&)");
}
void HTMLViewerUI::BrowseFileNameSlot() { NotImplemented("BrowseFileNameSlot()"); }
void HTMLViewerUI::HelpSlot() { NotImplemented("HelpSlot()"); }
void HTMLViewerUI::SetBaseDir(const char*) { NotImplemented("SetBaseDir(const char*)"); }
void HTMLViewerUI::SetHome(const char*) { NotImplemented("SetHome(const char*)"); }
void HTMLViewerUI::Home() { NotImplemented("Home()"); }
void HTMLViewerUI::Reload() { NotImplemented("Reload()"); }
void HTMLViewerUI::TriggerReload() { NotImplemented("TriggerReload()"); }
void HTMLViewerUI::Forward() { NotImplemented("Forward()"); }
void HTMLViewerUI::Backward() { NotImplemented("Backward()"); }
void HTMLViewerUI::LinkClicked(const QString&) { NotImplemented("LinkClicked(const QString&)"); }
void HTMLViewerUI::SetFileName(const QString&) { NotImplemented("SetFileName(const QString&)"); }

HTMLViewer::HTMLViewer(QWidget* parent, const char* name, Qt::WindowFlags flags)
    : HTMLViewerUI(parent, name, flags)
{
    statusBar()->hide();
    browser->setUndoRedoEnabled(false);
    browser->setReadOnly(true);
    // Links are followed here, so links to registered kinds can be reported instead.
    browser->setOpenLinks(false);
    connect(browser, &QTextBrowser::anchorClicked, this, &HTMLViewer::AnchorClicked);
    reloadTimer = new QTimer(this);
    reloadTimer->setObjectName("reloadTimer");
    reloadTimer->setSingleShot(true);
    connect(fileNameCombo->lineEdit(), &QLineEdit::returnPressed, this,
            qOverload<>(&HTMLViewer::FileNameLineEditChangedSlot));
    connect(reloadTimer, &QTimer::timeout, this, &HTMLViewer::Reload);
}

QString HTMLViewer::Resolve(const QString& name) const
{
    if (name.isEmpty() || QDir::isAbsolutePath(name))
        return name;
    return QDir(baseDir).absoluteFilePath(name);
}

void HTMLViewer::FileNameLineEditChangedSlot()
{
    QByteArray name = QFile::encodeName(fileNameCombo->currentText());
    LoadFile(name.constData());
}

void HTMLViewer::LoadFile(const char* name)
{
    reloadTimer->stop();
    const QString path = QFileInfo(Resolve(QFile::decodeName(name))).absoluteFilePath();
    SetFileName(path);
    if (QFileInfo(path).isFile()) {
        SetFileName(path);
        FileNameLineEditChangedSlot(path);
    } else {
        fileNameCombo->setEditText(path);
        browser->setHtml("<html><i>Error: File does not exist.</i></html>");
    }
}

void HTMLViewer::FileNameLineEditChangedSlot(const QString& name)
{
    reloadTimer->stop();
    browser->setSource(QUrl::fromLocalFile(Resolve(name)), QTextDocument::HtmlResource);
}

void HTMLViewer::BrowseFileNameSlot()
{
    const QString source = browser->source().toLocalFile();
    QFileDialog dialog(this, QString(), source.left(source.lastIndexOf('/')), "*;;*.html");
    dialog.setObjectName("Profiling Log File");
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setViewMode(QFileDialog::Detail);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        QByteArray name = QFile::encodeName(dialog.selectedFiles().first());
        LoadFile(name.constData());
    }
}

void HTMLViewer::HelpSlot() { emit HelpRequested("HTMLViewer"); }

void HTMLViewer::SetBaseDir(const char* directory) { baseDir = QFile::decodeName(directory); }

void HTMLViewer::SetHome(const char* name) { homePath = Resolve(QFile::decodeName(name)); }

void HTMLViewer::Home()
{
    QByteArray name = QFile::encodeName(homePath);
    LoadFile(name.constData());
}

void HTMLViewer::Reload()
{
    reloadTimer->stop();
    const int x = browser->horizontalScrollBar()->value();
    const int y = browser->verticalScrollBar()->value();
    const bool keep = x != 0 || y != 0;
    if (keep) {
        browser->setUpdatesEnabled(false);
        browser->viewport()->setUpdatesEnabled(false);
    }
    emit AboutToReload();
    browser->reload();
    if (keep) {
        browser->setUpdatesEnabled(true);
        browser->viewport()->setUpdatesEnabled(true);
        browser->horizontalScrollBar()->setValue(x);
        browser->verticalScrollBar()->setValue(y);
        browser->viewport()->update();
    }
}

void HTMLViewer::TriggerReload()
{
    reloadTimer->stop();
    if (isVisible())
        reloadTimer->start(kReloadDelayMs);
}

void HTMLViewer::Forward()
{
    reloadTimer->stop();
    browser->forward();
    fileNameCombo->setEditText(browser->source().toLocalFile());
}

void HTMLViewer::Backward()
{
    reloadTimer->stop();
    browser->backward();
    fileNameCombo->setEditText(browser->source().toLocalFile());
}

void HTMLViewer::LinkClicked(const QString& link)
{
    reloadTimer->stop();
    fileNameCombo->setEditText(link);
}

void HTMLViewer::AnchorClicked(const QUrl& url)
{
    const QUrl target = browser->source().resolved(url);
    if (target.isLocalFile()) {
        const QString file = target.toLocalFile();
        if (registeredExtensions.contains(QFileInfo(file).suffix(), Qt::CaseInsensitive)) {
            bool ok = false;
            int line = target.fragment().toInt(&ok);
            QByteArray name = QFile::encodeName(file);
            emit RegisteredLinkClicked(name.constData(), ok ? line : 0);
            return;
        }
    }
    LinkClicked(target.isLocalFile() ? target.toLocalFile() : url.toString());
    browser->setSource(target, QTextDocument::HtmlResource);
}

void HTMLViewer::SetFileName(const QString& name)
{
    if (name.isEmpty() || (fileNameCombo->count() > 0 && fileNameCombo->itemText(0) == name)) {
        fileNameCombo->setEditText(name);
        return;
    }
    QStringList list{name};
    for (int i = 0; i < fileNameCombo->count() && i < kHistoryKept; ++i) {
        const QString old = fileNameCombo->itemText(i);
        if (!old.isEmpty() && old != name)
            list << old;
    }
    fileNameCombo->clear();
    fileNameCombo->addItems(list);
    fileNameCombo->setEditText(name);
}
