// The "Verbose Messages" page of the preferences: none, all, or the checked classes of
// diagnostic output.
#pragma once

#include <QWidget>

class ListViewExt;
class QButtonGroup;
class QGroupBox;
class QRadioButton;

class VerboseMessagesPageUI : public QWidget
{
    Q_OBJECT
public:
    explicit VerboseMessagesPageUI(QWidget* parent = nullptr, const char* name = nullptr,
                                   Qt::WindowFlags flags = {});

    QGroupBox* buttonGroupBox;
    QButtonGroup* buttonGroup;
    QRadioButton* disableAllRb;
    QRadioButton* enableSelectiveRb;
    QRadioButton* enableAllRb;
    ListViewExt* listView;

public slots:
    virtual void SlotApply();

protected slots:
    virtual void languageChange();
};

class VerboseMessagesPage : public VerboseMessagesPageUI
{
    Q_OBJECT
public:
    explicit VerboseMessagesPage(QWidget* parent = nullptr, const char* name = nullptr);

public slots:
    void SlotApply() override;
};
