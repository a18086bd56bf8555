// The "External Tools" page of the preferences: open documents through the desktop's file
// associations, or with the HTML, PDF and text viewer programs named here.
#pragma once

#include <QWidget>

class FileDirCombo;
class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;

class ExternalToolsPreferencePageUI : public QWidget
{
    Q_OBJECT
public:
    explicit ExternalToolsPreferencePageUI(QWidget* parent = nullptr, const char* name = nullptr,
                                           Qt::WindowFlags flags = {});

    QGroupBox* groupViewers;
    QCheckBox* checkBoxUseFileAssosiations;
    QFrame* frameManualVewers;
    QLabel* labelHtmlBrowser;
    FileDirCombo* htmlBrowser;
    QLabel* labelPdfViewer;
    FileDirCombo* pdfViewer;
    QLabel* labelTxtViewer;
    FileDirCombo* txtViewer;

protected slots:
    virtual void languageChange();
};

class ExternalToolsPreferencePage : public ExternalToolsPreferencePageUI
{
    Q_OBJECT
public:
    explicit ExternalToolsPreferencePage(QWidget* parent = nullptr, const char* name = nullptr);

public slots:
    void SlotApply();
};
