// Shift+F11 held down in a main window that shows its thread and output windows: each key press
// is one instruction step through the frame's command, the engine and a core served over
// loopback, and the frame's refresh of its counters and views when the core stops. Beside it,
// in turns under the same load: the engine's step called directly while the frame stays bound
// (its views refresh on that stop too: what is left out is the command's own path), and the
// engine-only step of bench_engine_step, a second engine over its own served core that no window
// shows. Reported: the three step rates, the window's rate over each of the other two, and the
// refresh after each stop (mean and worst) against a 60 Hz frame (16.7 ms), and the window's
// paints, which show the last stop at most one frame later, with their own length.
#include <benchmark/benchmark.h>

#include "bench/debugger/stepping_rig.h"
#include "ZumoTools/Vistrel/GUI/oriel_frame.h"
#include "ZumoTools/Vistrel/GUI/target_list.h"

#include <QAction>
#include <QLineEdit>
#include <QApplication>
#include <QSignalBlocker>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

namespace {

using namespace stepping_rig;
using Clock = std::chrono::steady_clock;

// The time the frame's window spends painting, wherever the paint falls: the window paints at
// most once per screen refresh, so a paint may come due while the other engine steps, and is
// the window's all the same. A request the window holds back for a later frame paints nothing
// and is no paint.
class PaintClock : public QObject
{
public:
    explicit PaintClock(QWidget* window) : window(window)
    {
        window->installEventFilter(this);
        qApp->installEventFilter(this);
    }
    Clock::duration spent{}, worst{};
    uint64_t paints = 0;

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Paint) {
            if (inside && o->isWidgetType() && static_cast<QWidget*>(o)->window() == window)
                painted = true;
            return false;
        }
        if (o != window || e->type() != QEvent::UpdateRequest || inside)
            return false;
        QEvent again(QEvent::UpdateRequest);
        inside = true;
        painted = false;
        const Clock::time_point t0 = Clock::now();
        QCoreApplication::sendEvent(window, &again);
        const Clock::duration d = Clock::now() - t0;
        spent += d;
        inside = false;
        if (painted) {
            worst = std::max(worst, d);
            ++paints;
        }
        return true;
    }

private:
    QWidget* window;
    bool inside = false, painted = false;
};

struct WindowRig
{
    WindowRig()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app = new QApplication(argc, argv);
        rig = new Rig();
        rig->engine->targetInfo = &core; // a core that runs software: its step commands are on
        bare = new Rig();
        bare->engine->targetInfo = &bareCore;
        frame = new OrielFrame(); // the default layout: output and thread windows shown
        frame->show();
        frame->SetDebugEngineInterface(rig->engine->CreateInterface());
        paintClock = new PaintClock(frame);
        // The command the key's shortcut reaches, whose enabling says whether a press steps.
        step = frame->findChild<QAction*>("actionControlInstStep");
        frame->activateWindow(); // shortcuts of the window reach it only while it is active
        QApplication::setActiveWindow(frame);
        Settle();
    }
    // What a refresh posted on, a layout after a repaint and such, done as part of that refresh:
    // left pending it would land in the next turn's time.
    static void Flush()
    {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }
    static void Settle()
    {
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
    }
    // One Shift+F11 press on the frame; the time until the core stepped and the time from then
    // until the frame and its views are idle again. False when the step did not end.
    bool Press(Clock::duration& toStop, Clock::duration& refresh)
    {
        const uint64_t before = rig->core.instructions;
        const Clock::time_point t0 = Clock::now();
        if (!step || !step->isEnabled())
            return false;
        // The key as the window system gives it while it is held: through the shortcuts.
        QTest::simulateEvent(frame, true, Qt::Key_F11, Qt::ShiftModifier, QString(), true);
        for (int spin = 0; spin < 1000000; ++spin) {
            QCoreApplication::processEvents();
            if (rig->core.instructions != before)
                break;
        }
        const Clock::time_point t1 = Clock::now();
        for (int spin = 0; spin < 1000000; ++spin) {
            QCoreApplication::processEvents();
            if (rig->engine->StateCount() == 0 && !rig->engine->highlevelSimIsRunning && !GlobalBusyState::IsBusy()) {
                Flush();
                const Clock::time_point t2 = Clock::now();
                toStop = t1 - t0;
                refresh = t2 - t1;
                return rig->core.instructions != before;
            }
        }
        return false;
    }

    int argc = 1;
    char name[8] = "bench";
    char* argv[2] = {name, nullptr};
    QApplication* app;
    Rig* rig;
    Rig* bare; // the engine no window shows
    TargetInfo core{"top.cpu0", true}, bareCore{"top.cpu0", true};
    OrielFrame* frame;
    QAction* step = nullptr;
    PaintClock* paintClock;
};

