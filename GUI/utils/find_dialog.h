// The non-modal find (and, when its creator allows, replace) dialog. It carries the search
// options into the owner's record, asks the owner to search by a signal and shows the status
// the search left in the record.
#pragma once

#include "GUI/utils/search_options.h"

#include <QDialog>

class QButtonGroup;
class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;
class QToolButton;
class SearchCombo;

// The dialog's form: the widgets under the names the rest of the program uses.
class FindDialogUI : public QDialog
{
    Q_OBJECT
public:
    explicit FindDialogUI(QWidget* parent = nullptr, const char* name = nullptr,
                          bool modal = false, Qt::WindowFlags flags = {});

    QWidget* buttonGroupMode;
    QButtonGroup* modeButtons;
    QToolButton* toolButtonFind;
    QToolButton* toolButtonReplace;
    QFrame* frameSeparator;
    QLabel* textLabel3;
    SearchCombo* searchCombo;
    QLabel* replaceLabel;
    SearchCombo* replaceCombo;
    QGroupBox* optionsGroup;
    QCheckBox* csBox;
    QCheckBox* whBox;
    QLabel* statusLabel;
    QPushButton* buttonFindNext;
    QPushButton* buttonFindPrev;
    QPushButton* buttonReplace;
    QPushButton* buttonReplaceAll;
    QPushButton* buttonCancel;

public slots:
    virtual void SlotFindNext(const QString&);
    virtual void SlotFindInc(const QString&);
    virtual void SlotFindPrev(const QString&);
    virtual void SlotReplace();
    virtual void SlotReplaceAll();
    virtual void SlotSetFindAndReplace(bool);

protected slots:
    virtual void languageChange();
};

class FindDialog : public FindDialogUI
{
    Q_OBJECT
public:
    FindDialog(FindOptions* options, QWidget* parent = nullptr, const char* name = nullptr,
               bool modal = false, Qt::WindowFlags flags = {}, bool findAndReplace = false);

public slots:
    void hide();
    void show();
    void SlotFindNext(const QString& text) override;
    void SlotFindPrev(const QString& text) override;
    void SlotFindInc(const QString& text) override;
    void SetInitialFindText(const QString& text);
    void SlotEnableReplaceControls(bool on);
    void SetFindAndReplaceEnabled(bool on);
    void SlotSetFindAndReplace(bool on) override;
    void SlotReplace() override;
    void SlotReplaceAll() override;

signals:
    void SignalSearch(const QString&);
    void SignalSearchInc(const QString&);
    void SignalReplace(const QString&, const QString&, bool);

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void Search(const QString& text, bool forward);
    void Replace(bool all);
    void ShowStatus();
    void TakeChecks();

    FindOptions* options;
    bool findAndReplaceEnabled;
};
