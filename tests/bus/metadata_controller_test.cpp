// The metadata controller on a real bus path (master -> controller -> memory): tagged reads,
// writes and atomic metadata operations against an independent shadow of every granule's tag,
// storage regions per address space, the initial-values file, configuration errors reported at
// the first reset, the debugger's view of the tags, and an access that reaches into the next
// 64 MiB region.
#include "bus/metadata/metadata_controller_zumo.h"
#include "metadata_test_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using mdtest::AnsweringGenerator;
using mdtest::Element;
using mdtest::SetOp;
using mdtest::tagged;
using pv::MetaData::MetaDataController;

// Checks the tags a metadata controller keeps against values the tests work out for themselves.
// Tagged traffic starts at the master, passes the controller, which applies the tag operation the
// access carries, and ends in a real memory slave. The tags come back by three ways: tagged reads,
// the debugger's adapter and direct look-ups in the controller's tag storage. Configuration goes
// in as string parameters at construction, but the errors it causes are printed only at reset, so
// several tests look at initializationErrors before they send traffic.
struct Rig : mdtest::MemoryPath<MetaDataController>
{
    // The same object as the base's dut. The base constructor has set dut by the time this member
    // is initialised, and the base's owner holds the component as a child, so nothing is deleted
    // here.
    MetaDataController* mdc;

    explicit Rig(const mn::Params& params)
        : MemoryPath(pv::MetaData::MetaDataController_GetFactory(), "top:mdc", params), mdc(dut)
    {
    }
    pv::Tx_Result readTags(uint64_t address, uint32_t bytes, const pv::MemoryAttributes& a, std::vector<uint8_t>& tags,
                           uint32_t* status = nullptr, void* data = nullptr)
    {
        // The mdtest:: prefix is needed: an unqualified readTags would find this member and hide
        // the free function. The same goes for writeTags below.
        return mdtest::readTags(master, address, bytes, a, tags, status, data);
    }
    // The tags come by value because the operation works on a raw pointer into the vector; this
    // copy stays in place until the access has returned.
    pv::Tx_Result writeTags(uint64_t address, uint32_t bytes, const pv::MemoryAttributes& a, std::vector<uint8_t> tags,
                            uint32_t* status = nullptr)
    {
        return mdtest::writeTags(master, address, bytes, a, std::move(tags), status);
    }
    // An atomic metadata operation setting the tag of address's granule.
    pv::Tx_Result atomicSetTag(uint64_t address, const pv::MemoryAttributes& a, uint8_t tag)
    {
        // The four locals form a chain: op refers to set, set to element, element to these bytes.
        // All of them must outlive the writeMetaData call below.
        uint8_t tags[1] = {tag};
        Element element(tags);
        SetOp set(element);
        pv::MetaData::MetaDataMultipleOp_t<SetOp&> op(set);
        // Starting from ABORT makes a call that never fills in the result fail the caller's check
        // for OK.
        pv::Tx_Result result(pv::Tx_Result::ABORT);
        master.adapter.generator->writeMetaData(&a, address, &result, &op);
        return result;
    }
};

mn::Params enabled(mn::Params extra = {})
{
    // Assigned last, so it replaces an is_enabled entry the caller may have passed. The parameter
    // is a copy and the caller's set stays as it was.
    extra["is_enabled"] = "true";
    return extra;
}

std::string writeFile(const std::string& name, const std::string& text)
{
    // The process id keeps test processes that run side by side off each other's files. Within one
    // process the same name gives the same path, and a second call replaces the content.
    const std::string path = "/tmp/i37_" + name + "_" + std::to_string(::getpid());
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed out.
    std::ofstream(path) << text;
    return path;
}

bool jqAccepts(const std::string& path)
{
    // With -e, jq also fails when the result is null or false. If jq is not installed the shell
    // returns an error status, so the answer is false then too.
    return std::system(("jq -e . '" + path + "' >/dev/null 2>&1").c_str()) == 0;
}