WindowRig& windowRig()
{
    static WindowRig* r = new WindowRig();
    return *r;
}

void BM_MainWindowStepBesideEngineStep(benchmark::State& state)
{
    WindowRig& w = windowRig();
    Clock::duration windowTime{}, engineTime{}, bareTime{}, refreshTotal{}, refreshWorst{};
    uint64_t turns = 0, windowCalls = 0, bareCalls = 0;
    const uint64_t paintsBefore = w.paintClock->paints;
    const Clock::duration paintSpentBefore = w.paintClock->spent;
    w.paintClock->worst = {};
    for (auto _ : state) {
        const uint64_t windowCallsBefore = w.rig->core.calls;
        Clock::duration toStop{}, refresh{};
        const Clock::time_point t0 = Clock::now();
        if (!w.Press(toStop, refresh)) {
            state.SkipWithError("a step from the window did not end");
            break;
        }
        const Clock::time_point t1 = Clock::now();
        windowCalls += w.rig->core.calls - windowCallsBefore;
        if (!w.rig->Step()) {
            state.SkipWithError("an engine step did not end");
            break;
        }
        // The frame's refresh of that stop, repaints included, as the press above waits for it.
        WindowRig::Flush();
        // The busy state is the process's: the frame would refresh its commands on the other
        // engine's start and stop too. Nobody hears it during that step, as with no window at all.
        const QSignalBlocker unheard(GlobalBusyState::Instance());
        const uint64_t bareCallsBefore = w.bare->core.calls;
        const Clock::duration paintedBefore = w.paintClock->spent;
        const Clock::time_point t2 = Clock::now();
        if (!w.bare->Step()) {
            state.SkipWithError("an engine-only step did not end");
            break;
        }
        bareCalls += w.bare->core.calls - bareCallsBefore;
        const Clock::duration paintedDuringBare = w.paintClock->spent - paintedBefore;
        bareTime += Clock::now() - t2 - paintedDuringBare;
        engineTime += t2 - t1;
        windowTime += t1 - t0 + paintedDuringBare;
        refreshTotal += refresh;
        refreshWorst = std::max(refreshWorst, refresh);
        ++turns;
    }
    if (turns == 0)
        return;
    auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    const double windowRate = turns / seconds(windowTime);
    const double engineRate = turns / seconds(engineTime);
    const double bareRate = turns / seconds(bareTime);
    state.counters["window_steps_per_s"] = windowRate;
    state.counters["call_steps_per_s"] = engineRate;
    state.counters["window_per_call"] = windowRate / engineRate;
    state.counters["engine_only_steps_per_s"] = bareRate;
    // Calls that reached the served core: the round trips a step waits for, with and without the window.
    state.counters["window_target_calls_per_step"] = double(windowCalls) / double(turns);
    state.counters["engine_only_target_calls_per_step"] = double(bareCalls) / double(turns);
    state.counters["window_per_engine_only"] = windowRate / bareRate;
    state.counters["refresh_mean_ms"] = 1e3 * seconds(refreshTotal) / double(turns);
    state.counters["refresh_worst_ms"] = 1e3 * seconds(refreshWorst);
    state.counters["frame_60hz_ms"] = 1e3 / 60.0;
    // Paints of the window per turn (two steps of its engine, one of them from the window).
    const uint64_t paints = w.paintClock->paints - paintsBefore;
    state.counters["window_paints_per_turn"] = double(paints) / double(turns);
    // A paint shows the last stop up to one frame after it: its own length against the frame.
    state.counters["window_paint_mean_ms"] = paints ? 1e3 * seconds(w.paintClock->spent - paintSpentBefore) / double(paints) : 0.0;
    state.counters["window_paint_worst_ms"] = 1e3 * seconds(w.paintClock->worst);
}
BENCHMARK(BM_MainWindowStepBesideEngineStep)->UseRealTime()->MinTime(2.0);

