// A menu bar that carries one box of widgets (the search tools) flush right, as wide as its
// minimum width allows within the space right of the last menu.
#pragma once

#include <QMenuBar>
#include <QPointer>

class MenuBarExt : public QMenuBar
{
    Q_OBJECT
public:
    explicit MenuBarExt(QWidget* parent = nullptr, const char* name = nullptr);

    // Replaces the carried widget (null: none); the menu bar takes ownership.
    void SetMenuBarWidget(QWidget* widget);
    QWidget* GetMenuBarWidget() const { return menuBarWidget; }
    void SetMinimumWidgetWidth(int width) { minimumWidth = width; }
    int GetMinimumWidgetWidth() const { return minimumWidth; }

public slots:
    void AdjustMenuBarWidgetSize();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<QWidget> menuBarWidget;
    int gap = 10;
    int minimumWidth = 0;
};
