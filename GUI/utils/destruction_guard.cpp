/*
 * Keeps one shared record of the objects being watched and tells, when a watch ends, whether the
 * object outlived it. A watch opens with BeforeDestructiveOperation and closes with
 * AfterDestructiveOperation; in between, ObjectDestroyed or a cleared weak pointer shows the
 * destruction. A watched address sits in the alive map, moves to the destroyed map once the death
 * is noticed, and leaves both when the watch closes.
 */
#include "GUI/utils/destruction_guard.h"

#include <QCoreApplication>

namespace {
DestructionGuard* guard = nullptr;
}

DestructionGuard::DestructionGuard() : QObject(QCoreApplication::instance())
{
    setObjectName("DestructionGuard");
}

DestructionGuard::~DestructionGuard()
{
    // The application object deletes the guard as its child. With the pointer cleared, a later
    // Instance() makes a new guard instead of returning a freed one.
    if (guard == this)
        guard = nullptr;
}

DestructionGuard* DestructionGuard::Instance()
{
    if (!guard)
        guard = new DestructionGuard;
    return guard;
}

void DestructionGuard::BeforeDestructiveOperation(QObject* object)
{
    DestructionGuard* g = Instance();
    if (g->aliveObjects.contains(object)) {
        qWarning("DestructionGuard::AddAliveObject(): internal error: adding the same object twice "
                 "to aliveObjects (suppressed)");
        return;
    }
    connect(object, SIGNAL(destroyed(QObject*)), g, SLOT(ObjectDestroyed(QObject*)));
    // The name is copied now because it can no longer be read from the object when the exception
    // text is built.
    g->aliveObjects.insert(object, Watched{object, object->objectName()});
}

void DestructionGuard::AfterDestructiveOperation(QObject* object, const QString& operation)
{
    DestructionGuard* g = Instance();
    const auto watched = g->aliveObjects.find(object);
    if (watched != g->aliveObjects.end()) {
        if (watched->object) {
            disconnect(object, SIGNAL(destroyed(QObject*)), g, SLOT(ObjectDestroyed(QObject*)));
            g->aliveObjects.erase(watched);
            return;
        }
        // Gone without the guard hearing of it: its address is no longer an object.
        g->destroyedObjects.insert(object, watched->name);
        g->aliveObjects.erase(watched);
    }
    auto it = g->destroyedObjects.find(object);
    if (it != g->destroyedObjects.end()) {
        QString name = it.value();
        // Removed before the throw, so a new object that later gets the same address does not
        // inherit this result.
        g->destroyedObjects.erase(it);
        throw DestructionException("DestructionGuard detected the destruction of object '" + name
                                   + "' during destructive operation '" + operation + "'");
    }
    qWarning("DestructionGuard::AfterDestructiveOperation(): internal error: object is neither "
             "alive nor destroyed, forgot to call BeforeDestructiveOperation() before?");
}

void DestructionGuard::ProcessEvents(QObject* object)
{
    BeforeDestructiveOperation(object);
    QCoreApplication::processEvents();
    AfterDestructiveOperation(object, "qApp->processEvents()");
}

bool DestructionGuard::IsAlive(QObject* object)
{
    const DestructionGuard* g = Instance();
    const auto watched = g->aliveObjects.constFind(object);
    return watched != g->aliveObjects.cend() && watched->object;
}

// A cleared weak pointer counts too, for an object that died without its signal reaching the
// guard. An address that is not being watched is neither alive nor destroyed here.
bool DestructionGuard::IsDestroyed(QObject* object)
{
    const DestructionGuard* g = Instance();
    const auto watched = g->aliveObjects.constFind(object);
    return g->destroyedObjects.contains(object) || (watched != g->aliveObjects.cend() && !watched->object);
}

void DestructionGuard::ObjectDestroyed(QObject* object)
{
    auto it = aliveObjects.find(object);
    if (it == aliveObjects.end()) {
        qWarning("DestructionGuard::ObjectDestroyed(): internal error: slot called for object which "
                 "is not in aliveObjects");
        return;
    }
    destroyedObjects.insert(object, it->name);
    aliveObjects.erase(it);
}
