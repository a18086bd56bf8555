// Seeded random traffic through chains of one to four mappers, checked access by access against a
// reference model of the chain written apart from the mapper: each controller's decision table
// (output, abort, ignore, page translation, whole-window decisions, attribute changes) is a pure
// function of the page it sees, and the model walks the chain with the same tables. Decision
// tables change under way (announced by bus-map changes or revoked decision groups), mappers are
// reset, some decisions attach intermediaries; every access must reach the slave, address and
// attributes the model predicts, and replaying accesses must ask no controller again.
#include "mapper_test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

using mappertest::Controller;
using mappertest::PassingIntermediary;
using mappertest::ProbeMaster;
using mappertest::ProbeSlave;

uint64_t mix(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// One decision of one mapper's table.
struct Decision
{
    enum Kind { Output, Abort, Ignore, BeyondOutputs } kind;
    uint32_t output;
    uint64_t targetPage; // the page the access moves to (its own page when whole)
    bool whole;
    bool newMasterId;
    bool toggleNonSecure;
    bool intercept;
};

// The pages accesses and translations use: low memory, a high region and the last page.
uint64_t pageNumber(uint64_t h)
{
    const uint64_t n = h % 40;
    if (n < 32)
        return n;
    if (n < 39)
        return 0x80000 + n;
    return 0xFFFFFFFFFFFFFull;
}

struct ChainSpec
{
    uint32_t seed;
    uint32_t outputs;  // of this mapper
    bool uniform;      // one decision for every page, no translation, whole window
    bool useGroup;     // bus-map changes revoke the decision group
    bool unboundLast;  // its last output has nothing connected
};

// The table of mapper k in its epoch: the same function for the mapper's controller and the model.
Decision decide(const ChainSpec& spec, uint32_t k, uint32_t epoch, uint64_t page)
{
    const uint64_t h = mix(mix(spec.seed * 131 + k) ^ mix(epoch * 7919 + (spec.uniform ? 0 : page)));
    Decision d{};
    const uint32_t pick = h % 16;
    if (pick == 0)
        d.kind = Decision::Abort;
    else if (pick == 1)
        d.kind = Decision::Ignore;
    else if (pick == 2)
        d.kind = Decision::BeyondOutputs;
    else
        d.kind = Decision::Output;
    // Output 0 leads on down the chain and is taken most often.
    d.output = (h >> 8) % 3 == 0 ? 0 : static_cast<uint32_t>((h >> 12) % spec.outputs);
    d.whole = spec.uniform;
    d.targetPage = spec.uniform || ((h >> 20) & 3) == 0 ? page : pageNumber(h >> 24);
    d.newMasterId = (h >> 40) & 1;
    d.toggleNonSecure = (h >> 41) & 1;
    d.intercept = ((h >> 42) & 7) == 0;
    return d;
}

void applyAttributes(const Decision& d, uint32_t k, pv::MemoryAttributes& a)
{
    if (d.newMasterId)
        a.masterId = (a.masterId * 31 + k + 1) & 0xFFFF;
    if (d.toggleNonSecure)
        a.flags ^= pv::MemoryAttributes::kNonSecure;
}

struct Expected
{
    pv::Tx_Result result;
    int slave; // index into the slaves, -1 when none is reached
    uint64_t address;
    pv::MemoryAttributes attributes;
};

// The chain under test and its model.
class Chain
{
public:
    Chain(std::mt19937& random, uint32_t seed) : seed_(seed)
    {
        const uint32_t length = 1 + random() % 4;
        for (uint32_t k = 0; k < length; ++k) {
            ChainSpec s;
            s.seed = seed;
            s.outputs = 2 + random() % 3;
            s.uniform = random() % 4 == 0;
            s.useGroup = random() % 2 == 0;
            s.unboundLast = random() % 3 == 0;
            specs_.push_back(s);
            epochs_.push_back(0);
            mappers_.emplace_back(new pv::PVBusMapperBase(
                "r" + std::to_string(seed) + ":m" + std::to_string(k), nullptr,
                mn::Params{{"handling_of_upstream_busmapchanged", s.useGroup ? "use_remapdecisiongroup" : "forward"}}, 1,
                s.outputs));
            controllers_.emplace_back(new Controller(*mappers_.back()));
            controllers_.back()->decide = [this, k](pv::RemapRequest& r) { return answer(k, r); };
        }
        master_.connect(&mappers_[0]->pvbus_s);
        for (uint32_t k = 0; k < length; ++k) {
            std::vector<int> outputs;
            for (uint32_t j = 0; j < specs_[k].outputs; ++j) {
                if (j == 0 && k + 1 < length) {
                    mappers_[k]->downstreamPort(0).connect(&mappers_[k + 1]->pvbus_s);
                    outputs.push_back(-2);
                } else if (j + 1 == specs_[k].outputs && specs_[k].unboundLast) {
                    outputs.push_back(-1);
                } else {
                    slaves_.emplace_back(new ProbeSlave(static_cast<uint32_t>(slaves_.size())));
                    mappers_[k]->downstreamPort(j).connect(slaves_.back().get());
                    outputs.push_back(static_cast<int>(slaves_.size() - 1));
                }
            }
            outputs_.push_back(outputs);
        }
        // Half of the chains are reset before traffic, so their decisions join decision groups.
        if (random() % 2) {
            for (auto& c : controllers_)
                c->port.reset();
            resettable = true;
        }
    }

    // The reference walk.
    Expected predict(uint64_t address, const pv::MemoryAttributes& attributes) const
    {
        Expected e{pv::Tx_Result::OK, -1, address, attributes};
        for (uint32_t k = 0; k < mappers_.size(); ++k) {
            const Decision d = decide(specs_[k], k, epochs_[k], e.address >> 12);
            if (d.kind == Decision::Abort || d.kind == Decision::BeyondOutputs) {
                e.result = pv::Tx_Result::ABORT;
                return e;
            }
            if (d.kind == Decision::Ignore)
                return e;
            applyAttributes(d, k, e.attributes);
            e.address = (d.targetPage << 12) | (e.address & 0xFFF);
            const int to = outputs_[k][d.output];
            if (to == -2)
                continue;
            if (to == -1)
                e.result = pv::Tx_Result::ABORT;
            else
                e.slave = to;
            return e;
        }
        return e;
    }

    // What mapper k's controller answers: its table applied to the request.
    uint32_t answer(uint32_t k, pv::RemapRequest& r)
    {
        ++remaps;
        const Decision d = decide(specs_[k], k, epochs_[k], r.address >> 12);
        switch (d.kind) {
        case Decision::Abort: return pv::PVBUSMAPPER_ABORT;
        case Decision::Ignore: return pv::PVBUSMAPPER_IGNORE;
        case Decision::BeyondOutputs: return specs_[k].outputs + (d.output & 1) * 1000;
        case Decision::Output: break;
        }
        r.wholeWindow = d.whole;
        r.targetPage = d.targetPage << 12;
        applyAttributes(d, k, *r.currentAttributes);
        if (d.intercept)
            r.intermediary = &intermediary;
        return d.output;
    }

    // Mapper k's table changes; its controller tells the bus as a controller would.
    void changeTable(uint32_t k)
    {
        ++epochs_[k];
        controllers_[k]->port.allBusMapChanging();
    }
    void reset(uint32_t k) { controllers_[k]->port.reset(); }

    size_t length() const { return mappers_.size(); }
    ProbeMaster& master() { return master_; }
    ProbeSlave& slave(int i) { return *slaves_[i]; }
    size_t slaveCount() const { return slaves_.size(); }
    std::string describe() const
    {
        std::string s = "seed " + std::to_string(seed_) + ":";
        for (const ChainSpec& c : specs_)
            s += " [" + std::to_string(c.outputs) + (c.uniform ? " uniform" : "") + (c.useGroup ? " group" : "") +
                 (c.unboundLast ? " unbound" : "") + "]";
        return s;
    }

    uint64_t remaps = 0;
    // Reset before traffic: later resets are ordinary (a first one after traffic is fatal).
    bool resettable = false;
    PassingIntermediary intermediary;

private:
    uint32_t seed_;
    std::vector<ChainSpec> specs_;
    std::vector<uint32_t> epochs_;
    ProbeMaster master_;
    std::vector<std::unique_ptr<pv::PVBusMapperBase>> mappers_;
    std::vector<std::unique_ptr<Controller>> controllers_;
    std::vector<std::unique_ptr<ProbeSlave>> slaves_;
    std::vector<std::vector<int>> outputs_; // slave index, -1 nothing connected, -2 the next mapper
};

struct Access
{
    uint64_t address;
    pv::MemoryAttributes attributes;
    bool write;
};

// Issues one access and checks it against the model; false after the first mismatch.
bool issueAndCheck(Chain& chain, const Access& a, const std::string& where)
{
    const Expected e = chain.predict(a.address, a.attributes);
    std::vector<size_t> before;
    for (size_t i = 0; i < chain.slaveCount(); ++i)
        before.push_back(chain.slave(static_cast<int>(i)).seen.size());
    uint64_t value = 0xDEADBEEF;
    const pv::Tx_Result result =
        a.write ? chain.master().write64(a.address, 0x55, a.attributes) : chain.master().read64(a.address, value, a.attributes);
    bool ok = true;
    EXPECT_EQ(result, e.result) << where;
    ok &= result == e.result;
    for (size_t i = 0; i < chain.slaveCount(); ++i) {
        const size_t grew = chain.slave(static_cast<int>(i)).seen.size() - before[i];
        EXPECT_EQ(grew, static_cast<int>(i) == e.slave ? 1u : 0u) << where << " slave " << i;
        ok &= grew == (static_cast<int>(i) == e.slave ? 1u : 0u);
    }
    if (e.slave >= 0 && ok) {
        const mappertest::Seen& s = chain.slave(e.slave).seen.back();
        EXPECT_EQ(s.address, e.address) << where;
        EXPECT_EQ(s.attributes.flags, e.attributes.flags) << where;
        EXPECT_EQ(s.attributes.masterId, e.attributes.masterId) << where;
        EXPECT_EQ(s.isRead, !a.write) << where;
        ok &= s.address == e.address && s.attributes == e.attributes;
        if (!a.write) {
            EXPECT_EQ(value, ProbeSlave::value(static_cast<uint32_t>(e.slave), e.address)) << where;
            ok &= value == ProbeSlave::value(static_cast<uint32_t>(e.slave), e.address);
        }
    } else if (e.slave < 0 && e.result == pv::Tx_Result::OK && !a.write) {
        EXPECT_EQ(value, 0u) << where; // the ignore end point reads zeros
    }
    return ok;
}

TEST(MapperRoutingReference, RandomTrafficThroughChainsFollowsTheModel)
{
    pv::MemoryAttributes records[3];
    records[1].flags = pv::MemoryAttributes::kNonSecure;
    records[2].masterId = 5;
    uint64_t interceptedAccesses = 0;
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        std::mt19937 random(seed);
        Chain chain(random, seed);
        std::vector<Access> recent;
        for (int i = 0; i < 300; ++i) {
            const uint32_t event = random() % 100;
            if (event < 3) {
                chain.changeTable(random() % chain.length());
                recent.clear();
            } else if (event < 5) {
                if (chain.resettable) {
                    chain.reset(random() % chain.length());
                    recent.clear();
                }
            } else {
                Access a;
                a.address = (pageNumber(random()) << 12) | ((random() % 512) * 8);
                a.attributes = records[random() % 3];
                a.write = random() % 4 == 0;
                const std::string where = chain.describe() + " access " + std::to_string(i);
                ASSERT_TRUE(issueAndCheck(chain, a, where));
                recent.push_back(a);
            }
        }
        // Every route since the last change is known: replaying those accesses asks no controller.
        const uint64_t decided = chain.remaps;
        for (const Access& a : recent)
            ASSERT_TRUE(issueAndCheck(chain, a, chain.describe() + " replay"));
        EXPECT_EQ(chain.remaps, decided) << chain.describe();
        interceptedAccesses += chain.intermediary.addresses.size();
    }
    EXPECT_GT(interceptedAccesses, 0u);
}

} // namespace
