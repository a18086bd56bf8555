/*
 * Covers a limit of any length with stretches that a QTimer can hold: each timeout runs Step,
 * which compares the clock started in the constructor with the limit and either emits Expired or
 * arms the next stretch.
 */
#include "ZumoTools/Vistrel/GUI/time_limit_timer.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {
const double kNeverMs = 4611686018427387904.0; // 2^62
}

TimeLimitTimer::TimeLimitTimer(double seconds, QObject* receiver, const char* member, QObject* parent)
    : QObject(parent)
{
    double ms = std::trunc(seconds * 1000.0);
    // The negated test also sends NaN to -1, which is never armed; a negative limit becomes 0 and
    // expires at the first timeout.
    limitMs = !(ms < kNeverMs) ? -1 : static_cast<int64_t>(std::max(0.0, ms));
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, SIGNAL(timeout()), this, SLOT(Step()));
    QObject::connect(this, SIGNAL(Expired()), receiver, member);
    clock.start();
    if (limitMs >= 0)
        Arm();
}

void TimeLimitTimer::Arm()
{
    int64_t remaining = std::max<int64_t>(0, limitMs - clock.elapsed());
    timer.start(static_cast<int>(std::min<int64_t>(remaining, INT_MAX)));
}

void TimeLimitTimer::Step()
{
    if (clock.elapsed() >= limitMs)
        emit Expired();
    else
        Arm();
}