// The test's own reading of an initial-values document: later regions overwrite earlier ones
// (the documents used here have no conflicts); unlisted granules take the default.
struct Shadow
{
    // Tag of a granule that neither a region nor a write has named.
    uint8_t fallback;
    std::vector<std::tuple<uint64_t, uint64_t, uint8_t>> regions; // [begin, end)
    // Keys are granule start addresses, multiples of 16; a key that is not rounded down would
    // never be found by tag().
    std::map<uint64_t, uint8_t> written;                           // granule -> tag byte

    uint8_t tag(uint64_t address) const
    {
        // Rounds down to the granule: 0x1237 becomes 0x1230, so each of the 16 addresses of a
        // granule gets the same answer.
        const uint64_t g = address & ~uint64_t(15);
        // A tag written by the traffic wins over the initial values, so the regions are searched
        // only when there is none.
        auto it = written.find(g);
        if (it != written.end())
            return it->second;
        uint8_t t = fallback;
        for (const auto& r : regions)
            if (std::get<0>(r) <= g && g < std::get<1>(r))
                t = std::get<2>(r);
        // The loop above has no early exit, which is what lets the last matching region decide.
        return t;
    }
};

// Sends 3000 random accesses and keeps the shadow in step with each successful tag write. Reads
// are compared on the way, and a final sweep finds tags that changed without being asked to. The
// shadow takes no account of the address space or the master id, so the test also demands that
// spaces 0 to 3 and all masters used share one set of tags.
TEST(MetaDataController, TaggedTrafficMatchesAnIndependentShadowOfEveryGranule)
{
    // Plain JSON (no hexadecimal), so that jq reads the same document; the third region
    // crosses the first 64 MiB boundary, the last takes the default tag.
    const std::string doc = R"({ "regions": [
        { "begin": 0, "end": 65536, "mte_tag": 10 },
        { "begin": 131072, "end": 327680, "mte_tag": 12 },
        { "begin": 67104768, "end": 67112960, "mte_tag": 3 },
        { "begin": 393216, "end": 397312 } ]})";
    const std::string path = writeFile("init", doc);
    ASSERT_TRUE(jqAccepts(path));
    // jq reads the same file: its view of the regions seeds the shadow.
    Shadow shadow{0x7, {}, {}};
    // Prints one line per region, such as "0 65536 10". A region without mte_tag prints -1, which
    // the loop below turns into the fallback; a tag of 0 would pass through unchanged, since jq's
    // // replaces only null and false.
    FILE* jq = ::popen(("jq -r '.regions[] | \"\\(.begin) \\(.end) \\(.mte_tag // -1)\"' '" + path + "'").c_str(), "r");
    ASSERT_NE(jq, nullptr);
    unsigned long long b, e;
    long long t;
    while (std::fscanf(jq, "%llu %llu %lld", &b, &e, &t) == 3)
        shadow.regions.emplace_back(b, e, t < 0 ? shadow.fallback : uint8_t(t));
    ::pclose(jq);
    // Catches a jq that failed or printed a line the scan could not read: the loop above simply
    // ends early in both cases.
    ASSERT_EQ(shadow.regions.size(), 4u);

    // The parameter is 0x17 but the shadow's fallback is 0x7: the test expects only the low four
    // bits to become the initial tag.
    Rig rig(enabled({{"init_value", "0x17"}, {"init_values_json_file", path}}));
    ASSERT_TRUE(rig.mdc->initializationErrors().empty()) << rig.mdc->initializationErrors()[0];

    // A fixed seed, so a failure comes back on the next run of the same build.
    std::mt19937_64 random(37);
    // Most windows of 0x200 bytes lie across an edge of the document: 0xff00 across 65536, 0x1ff80
    // across 131072, 0x4ff00 across 327680, 0x3ffff00 across 64 MiB and 0x60f00 across 397312. The
    // last base lies above 4 GiB, where a tag index cut to 32 bits would show.
    const uint64_t bases[] = {0x0, 0xff00, 0x1ff80, 0x4ff00, 0x3ffff00, 0x4000000, 0x60f00, 0x123456700};
    for (int i = 0; i < 3000; ++i) {
        // Sizes run from 1 to 64 bytes, so an access covers between one and four granules.
        const uint32_t bytes = 1u << (random() % 7);
        // Aligned down to its own size: 0xff00 + 0x137 = 0x10037 becomes 0x10020 for 32 bytes. An
        // aligned access never crosses a 64 MiB boundary; that case has its own test below.
        const uint64_t address = (bases[random() % 8] + (random() % 0x200)) & ~uint64_t(bytes - 1);
        const uint32_t space = random() % 4;
        std::vector<uint8_t> tags;
        switch (random() % 4) {
        case 0: { // tagged read
            uint32_t status = 0;
            ASSERT_EQ(rig.readTags(address, bytes, tagged(space, true, i % 3), tags, &status), pv::Tx_Result::OK);
            ASSERT_EQ(status, Element::Success);
            for (size_t k = 0; k < tags.size(); ++k)
                ASSERT_EQ(tags[k], shadow.tag(address + 16 * k)) << std::hex << address << " granule " << k;
            break;
        }
        case 1: { // tagged write
            // One tag per granule touched, and an access shorter than 16 bytes still touches one.
            std::vector<uint8_t> values(pv::MetaData::granuleCount(address, bytes));
            // Five bits are used, one more than the 0..15 of mte_tag, and the shadow expects the
            // whole byte back.
            for (uint8_t& v : values)
                v = uint8_t(random() & 0x1F);
            ASSERT_EQ(rig.writeTags(address, bytes, tagged(space, true, i % 3), values), pv::Tx_Result::OK);
            // Runs only after the write has returned OK. The start is rounded down first because a
            // short access may begin in the middle of its granule.
            for (size_t k = 0; k < values.size(); ++k)
                shadow.written[(address & ~uint64_t(15)) + 16 * k] = values[k];
            break;
        }
        case 2: { // atomic metadata operation
            // Bit 4 is set in each of these values, so they differ from any tag that comes from
            // the initial values.
            const uint8_t v = uint8_t(0x10 | (random() & 0xF));
            ASSERT_EQ(rig.atomicSetTag(address, tagged(space), v), pv::Tx_Result::OK);
            shadow.written[address & ~uint64_t(15)] = v;
            break;
        }
        // The shadow is left alone on purpose: a tag disturbed by plain data shows up in a later
        // tagged read or in the final sweep.
        default: { // untagged write: data only
            uint64_t v = random();
            ASSERT_EQ(rig.master.write(address & ~uint64_t(7), &v, 8, tagged(space, false)), pv::Tx_Result::OK);
        }
        }
    }
    // At the end, every granule the traffic could reach, read by the debugger.
    rezoza::ZumoAddress_t at{};
    // The bases are multiples of 64, so the aligned accesses stay within base to base + 0x1FF. The
    // sweep goes 0x40 further and also checks the four granules behind each window.
    for (uint64_t base : bases)
        for (uint64_t a = base; a < base + 0x240; a += 16) {
            at.location.addr = a;
            uint8_t byte = 0;
            uint32_t n = 0;
            ASSERT_EQ(rig.mdc->debugAdapter()->ZumoMemRead(at, 1, 1, &byte, &n, 0), rezoza::ZUMO_STATUS_OK);
            ASSERT_EQ(byte, shadow.tag(a)) << std::hex << a;
        }
    std::remove(path.c_str());
}

