// The drag of a view or of a view kind between splitters: a text drag carrying either the
// view (its text the view's object name) or the factory (its text the factory's description).
// While one exists it is the current drag, the only one splitters react to.
#pragma once

#include <QDrag>
#include <QPointer>

class QoWfwFactory;

class QoWfwDragObject : public QDrag
{
    Q_OBJECT
public:
    QoWfwDragObject(QoWfwFactory* factory, QWidget* source, const char* name = nullptr);
    QoWfwDragObject(QWidget* view, QWidget* source, const char* name);
    ~QoWfwDragObject() override;

    static QoWfwDragObject* Current();
    QWidget* GetView() const { return view; }
    QoWfwFactory* GetFactory() const { return factory; }

private:
    void Register(const QString& text, const char* name);

    QPointer<QWidget> view;
    QoWfwFactory* factory = nullptr;
};
