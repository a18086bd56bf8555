// Which fields of one pipeline stage window show, how many characters of the name column are
// meant to be visible and whether the header shows; applied on Apply and OK.
#pragma once

#include <QDialog>

class PipelineDetailListView;
class QCheckBox;
class QPushButton;
class QSpinBox;
class QTreeWidget;

class PipelineViewPropertiesDlgUI : public QDialog
{
    Q_OBJECT
public:
    explicit PipelineViewPropertiesDlgUI(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                                         Qt::WindowFlags flags = Qt::WindowFlags());

    QTreeWidget* propertiesListView;
    QPushButton* enableButton;
    QPushButton* disableButton;
    QSpinBox* visCharsSpinBox;
    QCheckBox* headerCheckBox;
    QPushButton* buttonApply;
    QPushButton* buttonOk;
    QPushButton* buttonCancel;

protected slots:
    virtual void languageChange();
};

class PipelineViewPropertiesDlg : public PipelineViewPropertiesDlgUI
{
    Q_OBJECT
public:
    PipelineViewPropertiesDlg(PipelineDetailListView* list, QWidget* parent = nullptr, const char* name = nullptr,
                              bool modal = false, Qt::WindowFlags flags = Qt::WindowFlags());

public slots:
    void SlotEnableAll();
    void SlotDisableAll();
    void SlotSelectAll();
    void SlotApply();

protected slots:
    void accept() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    PipelineDetailListView* list;
};
