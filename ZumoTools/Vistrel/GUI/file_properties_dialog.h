// The properties of one source file of the application: its name, the pathname the debug
// information gives it and where it is on this host. Opened for editing it lets the user choose
// the file on disk, or mark a file that is not found as ignored so it is not asked for again.
#pragma once

#include <QDialog>
#include <QPointer>

class OrielFrame;
class QCheckBox;
class QLabel;
class QPushButton;
class SrcFileManager;
struct SrcFileInfo;

class FilePropertiesDlgUI : public QDialog
{
    Q_OBJECT
public:
    explicit FilePropertiesDlgUI(QWidget* parent = nullptr, const char* name = "FilePropertiesDlgUI",
                                 bool modal = false);

    QLabel* fileNameLbl;
    QLabel* displayNameLabel;
    QLabel* debugPathnameLbl;
    QLabel* debugFileLabel;
    QLabel* actualPathnameLbl;
    QLabel* physicalFileNameLabel;
    QCheckBox* ignoreCheck;
    QPushButton* browseButton;
    QPushButton* buttonOk;
    QPushButton* buttonCancel;

public slots:
    virtual void SlotBrowse();

protected slots:
    virtual void languageChange();
};

class FilePropertiesDlg : public FilePropertiesDlgUI
{
    Q_OBJECT
public:
    FilePropertiesDlg(const QString& debugName, const QString& actualPath, OrielFrame* mainWindow, QWidget* parent,
                      bool editable);

    // The record the dialog edits; null when it only displays.
    SrcFileInfo* File() const { return file; }

public slots:
    void SlotBrowse() override;
    void accept() override;

private:
    QPointer<OrielFrame> mainWindow;
    // The manager that owns the record; the record is let go when the manager clears its list.
    QPointer<SrcFileManager> manager;
    SrcFileInfo* file = nullptr;
};
