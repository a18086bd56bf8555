#include "ZumoTools/Vistrel/GUI/debug_corvane_dialog.h"

#include "GUI/utils/application_ext.h"
#include "GUI/utils/file_dir_control.h"
#include "GUI/utils/geometry_settings_saver.h"
#include "GUI/utils/launch_application.h"
#include "GUI/utils/msg_box.h"
#include "GUI/utils/user_settings.h"
#include "ZumoTools/Vistrel/GUI/core/parameter_tree.h"
#include "ZumoTools/Vistrel/GUI/model_parameters_dialog.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryFile>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QGridLayout* groupGrid(QGroupBox* box)
{
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(11, 11, 11, 11);
    column->setSpacing(6);
    auto* grid = new QGridLayout;
    grid->setSpacing(6);
    column->addLayout(grid);
    column->setAlignment(grid, Qt::AlignTop);
    return grid;
}

QLabel* fieldLabel(const char* name, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setMinimumSize(100, 0);
    return label;
}

FileDirCombo* fileCombo(const char* name, QWidget* parent)
{
    auto* combo = new FileDirCombo(parent, name);
    combo->setFocusPolicy(Qt::WheelFocus);
    return combo;
}

// The file of the last run goes first and is shown, so OK alone repeats that run.
void insertRemembered(FileDirCombo* combo, const QString& remembered)
{
    QComboBox* box = combo->ComboBox();
    if (remembered == combo->GetText() || !box)
        return;
    int index = box->findText(remembered);
    if (index < 0) {
        box->insertItem(0, remembered);
        index = 0;
    }
    box->setCurrentIndex(index);
    box->setEditText(remembered);
}

mode_t currentUmask()
{
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

}  // namespace

