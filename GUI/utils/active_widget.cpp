#include "GUI/utils/active_widget.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QMainWindow>
#include <QMouseEvent>

#include <map>

namespace {

// Main window (null: outside every main window) to its helper.
std::map<QObject*, ActiveWidgetHelper*>& Registry()
{
    static std::map<QObject*, ActiveWidgetHelper*> registry;
    return registry;
}

} // namespace

QObject* ActiveWidgetHelper::MainWindowOf(QWidget* widget)
{
    for (QWidget* w = widget ? widget->window() : nullptr; w; w = w->parentWidget())
        if (qobject_cast<QMainWindow*>(w))
            return w;
    return nullptr;
}

ActiveWidgetHelper* ActiveWidgetHelper::Registered(QObject* mainWindow)
{
    auto it = Registry().find(mainWindow);
    return it == Registry().end() ? nullptr : it->second;
}

ActiveWidgetHelper* ActiveWidgetHelper::GetHelper(QWidget* widget)
{
    QObject* window = MainWindowOf(widget);
    if (ActiveWidgetHelper* helper = Registered(window))
        return helper;
    return new ActiveWidgetHelper(window);
}

ActiveWidgetHelper::ActiveWidgetHelper(QObject* window)
    : QObject(window ? window : QCoreApplication::instance()), mainWindow(window)
{
    setObjectName("ActiveWidgetHelper");
    Registry()[window] = this;
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
}

ActiveWidgetHelper::~ActiveWidgetHelper()
{
    auto it = Registry().find(mainWindow);
    if (it != Registry().end() && it->second == this)
        Registry().erase(it);
}

QWidget* ActiveWidgetHelper::FindLastActive(const QString& className) const
{
    return lastActive.value(className).data();
}

void ActiveWidgetHelper::RegisterIndicator(QWidget* frame, ActiveWidgetIndicator* indicator)
{
    if (frame && !indicators.contains(frame))
        indicators.insert(frame, indicator);
}

bool ActiveWidgetHelper::eventFilter(QObject* watched, QEvent* event)
{
    if ((event->type() == QEvent::MouseButtonPress || event->type() == QEvent::FocusIn) &&
        watched->isWidgetType()) {
        QWidget* widget = static_cast<QWidget*>(watched);
        if (event->type() == QEvent::MouseButtonPress) {
            // A press the clicked widget ignores travels up its parents; it is one click, on
            // the widget first met.
            const quint64 time = static_cast<QMouseEvent*>(event)->timestamp();
            if (time == lastPressTime && lastPressWidget && widget->isAncestorOf(lastPressWidget))
                return QObject::eventFilter(watched, event);
            lastPressTime = time;
            lastPressWidget = widget;
        }
        if (!mainWindow || MainWindowOf(widget) == mainWindow)
            SetActiveWidget(widget);
    }
    return QObject::eventFilter(watched, event);
}

void ActiveWidgetHelper::SetActiveWidget(QWidget* widget)
{
    if (widget == GetActiveWidget())
        return;
    if (widget) {
        ActiveWidgetIndicator* indicator = nullptr;
        QWidget* w = widget;
        for (; w; w = w->parentWidget())
            if (indicators.contains(w))
                break;
        if (w)
            indicator = indicators.value(w);
        if (!indicator)
            return;
        widget = indicator->GetTarget();
        if (widget == GetActiveWidget())
            return;
    }
    activeWidget = widget;
    activeGuard = widget;
    if (widget)
        lastActive[widget->metaObject()->className()] = widget;
    emit SignalActiveWidgetChanged(widget);
}

void ActiveWidgetHelper::SlotWidgetDestroyed(QObject* object)
{
    for (auto it = lastActive.begin(); it != lastActive.end(); ++it)
        if (it.value() == object) {
            it.value() = nullptr;
            break;
        }
    if (object && object == activeWidget) {
        activeWidget = nullptr;
        activeGuard = nullptr;
        emit SignalActiveWidgetChanged(nullptr);
    }
    for (auto it = indicators.begin(); it != indicators.end(); ++it)
        if (it.key() == object) {
            indicators.erase(it);
            break;
        }
}

