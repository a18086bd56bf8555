// The message dialog's form: icon beside a read-only text, a row of four buttons, the
// do-not-show-again check box and a more-info button, under the names the program uses.
#pragma once

#include <QDialog>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QPushButton;
class QTextEdit;

class MsgBoxUI : public QDialog
{
    Q_OBJECT
public:
    explicit MsgBoxUI(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                      Qt::WindowFlags flags = {});

    QLabel* iconLabel;
    QTextEdit* textEdit;
    // The group's ids are the buttons' places, 0 to 3.
    QButtonGroup* buttonGroup;
    QWidget* buttonGroupBox;
    QPushButton* button1;
    QPushButton* button2;
    QPushButton* button3;
    QPushButton* button4;
    QCheckBox* suppressCheck;
    QPushButton* buttonMoreInfo;

protected slots:
    virtual void languageChange();
    virtual void SlotMoreInfoClicked();
    virtual void SlotButtonClicked(int);
};
