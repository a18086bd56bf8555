/*
 * Tests connectors, the callable objects that pass a call to whatever is bound to them or to
 * connectors linked with them. A call resolves its targets when first needed: a single target is
 * called directly, several are walked in order and the last result is returned. Binding,
 * unbinding, connecting or changing the local flag must undo that resolution, so many tests call,
 * change something and call again. Implementations write to one shared log, which shows who ran,
 * in which order and with which argument.
 */
#include "framework/connect/port.h"
#include "framework/connect/typed_connector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Shared by all implementations, so its order is the real call order across objects. The fixture
// empties it before each test; a test with several phases clears it itself.
std::vector<std::string> g_log;

// Implementation object whose methods cover the signatures under test. The name tells objects
// apart in the log, and a distinct result tells whose answer was returned.
struct Impl {
    std::string name;
    int result = 0;
    int calls = 0;
    int onInt(int x) {
        ++calls;
        g_log.push_back(name + ":" + std::to_string(x));
        return result;
    }
    bool onBool() {
        g_log.push_back(name);
        return result != 0;
    }
    void onVoid() { g_log.push_back(name); }
    std::string onText(const std::string& s) {
        g_log.push_back(name);
        return name + s;
    }
    // Logs the call number as well, so "c@1:4" means object c, first call, argument 4.
    int onIdInt(mn::CallId* id, int x) {
        g_log.push_back(name + "@" + std::to_string(id->sequence) + ":" + std::to_string(x));
        return result;
    }
    // Overwrites its argument after logging it, so a copy shared with the next implementation
    // would appear there as "changed".
    void onCopied(std::string s) {
        g_log.push_back(name + ":" + s);
        s = "changed";
    }
    // Gives each argument its own decimal place: 1 to 6 become 654321, so swapped or lost
    // arguments change the number.
    void onSix(int a, int b, int c, int d, int e, int f) {
        g_log.push_back(name + std::to_string(a + 10 * b + 100 * c + 1000 * d + 10000 * e +
                                              100000 * f));
    }
};

// Call-id implementations are bound as a plain function with a context pointer, so this restores
// the object type and forwards to the member.
int idTrampoline(void* ctx, mn::CallId* id, int x) { return static_cast<Impl*>(ctx)->onIdInt(id, x); }

class TypedConnector : public ::testing::Test {
protected:
    void SetUp() override { g_log.clear(); }
};

TEST_F(TypedConnector, NothingBoundReportsAndReturnsZero) {
    mn::SlaveConnector<int(int)> i;
    mn::SlaveConnector<bool()> b;
    mn::SlaveConnector<void*()> p;
    mn::SlaveConnector<std::string(const std::string&)> s;
    EXPECT_TRUE(i.isUnbound());
    for (int round = 0; round < 2; ++round) { // reported on every call
        CaptureStderr();
        CaptureStdout();
        EXPECT_EQ(i(5), 0);
        EXPECT_FALSE(b());
        EXPECT_EQ(p(), nullptr);
        EXPECT_EQ(s("x"), "");
        std::string err = GetCapturedStderr();
        std::string out = GetCapturedStdout();
        size_t count = 0;
        // Counts the headline by restarting the search one character past each hit. Four unbound
        // connectors were called, so four are expected in every round.
        for (size_t pos = 0; (pos = err.find("*** Call to undefined behaviour:\n", pos)) != std::string::npos; ++pos)
            ++count;
        EXPECT_EQ(count, 4u);
        EXPECT_NE(out.find("SlaveConnector:  (unused connector)("), std::string::npos) << out;
        EXPECT_NE(out.find("Active behaviour list @"), std::string::npos);
    }
}

