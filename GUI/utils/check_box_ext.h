// A check box that can look disabled while it still takes clicks and keys, and that answers
// typed yes/no keys: 1, t, y check it; 0, f, n clear it.
#pragma once

#include <QCheckBox>
#include <QTabBar>
#include <QTabWidget>

class CheckBoxExt : public QCheckBox
{
    Q_OBJECT
public:
    CheckBoxExt(const QString& text, QWidget* parent = nullptr, const char* name = nullptr);
    explicit CheckBoxExt(QWidget* parent = nullptr, const char* name = nullptr);

    bool IndicateEnabled() const { return indicateEnabled; }

public slots:
    void setEnabled(bool on);
    void SetIndicateEnabled(bool on);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool indicateEnabled;
};

// The output window's tabbed pane and its tab bar; they behave as Qt's own.
class TabBarExt : public QTabBar
{
    Q_OBJECT
public:
    explicit TabBarExt(QWidget* parent = nullptr) : QTabBar(parent) { setObjectName(QStringLiteral("TabBarExt")); }
};

class TabWidgetExt : public QTabWidget
{
    Q_OBJECT
public:
    explicit TabWidgetExt(QWidget* parent = nullptr, const char* name = nullptr);
};
