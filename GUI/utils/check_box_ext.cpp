/*
 * Separates how a check box looks from whether it is usable: indicateEnabled steers only the
 * painting, while Qt's own enabled state decides about input. It also maps typed yes/no keys to a
 * definite state instead of a toggle.
 */
#include "GUI/utils/check_box_ext.h"

#include <QKeyEvent>
#include <QStyleOptionButton>
#include <QStylePainter>

CheckBoxExt::CheckBoxExt(const QString& text, QWidget* parent, const char* name)
    : QCheckBox(text, parent), indicateEnabled(isEnabled())
{
    if (name)
        setObjectName(QString::fromLatin1(name));
}

CheckBoxExt::CheckBoxExt(QWidget* parent, const char* name) : QCheckBox(parent), indicateEnabled(isEnabled())
{
    if (name)
        setObjectName(QString::fromLatin1(name));
}

// Brings the look back in line with the real state, so a separate look must be set with
// SetIndicateEnabled after this call.
void CheckBoxExt::setEnabled(bool on)
{
    QWidget::setEnabled(on);
    if (on != indicateEnabled) {
        indicateEnabled = on;
        update();
    }
}

void CheckBoxExt::SetIndicateEnabled(bool on)
{
    if (on != indicateEnabled) {
        indicateEnabled = on;
        update();
    }
}

void CheckBoxExt::paintEvent(QPaintEvent* event)
{
    // A box that is really disabled is already drawn grey by Qt.
    if (indicateEnabled || !isEnabled()) {
        QCheckBox::paintEvent(event);
        return;
    }
    // Drawn with the disabled colours while it stays usable.
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.state &= ~QStyle::State_Enabled;
    option.palette.setCurrentColorGroup(QPalette::Disabled);
    painter.drawControl(QStyle::CE_CheckBox, option);
}

void CheckBoxExt::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_0: case Qt::Key_F: case Qt::Key_N:
        // Pressing the same key twice leaves the box as it is.
        setChecked(false);
        event->accept();
        return;
    case Qt::Key_1: case Qt::Key_T: case Qt::Key_Y:
        setChecked(true);
        event->accept();
        return;
    default:
        QCheckBox::keyPressEvent(event);
    }
}

TabWidgetExt::TabWidgetExt(QWidget* parent, const char* name) : QTabWidget(parent)
{
    if (name)
        setObjectName(QString::fromLatin1(name));
    // Qt requires the tab bar to be replaced before the first tab is added.
    setTabBar(new TabBarExt(this));
}