TEST_F(TypedConnector, OneBindingBecomesTheDispatchTargetItself) {
    mn::SlaveConnector<int(int)> c;
    Impl a{"a", 7};
    c.bindBehaviour<&Impl::onInt>(&a);
    EXPECT_FALSE(c.isUnbound());
    EXPECT_EQ(c(3), 7);
    EXPECT_EQ(c.dispatchContext(), &a);
    // With one binding the connector stores that binding's own function and object, so the call
    // goes straight to the method without walking a list.
    EXPECT_EQ(reinterpret_cast<mn::GenericFunction>(c.dispatchFunction()),
              c.localBindings().normal.front().function);
    EXPECT_FALSE(c.inCall());
    EXPECT_EQ(g_log, (std::vector<std::string>{"a:3"}));
}

TEST_F(TypedConnector, BroadcastCallsAllInOrderAndReturnsTheLast) {
    mn::SlaveConnector<bool()> c;
    Impl a{"a", 1}, b{"b", 0};
    c.bindBehaviour<&Impl::onBool>(&a);
    c.bindBehaviour<&Impl::onBool>(&b);
    // a answers true and b false, so false shows that the later result replaces the earlier one.
    EXPECT_FALSE(c());
    EXPECT_EQ(g_log, (std::vector<std::string>{"a", "b"}));

    // The same binding twice runs twice; one unbind removes one of them.
    mn::SlaveConnector<int(int)> d;
    d.bindBehaviour<&Impl::onInt>(&a);
    d.bindBehaviour<&Impl::onInt>(&a);
    d(1);
    EXPECT_EQ(a.calls, 2);
    d.unbindBehaviour<&Impl::onInt>(&a);
    d(1);
    EXPECT_EQ(a.calls, 3);
}

TEST_F(TypedConnector, CallIdBroadcastNumbersItsCalls) {
    mn::SlaveConnector<int(int)> c;
    Impl id{"c", 5}, n{"n", 9};
    c.bindCallIdFunction(&id, &idTrampoline);
    c.bindBehaviour<&Impl::onInt>(&n);
    // The call-id implementation returns 5, but a normal binding beside it decides the result.
    EXPECT_EQ(c(4), 9);
    EXPECT_EQ(c(6), 9);
    EXPECT_EQ(g_log, (std::vector<std::string>{"c@1:4", "n:4", "c@2:6", "n:6"}));
    // The two calls used numbers 1 and 2, which leaves 3 as the current id and 4 as the one after
    // it.
    EXPECT_EQ(c.currentCallId().sequence, 3u);
    EXPECT_EQ(c.nextCallId().sequence, 4u);

    std::ostringstream special;
    special << mn::CallId{nullptr, mn::CallId::kSpecial};
    EXPECT_NE(special.str().find(":SPECIAL"), std::string::npos);
    std::ostringstream plain;
    plain << mn::CallId{nullptr, 12};
    // Only the ending is compared, which leaves the way the null connector is printed open.
    EXPECT_EQ(plain.str().substr(plain.str().size() - 3), ":12");
}

// A call-id implementation that swaps itself for another during its own call (a single
// binding, kept inside the list): the call goes on with the normal binding, the next call
// reaches the replacement.
struct SelfReplacing {
    mn::SlaveConnector<int(int)>* connector = nullptr;
    Impl* replacement = nullptr;
    static int call(void* ctx, mn::CallId*, int x) {
        auto* self = static_cast<SelfReplacing*>(ctx);
        g_log.push_back("replacing:" + std::to_string(x));
        // Unbinding needs an equal binding, so it is rebuilt from the same object and function
        // that were bound.
        self->connector->unbindCallIdBehaviour(mn::Binding::make(ctx, &SelfReplacing::call));
        self->connector->bindCallIdFunction(self->replacement, &idTrampoline);
        return 1;
    }
};

TEST_F(TypedConnector, CallIdBindingReplacedDuringItsOwnCall) {
    mn::SlaveConnector<int(int)> c;
    Impl replacement{"r", 3}, n{"n", 9};
    SelfReplacing s{&c, &replacement};
    c.bindCallIdFunction(&s, &SelfReplacing::call);
    c.bindBehaviour<&Impl::onInt>(&n);
    EXPECT_EQ(c(1), 9);
    EXPECT_EQ(c(2), 9);
    // The first call never reaches the replacement. In the second it sees number 2, so numbering
    // belongs to the connector and carries on across a change of binding.
    EXPECT_EQ(g_log, (std::vector<std::string>{"replacing:1", "n:1", "r@2:2", "n:2"}));
}

