/*
 * Feeds a QDrag with plain-text data and tracks the latest one in a single file-wide pointer,
 * which both constructors set through Register and the destructor clears.
 */
#include "GUI/QoWindowFrameWork/qowfw_drag_object.h"

#include "GUI/QoWindowFrameWork/qowfw_factory.h"

#include <QMimeData>
#include <QWidget>

namespace {
QoWfwDragObject* current = nullptr;
}

QoWfwDragObject::QoWfwDragObject(QoWfwFactory* f, QWidget* source, const char* name)
    : QDrag(source), factory(f)
{
    Register(f ? QString(f->GetDescription(nullptr)) : QString(), name);
}

QoWfwDragObject::QoWfwDragObject(QWidget* v, QWidget* source, const char* name)
    : QDrag(source), view(v)
{
    Register(v ? v->objectName() : QString(), name);
}

void QoWfwDragObject::Register(const QString& text, const char* name)
{
    if (name)
        setObjectName(name);
    auto* data = new QMimeData;
    data->setText(text);
    setMimeData(data);
    current = this;
}

QoWfwDragObject::~QoWfwDragObject()
{
    // A later drag may have replaced this one as current, and its entry must outlive this
    // destructor.
    if (current == this)
        current = nullptr;
}

QoWfwDragObject* QoWfwDragObject::Current()
{
    return current;
}