TEST(MetaDataController, DataStillReachesMemoryAndUntaggedAccessesNeverSeeTheController)
{
    Rig rig(enabled());
    const uint64_t value = 0x1122334455667788ull;
    std::vector<uint8_t> tags;
    ASSERT_EQ(rig.writeTags(0x2000, 8, tagged(1), {0x15}), pv::Tx_Result::OK);
    uint64_t back = 0;
    // Must follow the tagged write, which carries zero bytes as its data and would otherwise wipe
    // the value.
    ASSERT_EQ(rig.master.write(0x2000, &value, 8, tagged(1, false)), pv::Tx_Result::OK);
    // One access has to bring back both halves: the data from memory and the tag, which the
    // untagged write in between must not have changed.
    ASSERT_EQ(rig.readTags(0x2000, 8, tagged(1), tags, nullptr, &back), pv::Tx_Result::OK);
    EXPECT_EQ(back, value);
    EXPECT_EQ(tags, std::vector<uint8_t>{0x15});
}

TEST(MetaDataController, TaggedAccessesOutsideTheirSpacesRegionAreLeftAloneAndTraced)
{
    // Both ends are inclusive, so ns covers 0x10000 to 0x1ffff. The probe address 0x10040 lies
    // inside ns and outside the other three.
    Rig rig(enabled({{"pa_regions_with_metadata_storage",
                      R"({ "s":[0x0, 0xfff], "ns":[0x10000, 0x1ffff], "rt":[0x0, 0xfff], "rl":[0x0, 0xfff] })"}}));
    ASSERT_TRUE(rig.mdc->initializationErrors().empty());
    EXPECT_FALSE(rig.mdc->noStorageHandler().unrestricted);
    bus_test::TraceRecorder trace(rig.mdc->noStorageHandler().trace);

    uint32_t status = 99;
    std::vector<uint8_t> tags;
    // Non-secure inside its region: served.
    ASSERT_EQ(rig.readTags(0x10040, 16, tagged(1), tags, &status), pv::Tx_Result::OK);
    EXPECT_EQ(status, Element::Success);
    // No init_value is given here, so 13 is the initial tag the test expects by default.
    EXPECT_EQ(tags, std::vector<uint8_t>{13});
    // Secure at the same address, and spaces 6 and 7 (which have no region at all), are not
    // served but traced; spaces 4 and 5 always have storage everywhere.
    for (uint32_t space : {4u, 5u}) {
        ASSERT_EQ(rig.readTags(0x10040, 16, tagged(space), tags, &status), pv::Tx_Result::OK);
        EXPECT_EQ(status, Element::Success) << "space " << space;
    }
    for (uint32_t space : {0u, 6u, 7u}) {
        // Set again for each space, so that the check below cannot be met by what the previous
        // read left behind.
        status = 99;
        rig.readTags(0x10040, 16, tagged(space), tags, &status);
        EXPECT_EQ(status, Element::Unused) << "space " << space;
        // 0xEE is what readTags fills the vector with before the access; finding it again shows
        // that the operation never touched the caller's bytes.
        EXPECT_EQ(tags, std::vector<uint8_t>{0xEE}) << "space " << space;
    }
    // Only the refused reads leave an event, in the order of the loop: spaces 0, 6 and 7. The
    // served reads of spaces 1, 4 and 5 leave none. Field 0 holds the space, field 1 the address.
    ASSERT_EQ(trace.events.size(), 3u);
    EXPECT_EQ(trace.events[0].u(0), 0u);
    EXPECT_EQ(trace.events[0].u(1), 0x10040u);
    EXPECT_EQ(trace.events[1].u(0), 6u);
    EXPECT_EQ(trace.events[2].u(0), 7u);
    // Nothing was stored for the refused write either.
    rig.writeTags(0x10040, 16, tagged(0), {0x11}, &status);
    EXPECT_EQ(status, Element::Unused);
    // Read through space 1, which has storage at this address: the initial 13 shows that the
    // refused 0x11 did not land there.
    ASSERT_EQ(rig.readTags(0x10040, 16, tagged(1), tags), pv::Tx_Result::OK);
    EXPECT_EQ(tags, std::vector<uint8_t>{13});
}