// Call-id bindings without a normal one: they all run, nothing is reported, the last one's
// result is returned; a normal binding beside them gives the result. The in-call flag is set
// during the walk, also for a list that has become empty, and cleared after.
TEST_F(TypedConnector, CallIdBindingsAloneAnswerWithTheLastOne) {
    mn::SlaveConnector<int(int)> c;
    Impl first{"p", 1}, second{"q", 2}, normal{"n", 9};
    c.bindCallIdFunction(&first, &idTrampoline);
    c.bindCallIdFunction(&second, &idTrampoline);
    CaptureStderr();
    EXPECT_EQ(c(3), 2);
    EXPECT_EQ(GetCapturedStderr(), "");
    // Both entries carry number 1: an id counts calls on the connector, not the implementations
    // run by a call.
    EXPECT_EQ(g_log, (std::vector<std::string>{"p@1:3", "q@1:3"}));
    c.bindBehaviour<&Impl::onInt>(&normal);
    EXPECT_EQ(c(4), 9);

    struct Probe {
        mn::SlaveConnector<int(int)>* connector;
        bool seen = false;
        int check(int) {
            seen = connector->inCall();
            return 7;
        }
    };
    mn::SlaveConnector<int(int)> walked;
    // Two probes are bound because a single one would be called directly, without a walk.
    Probe a{&walked}, b{&walked};
    walked.bindBehaviour<&Probe::check>(&a);
    walked.bindBehaviour<&Probe::check>(&b);
    EXPECT_EQ(walked(0), 7);
    EXPECT_TRUE(a.seen && b.seen);
    EXPECT_FALSE(walked.inCall());
    // resetToUndefined brings the first-call resolution back: the next call resolves again.
    walked.resetToUndefined();
    // Until the next call resolves, the dispatch target is the connector itself. The cast picks
    // the base part whose address is stored, which may differ from the address of the whole
    // object.
    EXPECT_EQ(walked.dispatchObject(), static_cast<void*>(static_cast<mn::ConcreteConnectorBase<int, int>*>(&walked)));
    walked.unbindBehaviour<&Probe::check>(&a);
    EXPECT_EQ(walked(0), 7);
    // With a gone, b is the one target left, so the resolved call goes directly to it.
    EXPECT_EQ(walked.dispatchObject(), static_cast<void*>(&b));
}

TEST_F(TypedConnector, DefaultsServeOnlyWhileNothingElseIsBound) {
    mn::SlaveConnector<int(int)> c;
    Impl d1{"d1", 1}, d2{"d2", 2}, real{"real", 3};
    c.setDefaultBehaviour<&Impl::onInt>(&d1);
    EXPECT_FALSE(c.isUnbound());
    EXPECT_EQ(c(0), 1);
    EXPECT_EQ(c.dispatchContext(), &d1); // a single default is called directly
    // A second default joins the first instead of replacing it: the next call logs d1 and d2 and
    // returns the last result, 2.
    c.setDefaultBehaviour<&Impl::onInt>(&d2);
    EXPECT_EQ(c(0), 2);
    c.bindBehaviour<&Impl::onInt>(&real);
    EXPECT_EQ(c(0), 3);
    EXPECT_EQ(g_log, (std::vector<std::string>{"d1:0", "d1:0", "d2:0", "real:0"}));
    c.unbindBehaviour<&Impl::onInt>(&real);
    // Removes just the first default. The second one serves again once the real binding has gone.
    c.removeDefaultBehaviour(mn::MemberCallback<&Impl::onInt, int, int>::binding(&d1));
    EXPECT_EQ(c(0), 2);
}