// What the window's step rate can reach at most while its commands follow the target's state.
// One Shift+F11 press is recorded: every change of a frame command's enabling that the frame's
// rules make during the step, of the step count's field, and of the Pause/Continue label, in
// order. Those changes alone, made again the frame's way (no target call, no rule evaluated, no
// view refreshed, no key handled), are a lower bound of what following the target costs per step,
// paints left out; beside the engine-only step in turns, the rate a window that did only that on
// top of the engine's step would have over the engine alone. The bound without the relabelling
// is reported too.
void BM_StepEnablingBesideEngineStep(benchmark::State& state)
{
    WindowRig& w = windowRig();
    QLineEdit* const edit = w.frame->StepCountEdit();
    QWidget* const box = edit ? edit->parentWidget() : nullptr;
    // A command's name, empty for the field, or kPauseLabel for the label ("Pause" when true).
    static const QByteArray kPauseLabel("#pause");
    std::vector<std::pair<QByteArray, bool>> changes;
    bool recording = false;
    std::vector<QMetaObject::Connection> heard;
    for (QAction* a : w.frame->findChildren<QAction*>()) {
        auto last = std::make_shared<bool>(a->isEnabled());
        const bool isPause = a->objectName() == "actionControlPauseContinue";
        auto label = std::make_shared<QString>(a->iconText());
        heard.push_back(QObject::connect(a, &QAction::changed, [a, last, isPause, label, &changes, &recording] {
            if (isPause && a->iconText() != *label) {
                *label = a->iconText();
                if (recording)
                    changes.emplace_back(kPauseLabel, *label == "Pause");
            }
            if (a->isEnabled() != *last) {
                *last = a->isEnabled();
                if (recording)
                    changes.emplace_back(a->objectName().toLatin1(), *last);
            }
        }));
    }
    const bool boxBefore = box && box->isEnabled();
    Clock::duration toStop{}, refresh{};
    recording = true;
    const bool stepped = w.Press(toStop, refresh);
    recording = false;
    for (const QMetaObject::Connection& c : heard)
        QObject::disconnect(c);
    if (box && box->isEnabled() == boxBefore) {
        // The field goes off at the start and on again at the stop, as the step commands do.
        changes.insert(changes.begin(), {QByteArray(), !boxBefore});
        changes.emplace_back(QByteArray(), boxBefore);
    }
    if (!stepped || changes.empty()) {
        state.SkipWithError(stepped ? "a step changed no command's enabling" : "a step from the window did not end");
        return;
    }
    Clock::duration enablingTime{}, relabelTime{}, bareTime{};
    uint64_t turns = 0, relabels = 0;
    for (const auto& change : changes)
        relabels += change.first == kPauseLabel;
    for (auto _ : state) {
        const Clock::duration paintedBefore = w.paintClock->spent;
        const Clock::time_point t0 = Clock::now();
        Clock::duration relabelling{};
        for (const auto& [name, on] : changes) {
            if (name == kPauseLabel) {
                const Clock::time_point r0 = Clock::now();
                w.frame->ShowPauseCommandAs(on);
                relabelling += Clock::now() - r0;
            } else if (!name.isEmpty()) {
                w.frame->SetEnabled(name.constData(), on);
            } else if (box) {
                box->setEnabled(on);
                edit->setEnabled(on);
            }
        }
        WindowRig::Flush();
        const Clock::time_point t1 = Clock::now();
        enablingTime += t1 - t0 - (w.paintClock->spent - paintedBefore);
        relabelTime += relabelling;
        const QSignalBlocker unheard(GlobalBusyState::Instance());
        if (!w.bare->Step()) {
            state.SkipWithError("an engine-only step did not end");
            break;
        }
        bareTime += Clock::now() - t1;
        ++turns;
    }
    if (turns == 0)
        return;
    auto us = [turns](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count() / double(turns); };
    state.counters["enabling_changes_per_step"] = double(changes.size() - relabels);
    state.counters["relabels_per_step"] = double(relabels);
    // Every change, relabelling included, and the relabelling alone.
    state.counters["following_us_per_step"] = us(enablingTime);
    state.counters["relabel_us_per_step"] = us(relabelTime);
    state.counters["engine_only_us_per_step"] = us(bareTime);
    state.counters["window_per_engine_only_at_most"] = us(bareTime) / (us(bareTime) + us(enablingTime));
    state.counters["without_relabel_at_most"] = us(bareTime) / (us(bareTime) + us(enablingTime - relabelTime));
}
BENCHMARK(BM_StepEnablingBesideEngineStep)->UseRealTime()->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