// Calls serveTaggedAccess directly with a hand-made record, because 64 bytes starting at 0x3FFFFF0
// are not aligned to their size. A generator that answers by itself takes the place of the memory
// path.
TEST(MetaDataController, AnAccessReachingIntoTheNextRegionIsServedByBothStores)
{
    Rig rig(enabled({{"init_value", "2"}}));
    // 64 bytes from 16 below the boundary: one granule in each store's region and two more.
    const uint64_t address = 0x3FFFFF0;
    uint8_t tags[4] = {0x11, 0x12, 0x13, 0x14};
    Element element(tags);
    SetOp set(element);
    pv::MetaData::MetaDataMultipleOp_t<SetOp&> op(set);
    uint8_t data[64] = {};
    pv::bus_access_t record;
    record.operation = ACE::WriteUnique;
    record.data = data;
    // One beat of 2^6 = 64 bytes, which is four granules: 0x3FFFFF0 below the boundary, then
    // 0x4000000, 0x4000010 and 0x4000020 above it.
    record.beatLog2 = 6;
    record.beatCount = 1;
    record.metaDataOp = &op;
    AnsweringGenerator generator(tagged(1));
    pv::Tx_Result result(pv::Tx_Result::ABORT);
    EXPECT_EQ(rig.mdc->serveTaggedAccess(&result, address, &record, &generator), pv::Tx_Result::OK);
    // The data goes down the path once, although the tags are split over two stores.
    EXPECT_EQ(generator.calls, 1);
    EXPECT_EQ(rig.mdc->tagStorage().storeCount(), 2u);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(*rig.mdc->tagStorage().tagAddress(address + 16 * k), tags[k]) << k;
    // The neighbours on both sides, 0x3FFFFE0 and 0x4000030, must still hold init_value, so
    // neither store wrote past its share.
    EXPECT_EQ(*rig.mdc->tagStorage().tagAddress(address - 16), 2);
    EXPECT_EQ(*rig.mdc->tagStorage().tagAddress(address + 64), 2);

    // A failed data access leaves the tags alone and reports the failure.
    uint8_t other[4] = {0x1F, 0x1F, 0x1F, 0x1F};
    Element failed(other);
    SetOp set2(failed);
    pv::MetaData::MetaDataMultipleOp_t<SetOp&> op2(set2);
    // The rest of the record is used again; only the operation and the generator's answer change.
    record.metaDataOp = &op2;
    generator.answer = pv::Tx_Result(pv::Tx_Result::ABORT);
    EXPECT_EQ(rig.mdc->serveTaggedAccess(&result, address, &record, &generator), pv::Tx_Result::ABORT);
    EXPECT_EQ(failed.status, Element::Failure);
    // Still the tag of the first write and not 0x1F: the data access has to succeed before tags
    // are stored.
    EXPECT_EQ(*rig.mdc->tagStorage().tagAddress(address), 0x11);
}