TEST_F(TypedConnector, ByValueArgumentsAreFreshForEveryImplementation) {
    mn::SlaveConnector<void(std::string)> c;
    Impl a{"a"}, b{"b"};
    c.bindBehaviour<&Impl::onCopied>(&a);
    c.bindBehaviour<&Impl::onCopied>(&b);
    c(std::string("v"));
    // Both saw "v", although a changed its own copy before b ran.
    EXPECT_EQ(g_log, (std::vector<std::string>{"a:v", "b:v"}));

    mn::SlaveConnector<void(int, int, int, int, int, int)> six;
    six.bindBehaviour<&Impl::onSix>(&a);
    six.bindBehaviour<&Impl::onSix>(&b);
    six(1, 2, 3, 4, 5, 6);
    EXPECT_EQ(g_log.back(), "b654321");
    EXPECT_EQ(g_log[g_log.size() - 2], "a654321");
}

TEST_F(TypedConnector, TextResultsOfBroadcastsKeepTheLast) {
    mn::SlaveConnector<std::string(const std::string&)> c;
    Impl a{"a"}, b{"b"};
    c.bindBehaviour<&Impl::onText>(&a);
    c.bindBehaviour<&Impl::onText>(&b);
    EXPECT_EQ(c("!"), "b!");
}

TEST_F(TypedConnector, SlaveBehaviourReachesOwnThenConnectedBindings) {
    mn::SlaveConnector<int(int)> a, b;
    Impl onA{"A"}, onB{"B"};
    // Connecting before anything is bound is allowed, since a call looks for its targets later.
    ASSERT_TRUE(a.connectTo(&b));
    b.bindBehaviour<&Impl::onInt>(&onB);
    a(1);
    a.bindBehaviour<&Impl::onInt>(&onA);
    // a had already resolved to b's binding. The new local one must undo that, and then it runs
    // before the connected one.
    a(2);
    EXPECT_EQ(g_log, (std::vector<std::string>{"B:1", "A:2", "B:2"}));

    // Master behaviour: implemented on the side that connected, called from the other side.
    mn::MasterConnector<int(int)> m, s;
    Impl onM{"M"};
    ASSERT_TRUE(m.connectTo(&s));
    m.bindBehaviour<&Impl::onInt>(&onM);
    g_log.clear();
    // The reverse of the slave case: m made the connection and holds the binding, and s, the side
    // connected to, makes the call.
    s(3);
    EXPECT_EQ(g_log, (std::vector<std::string>{"M:3"}));
}

TEST_F(TypedConnector, RefusedConnections) {
    mn::SlaveConnector<int(int)> slave;
    mn::MasterConnector<int(int)> master;
    mn::SlaveConnector<int(long)> otherSignature;
    mn::PeerConnector<int(int)> peer;
    // The base class takes its kind as a number, so two objects of one class can still be of
    // opposite kinds, and a check of the type alone would not refuse them.
    mn::DirectedConnector<int, int> plainSlave(1), plainMaster(0), plainSlave2(1);
    EXPECT_FALSE(master.connectTo(&slave));
    EXPECT_FALSE(slave.connectTo(&otherSignature));
    EXPECT_FALSE(slave.connectTo(&peer));
    EXPECT_FALSE(peer.connectTo(&slave));
    EXPECT_FALSE(plainSlave.connectTo(&plainMaster)); // same class, other kind
    EXPECT_TRUE(plainSlave.canConnectTo(&plainSlave2));
    // Refused attempts must leave no half-made link behind.
    EXPECT_EQ(slave.connectedToCount(), 0u);
}

TEST_F(TypedConnector, ChainsForwardAndForgetAfterUnbinding) {
    mn::SlaveConnector<int(int)> a, b, c;
    Impl far{"C", 4};
    a.connectTo(&b);
    b.connectTo(&c);
    c.bindBehaviour<&Impl::onInt>(&far);
    EXPECT_EQ(a(1), 4);
    // The middle connector is skipped as well: a stores the far object itself. That is why a
    // change on c has to reach a, two links away.
    EXPECT_EQ(a.dispatchContext(), &far); // resolved to the far end: a direct call
    c.unbindBehaviour<&Impl::onInt>(&far);
    // A stale target in a would still point at the removed binding.
    EXPECT_TRUE(a.isUnbound());
    Impl dflt{"default", 8};
    a.setDefaultBehaviour<&Impl::onInt>(&dflt);
    // The default takes over because the chain no longer leads to any binding.
    EXPECT_EQ(a(2), 8);
}

