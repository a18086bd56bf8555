// The "Appearance" page of the preferences: tool tips, tool-bar labels, word wrap, start-up
// options and the lengths of the recent lists, read from and written to AppearanceSettings.
#pragma once

#include <QWidget>

class QCheckBox;
class QGroupBox;
class QLabel;
class QSpinBox;

class AppearanceSettingsPageUI : public QWidget
{
    Q_OBJECT
public:
    explicit AppearanceSettingsPageUI(QWidget* parent = nullptr, const char* name = nullptr,
                                      Qt::WindowFlags flags = {});

    QCheckBox* checkShowToolTips;
    QCheckBox* checkShowToolBarLabels;
    QCheckBox* checkWordWrapSource;
    QCheckBox* checkShowSplashScreen;
    QCheckBox* checkLoadRecentLayout;
    QGroupBox* groupBox1;
    QSpinBox* spinBoxDirHistory;
    QLabel* lblDirHistory;
    QSpinBox* spinBoxFileHistory;
    QLabel* lblFileHistory;
    QCheckBox* checkAutoRemoveMRU;

public slots:
    virtual void SlotApply();

protected slots:
    virtual void languageChange();
};

class AppearanceSettingsPage : public AppearanceSettingsPageUI
{
    Q_OBJECT
public:
    explicit AppearanceSettingsPage(QWidget* parent = nullptr, const char* name = nullptr);

public slots:
    void SlotApply() override;
};
