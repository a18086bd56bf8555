#include "GUI/utils/geometry_settings_saver.h"

#include "GUI/utils/user_settings.h"

#include <QEvent>
#include <QScreen>

GeometrySettingsSaver::GeometrySettingsSaver(QWidget* w, const QString& name, bool restore)
    : QObject(w), widget(w), settingsName(name.isEmpty() && w ? w->objectName() : name)
{
    if (!w)
        return;
    x = w->x();
    y = w->y();
    width = w->width();
    height = w->height();
    if (restore) {
        LoadGeometry();
        if (valid)
            ApplyGeometry();
    }
    w->installEventFilter(this);
}

GeometrySettingsSaver::~GeometrySettingsSaver()
{
    // The widget is already being destroyed here: only the tracked values are stored.
    if (!saved)
        Store();
}

void GeometrySettingsSaver::LoadGeometry()
{
    if (!widget)
        return;
    UserSettings::BeginGroup(settingsName);
    UserSettings::BeginGroup("/geometry");
    int w = UserSettings::ReadInt("/w", 0);
    int h = UserSettings::ReadInt("/h", 0);
    if (w > 0 && h > 0) {
        int px = UserSettings::ReadInt("/x", widget->x());
        int py = UserSettings::ReadInt("/y", widget->y());
        minimized = UserSettings::ReadBool("/minimized", widget->isMinimized());
        maximized = UserSettings::ReadBool("/maximized", widget->isMaximized());
        QScreen* screen = widget->screen();
        QSize area = screen ? screen->geometry().size() : QSize(w, h);
        if (w > area.width()) {
            w = area.width();
            px = 0;
        }
        if (h > area.height()) {
            h = area.height();
            py = 0;
        }
        if (px > area.width() - 16)
            px = 0;
        if (py > area.height() - 16)
            py = 0;
        x = px < 0 ? 0 : px;
        y = py < 0 ? 0 : py;
        width = w;
        height = h;
        valid = true;
    }
    UserSettings::EndGroup();
    UserSettings::EndGroup();
}

void GeometrySettingsSaver::ApplyGeometry()
{
    if (!valid || !widget)
        return;
    bool blocked = blockSignals(true);
    widget->resize(width, height);
    widget->move(x, y);
    if (minimized)
        widget->showMinimized();
    else if (maximized)
        widget->showMaximized();
    blockSignals(blocked);
}

void GeometrySettingsSaver::SaveGeometry()
{
    if (widget)
        minimized = widget->isMinimized();
    Store();
}

void GeometrySettingsSaver::Store()
{
    UserSettings::BeginGroup(settingsName);
    UserSettings::BeginGroup("/geometry");
    UserSettings::WriteInt("/w", width);
    UserSettings::WriteInt("/h", height);
    UserSettings::WriteInt("/x", x);
    UserSettings::WriteInt("/y", y);
    UserSettings::WriteBool("/minimized", minimized);
    UserSettings::WriteBool("/maximized", maximized);
    UserSettings::EndGroup();
    UserSettings::EndGroup();
    saved = true;
}

void GeometrySettingsSaver::Track()
{
    if (signalsBlocked() || !widget)
        return;
    if (widget->isMinimized()) {
        minimized = true;
        maximized = false;
        return;
    }
    minimized = false;
    maximized = widget->isMaximized();
    if (!maximized) {
        x = widget->x();
        y = widget->y();
        width = widget->width();
        height = widget->height();
    }
}

bool GeometrySettingsSaver::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == widget && (event->type() == QEvent::Move || event->type() == QEvent::Resize
                              || event->type() == QEvent::WindowStateChange))
        Track();
    return false;
}