TEST_F(TypedConnector, LocalConnectorsReachOnlyTheirOwnBindings) {
    mn::SlaveConnector<int(int)> driver, local, far;
    Impl own{"own"}, remote{"remote"};
    local.bindBehaviour<&Impl::onInt>(&own);
    far.bindBehaviour<&Impl::onInt>(&remote);
    local.connectTo(&far);
    local.setLocal(true);
    driver.connectTo(&local);
    // far is connected but not reached, since a local connector stops at its own bindings for its
    // own calls and for those passing through it.
    local(1);
    driver(2); // the driver still sees the local connector's binding
    EXPECT_EQ(g_log, (std::vector<std::string>{"own:1", "own:2"}));
    local.setLocal(false);
    driver(3);
    // Clearing the flag has to undo what the driver resolved earlier, or this call would still end
    // at the local binding.
    EXPECT_EQ(g_log.back(), "remote:3");
}

TEST_F(TypedConnector, DoubleConnectionsAndDisconnection) {
    mn::SlaveConnector<int(int)> a, b;
    Impl onB{"B"};
    b.bindBehaviour<&Impl::onInt>(&onB);
    a.connectTo(&b);
    a.connectTo(&b);
    a(1);
    // Each connection is a separate link, so one call travels over both and runs the
    // implementation twice.
    EXPECT_EQ(onB.calls, 2);
    EXPECT_TRUE(a.disconnectFrom(&b)); // removes both links
    EXPECT_EQ(a.connectedToCount(), 0u);
    EXPECT_EQ(b.connectedFromCount(), 0u);
    EXPECT_TRUE(a.isUnbound());
    EXPECT_TRUE(b.disconnectFrom(&a)); // wrong side: nothing removed, still true

    Impl onA{"A"};
    a.bindBehaviour<&Impl::onInt>(&onA);
    a.connectTo(&b);
    a(1);
    a.disconnectAll();
    g_log.clear();
    a(2);
    // After the last link is cut, the own binding stays and b's no longer runs.
    EXPECT_EQ(g_log, (std::vector<std::string>{"A:2"}));
}

TEST_F(TypedConnector, ACycleOfConnectionsIsReportedAndCannotRecurseForever) {
    mn::Port pa, pb, pc;
    // The ports only supply names: the cycle report identifies a connector as port and behaviour,
    // here "a.read".
    pa.setName("a");
    pb.setName("b");
    pc.setName("c");
    mn::SlaveConnector<int(int)> a, b, c;
    pa.addBehaviour("read", &a);
    pb.addBehaviour("read", &b);
    pc.addBehaviour("read", &c);
    Impl onA{"A", 1}, onB{"B", 2}, onC{"C", 3};
    a.bindBehaviour<&Impl::onInt>(&onA);
    b.bindBehaviour<&Impl::onInt>(&onB);
    c.bindBehaviour<&Impl::onInt>(&onC);
    a.connectTo(&b);
    b.connectTo(&c);
    // Closes the ring a, b, c, a. It is accepted here and reported when the call resolves.
    c.connectTo(&a);
    CaptureStdout();
    a(1);
    std::string out = GetCapturedStdout();
    EXPECT_NE(out.find("form a cycle through a.read"), std::string::npos) << out;
    // Every implementation is reached once: the closing edge counts as empty.
    EXPECT_EQ(g_log, (std::vector<std::string>{"A:1", "B:1", "C:1"}));

    mn::SlaveConnector<int(int)> self;
    self.bindBehaviour<&Impl::onInt>(&onA);
    self.connectTo(&self);
    CaptureStdout();
    // The shortest cycle. The own binding runs and its result 1 is returned, so the closing link
    // adds nothing.
    EXPECT_EQ(self(2), 1);
    EXPECT_NE(GetCapturedStdout().find("form a cycle"), std::string::npos);
}