TEST(MetaDataController, ConfigurationErrorsArePrintedAtTheFirstResetWhichStops)
{
    const std::string missing = "/tmp/i37_no_such_file_" + std::to_string(::getpid());
    const std::string kLoadFailed = ": parameter init_values_json: error loading JSON\n";
    // Each case lists its messages in the order of printing. In the second, mte_tag 16 is outside
    // 0..15 and end equals begin; both faults arrive in one message, followed by kLoadFailed and
    // the line naming the parameter, so with the closing line four messages are expected.
    struct Case
    {
        mn::Params params;
        std::vector<std::string> errors; // after "top:mdc"
    } cases[] = {
        {{{"init_values_json", "{ \"regions\": [ { \"begin\": 0x8, \"end\": 0x10 } ] }"}},
         {": parameter init_values_json: error related to key \"begin\" (begin address of a range): value  0x8 "
          "must be aligned to 0x10\n",
          kLoadFailed, ": errors encountered loading JSON specified in parameter init_values_json\n"}},
        {{{"init_values_json", "{ \"regions\": [ { \"begin\": 0x10, \"end\": 0x10, \"mte_tag\": 16 } ] }"}},
         {": parameter init_values_json: error related to key \"mte_tag\" (MTE allocation tag value): value  0x10 "
          "outside of expected range 0..15\nfor region index: 0 -- end value must be greater than begin value\n",
          kLoadFailed, ": errors encountered loading JSON specified in parameter init_values_json\n"}},
        {{{"init_values_json", "{ \"regions\": [ { \"begin\": -16, \"end\": 0x20 } ], \"x\": 1 }"}},
         {": parameter init_values_json: error related to key \"x\" (unexpected key): \n",
          kLoadFailed, ": errors encountered loading JSON specified in parameter init_values_json\n"}},
        {{{"init_values_json", "{ \"regions\": [ { \"begin\": 0, \"end\": 0x20, \"mte_tag\": 1 },"
                               " { \"begin\": 0x10, \"end\": 0x30, \"mte_tag\": 2 } ] }"}},
         {": parameter init_values_json: for region index: 1 -- overlaps with an earlier region\n",
          kLoadFailed, ": errors encountered loading JSON specified in parameter init_values_json\n"}},
        {{{"init_values_json", "{ \"regions\": [] }"}, {"init_values_json_file", missing}},
         {": must not specify both init_values_json and init_values_json_file\n"}},
        {{{"init_values_json_file", missing}},
         {": " + missing + ": unable to read file\n", ": errors encountered loading JSON file " + missing + "\n"}},
        // A file that never ends is refused, not read until memory runs out.
        {{{"init_values_json_file", "/dev/zero"}},
         {": /dev/zero: larger than 64 MiB, not a configuration document\n", ": /dev/zero: error loading JSON\n",
          ": errors encountered loading JSON file /dev/zero\n"}},
        {{{"pa_regions_with_metadata_storage", R"({ "s":[0x0, 0xfff], "ns":[0x1000, 0x1ffe], "rt":[0x0] })"}},
         {": Error encountered when processing parameter 'pa_regions_with_metadata_storage' :-\n"
          "PAS ns metadata storage configuration must have begin and end_incl addresses aligned to 4 KiB.\n"
          "PAS rt metadata storage configuration does not get an array of two.\n"
          "PAS rl metadata storage configuration tried to access value of type null as array\n"}},
        {{{"pa_regions_with_metadata_storage", R"({ "s":[0x0, 0xfff], "sa":[0, 0xfff] })"}},
         {": Error encountered when processing parameter 'pa_regions_with_metadata_storage' :-\n"
          "error related to key \"sa\" (unexpected key): \n"}},
        {{{"pa_regions_with_metadata_storage", R"({ "s":[-4096, 0xfff], "ns":[0, 0xfff], "rt":[0, 0xfff],
                                                    "rl":[0, 0xfff] })"}},
         {": Error encountered when processing parameter 'pa_regions_with_metadata_storage' :-\n"
          "PAS s metadata storage configuration has a negative address -4096.\n"}},
        {{{"pa_regions_with_metadata_storage", "{ \"s\": [0, "}},
         {": Error encountered when processing parameter 'pa_regions_with_metadata_storage' :-\nJSON format error.\n"}},
    };
    for (const Case& c : cases) {
        Rig rig(enabled(c.params));
        // The rig binds its message behaviour only after the factory has built the component, so
        // errors found during construction must be kept until reset to be seen.
        EXPECT_TRUE(rig.messages.seen.empty()); // nothing before the first reset
        rig.mdc->controlPort().reset(0);
        // One more than the listed errors, for the closing line. An ASSERT, because the loop below
        // indexes by the expected count.
        ASSERT_EQ(rig.messages.seen.size(), c.errors.size() + 1) << c.params.begin()->second;
        for (size_t i = 0; i < c.errors.size(); ++i) {
            EXPECT_EQ(rig.messages.seen[i].first, -1);
            // The component was created as "top:mdc", while its messages write the name with a
            // dot.
            EXPECT_EQ(rig.messages.seen[i].second, "top.mdc" + c.errors[i]);
        }
        EXPECT_EQ(rig.messages.seen.back(),
                  std::make_pair(-2, std::string("top.mdc: errors encountered during initialization\n")));
    }
}

