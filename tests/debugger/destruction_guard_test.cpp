// The destruction guard and the busy state.
#include "GUI/utils/busy_state.h"
#include "GUI/utils/destruction_guard.h"
#include "debugger_test_support.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

using debugger_test::MessageCapture;
using debugger_test::TestApplication;

// The deletion is queued and happens inside the guarded call, the way an object can vanish under a
// caller that lets events run.
TEST(DestructionGuard, DestroyedDuringProcessEventsThrows)
{
    TestApplication app(false);
    QObject* victim = new QObject;
    victim->setObjectName("victim");
    // A zero timer fires no earlier than the next round of events, so the victim is still alive
    // when ProcessEvents starts to watch it.
    QTimer::singleShot(0, [victim] { delete victim; });
    try {
        DestructionGuard::ProcessEvents(victim);
        FAIL() << "no exception";
    } catch (const DestructionGuard::DestructionException& e) {
        // The text names the victim although it is gone by now, so its name cannot be read from
        // the object at the time of the check.
        EXPECT_STREQ(e.what(), "DestructionGuard detected the destruction of object 'victim' during "
                               "destructive operation 'qApp->processEvents()'");
    }
    MessageCapture warnings;
    // Throwing ended the watch, so the guard no longer knows this address. The pointer dangles
    // here and serves as a key alone.
    DestructionGuard::AfterDestructiveOperation(victim, "again"); // forgotten: only a warning
    EXPECT_TRUE(warnings.Contains("object is neither alive nor destroyed"));
}

TEST(DestructionGuard, SurvivorsAndMisuse)
{
    TestApplication app(false);
    QObject alive;
    QObject unnamed;
    MessageCapture warnings;
    DestructionGuard::BeforeDestructiveOperation(&alive);
    // The second call adds no second entry: the single AfterDestructiveOperation below is enough
    // to end the watch.
    DestructionGuard::BeforeDestructiveOperation(&alive);
    EXPECT_TRUE(warnings.Contains("adding the same object twice to aliveObjects (suppressed)"));
    // Nothing is queued that deletes the object, so the call returns normally, and the watch on
    // the other object goes on undisturbed.
    DestructionGuard::ProcessEvents(&unnamed);
    EXPECT_NO_THROW(DestructionGuard::AfterDestructiveOperation(&alive, "op"));
    // The object still exists, but its watch has ended: IsAlive answers for watched objects, not
    // for objects in general.
    EXPECT_FALSE(DestructionGuard::IsAlive(&alive));

    QObject* gone = new QObject;
    DestructionGuard::AddAliveObject(gone);
    delete gone;
    EXPECT_THROW(DestructionGuard::RemoveAliveObject(gone, "op"), DestructionGuard::DestructionException);
    try {
        QObject* quiet = new QObject;
        DestructionGuard::AddAliveObject(quiet);
        delete quiet;
        DestructionGuard::RemoveAliveObject(quiet, "op");
    } catch (const std::exception& e) {
        // An object without a name leaves the quotes empty in the message.
        EXPECT_NE(std::string(e.what()).find("object '' during"), std::string::npos);
    }
}

// An object that cuts all its connections on its way out, as the debug engine does when it
// lets its target go, takes the guard's watch on its destroyed signal with it.
class SelfDisconnecting : public QObject
{
public:
    // This runs before ~QObject, which emits destroyed(), so a slot connected to that signal is
    // cut off before it could be called.
    ~SelfDisconnecting() override { disconnect(this, nullptr, nullptr, nullptr); }
};

TEST(DestructionGuard, SeesTheDestructionOfAnObjectThatCutsItsConnections)
{
    TestApplication app(false);
    auto* victim = new SelfDisconnecting;
    victim->setObjectName("engine");
    QTimer::singleShot(0, [victim] { delete victim; });
    try {
        // The exception must come even though no destroyed() signal reaches the guard; a watch
        // resting on that signal alone would take the victim for a survivor.
        DestructionGuard::ProcessEvents(victim);
        FAIL() << "no exception";
    } catch (const DestructionGuard::DestructionException& e) {
        EXPECT_STREQ(e.what(), "DestructionGuard detected the destruction of object 'engine' during "
                               "destructive operation 'qApp->processEvents()'");
    }
    EXPECT_FALSE(DestructionGuard::IsAlive(victim));

    // Watched outside an event loop: asked before the end of the watch, it is destroyed already.
    auto* other = new SelfDisconnecting;
    DestructionGuard::AddAliveObject(other);
    EXPECT_TRUE(DestructionGuard::IsAlive(other));
    delete other;
    // The guard is asked by the address alone, as its callers ask it (destruction_guard.h).
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuse-after-free"
#endif
    EXPECT_FALSE(DestructionGuard::IsAlive(other));
    // Asking does not use up the record: the address counts as destroyed until RemoveAliveObject
    // throws for it, after which it is unknown and IsDestroyed turns false. The order of these
    // four checks matters for that reason.
    EXPECT_TRUE(DestructionGuard::IsDestroyed(other));
    EXPECT_THROW(DestructionGuard::RemoveAliveObject(other, "op"), DestructionGuard::DestructionException);
    EXPECT_FALSE(DestructionGuard::IsDestroyed(other));
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic pop
#endif
}

// The state is a counter shared by all setters, and the signal tells of changes between idle and
// busy, not of each step. A GUI application is needed here because the override cursor is checked
// as well.
TEST(GlobalBusyState, NestedScopesAndReset)
{
    TestApplication app(true);
    EXPECT_FALSE(GlobalBusyState::IsBusy()); // creates nothing
    QSignalSpy* changes = nullptr;
    {
        GlobalBusyStateSetter outer;
        // The spy starts once the outer setter has already made the state busy, so it misses that
        // signal. The inner setter moves the count from 1 to 2 and back without one, which leaves
        // the single false of the outer setter's end.
        changes = new QSignalSpy(GlobalBusyState::Instance(), SIGNAL(SignalStateChanged(bool)));
        {
            GlobalBusyStateSetter inner;
            EXPECT_EQ(GlobalBusyState::Instance()->Count(), 2);
            EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        }
        EXPECT_TRUE(GlobalBusyState::IsBusy());
    }
    EXPECT_FALSE(GlobalBusyState::IsBusy());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    ASSERT_EQ(changes->count(), 1);
    EXPECT_FALSE(changes->at(0).at(0).toBool());
    delete changes;

    QSignalSpy spy(GlobalBusyState::Instance(), SIGNAL(SignalStateChanged(bool)));
    {
        GlobalBusyStateSetter a, b;
        // Reset drops the count from 2 to 0 and takes the cursor away while both setters still
        // live.
        GlobalBusyState::Reset();
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    } // the setters find the counter at 0
    // One signal for the first setter's entry and one for the reset; the second setter and both
    // destructors add none.
    EXPECT_EQ(spy.count(), 2);
    // Leaving when idle must not take the counter below 0, or the next setter would not make the
    // state busy.
    GlobalBusyState::Instance()->SlotLeave();
    EXPECT_EQ(GlobalBusyState::Instance()->Count(), 0);
}

TEST(GlobalBusyState, CountsWithoutCursorInABatchRun)
{
    // Without a GUI application there is no cursor to override, yet the counter must work just the
    // same.
    TestApplication app(false);
    GlobalBusyStateSetter s;
    EXPECT_TRUE(GlobalBusyState::IsBusy());
    WaitCursor cursor; // no cursor without a GUI application; nothing to check but no crash
}

} // namespace