TEST_F(TypedConnector, PeerGroupsReachEveryMemberInMemberOrder) {
    mn::PeerConnector<int(int)> a, b, c;
    Impl onA{"A"}, onC{"C"};
    a.bindBehaviour<&Impl::onInt>(&onA);
    c.bindBehaviour<&Impl::onInt>(&onC);
    a.connectTo(&b);
    b.connectTo(&c);
    // b has no binding, yet its call reaches both neighbours, and this call is what forms the
    // group.
    b(1);
    EXPECT_EQ(g_log, (std::vector<std::string>{"A:1", "C:1"}));
    EXPECT_NE(a.peerGroup(), nullptr);
    // All members share one group object, including those not linked directly to each other.
    EXPECT_EQ(a.peerGroup(), c.peerGroup());
    b.disconnectFrom(&c);
    EXPECT_EQ(a.peerGroup(), nullptr); // any change dissolves the group
    g_log.clear();
    a(2);
    c(3);
    // After the split neither call crosses over: a reaches only its own binding and c only its
    // own.
    EXPECT_EQ(g_log, (std::vector<std::string>{"A:2", "C:3"}));
}

// A peer connected ahead of the others is walked first when a group forms through that
// connector, even after a group had formed without it.
TEST_F(TypedConnector, PeerConnectedFirstComesFirstInTheGroup) {
    mn::PeerConnector<int(int)> hub, late, early, behindEarly;
    Impl onLate{"late"}, onEarly{"early"}, onBehind{"behind"};
    late.bindBehaviour<&Impl::onInt>(&onLate);
    early.bindBehaviour<&Impl::onInt>(&onEarly);
    behindEarly.bindBehaviour<&Impl::onInt>(&onBehind);
    ASSERT_TRUE(hub.connectTo(&late));
    ASSERT_TRUE(early.connectTo(&behindEarly));
    // Forms a group of hub and late, so that the connection made next has an existing group to
    // dissolve.
    hub(1);
    ASSERT_NE(hub.peerGroup(), nullptr);
    ASSERT_TRUE(hub.connectToFirst(&early));
    EXPECT_EQ(hub.peerGroup(), nullptr) << "the group formed without the new peer is dissolved";
    EXPECT_EQ(std::vector<mn::PeerConnectorBase*>(hub.getPeers().begin(), hub.getPeers().end()),
              (std::vector<mn::PeerConnectorBase*>{&early, &late}));
    ASSERT_EQ(early.getPeers().size(), 2u);
    EXPECT_EQ(early.getPeers()[1], &hub) << "the far side lists it after its own earlier peers";
    hub(2);
    // The walk goes depth first: hub, then early with its peer behind, then late. Taking the hub's
    // direct peers first would have put late before behind.
    EXPECT_EQ(g_log, (std::vector<std::string>{"late:1", "early:2", "behind:2", "late:2"}));
    EXPECT_FALSE(hub.connectToFirst(nullptr));
    mn::MasterConnector<int(int)> other;
    EXPECT_FALSE(hub.connectToFirst(&other));
    // Neither a null peer nor a connector of another class may change the peer list.
    EXPECT_EQ(hub.getPeers().size(), 2u);
}

TEST_F(TypedConnector, DestroyedPeerLeavesTheGroup) {
    mn::PeerConnector<int(int)> a;
    Impl onA{"A"}, onB{"B"};
    a.bindBehaviour<&Impl::onInt>(&onA);
    {
        mn::PeerConnector<int(int)> b;
        b.bindBehaviour<&Impl::onInt>(&onB);
        a.connectTo(&b);
        // The call forms a group that holds b, which is destroyed at the end of this block. Its
        // destruction must dissolve the group and remove the link, or the next call on a would
        // walk a dead connector.
        a(1);
    }
    a(2);
    EXPECT_EQ(g_log, (std::vector<std::string>{"A:1", "B:1", "A:2"}));
    EXPECT_TRUE(a.getPeers().empty());
}