// A FIFO named as a document that no one writes to reads as an empty document, which is an
// error, instead of holding the simulation at its construction for ever (the open used to wait
// for a writer, deaf to SIGTERM). The load runs in a child process that an alarm ends should it
// wait; the alarm is far beyond what the load takes.
TEST(MetaDataController, AFifoWithoutAWriterIsAnEmptyDocumentNotAWait)
{
    const std::string fifo = "/tmp/i37_fifo_" + std::to_string(::getpid());
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so it neither returns into the test runner nor flushes
    // output buffers copied from the parent.
    if (child == 0) {
        ::alarm(60);
        std::vector<std::string> reports;
        pv::MetaData::MetaDataDefaultValueFiller filler([&](const std::string& text) { reports.push_back(text); });
        const bool loaded = filler.loadFile(fifo);
        // Failing alone is not enough: the last report must name the FIFO as well. Exit status 0
        // stands for both, 2 for anything else.
        const bool named = !reports.empty() && reports.back() == fifo + ": error loading JSON\n";
        ::_exit(!loaded && named ? 0 : 2);
    }
    int status = 0;
    // Blocks until the child ends, which the alarm in the child limits to about a minute.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::unlink(fifo.c_str());
    // SIGALRM keeps its default action in the child and kills it, so a load that waited can be
    // told from one that gave the wrong answer.
    EXPECT_FALSE(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) << "the load waited for a writer";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST(MetaDataController, DisabledItIsAWireAndReadsNoOtherParameter)
{
    // is_enabled is left out, and both texts would be errors if they were read; the empty error
    // list below shows that they were not.
    Rig rig({{"init_values_json", "not json"}, {"pa_regions_with_metadata_storage", "[]"}});
    EXPECT_FALSE(rig.mdc->enabled());
    EXPECT_TRUE(rig.mdc->initializationErrors().empty());
    EXPECT_EQ(rig.mdc->debugAdapter(), nullptr);
    EXPECT_TRUE(rig.mdc->controlPort().reset.isUnbound());
    const uint64_t v = 0xABCDEF;
    // Marked as tagged although no tag operation goes with it: the access must still reach memory
    // and be read back unchanged.
    ASSERT_EQ(rig.master.write(0x40, &v, 8, tagged(1)), pv::Tx_Result::OK);
    pv::Tx_Result r;
    EXPECT_EQ(rig.master.read64(0x40, &r, tagged(1)), v);
}

TEST(MetaDataController, TheDebuggerReadsAndWritesWholeTagBytesPerAddress)
{
    Rig rig(enabled({{"init_value", "0x5"}}));
    rezoza::ZumoAddress_t at{};
    at.location.addr = 0x7000000; // a region never touched: created with its initial values
    uint8_t bytes[16];
    uint32_t n = 0;
    // All 16 addresses lie in one granule, so its tag comes back 16 times: the debugger gets one
    // byte per address, not one per granule.
    ASSERT_EQ(rig.mdc->debugAdapter()->ZumoMemRead(at, 16, 1, bytes, &n, 0), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 16), std::vector<uint8_t>(16, 5));
    const uint8_t one = 0x1A;
    // 0x7000013 is in the middle of the granule at 0x7000010, the second of the four read back
    // below. Writing through one address changes the tag for the whole granule.
    at.location.addr = 0x7000013;
    ASSERT_EQ(rig.mdc->debugAdapter()->ZumoMemWrite(at, 1, 1, &one, &n, 0), rezoza::ZUMO_STATUS_OK);
    std::vector<uint8_t> tags;
    ASSERT_EQ(rig.readTags(0x7000000, 64, tagged(1), tags), pv::Tx_Result::OK);
    EXPECT_EQ(tags, (std::vector<uint8_t>{5, 0x1A, 5, 5}));
    EXPECT_NE(mn::obtainComponentTrace(rig.mdc->debugAdapter()), nullptr);
}

