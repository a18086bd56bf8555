// Watches an object across an operation that lets the event loop run, and turns the object's
// destruction meanwhile into an exception at a defined point instead of a later use of freed
// memory.
#pragma once

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <exception>
#include <string>

class DestructionGuard : public QObject
{
    Q_OBJECT
public:
    class DestructionException : public std::exception
    {
    public:
        explicit DestructionException(const QString& message) : text(message.toLatin1().toStdString()) {}
        const char* what() const noexcept override { return text.c_str(); }

    private:
        std::string text;
    };

    static void BeforeDestructiveOperation(QObject* object);
    // Throws DestructionException when the object was destroyed since the watch began.
    static void AfterDestructiveOperation(QObject* object, const QString& operation);
    // The object may be gone by the end of the watch: the guard compares its address and reads
    // nothing through it, which the compiler's use-after-free check cannot tell.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuse-after-free"
#endif
    static void AddAliveObject(QObject* object) { BeforeDestructiveOperation(object); }
    static void RemoveAliveObject(QObject* object, const QString& operation)
    {
        AfterDestructiveOperation(object, operation);
    }
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic pop
#endif
    // Lets the event loop run once while object is watched.
    static void ProcessEvents(QObject* object);

    static bool IsAlive(QObject* object);
    static bool IsDestroyed(QObject* object);

public slots:
    void ObjectDestroyed(QObject* object);

private:
    DestructionGuard();
    ~DestructionGuard() override;
    static DestructionGuard* Instance();

    // The watch does not rest on the destroyed signal alone: an object that cuts its own
    // connections on its way out (disconnect(this, nullptr, nullptr, nullptr)) would take the
    // guard's with them. The weak pointer sees the destruction whatever the object does.
    struct Watched
    {
        QPointer<QObject> object;
        QString name;
    };
    QMap<QObject*, Watched> aliveObjects;
    QMap<QObject*, QString> destroyedObjects;
};
