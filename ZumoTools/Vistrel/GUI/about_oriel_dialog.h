// The About box: the program's picture, its version and host lines and two notices. The main
// window fills the texts and runs it.
#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;

class AboutOrielUI : public QDialog
{
    Q_OBJECT
public:
    explicit AboutOrielUI(QWidget* parent = nullptr, const char* name = "AboutOrielUI", bool modal = false,
                          Qt::WindowFlags flags = {});

    QFrame* Frame7;
    QLabel* pixmapLabel;
    QFrame* Line1;
    QLabel* VersionInformation;
    QLabel* hostName;
    QLabel* notice;
    QLabel* TrademarksNotice;
    QFrame* Line1_2;
    QPushButton* buttonOk;

protected slots:
    virtual void languageChange();
};
