// The "Other Settings" page of the preferences: start-up and loading switches kept by
// OtherSettings.
#pragma once

#include <QWidget>

class QCheckBox;

// Holds the widgets and their texts without touching the stored preferences. The boxes are
// children of the page and are deleted with it.
class OtherSettingsPageUI : public QWidget
{
    Q_OBJECT
public:
    explicit OtherSettingsPageUI(QWidget* parent = nullptr, const char* name = nullptr,
                                 Qt::WindowFlags flags = {});

    QCheckBox* checkLoadCompilationUnits;
    QCheckBox* checkShowParameterDialog;
    QCheckBox* checkShowTargetDialog;
    QCheckBox* checkEnableSMPAppLoading;

public slots:
    virtual void SlotApply();

protected slots:
    virtual void languageChange();
};

class OtherSettingsPage : public OtherSettingsPageUI
{
    Q_OBJECT
public:
    explicit OtherSettingsPage(QWidget* parent = nullptr, const char* name = "OtherSettings");

public slots:
    // Replaces the base slot without calling it, and saves the four boxes together.
    void SlotApply() override;
};