TEST_F(TypedConnector, ClonesAreFreshConnectors) {
    mn::MasterConnector<int(int)> m;
    Impl x{"x"};
    m.bindBehaviour<&Impl::onInt>(&x);
    m.setLocal(true);
    std::unique_ptr<mn::Connectable> copy(m.clone());
    auto* mc = dynamic_cast<mn::MasterConnector<int(int)>*>(copy.get());
    ASSERT_NE(mc, nullptr);
    // Cloning this class starts from scratch: neither the local flag nor the binding is carried
    // over.
    EXPECT_FALSE(mc->isLocal());
    EXPECT_TRUE(mc->isUnbound());
    EXPECT_EQ(mc->getName(), "(unused connector)");

    mn::DirectedConnector<int, int> plain(1);
    plain.setLocal(true);
    plain.bindBehaviour<&Impl::onInt>(&x);
    std::unique_ptr<mn::Connectable> plainCopy(plain.clone());
    auto* pc = dynamic_cast<mn::DirectedConnector<int, int>*>(plainCopy.get());
    ASSERT_NE(pc, nullptr);
    // The general directed class, by contrast, copies the local flag and the kind, but still no
    // bindings.
    EXPECT_TRUE(pc->isLocal());
    EXPECT_EQ(pc->kind(), 1);
    EXPECT_TRUE(pc->isUnbound());

    mn::PeerConnector<void(int)> peer;
    std::unique_ptr<mn::Connectable> peerCopy(peer.clone());
    EXPECT_NE(dynamic_cast<mn::PeerConnector<void(int)>*>(peerCopy.get()), nullptr);
}

// An implementation that rebinds the connector it is called through and calls it again while
// the outer broadcast is still walking the list it was given.
struct Rebinder {
    mn::SlaveConnector<void()>* target = nullptr;
    mn::PeerConnector<void()>* peerTarget = nullptr;
    Impl extra{"extra"};
    int depth = 0;
    void onSelf() {
        g_log.push_back("rebinder");
        // Only the first entry rebinds and calls again. The counter stops the nested call here,
        // which would otherwise recurse without end.
        if (depth++ > 0)
            return;
        for (int i = 0; i < 64; ++i) // enough to move the list's storage
            target->bindBehaviour<&Impl::onVoid>(&extra);
        (*target)();
    }
    void onPeer() {
        g_log.push_back("peer-rebinder");
        if (depth++ > 0)
            return;
        peerTarget->bindBehaviour<&Impl::onVoid>(&extra); // dissolves the group being walked
        (*peerTarget)();
    }
};

TEST_F(TypedConnector, RebindingDuringABroadcastKeepsTheOuterWalkValid) {
    mn::SlaveConnector<void()> c;
    Rebinder r;
    r.target = &c;
    Impl tail{"tail"};
    c.bindBehaviour<&Rebinder::onSelf>(&r);
    c.bindBehaviour<&Impl::onVoid>(&tail);
    c();
    // Outer walk: rebinder, then (inner call: rebinder, tail, 64 x extra), then tail.
    ASSERT_EQ(g_log.size(), 1u + 1u + 1u + 64u + 1u);
    // The outer walk keeps the two-entry list it started with, so the 64 extras run only inside
    // the nested call and tail closes the log.
    EXPECT_EQ(g_log.front(), "rebinder");
    EXPECT_EQ(g_log.back(), "tail");

    g_log.clear();
    mn::PeerConnector<void()> p, q;
    Rebinder pr;
    pr.peerTarget = &p;
    p.bindBehaviour<&Rebinder::onPeer>(&pr);
    q.bindBehaviour<&Impl::onVoid>(&tail);
    p.connectTo(&q);
    p();
    // Order of events: the outer call enters the rebinder, the nested call runs rebinder, extra
    // and tail, and the outer walk then finishes with q's tail. The outer walk does not run extra,
    // which was bound after it began.
    EXPECT_EQ(g_log, (std::vector<std::string>{"peer-rebinder", "peer-rebinder", "extra", "tail",
                                               "tail"}));
}

} // namespace
