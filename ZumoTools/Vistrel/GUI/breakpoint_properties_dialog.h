// The properties of one breakpoint: ignore count, enabled and continue flags and, for memory
// and register breakpoints, the condition and the trigger type. The dialog edits a copy of the
// record; EditBreakpoint applies it and puts the old one back when the target refuses it.
#pragma once

#include "ZumoTools/Vistrel/GUI/breakpoint_manager.h"

#include <QDialog>

#include <cstdint>

class DebugEngine;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

class BreakpointPropertiesDialogUI : public QDialog
{
    Q_OBJECT
public:
    explicit BreakpointPropertiesDialogUI(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                                          Qt::WindowFlags flags = {});

    QLabel* textLabel1;
    QLabel* typeTextLabel;
    QLabel* locationLabel;
    QLabel* locationTextLabel;
    QLabel* textLabel1_2;
    QLabel* detailsTextLabel;
    QLabel* textLabel2_2;
    QLineEdit* ignoreCountEdit;
    QCheckBox* enableCheckBox;
    QCheckBox* continueExecutionCheckBox;
    QGroupBox* conditionGroup;
    QLabel* resourceLabel;
    QComboBox* conditionSelector;
    QLabel* textLabel4;
    QLineEdit* valueEdit;
    QLabel* textLabel1_3;
    QGroupBox* triggerTypeGroup;
    QCheckBox* checkBoxRead;
    QCheckBox* checkBoxWrite;
    QCheckBox* checkBoxModify;
    QCheckBox* hexCheckBox;
    QPushButton* okButton;
    QPushButton* cancelButton;

public slots:
    virtual void SlotHexToggled(bool on);
    virtual void SlotConditionOperatorChanged(int op);

protected slots:
    virtual void languageChange();
};

class BreakpointPropertiesDialog : public BreakpointPropertiesDialogUI
{
    Q_OBJECT
public:
    BreakpointPropertiesDialog(BreakpointManager* manager, const Breakpoint& breakpoint, QWidget* parent = nullptr,
                               bool modal = true, Qt::WindowFlags flags = {});
    ~BreakpointPropertiesDialog() override;

    // The edited record; valid after the dialog was accepted.
    const Breakpoint& EditedBreakpoint() const { return breakpoint; }

public slots:
    void accept() override;
    void SlotConditionOperatorChanged(int op) override;
    void SlotHexToggled(bool on) override;
    void SlotUpdateValueDisplay();

private:
    Breakpoint breakpoint;
    uint64_t conditionValue = 0;
    uint32_t conditionOperator = 0;
    bool hexDisplay = true;
};

// Opens the dialog on the breakpoint of the row and applies what the user accepted; a target
// that refuses the new conditions gets the old breakpoint back and the user may try again.
// Nothing happens for a row without a breakpoint.
void EditBreakpoint(DebugEngine* engine, uint32_t row, QWidget* parent);
