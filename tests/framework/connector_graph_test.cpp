// Random sequences of connections (after or ahead of the earlier ones), bindings and calls,
// checked against a plain recursive model of which implementations a call must reach and in
// which order.
#include "framework/connect/typed_connector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace {

// Ids of the targets hit, in call order. The whole file shares this list and a hit only appends to
// it, so it must be cleared before each call whose result is compared.
std::vector<int> g_reached;

struct Target {
    int id;
    void hit() { g_reached.push_back(id); }
};

// The reference graph. Entry i of own holds the target ids bound to connector i in binding order,
// and to and from hold its links in both directions. A link made twice is stored twice, so it is
// also followed twice.
struct Model {
    std::vector<std::vector<int>> own, to, from;
    std::vector<bool> local;
    int kind;

    Model(int n, int kind) : own(n), to(n), from(n), local(n, false), kind(kind) {}

    // Depth-first walk: a connector's own ids come first, then those of its links in list order,
    // and a local connector stops the walk after its own. Nothing is marked as visited. With ids 5
    // on connector 0 and 6 on connector 2, and links 0-1, 0-2 and 1-2, kind 1 from 0 gives 5, 6,
    // 6.
    void expected(int i, std::vector<int>& out) const {
        out.insert(out.end(), own[i].begin(), own[i].end());
        if (local[i])
            return;
        for (int p : kind == 1 ? to[i] : from[i])
            expected(p, out);
    }
};

template <typename Connector>
void runRandomGraph(int kind, unsigned seed) {
    const int n = 7;
    std::vector<std::unique_ptr<mn::DirectedConnector<void>>> c;
    for (int i = 0; i < n; ++i) {
        c.emplace_back(new Connector());
    }
    // Sized once and never grown, because the bindings hold the addresses of its elements.
    std::vector<Target> targets(200);
    for (size_t t = 0; t < targets.size(); ++t)
        targets[t].id = static_cast<int>(t);
    // Its id -1 matches no target, so a call that reaches no binding still leaves a visible mark.
    Target fallback{-1};
    for (auto& con : c)
        con->template setDefaultBehaviour<&Target::hit>(&fallback);

    Model m(n, kind);
    std::mt19937 rng(seed);
    int nextTarget = 0;
    for (int step = 0; step < 3000; ++step) {
        int op = rng() % 10;
        int i = rng() % n;
        int j = rng() % n;
        // Links run only from a lower to a higher index: a draw of 5 and 2 links 2 to 5. This
        // keeps the graph free of cycles, in which the model's recursion would never end.
        if (i > j)
            std::swap(i, j);
        switch (op) {
        case 0:
            if (i != j) {
                ASSERT_TRUE(c[i]->connectTo(c[j].get()));
                m.to[i].push_back(j);
                m.from[j].push_back(i);
            }
            break;
        case 1: // ahead of the connector's earlier links
            if (i != j) {
                ASSERT_TRUE(c[i]->connectToFirst(c[j].get()));
                m.to[i].insert(m.to[i].begin(), j);
                // Only the caller's side puts the link in front. The far side still appends it, so
                // a walk along from sees the links in the order they were made.
                m.from[j].push_back(i);
            }
            break;
        case 2:
            // Also run when i equals j or no such link exists, where the model changes nothing.
            // Otherwise one call must remove all links from i to j, duplicates included.
            c[i]->disconnectFrom(c[j].get());
            m.to[i].erase(std::remove(m.to[i].begin(), m.to[i].end(), j), m.to[i].end());
            m.from[j].erase(std::remove(m.from[j].begin(), m.from[j].end(), i), m.from[j].end());
            break;
        case 3:
            if (nextTarget < static_cast<int>(targets.size())) {
                // Each target is bound at most once in a run, so an id names exactly one binding.
                // After 200 bindings this step does nothing.
                c[i]->template bindBehaviour<&Target::hit>(&targets[nextTarget]);
                m.own[i].push_back(nextTarget++);
            }
            break;
        case 4:
            if (!m.own[i].empty()) {
                int victim = m.own[i][rng() % m.own[i].size()];
                c[i]->template unbindBehaviour<&Target::hit>(&targets[victim]);
                m.own[i].erase(std::find(m.own[i].begin(), m.own[i].end(), victim));
            }
            break;
        case 5:
            if (rng() % 4 == 0) {
                bool flag = rng() % 2 == 0;
                c[i]->setLocal(flag);
                m.local[i] = flag;
            }
            break;
        case 6:
            if (rng() % 5 == 0) {
                c[i]->disconnectAll();
                // The other ends are cleaned first, while this connector's own lists still name
                // them. A neighbour listed twice is harmless: the first pass removes all its
                // entries and the second finds none. As no connector links to itself, the loops
                // never change the list they walk.
                for (int p : m.to[i])
                    m.from[p].erase(std::remove(m.from[p].begin(), m.from[p].end(), i), m.from[p].end());
                for (int p : m.from[i])
                    m.to[p].erase(std::remove(m.to[p].begin(), m.to[p].end(), i), m.to[p].end());
                m.to[i].clear();
                m.from[i].clear();
            }
            break;
        default: {
            g_reached.clear();
            (*c[i])();
            std::vector<int> want;
            m.expected(i, want);
            // The fallback is expected once for the whole call, not once for each connector passed
            // on the way.
            if (want.empty())
                want.push_back(-1);
            ASSERT_EQ(g_reached, want) << "step " << step << " connector " << i;
        }
        }
    }
}