DebugCorvaneDlgUI::DebugCorvaneDlgUI(QWidget* parent, const char* name, bool modal,
                                     Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    setObjectName(name ? name : "DebugCorvaneDlgUI");
    setModal(modal);
    setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName("DebugCorvaneDlgUILayout");
    layout->setContentsMargins(11, 11, 11, 11);
    layout->setSpacing(6);

    systemButtonGroup = new QGroupBox(this);
    systemButtonGroup->setObjectName("systemButtonGroup");
    QGridLayout* grid = groupGrid(systemButtonGroup);
    systemLabel = fieldLabel("systemLabel", systemButtonGroup);
    systemCombo = fileCombo("systemCombo", systemButtonGroup);
    spplicationLabel = fieldLabel("spplicationLabel", systemButtonGroup);
    applicationCombo = fileCombo("applicationCombo", systemButtonGroup);
    grid->addWidget(systemLabel, 0, 0);
    grid->addWidget(systemCombo, 0, 1);
    grid->addWidget(spplicationLabel, 1, 0);
    grid->addWidget(applicationCombo, 1, 1);
    layout->addWidget(systemButtonGroup);

    parameterGroupBox = new QGroupBox(this);
    parameterGroupBox->setObjectName("parameterGroupBox");
    grid = groupGrid(parameterGroupBox);
    CorvaneParamFileLabel = fieldLabel("CorvaneParamFileLabel", parameterGroupBox);
    CorvaneParameterCombo = fileCombo("CorvaneParameterCombo", parameterGroupBox);
    pushButtonCreateParameterFile = new QPushButton(parameterGroupBox);
    pushButtonCreateParameterFile->setObjectName("pushButtonCreateParameterFile");
    pushButtonEditParameterFile = new QPushButton(parameterGroupBox);
    pushButtonEditParameterFile->setObjectName("pushButtonEditParameterFile");
    grid->addWidget(CorvaneParamFileLabel, 0, 0);
    grid->addWidget(CorvaneParameterCombo, 0, 1, 1, 3);
    grid->addWidget(pushButtonCreateParameterFile, 1, 1);
    grid->addItem(new QSpacerItem(51, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 2);
    grid->addWidget(pushButtonEditParameterFile, 1, 3);
    layout->addWidget(parameterGroupBox);

    cmdLineGroupBox = new QGroupBox(this);
    cmdLineGroupBox->setObjectName("cmdLineGroupBox");
    auto* row = new QHBoxLayout(cmdLineGroupBox);
    row->setContentsMargins(11, 11, 11, 11);
    row->setSpacing(6);
    CorvaneArgumentEdit = new QLineEdit(cmdLineGroupBox);
    CorvaneArgumentEdit->setObjectName("CorvaneArgumentEdit");
    CorvaneArgumentEdit->setFocusPolicy(Qt::WheelFocus);
    row->addWidget(CorvaneArgumentEdit);
    layout->addWidget(cmdLineGroupBox);

    auto* layout9 = new QVBoxLayout;
    layout9->setObjectName("layout9");
    layout9->setSpacing(6);
    messageLabel = new QLabel(this);
    messageLabel->setObjectName("messageLabel");
    messageLabel->setMinimumSize(100, 0);
    messageTextLabel = new QLabel(this);
    messageTextLabel->setObjectName("messageTextLabel");
    messageTextLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    QFont bold = messageTextLabel->font();
    bold.setWeight(QFont::Bold);
    messageTextLabel->setFont(bold);
    messageTextLabel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    messageTextLabel->setTextFormat(Qt::AutoText);
    messageTextLabel->setAlignment(Qt::AlignTop);
    messageTextLabel->setWordWrap(true);
    layout9->addWidget(messageLabel);
    layout9->addWidget(messageTextLabel);
    layout->addLayout(layout9);

    auto* layout32 = new QHBoxLayout;
    layout32->setObjectName("layout32");
    layout32->setSpacing(6);
    layout32->addItem(new QSpacerItem(450, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    okButton = new QPushButton(this);
    okButton->setObjectName("okButton");
    cancelButton = new QPushButton(this);
    cancelButton->setObjectName("cancelButton");
    layout32->addWidget(okButton);
    layout32->addWidget(cancelButton);
    layout->addLayout(layout32);

    languageChange();
    resize(minimumSizeHint().expandedTo(QSize(503, 308)));

    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(pushButtonEditParameterFile, SIGNAL(clicked()), this, SLOT(SlotEditParameterFile()));
    connect(pushButtonCreateParameterFile, SIGNAL(clicked()), this,
            SLOT(SlotCreateParameterFile()));
    setTabOrder(systemCombo, applicationCombo);
    setTabOrder(applicationCombo, CorvaneParameterCombo);
    setTabOrder(CorvaneParameterCombo, pushButtonCreateParameterFile);
    setTabOrder(pushButtonCreateParameterFile, pushButtonEditParameterFile);
    setTabOrder(pushButtonEditParameterFile, CorvaneArgumentEdit);
    setTabOrder(CorvaneArgumentEdit, okButton);
    setTabOrder(okButton, cancelButton);
}

void DebugCorvaneDlgUI::languageChange()
{
    setWindowTitle("Debug Simulation");
    systemButtonGroup->setTitle("Select system executable and application file");
    systemLabel->setText("&System:");
    systemLabel->setBuddy(systemCombo);
    spplicationLabel->setText("&Application:");
    spplicationLabel->setBuddy(applicationCombo);
    parameterGroupBox->setTitle("Parameter file for Corvane system");
    CorvaneParamFileLabel->setText("&Parameter file:");
    CorvaneParamFileLabel->setBuddy(CorvaneParameterCombo);
    const char* createTip =
        "Create parameter file by launching system with --list-params command line argument";
    pushButtonCreateParameterFile->setText("&Launch System to Create File");
    pushButtonCreateParameterFile->setShortcut(QKeySequence("Alt+L"));
    pushButtonCreateParameterFile->setToolTip(createTip);
    pushButtonCreateParameterFile->setWhatsThis(createTip);
    pushButtonEditParameterFile->setText("&Edit File...");
    pushButtonEditParameterFile->setShortcut(QKeySequence("Alt+E"));
    pushButtonEditParameterFile->setToolTip("Edit file in model parameter dialog");
    pushButtonEditParameterFile->setWhatsThis("Edit file in model parameter dialog");
    cmdLineGroupBox->setTitle("Additional co&mmand line options ");
    messageLabel->setText("Message:");
    okButton->setText("&OK");
    okButton->setShortcut(QKeySequence("Alt+O"));
    cancelButton->setText("&Cancel");
    cancelButton->setShortcut(QKeySequence("Alt+C"));
}

DebugCorvaneDlg::DebugCorvaneDlg(bool corvane, QWidget* parent, const char* name, bool modal,
                                 Qt::WindowFlags flags)
    : DebugCorvaneDlgUI(parent, name, modal, flags), corvaneMode(corvane)
{
    const QString selectText = QStringLiteral("&Select");
    if (corvaneMode) {
        setWindowTitle("Debug Corvane System");
        CorvaneParameterCombo->SetMode(1);
        CorvaneParameterCombo->okButtonText = selectText;
        CorvaneParameterCombo->dialogCaption = "Select Parameter File";
        CorvaneParameterCombo->SetFileFilters("All files (*);;");
        CorvaneParameterCombo->SetHistoryKey("/RecentParamFiles");
        insertRemembered(CorvaneParameterCombo, UserSettings::ReadString("/RecentParamFile", ""));
        connect(CorvaneParameterCombo, &FileDirControl::SignalTextChanged, this,
                &DebugCorvaneDlg::SlotParameterComboChanged);

        progressDlg = new QProgressDialog(this);
        progressDlg->setObjectName("progressDlg");
        progressDlg->setModal(false);
        auto* bar = new QProgressBar(progressDlg);
        bar->setObjectName("progressBar");
        bar->setTextVisible(false);
        progressDlg->setBar(bar);
        progressDlg->setAutoClose(true);
        progressDlg->setAutoReset(true);
        progressDlg->setWindowTitle("Creating parameter file ...");
        progressDlg->setLabelText("Corvane process is running to create parameter file");
        progressDlg->setCancelButtonText("&Kill Process");
        progressDlg->reset();
        connect(progressDlg, &QProgressDialog::canceled, this,
                &DebugCorvaneDlg::SlotKillCorvaneProcess);
        progressTimer = new QTimer(this);
        progressTimer->setObjectName("progressTimer");
        connect(progressTimer, &QTimer::timeout, this, &DebugCorvaneDlg::SlotProgress);
    } else {
        setWindowTitle("Debug SystemC Simulation");
        systemLabel->setText("Select SystemC simulation executable and application file");
        cmdLineGroupBox->setTitle("Additional co&mmand line options for SystemC simulation");
        parameterGroupBox->hide();
    }

    systemCombo->SetMode(1);
    systemCombo->okButtonText = selectText;
    systemCombo->dialogCaption = "Select System";
    systemCombo->SetFileFilters("Exec files (*.exe);;All files (*)");
    systemCombo->SetHistoryKey(corvaneMode ? "/RecentCorvanes" : "/RecentSysCs");
    if (systemCombo->ComboBox() && systemCombo->ComboBox()->lineEdit())
        systemCombo->ComboBox()->lineEdit()->setFocus();
    connect(systemCombo, &FileDirControl::SignalTextChanged, this,
            &DebugCorvaneDlg::SlotSystemComboChanged);

    applicationCombo->SetMode(1);
    applicationCombo->okButtonText = selectText;
    applicationCombo->dialogCaption = "Load Application";
    applicationCombo->SetFileFilters(
        "Application Files ( *.elf *.srec *.axf *.hex *.out *.in *.sym);;ELF files (*.elf *.axf);;"
        "COFF files (*.out);;Motorola srec (*.srec);;Intel hex (*.hex);;All files (*)");
    applicationCombo->SetHistoryKey("/RecentApplications");
    insertRemembered(applicationCombo, UserSettings::ReadString("/RecentAppFile", ""));
    connect(applicationCombo, &FileDirControl::SignalTextChanged, this,
            &DebugCorvaneDlg::SlotApplicationComboChanged);

    SlotSystemComboChanged(QString());
    SlotApplicationComboChanged(QString());
    SlotParameterComboChanged(QString());
    new GeometrySettingsSaver(this);
}

DebugCorvaneDlg::~DebugCorvaneDlg()
{
    if (process) {
        // A listing still running when the dialog goes: it must not write over the file later.
        disconnect(process, nullptr, this, nullptr);
        process->kill();
        process->waitForFinished(3000);
        process->deleteLater();
        process = nullptr;
    }
    DropTemporaryFile();
    UserSettings::WriteString("/RecentParamFile", GetParameterFile());
    UserSettings::WriteString("/RecentAppFile", GetApplication());
}

QString DebugCorvaneDlg::GetSystem() const { return systemCombo->GetText(); }
QString DebugCorvaneDlg::GetApplication() const { return applicationCombo->GetText(); }
QString DebugCorvaneDlg::GetParameterFile() const
{
    return corvaneMode ? CorvaneParameterCombo->GetText() : QString();
}
QString DebugCorvaneDlg::GetArguments() const { return CorvaneArgumentEdit->text(); }

void DebugCorvaneDlg::SlotSystemComboChanged(const QString&)
{
    systemValid = false;
    QString path = GetSystem();
    QFileInfo info(path);
    if (path.isEmpty())
        systemMessage = "Please select a system";
    else if (!info.exists())
        systemMessage = "Cannot find system \n'" + path + "'";
    else if (info.isDir() || !info.isExecutable())
        systemMessage = path + "\nis not an executable";
    else {
        systemMessage.clear();
        systemValid = true;
    }
    UpdateDisplay();
}

void DebugCorvaneDlg::SlotApplicationComboChanged(const QString&)
{
    QString path = GetApplication();
    applicationValid = path.isEmpty() || QFileInfo::exists(path);
    applicationMessage = applicationValid ? QString() : "Cannot find application \n'" + path + "'";
    UpdateDisplay();
}

void DebugCorvaneDlg::SlotParameterComboChanged(const QString&)
{
    parameterWritable = parameterReadable = false;
    parameterMessage.clear();
    if (corvaneMode) {
        QString path = GetParameterFile();
        QFileInfo info(path);
        if (path.isEmpty()) {
        } else if ((info.exists() && info.isDir()) || (path.size() == 2 && path[1] == ':')) {
            parameterMessage = "Parameter file is a directory\n'" + path + "'";
        } else if (info.exists()) {
            parameterReadable = info.isReadable();
            parameterWritable = info.isWritable();
        } else {
            parameterMessage = "Parameter file does not exist\n'" + path + "'";
            parameterWritable = true;
        }
    }
    UpdateDisplay();
}

void DebugCorvaneDlg::UpdateDisplay()
{
    QString text = systemMessage;
    if (!text.isEmpty())
        text += '\n';
    text += applicationMessage;
    if (!text.isEmpty())
        text += '\n';
    text += parameterMessage;
    messageTextLabel->setText(text);
    pushButtonCreateParameterFile->setEnabled(corvaneMode && systemValid && parameterWritable
                                              && !process);
    pushButtonEditParameterFile->setEnabled(parameterReadable);
    okButton->setEnabled(text.isEmpty());
}

bool DebugCorvaneDlg::AskOverwrite(const QString& path)
{
    return QMessageBox::question(this, "Overwrite Parameter File?",
                                 "Parameter file '" + path + "' already exists.\n"
                                     + "Do you want to overwrite it?",
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
           == QMessageBox::Yes;
}

void DebugCorvaneDlg::SlotCreateParameterFile()
{
    if (!corvaneMode || process)
        return;
    const QString path = GetParameterFile();
    if (path.isEmpty())
        return;
    if (QFileInfo::exists(path) && !AskOverwrite(path))
        return;

    // The system writes a new file beside the user's; only a listing that ends with status 0
    // replaces the user's file, so a failing or killed system leaves it as it was.
    QFileInfo info(path);
    QTemporaryFile probe(info.absoluteDir().filePath("." + info.fileName() + ".XXXXXX"));
    probe.setAutoRemove(false);
    if (!probe.open()) {
        parameterWritable = false;
        parameterMessage = "Parameter file is not writable\n'" + path + "'";
        UpdateDisplay();
        return;
    }
    probe.close();
    parameterWritable = true;
    temporaryFile = probe.fileName();
    targetFile = info.absoluteFilePath();

    const QString system = GetSystem();
    output.clear();
    process = new LaunchApplication(system,
                                    QStringList{system, "--list-params", "--output", temporaryFile},
                                    QDir::currentPath(), true);
    connect(process, &LaunchApplication::StdOutMessage, this,
            &DebugCorvaneDlg::SlotReadFromCorvaneProcessOutput);
    connect(process, &LaunchApplication::StdErrMessage, this,
            &DebugCorvaneDlg::SlotReadFromCorvaneProcessOutput);
    connect(process, &QProcess::finished, this, &DebugCorvaneDlg::ProcessFinished);
    process->start();
    if (!process->waitForStarted()) {
        process->deleteLater();
        process = nullptr;
        DropTemporaryFile();
        QByteArray name = system.toLocal8Bit();
        MsgBox::Msg::ShowOk(MsgBox::Msg::Error("Cannot start remote Target",
                                               "Cannot start remote Target: %s", name.constData()),
                            nullptr);
        UpdateDisplay();
        return;
    }
    UpdateDisplay();
    progressDlg->setMaximum(100);
    progressDlg->setValue(0);
    progressTimer->start(500);
}

void DebugCorvaneDlg::ProcessFinished(int exitCode, QProcess::ExitStatus status)
{
    SlotCorvaneProcessCompleted(status == QProcess::NormalExit, exitCode);
}

void DebugCorvaneDlg::DropTemporaryFile()
{
    if (!temporaryFile.isEmpty())
        QFile::remove(temporaryFile);
    temporaryFile.clear();
}

void DebugCorvaneDlg::SlotCorvaneProcessCompleted(bool normalExit, int exitStatus)
{
    progressTimer->stop();
    progressDlg->reset();
    if (process) {
        // Output still buffered when the process ended.
        QString rest = QString::fromLocal8Bit(process->readAllStandardOutput())
                       + QString::fromLocal8Bit(process->readAllStandardError());
        if (!rest.isEmpty())
            SlotReadFromCorvaneProcessOutput(rest);
        disconnect(process, nullptr, this, nullptr);
        process->deleteLater();
        process = nullptr;
    }

    bool written = false;
    QString failure;
    if (normalExit && exitStatus == 0 && !temporaryFile.isEmpty()) {
        if (QFileInfo(temporaryFile).size() == 0) {
            failure = "Corvane process wrote no parameter file\nProcess output:\n" + output;
        } else {
            // The new file keeps the old one's permissions, not the private ones of a
            // temporary file.
            struct stat old;
            QByteArray from = QFile::encodeName(temporaryFile), to = QFile::encodeName(targetFile);
            if (::stat(to.constData(), &old) == 0)
                ::chmod(from.constData(), old.st_mode & 07777);
            else
                ::chmod(from.constData(), 0666 & ~currentUmask());
            if (std::rename(from.constData(), to.constData()) == 0) {
                written = true;
                temporaryFile.clear();
            } else {
                failure = "Cannot write parameter file\n'" + targetFile + "'";
            }
        }
    }
    DropTemporaryFile();
    SlotParameterComboChanged(QString());

    if (!normalExit) {
        MsgBox::ShowInformationText(this, "Corvane process aborted",
                                    "Corvane process terminated by user", true);
    } else if (exitStatus != 0) {
        QByteArray text = output.toLocal8Bit();
        MsgBox::Msg::ShowOk(
            MsgBox::Msg::Information("Corvane process ended",
                                     "Corvane process completed with status %d\nProcess output:\n%s",
                                     exitStatus, text.constData()),
            this);
    } else if (!written) {
        MsgBox::ShowErrorText(this, "Corvane process ended", failure, false);
    } else {
        messageTextLabel->setText("Corvane process finished generating parameter file");
    }
}

void DebugCorvaneDlg::SlotEditParameterFile()
{
    if (!corvaneMode)
        return;
    const QString path = GetParameterFile();
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists() || info.isDir() || !info.isWritable())
        return;
    const QString absolute = info.absoluteFilePath();
    const QByteArray encoded = QFile::encodeName(absolute);
    QoParameterRoot root(absolute.toStdString(), absolute.toStdString(), info.baseName().toStdString());
    std::vector<std::string> errors;
    if (!root.ReadParameterFile(encoded.toStdString(), errors)) {
        std::string text;
        for (const std::string& line : errors)
            text += line;
        MsgBox::Msg::ShowOk(MsgBox::Msg::Error("Error Loading Parameter File", "%s", text.c_str()), this);
        return;
    }
    root.SetChanged(false, true);
    bool accepted = false, modified = false;
    {
        ModelParametersDlg dialog(&root, this, true);
        dialog.setWindowTitle("Edit Model Parameters File");
        accepted = ExecModalDialog(&dialog) == QDialog::Accepted;
        modified = dialog.IsModified();
    }
    if (!accepted || !modified)
        return;
    // The tree goes to a file beside the user's and replaces it only when written whole: a full
    // disk or a write error leaves the old file as it was.
    const QByteArray dir = QFile::encodeName(info.absolutePath());
    QByteArray pattern = dir + "/." + QFile::encodeName(info.fileName()) + ".XXXXXX";
    bool written = false;
    const int fd = ::mkstemp(pattern.data());
    if (fd >= 0) {
        std::FILE* file = ::fdopen(fd, "w");
        if (file) {
            written = root.WriteParameterFile(file, nullptr);
            written = std::fclose(file) == 0 && written;
        } else {
            ::close(fd);
        }
        struct stat old;
        if (written && ::stat(encoded.constData(), &old) == 0)
            ::chmod(pattern.constData(), old.st_mode & 07777);
        written = written && std::rename(pattern.constData(), encoded.constData()) == 0;
        if (!written)
            ::unlink(pattern.constData());
    }
    if (!written)
        MsgBox::Msg::ShowOk(MsgBox::Msg::Error("Error Writing Parameter File",
                                               "Cannot open parameter file '%s' for writing", encoded.constData()),
                            this);
}

void DebugCorvaneDlg::SlotKillCorvaneProcess()
{
    if (process)
        process->kill();
}

void DebugCorvaneDlg::SlotProgress()
{
    progressDlg->setValue(progressDlg->value() + 1);
}

void DebugCorvaneDlg::SlotReadFromCorvaneProcessOutput(const QString& text)
{
    if (output.size() > 20000)
        output = output.left(2000) + "...";
    output += text;
    if (theOrielKernel)
        theOrielKernel->LogMessage(text);
}
