// The dialog in which the user edits a parameter tree (a model's, or a parameter file's): the
// tree's tabs, a status line naming an unacceptable value, a switch between hexadecimal and
// decimal numbers. The tree is edited in place; OK takes the edits over, Cancel reverts them.
#pragma once

#include <QDialog>

#include <utility>
#include <vector>

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QWidget;
class QoParameter;
class QoParameterRoot;
class QoParameterTabWidget;

class ModelParametersDlgUI : public QDialog
{
    Q_OBJECT
public:
    ModelParametersDlgUI(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                         Qt::WindowFlags flags = {});

    QSplitter* verticalSplitter;
    QGroupBox* groupBoxParams;
    QStackedWidget* widgetStack;
    QWidget* WStackPage;
    QLabel* textLabel2;
    QLabel* statusLabel;
    QCheckBox* checkBoxHex;
    QPushButton* buttonOk;
    QPushButton* buttonCancel;

protected slots:
    virtual void languageChange();
    virtual void SlotEdit();
    virtual void SlotResetToDefaults();
    virtual void SlotHexDisplayToggled(bool on);
};

class ModelParametersDlg : public ModelParametersDlgUI
{
    Q_OBJECT
public:
    // The tree is not owned and may go before the dialog does.
    ModelParametersDlg(QoParameterRoot* root, QWidget* parent = nullptr, bool modal = true,
                       Qt::WindowFlags flags = {});
    ~ModelParametersDlg() override;

    // Some value was changed while the dialog was open (also back to what it was).
    bool IsModified() const { return modified; }
    bool HexDisplay() const { return hexDisplay; }
    QoParameterTabWidget* TabWidget() const { return tabWidget; }

protected slots:
    void accept() override;
    void reject() override;
    void SlotHexDisplayToggled(bool on) override;
    void SlotParameterChanged(QoParameter* parameter);

private:
    QoParameterTabWidget* tabWidget = nullptr;
    QoParameterRoot* root;
    bool hexDisplay = true;
    bool modified = false;
    // Every node's set mark when the dialog opened.
    std::vector<std::pair<QoParameter*, bool>> setFlags;
};