void ActiveWidgetHelper::NotifyActiveWidgetChanged()
{
    emit SignalActiveWidgetChanged(GetActiveWidget());
}

void ActiveWidgetHelper::Clear()
{
    activeWidget = nullptr;
    activeGuard = nullptr;
    lastActive.clear();
}

void ActiveWidgetHelper::RemoveActiveWidgetIndicator(ActiveWidgetIndicator* indicator)
{
    for (auto it = indicators.begin(); it != indicators.end(); ++it)
        if (it.value() == indicator) {
            indicators.erase(it);
            break;
        }
}

ActiveWidgetIndicator::ActiveWidgetIndicator(QWidget* f, QWidget* t)
    : QObject(f), frame(f), target(f), helper(ActiveWidgetHelper::GetHelper(f))
{
    setObjectName("ActiveWidgetIndicator");
    if (helper && frame) {
        connect(helper, SIGNAL(SignalActiveWidgetChanged(QWidget*)), this,
                SLOT(SlotActiveWidgetChanged(QWidget*)));
        connect(frame, SIGNAL(destroyed(QObject*)), helper, SLOT(SlotWidgetDestroyed(QObject*)));
        connect(this, SIGNAL(SignalAboutToDestroy(ActiveWidgetIndicator*)), helper,
                SLOT(RemoveActiveWidgetIndicator(ActiveWidgetIndicator*)));
        helper->RegisterIndicator(frame, this);
    }
    SetWidget(t);
}

ActiveWidgetIndicator::~ActiveWidgetIndicator()
{
    emit SignalAboutToDestroy(this);
}

void ActiveWidgetIndicator::SetWidget(QWidget* widget)
{
    if (!helper || !frame || (widget && widget == target))
        return;
    if (target && target != frame) {
        disconnect(target, nullptr, this, nullptr);
        disconnect(target, SIGNAL(destroyed(QObject*)), helper, SLOT(SlotWidgetDestroyed(QObject*)));
        target = frame;
    }
    target = widget ? widget : frame;
    if (target != frame) {
        connect(target, SIGNAL(destroyed(QObject*)), this, SLOT(SlotWidgetDestroyed(QObject*)));
        connect(target, SIGNAL(destroyed(QObject*)), helper, SLOT(SlotWidgetDestroyed(QObject*)));
    }
}

void ActiveWidgetIndicator::RemoveWidget()
{
    if (target && target != frame) {
        disconnect(target, nullptr, this, nullptr);
        if (helper)
            disconnect(target, SIGNAL(destroyed(QObject*)), helper,
                       SLOT(SlotWidgetDestroyed(QObject*)));
    }
    target = frame;
}

void ActiveWidgetIndicator::SlotWidgetDestroyed(QObject* object)
{
    if (object != target)
        return;
    if (target == frame)
        frame = target = nullptr;
    else
        target = frame;
}

void ActiveWidgetIndicator::SlotActiveWidgetChanged(QWidget* widget)
{
    if (!frame)
        return;
    ActiveWidgetIndicator* found = nullptr;
    if (helper)
        for (QWidget* w = widget; w; w = w->parentWidget())
            if (ActiveWidgetIndicator* i = helper->IndicatorOf(w)) {
                found = i;
                break;
            }
    QFrame* box = qobject_cast<QFrame*>(frame);
    if ((target && widget == target) || widget == frame || found == this) {
        if (box) {
            box->setFrameStyle(QFrame::Box | QFrame::Plain);
            box->setLineWidth(1);
        }
    } else if (found && found->GetFrame() == frame) {
    } else if (target) {
        if (box) {
            box->setFrameStyle(QFrame::Panel | QFrame::Sunken);
            box->setLineWidth(1);
        }
    } else if (box && box->frameStyle() != 0) {
        box->setFrameStyle(QFrame::NoFrame);
    }
    frame->updateGeometry();
    frame->update();
}
