// The dialog that asks for one line when the target's program reads its console: the recent
// program output above, the input line below.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class AppliInputDlgUI : public QDialog
{
    Q_OBJECT
public:
    explicit AppliInputDlgUI(QWidget* parent = nullptr, const char* name = "AppliInputDlgUI", bool modal = false);

    QLabel* textLabel1;
    QPlainTextEdit* appOutput;
    QLabel* textLabel2;
    QLineEdit* appInput;
    QPushButton* buttonOk;
    QPushButton* cancelButton;

protected slots:
    virtual void languageChange();
};
