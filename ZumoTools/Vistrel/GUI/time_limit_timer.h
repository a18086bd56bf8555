// A single-shot timer for the batch run's time limit. The toolkit's timers count milliseconds
// in an int (about 24.8 days); longer limits are covered by re-arming.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <cstdint>

class TimeLimitTimer : public QObject
{
    Q_OBJECT
public:
    // Calls receiver's member (a SLOT() text) once, seconds after now; a limit that no run
    // can reach (infinite, or beyond 2^62 ms) never fires.
    TimeLimitTimer(double seconds, QObject* receiver, const char* member, QObject* parent);
    int64_t LimitMs() const { return limitMs; }
    bool Armed() const { return timer.isActive(); }

signals:
    void Expired();

private slots:
    void Step();

private:
    void Arm();

    QTimer timer;
    QElapsedTimer clock;
    int64_t limitMs;
};
