// The dialog that starts a simulator to debug: the system program, an application, for a Corvane
// system a parameter file (which the system itself can list with --list-params), and more
// command-line options. A SystemC simulation has no parameter file.
#pragma once

#include <QDialog>
#include <QProcess>
#include <QString>

class FileDirCombo;
class LaunchApplication;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressDialog;
class QPushButton;
class QTimer;

class DebugCorvaneDlgUI : public QDialog
{
    Q_OBJECT
public:
    DebugCorvaneDlgUI(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                      Qt::WindowFlags flags = {});

    QGroupBox* systemButtonGroup;
    QLabel* systemLabel;
    FileDirCombo* systemCombo;
    QLabel* spplicationLabel;
    FileDirCombo* applicationCombo;
    QGroupBox* parameterGroupBox;
    QLabel* CorvaneParamFileLabel;
    FileDirCombo* CorvaneParameterCombo;
    QPushButton* pushButtonCreateParameterFile;
    QPushButton* pushButtonEditParameterFile;
    QGroupBox* cmdLineGroupBox;
    QLineEdit* CorvaneArgumentEdit;
    QLabel* messageLabel;
    QLabel* messageTextLabel;
    QPushButton* okButton;
    QPushButton* cancelButton;

protected slots:
    virtual void languageChange();
    virtual void SlotCreateParameterFile() {}
    virtual void SlotEditParameterFile() {}
};

class DebugCorvaneDlg : public DebugCorvaneDlgUI
{
    Q_OBJECT
public:
    DebugCorvaneDlg(bool corvaneMode, QWidget* parent = nullptr, const char* name = nullptr,
                    bool modal = false, Qt::WindowFlags flags = {});
    ~DebugCorvaneDlg() override;

    QString GetSystem() const;
    QString GetApplication() const;
    QString GetParameterFile() const;
    QString GetArguments() const;

    // The listing process while one runs.
    LaunchApplication* ListingProcess() const { return process; }
    const QString& CollectedOutput() const { return output; }

protected slots:
    void SlotSystemComboChanged(const QString&);
    void SlotApplicationComboChanged(const QString&);
    void SlotParameterComboChanged(const QString&);
    void SlotCreateParameterFile() override;
    void SlotEditParameterFile() override;
    void SlotCorvaneProcessCompleted(bool normalExit, int exitStatus);
    void SlotKillCorvaneProcess();
    void SlotProgress();
    void SlotReadFromCorvaneProcessOutput(const QString& text);

protected:
    // Yes to replacing the existing parameter file.
    virtual bool AskOverwrite(const QString& path);

private slots:
    void ProcessFinished(int exitCode, QProcess::ExitStatus status);

private:
    void UpdateDisplay();
    void DropTemporaryFile();

    bool corvaneMode;
    QString systemMessage;
    QString applicationMessage;
    QString parameterMessage;
    bool systemValid = false;
    bool applicationValid = true;
    bool parameterWritable = false;
    bool parameterReadable = false;
    LaunchApplication* process = nullptr;
    QProgressDialog* progressDlg = nullptr;
    QTimer* progressTimer = nullptr;
    QString output;
    // The file the running listing writes and the user's file it replaces on success.
    QString temporaryFile;
    QString targetFile;
};