TEST(MetaDataController, ReadAndWriteTracesCarryAddressSizeAndTags)
{
    Rig rig(enabled({{"init_value", "9"}}));
    auto& sources = rig.mdc->tagStorage().traceSources();
    // The recorders are attached before any traffic, so the single events counted below are all
    // there were.
    bus_test::TraceRecorder reads(sources.read), writes(sources.write);
    ASSERT_EQ(rig.writeTags(0x100, 32, tagged(1), {0x13, 0x14}), pv::Tx_Result::OK);
    std::vector<uint8_t> tags;
    ASSERT_EQ(rig.readTags(0x100, 32, tagged(1), tags), pv::Tx_Result::OK);
    // One event per access and not per granule: the 32 bytes cover two granules, whose tags travel
    // together in field 3.
    ASSERT_EQ(writes.events.size(), 1u);
    ASSERT_EQ(reads.events.size(), 1u);
    EXPECT_EQ(reads.events[0].u(0), 0x100u);
    EXPECT_EQ(reads.events[0].u(2), 32u);
    EXPECT_EQ(reads.events[0].fields[3], (std::vector<uint8_t>{0x13, 0x14}));
    EXPECT_STREQ(sources.read.GetName(), "READ_METADATA");
    EXPECT_STREQ(sources.write.GetName(), "WRITE_METADATA");
}

} // namespace
