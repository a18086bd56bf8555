// A menu of recently used paths kept in the user settings, numbered with keyboard
// accelerators, rebuilt each time it is about to show; Delete or its context menu removes an
// entry.
#pragma once

#include <QMenu>
#include <QPointer>
#include <QString>

class RecentPopupMenu : public QMenu
{
    Q_OBJECT
public:
    // The name is both object name and settings key ("RecentFiles" without one).
    explicit RecentPopupMenu(QWidget* parent = nullptr, const char* name = nullptr);

    void SetOpenText(const QString& text);
    const QString& GetSettingsKey() const { return settingsKey; }
    // The path an item of this menu stands for.
    static QString PathOf(const QAction* item);

public slots:
    void AddEntry(const QString& path);
    void RemoveEntry(const QString& path);
    void SetupMenu();
    void SlotActivated(QAction* item);
    void SlotHighlighted(QAction* item);
    void SlotOpen();
    void SlotRemove();

signals:
    void SignalActivated(const QString&);
    void SignalHighlighted(const QString&);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QString settingsKey;
    QAction* openAction;
    QAction* removeAction;
    QMenu* contextMenu;
    QPointer<QAction> contextItem;
    QPointer<QAction> highlightedItem;
    bool contextMenuActive = false;
};
