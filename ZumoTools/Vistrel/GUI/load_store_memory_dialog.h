// The form that asks for a file, a memory space and an address range to load a file into target
// memory or to store a range of it into a file, and the checks and transfer behind it.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>

class DebugEngine;
class FileDirEdit;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class LoadStoreMemoryDlgUI : public QDialog
{
    Q_OBJECT
public:
    explicit LoadStoreMemoryDlgUI(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                                  Qt::WindowFlags flags = {});

    QGroupBox* loadFielBox;
    QLabel* fileLabel;
    FileDirEdit* fileEdit;
    QRadioButton* binaryButton;
    QRadioButton* asciiButton;
    QGroupBox* addressBox;
    QLabel* memSpaceLabel;
    QLineEdit* memSpaceEdit;
    QLabel* startLabel;
    QLineEdit* startEdit;
    QLabel* endLabel;
    QLineEdit* endEdit;
    QCheckBox* checkBoxHex;
    QLabel* textLabel;
    QLabel* messageLabel;
    QPushButton* okButton;
    QPushButton* cancelButton;

protected slots:
    virtual void languageChange();
};

class LoadStoreMemoryDlg : public LoadStoreMemoryDlgUI
{
    Q_OBJECT
public:
    explicit LoadStoreMemoryDlg(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                                Qt::WindowFlags flags = {});

    QString GetFileName() const;
    void SetFileName(const QString& name);
    bool IsAsciiFile() const;
    void SetAsciiFile(bool ascii);
    QString GetMemorySpace() const;
    void SetMemorySpace(const QString& name);
    QString GetStartAddress() const;
    void SetStartAddress(const QString& text);
    QString GetEndAddress() const;
    void SetEndAddress(const QString& text);
    QString GetMessage() const;
    void SetMessage(const QString& text);

public slots:
    void SlotHexDisplayToggled(bool on);
};

// One load or store as the dialog's values ask for it.
struct MemoryFileRequest {
    QString file;
    bool ascii = false;
    uint32_t spaceId = 0;
    uint64_t first = 0;
    uint64_t last = 0;
};

namespace memory_file {

// The problems of the dialog's values, one line each, in the order they are checked; empty when
// the values pass and *request holds the transfer.
QString Check(const LoadStoreMemoryDlg& dialog, bool store, DebugEngine* engine, MemoryFileRequest* request);
// Carries out a checked transfer: a load only from a file that covers the whole range, a store
// only of a range that reads back whole, the file replaced only when complete. Empty on success, else
// the reason.
QString Transfer(DebugEngine* engine, const MemoryFileRequest& request, bool store);
// Bytes a file gives for a load (binary: its size; text: its hexadecimal pairs); -1 when it cannot
// be read.
int64_t FileBytes(const QString& file, bool ascii);
// The whole dialog run: until the values pass and the transfer is done (true) or the user cancels.
bool Run(QWidget* parent, DebugEngine* engine, const QString& spaceName, const QString& startText, bool store);

} // namespace memory_file
