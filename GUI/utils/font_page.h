// The "Fonts" page of the preferences: one row per registered font class with a sample and a
// font button, a base size for all classes, a reset to defaults and the per-display switch.
// Nothing reaches FontSettings before Apply.
#pragma once

#include <QFont>
#include <QMap>
#include <QObject>
#include <QWidget>

class FontSettingsPage;
class QCheckBox;
class QGridLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QSpinBox;

class FontSettingsEntry : public QObject
{
    Q_OBJECT
public:
    FontSettingsEntry(QWidget* table, FontSettingsPage* page, const QString& className,
                      const QFont& font);

    FontSettingsPage* page;
    QFont font;
    QLabel* nameLabel;
    QLabel* sampleLabel;
    QPushButton* fontButton;

public slots:
    void SlotSelectFont();
    void SetFont(const QFont& font);

signals:
    void SignalFontChanged(const QString& category, const QFont& oldFont, const QFont& newFont);
};

class FontSettingsPageUI : public QWidget
{
    Q_OBJECT
public:
    explicit FontSettingsPageUI(QWidget* parent = nullptr, const char* name = nullptr,
                                Qt::WindowFlags flags = {});

    QScrollArea* scrollView;
    QPushButton* setSizeButton;
    QSpinBox* sizeSpin;
    QPushButton* buttonDefault;
    QCheckBox* checkDisplayAware;

public slots:
    virtual void SlotApply();
    virtual void SlotResetFontsToDefault();
    virtual void SlotSetBaseSizeToAll();

protected slots:
    virtual void languageChange();
};

class FontSettingsPage : public FontSettingsPageUI
{
    Q_OBJECT
public:
    explicit FontSettingsPage(QWidget* parent = nullptr, const char* name = nullptr);
    ~FontSettingsPage() override;

    QMap<QString, FontSettingsEntry*> entries;
    QWidget* fontTable;
    QGridLayout* grid;
    int baseSize;

public slots:
    void SlotApply() override;
    void SlotResetFontsToDefault() override;
    void SlotSetBaseSizeToAll() override;
    void SlotFontChanged(const QString& category, const QFont& oldFont, const QFont& newFont);
};
