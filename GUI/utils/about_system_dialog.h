// A block of system information (tool, environment, model) in a read-only text area, with a
// button that copies it to the clipboard.
#pragma once

#include <QDialog>

class QPushButton;
class QTextEdit;

class AboutSystemDlgUI : public QDialog
{
    Q_OBJECT
public:
    AboutSystemDlgUI(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                     Qt::WindowFlags flags = {});

    QTextEdit* infoTextEdit;
    QPushButton* buttonCopy;
    QPushButton* buttonOk;

public slots:
    virtual void SlotCopyInfo();

protected slots:
    virtual void languageChange();

protected:
    // Return in the read-only text area closes the dialog as OK does.
    bool eventFilter(QObject* watched, QEvent* event) override;
};

class AboutSystemDlg : public AboutSystemDlgUI
{
    Q_OBJECT
public:
    AboutSystemDlg(const QString& text, QWidget* parent = nullptr, const char* name = nullptr,
                   bool modal = false, Qt::WindowFlags flags = {});

public slots:
    void SlotCopyInfo() override;
};
