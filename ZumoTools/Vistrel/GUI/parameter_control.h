// Widgets bound to one parameter node: optional page button and label, a value control whose
// kind follows the parameter, and a reset button. Every edit goes straight into the node's
// pending value and is announced with SignalParameterChanged; nothing is rejected here, the
// parameter's own check message tells the user about an unacceptable value.
#pragma once

#include <QObject>
#include <QString>

#include <string>

class QLabel;
class QToolButton;
class QWidget;
class QoParameter;
class QoParameterRoot;

class QoParameterControl : public QObject
{
    Q_OBJECT
public:
    // placement: 0 in-place editor of a list view, 1 page header, 2 row of a page's form.
    QoParameterControl(QoParameter* parameter, QWidget* parent, int placement, bool labelled);

    // The control for that parameter's kind, its widgets built; null for a group.
    static QoParameterControl* Create(QoParameter* parameter, QWidget* parent, int placement, bool labelled,
                                      int format = 0);

    virtual void InstallEventFilters(QObject* filter);
    virtual QLabel* CreateLabel();
    virtual QWidget* CreateControl() { return nullptr; }
    virtual void IndicateEnabled(bool on);
    virtual void SetControlEnabled(bool on);
    virtual void HighlightControl();
    virtual std::string GetControlValue() const { return std::string(); }
    virtual void SetControlValue(const std::string&) {}

    bool eventFilter(QObject* object, QEvent* event) override;

    QoParameter* Parameter() const { return parameter; }
    QToolButton* PageButton() const { return pageButton; }
    QLabel* Label() const { return label; }
    QWidget* Control() const { return control; }
    QToolButton* ResetButton() const { return resetButton; }
    int Format() const { return format; }

public slots:
    void ChangeRoot(QoParameterRoot* root);
    void SlotRefresh();
    void SetFormat(int radix);
    void SetHexFormat(bool on) { SetFormat(on ? 16 : 10); }
    virtual void SlotResetToDefault();
    virtual void ParameterToControl();
    virtual void ControlToParameter();
    virtual void SlotParameterChanged(QoParameter* changed);

protected slots:
    virtual void SlotControlValueChanged();
    virtual void SlotPageButtonClicked();

signals:
    void SignalParameterChanged(QoParameter* parameter);
    void SignalShowParameterPage(QoParameter* parameter);
    void SignalParameterSelected(QoParameter* parameter, QWidget* control);

protected:
    void BuildWidgets();
    void UpdateToolTips();
    // The parent's switch state, with every switch above it.
    bool ParentActive() const;

    QoParameter* parameter;
    std::string idName;
    bool isRoot;
    QToolButton* pageButton = nullptr;
    QLabel* label = nullptr;
    QWidget* control = nullptr;
    QToolButton* resetButton = nullptr;
    QWidget* parentWidget;
    int placement;
    bool labelled;
    int format = 0;
};

class QoParameterCheckBox : public QoParameterControl
{
    Q_OBJECT
public:
    using QoParameterControl::QoParameterControl;
    QWidget* CreateControl() override;
    QLabel* CreateLabel() override { return nullptr; }
    void IndicateEnabled(bool on) override;
    std::string GetControlValue() const override;
    void SetControlValue(const std::string& text) override;
};

class QoParameterComboBox : public QoParameterControl
{
    Q_OBJECT
public:
    using QoParameterControl::QoParameterControl;
    QWidget* CreateControl() override;
    void InstallEventFilters(QObject* filter) override;
    void HighlightControl() override;
    std::string GetControlValue() const override;
    void SetControlValue(const std::string& text) override;
};

class QoParameterLineEdit : public QoParameterControl
{
    Q_OBJECT
public:
    using QoParameterControl::QoParameterControl;
    QWidget* CreateControl() override;
    void SetControlEnabled(bool on) override;
    void HighlightControl() override;
    std::string GetControlValue() const override;
    void SetControlValue(const std::string& text) override;
};

class QoParameterTextEdit : public QoParameterControl
{
    Q_OBJECT
public:
    using QoParameterControl::QoParameterControl;
    QWidget* CreateControl() override;
    void SetControlEnabled(bool on) override;
    void HighlightControl() override;
    std::string GetControlValue() const override;
    void SetControlValue(const std::string& text) override;
};

class QoParameterFileDirControl : public QoParameterControl
{
    Q_OBJECT
public:
    using QoParameterControl::QoParameterControl;
    QWidget* CreateControl() override;
    void InstallEventFilters(QObject* filter) override;
    void HighlightControl() override;
    std::string GetControlValue() const override;
    void SetControlValue(const std::string& text) override;
};

// An HTML table of the parameter's name, id, type, mode, values, limits and description.
QString MakeParameterToolTip(QoParameter* parameter, const QString& name, const std::string& id, int radix,
                             bool showValues);