TEST(ConnectorGraph, SlaveBehaviourMatchesTheModel) {
    // Kind 1 makes the model follow the to lists, the direction in which a slave connector passes
    // its calls on.
    for (unsigned seed = 1; seed <= 4; ++seed)
        runRandomGraph<mn::SlaveConnector<void()>>(1, seed);
}

TEST(ConnectorGraph, MasterBehaviourMatchesTheModel) {
    // Kind 0 makes the model follow the from lists instead. The seeds differ from the slave run,
    // so other sequences are tried.
    for (unsigned seed = 11; seed <= 14; ++seed)
        runRandomGraph<mn::MasterConnector<void()>>(0, seed);
}

// A connector destroyed while connected leaves both its neighbours' lists; links made twice
// count twice and one disconnect removes both; the calls keep their order throughout.
TEST(ConnectorGraph, DestroyedConnectorLeavesBothNeighboursLists) {
    Target a{1}, b{2}, c{3};
    mn::SlaveConnector<void()> first, last;
    auto middle = std::make_unique<mn::SlaveConnector<void()>>();
    first.bindBehaviour<&Target::hit>(&a);
    middle->bindBehaviour<&Target::hit>(&b);
    last.bindBehaviour<&Target::hit>(&c);
    ASSERT_TRUE(first.connectTo(middle.get()));
    ASSERT_TRUE(middle->connectTo(&last));
    ASSERT_TRUE(first.connectTo(&last));
    ASSERT_TRUE(first.connectTo(&last));
    // Links are counted, not distinct neighbours: one to middle and two to last.
    EXPECT_EQ(first.connectedToCount(), 3u);
    EXPECT_EQ(last.connectedFromCount(), 3u);
    g_reached.clear();
    first();
    // The first 3 arrives through middle, right after its own 2; the other two come from the
    // double direct link.
    EXPECT_EQ(g_reached, (std::vector<int>{1, 2, 3, 3, 3}));

    middle.reset();
    EXPECT_EQ(first.connectedToCount(), 2u);
    EXPECT_EQ(last.connectedFromCount(), 2u);
    g_reached.clear();
    first();
    EXPECT_EQ(g_reached, (std::vector<int>{1, 3, 3}));

    first.disconnectFrom(&last);
    EXPECT_EQ(first.connectedToCount(), 0u);
    EXPECT_EQ(last.connectedFromCount(), 0u);
    g_reached.clear();
    first();
    EXPECT_EQ(g_reached, (std::vector<int>{1}));
}

} // namespace
