/*
 * Builds the dialog that shows a source file's name, debug pathname and actual pathname, and for
 * an editable record lets the user change the last one. The base class lays out the widgets and
 * wires the buttons; the derived constructor looks the record up in the engine's source file
 * manager and fills the labels. Browsing changes only the widgets, and accept() copies their state
 * into the record. A null record pointer is what makes the dialog display only, so both slots test
 * it before they act.
 */
#include "ZumoTools/Vistrel/GUI/file_properties_dialog.h"

#include "GUI/utils/geometry_settings_saver.h"
#include "ZumoTools/Vistrel/GUI/debug_engine.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "ZumoTools/Vistrel/GUI/src_file_manager.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>

#include <cstdio>

FilePropertiesDlgUI::FilePropertiesDlgUI(QWidget* parent, const char* name, bool modal) : QDialog(parent)
{
    setObjectName(name);
    setModal(modal);
    setSizeGripEnabled(true);
    auto* grid = new QGridLayout(this);
    grid->setObjectName("FilePropertiesDlgUILayout");
    grid->setContentsMargins(11, 11, 11, 11);
    grid->setSpacing(6);
    // Captions are plain labels; the three that show values get a sunken panel frame.
    auto label = [this](const char* objectName, bool panel) {
        auto* l = new QLabel(this);
        l->setObjectName(objectName);
        if (panel)
            l->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        return l;
    };
    fileNameLbl = label("fileNameLbl", false);
    displayNameLabel = label("displayNameLabel", true);
    debugPathnameLbl = label("debugPathnameLbl", false);
    debugFileLabel = label("debugFileLabel", true);
    actualPathnameLbl = label("actualPathnameLbl", false);
    physicalFileNameLabel = label("physicalFileNameLabel", true);
    grid->addWidget(fileNameLbl, 0, 0);
    grid->addWidget(displayNameLabel, 0, 1);
    grid->addWidget(debugPathnameLbl, 1, 0);
    grid->addWidget(debugFileLabel, 1, 1);
    grid->addWidget(actualPathnameLbl, 2, 0);
    grid->addWidget(physicalFileNameLabel, 2, 1);
    ignoreCheck = new QCheckBox(this);
    ignoreCheck->setObjectName("ignoreCheck");
    grid->addWidget(ignoreCheck, 3, 0, 1, 2);
    grid->addItem(new QSpacerItem(20, 16, QSizePolicy::Minimum, QSizePolicy::Expanding), 4, 1);
    auto* row = new QHBoxLayout;
    row->setObjectName("layout9");
    row->setSpacing(6);
    browseButton = new QPushButton(this);
    browseButton->setObjectName("browseButton");
    row->addWidget(browseButton);
    row->addItem(new QSpacerItem(100, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    buttonOk = new QPushButton(this);
    buttonOk->setObjectName("buttonOk");
    buttonOk->setAutoDefault(true);
    buttonOk->setDefault(true);
    row->addWidget(buttonOk);
    buttonCancel = new QPushButton(this);
    buttonCancel->setObjectName("buttonCancel");
    row->addWidget(buttonCancel);
    grid->addLayout(row, 5, 0, 1, 2);
    // The texts must be set before the resize below, because the minimum size hint depends on
    // them.
    languageChange();
    // Takes the larger value in each direction: a hint of 400 x 200 gives 535 x 200.
    resize(minimumSizeHint().expandedTo(QSize(535, 154)));
    connect(buttonOk, SIGNAL(clicked()), this, SLOT(accept()));
    connect(buttonCancel, SIGNAL(clicked()), this, SLOT(reject()));
    // SlotBrowse() is virtual, so this connection made in the base constructor still runs the
    // derived override on a click.
    connect(browseButton, SIGNAL(clicked()), this, SLOT(SlotBrowse()));
    setTabOrder(browseButton, buttonOk);
    setTabOrder(buttonOk, buttonCancel);
    setTabOrder(buttonCancel, ignoreCheck);
}

void FilePropertiesDlgUI::languageChange()
{
    setWindowTitle(tr("File Properties"));
    fileNameLbl->setText(tr("Filename:"));
    displayNameLabel->setToolTip(tr("Filename"));
    displayNameLabel->setWhatsThis(tr("Filename"));
    debugPathnameLbl->setText(tr("Debug pathname:"));
    debugFileLabel->setToolTip(tr("File name from debug info"));
    debugFileLabel->setWhatsThis(tr("File name from debug info"));
    actualPathnameLbl->setText(tr("Actual pathname:"));
    physicalFileNameLabel->setToolTip(tr("Actual file pathname"));
    physicalFileNameLabel->setWhatsThis(tr("Actual file pathname"));
    ignoreCheck->setText(tr("&Ignore ( do not prompt to search for this file)"));
    // Setting a button's text replaces its shortcut with the one from the ampersand, so each
    // setShortcut() here has to follow its setText().
    ignoreCheck->setShortcut(QKeySequence(tr("Alt+I")));
    const QString ignoreHelp = tr("Do not prompt to search for this file when e.g. step in a function loacated in "
                                  "this file");
    ignoreCheck->setToolTip(ignoreHelp);
    ignoreCheck->setWhatsThis(ignoreHelp);
    browseButton->setText(tr("&Find File..."));
    browseButton->setShortcut(QKeySequence(tr("Alt+F")));
    browseButton->setToolTip(tr("Find actual path to file"));
    browseButton->setWhatsThis(tr("Open file dialog to browse for file"));
    buttonOk->setText(tr("&OK"));
    // An empty sequence removes the Alt+O that the ampersand in the text has just created; the
    // underlined letter stays.
    buttonOk->setShortcut(QKeySequence());
    buttonCancel->setText(tr("&Cancel"));
    buttonCancel->setShortcut(QKeySequence(tr("Alt+C")));
}

void FilePropertiesDlgUI::SlotBrowse()
{
    std::printf("FilePropertiesDlgUI::SlotBrowse(): Not implemented yet\n");
}

FilePropertiesDlg::FilePropertiesDlg(const QString& debugName, const QString& actualPath, OrielFrame* frame,
                                     QWidget* parent, bool editable)
    : FilePropertiesDlgUI(parent, "FilePropertiesDlg", true), mainWindow(frame)
{
    new GeometrySettingsSaver(this);
    DebugEngineInterface* engineInterface = mainWindow ? mainWindow->GetDebugEngineInterface() : nullptr;
    DebugEngine* engine = engineInterface ? engineInterface->Engine() : nullptr;
    // The record is looked up only with a debug name, a loaded application and a manager present;
    // otherwise file stays null and the dialog shows actualPath alone.
    if (!debugName.isEmpty() && engine && engine->applicationLoaded && engine->srcFileManager) {
        manager = engine->srcFileManager;
        file = manager->GetSrcFileInfoByDebugName(debugName);
        // The manager's records do not outlive a clear, so the pointer is dropped then, and a
        // later Find File or OK on the open dialog changes nothing.
        connect(manager, &SrcFileManager::SignalCleared, this, [this] { file = nullptr; });
    }
    if (file) {
        displayNameLabel->setText(file->fileName);
        debugFileLabel->setText(file->debugPathname);
        physicalFileNameLabel->setText(file->actualPathname);
        // Ignoring makes sense only for a file without an actual path, so the box is hidden, and
        // left unticked, once a path is known.
        const bool notFound = file->actualPathname.isEmpty();
        ignoreCheck->setVisible(notFound);
        ignoreCheck->setChecked(notFound && file->isIgnored);
        // Leaves with file still set and all buttons in place; a record opened read-only goes on
        // to the display-only steps below.
        if (editable)
            return;
    } else {
        displayNameLabel->setText(QFileInfo(actualPath).fileName());
        debugFileLabel->clear();
        physicalFileNameLabel->setText(actualPath);
    }
    // Shown only: nothing is changed on OK.
    file = nullptr;
    // With these hidden, OK is the one button left, and it just closes the dialog.
    browseButton->hide();
    buttonCancel->hide();
    ignoreCheck->hide();
}

void FilePropertiesDlg::SlotBrowse()
{
    if (!mainWindow || !manager || !file)
        return;
    // The label's current text is passed rather than the record's path, so a second browse starts
    // from the first choice.
    const QString chosen = OrielFrame::AskForSourceFile(this, file->debugPathname, physicalFileNameLabel->text());
    if (chosen.isEmpty())
        return;
    // Only the label changes here; Cancel therefore leaves the record as it was.
    physicalFileNameLabel->setText(chosen);
    // A file that now has a path is no longer one to ignore.
    ignoreCheck->setChecked(false);
}

void FilePropertiesDlg::accept()
{
    // The frame and the manager are guarded pointers that turn null when their objects are
    // destroyed, so this also covers an engine that went away while the dialog was open.
    if (mainWindow && manager && file) {
        const QString path = physicalFileNameLabel->text();
        // A non-empty label is written back even if the user did not change it. The ignore mark is
        // stored only while there is still no path.
        if (!path.isEmpty()) {
            manager->SetActualPath(file, path);
            manager->AddReplacementFromPair(file, path);
        } else {
            file->isIgnored = ignoreCheck->isChecked();
        }
    }
    QDialog::accept();
}
