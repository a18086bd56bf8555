// Which view of a main window is active: one helper per main window watches every mouse press
// and focus-in of the application; one indicator per framed area (each splitter of the window
// framework) names the widget that stands for clicks anywhere inside the area and draws the
// area's frame as active or not.
#pragma once

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

class ActiveWidgetIndicator;

class ActiveWidgetHelper : public QObject
{
    Q_OBJECT
public:
    // The helper of the widget's main window (the first QMainWindow from the widget's top-level
    // widget upwards; none for a widget outside every main window), made on first request.
    static ActiveWidgetHelper* GetHelper(QWidget* widget);
    // The helper registered for exactly this main window (null key: outside every one), or null.
    static ActiveWidgetHelper* Registered(QObject* mainWindow);
    static QObject* MainWindowOf(QWidget* widget);

    ~ActiveWidgetHelper() override;

    // Null once the active widget is gone: one deleted with its whole area (a replaced central
    // widget) tells nobody before it goes.
    QWidget* GetActiveWidget() const { return activeGuard ? activeWidget : nullptr; }
    // The widget of that class that was active last, or null.
    QWidget* FindLastActive(const QString& className) const;
    ActiveWidgetIndicator* IndicatorOf(QWidget* frame) const { return indicators.value(frame); }
    void RegisterIndicator(QWidget* frame, ActiveWidgetIndicator* indicator);

    void Reset() { Clear(); }
    void Refresh() { NotifyActiveWidgetChanged(); }

public slots:
    void SetActiveWidget(QWidget* widget);
    void SlotWidgetDestroyed(QObject* object);
    void NotifyActiveWidgetChanged();
    void Clear();

protected slots:
    void RemoveActiveWidgetIndicator(ActiveWidgetIndicator* indicator);

signals:
    void SignalActiveWidgetChanged(QWidget*);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit ActiveWidgetHelper(QObject* mainWindow);

    QObject* mainWindow;
    QWidget* activeWidget = nullptr; // as set, for the objects being destroyed to be told apart
    QPointer<QWidget> activeGuard;
    QMap<QString, QPointer<QWidget>> lastActive;
    QMap<QWidget*, ActiveWidgetIndicator*> indicators;
    quint64 lastPressTime = 0;
    QPointer<QWidget> lastPressWidget;
};

class ActiveWidgetIndicator : public QObject
{
    Q_OBJECT
public:
    // target null: the frame itself stands for clicks inside it.
    explicit ActiveWidgetIndicator(QWidget* frame, QWidget* target = nullptr);
    ~ActiveWidgetIndicator() override;

    QWidget* GetFrame() const { return frame; }
    QWidget* GetTarget() const { return target; }
    ActiveWidgetHelper* GetHelper() const { return helper; }

public slots:
    void SetWidget(QWidget* widget);
    void RemoveWidget();
    void SlotActiveWidgetChanged(QWidget* widget);
    void SlotWidgetDestroyed(QObject* object);

signals:
    void SignalAboutToDestroy(ActiveWidgetIndicator*);

private:
    QWidget* frame;
    QWidget* target;
    QPointer<ActiveWidgetHelper> helper;
};
