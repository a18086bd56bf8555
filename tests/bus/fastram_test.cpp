// The fast-RAM store: its switch and configuration file (every line kind, by hand, with the
// messages and the exit status), storage ranges, aliases and master patterns, slabs obtained from
// a platform that grants more or less than a slab, the data and atomic fast paths, and the
// lost-update check with fast RAM on.
#include "bus/far_atomic_request.h"
#include "bus/fastram/fastram_config.h"
#include "bus/fastram/fastram_paths.h"
#include "bus/fastram/fastram_slab.h"
#include "bus/master/channel_bus_master.h"
#include "bus/metadata/metadata_op.h"
#include "bus/metadata_views.h"
#include "bus/slave/downstream_request_endpoint.h"
#include "bus/bus_decoder.h"
#include "bus_test_support.h"
#include "endpoint_test_support.h"
#include "exclusive_test_support.h"
#include "framework/host/virtual_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using FastRAM::BusMaster;

namespace {

// Builds a store of the test's own through the Unconfigured constructor. What one test parses,
// maps or monitors therefore does not reach another, unlike the store behind a StoreReference,
// which is made once per process and so needs a child process.
std::unique_ptr<BusMaster> freshStore() { return std::unique_ptr<BusMaster>(new BusMaster(BusMaster::Unconfigured())); }

// What one run of the configuration reader leaves behind: its verdict, and the texts of the error
// and trace streams kept apart, so that a test can compare the errors exactly and search the trace
// for single lines.
struct Parsed
{
    bool ok;
    std::string errors;
    std::string out;
};

// Reads the text into the given store without touching the disk. It may be called again on the
// same store, in which case the new lines add to what the earlier text set up.
Parsed parse(BusMaster& store, const std::string& text)
{
    std::ostringstream errors, out;
    const bool ok = FastRAM::readConfigText(store, text, errors, out);
    return {ok, errors.str(), out.str()};
}

// A platform that grants [base, base + granted) of one host buffer, counting its calls.
class Platform : public FastRAM::DMI::Master
{
public:
    // Allocates host memory for the granted bytes alone, so memory[0] stands for address base and
    // not for address 0. Several tests compare bytes nobody wrote with 0, so they rely on this
    // memory starting out as zero.
    Platform(uint64_t base, uint64_t granted) : FastRAM::DMI::Master(true, nullptr), base(base), granted(granted)
    {
        memory = static_cast<uint8_t*>(mn::allocateVirtualMemory(granted, 2));
    }
    ~Platform() override { mn::freeVirtualMemory(memory); }
    // Answers with the host address of the byte asked for, or 0 outside the grant. With base
    // 0x4000000 and 0x2000 bytes granted, address 0x4001000 gives memory + 0x1000 and a last
    // address of 0x4001FFF, while 0x4002000 gives 0. Refused requests are counted in calls as
    // well.
    uint64_t getDMI(uint64_t address, uint64_t, pv::MetaData::TagView* tags, uint64_t* last) override
    {
        ++calls;
        // The tag view starts at the address asked for, so tagBytes[0] belongs to that address
        // whichever slab it is in. The view is filled in before the range check, hence also for a
        // request that is then refused.
        if (tags != nullptr && tagBytes != nullptr)
            *tags = pv::MetaData::TagView(tagBytes, address, address + FastRAM::kSlabMask, 3);
        if (address < base || address >= base + granted)
            return 0;
        // The last address is inclusive and marks the end of the whole grant, not of the page or
        // slab asked about. The store learns from it that a grant is shorter than a slab.
        if (last != nullptr)
            *last = base + granted - 1;
        return reinterpret_cast<uint64_t>(memory + (address - base));
    }
    // Only the first address of each invalidated range is recorded. The tests compare it with the
    // page start, such as 0x5000 for an access at 0x5008, and use the length of the list to show
    // that nobody was told twice.
    void invalidateReadDMI(uint64_t a, uint64_t) override { readInvalidations.push_back(a); }
    void invalidateWriteDMI(uint64_t a, uint64_t) override { writeInvalidations.push_back(a); }

    uint64_t base, granted;
    uint8_t* memory;
    // Null means that the platform has no tag storage. A test that wants tags must set this before
    // the first access to the slab concerned, because the view is handed over when the store asks
    // for the grant.
    uint8_t* tagBytes = nullptr;
    int calls = 0;
    std::vector<uint64_t> readInvalidations, writeInvalidations;
};

// A metadata operation with a fixed answer. The tests use 0 for one that is carried out, 1 for one
// that is pending and passes on to the bus, and 2 for one that is refused with ABORT. The applied
// count shows whether the store really carried it out.
class Operation : public pv::MetaData::MetaDataOpInterface
{
public:
    explicit Operation(uint32_t answer) : answer(answer) {}
    uint32_t isPending(const pv::MetaData::TagView&, uint64_t, uint64_t, uint64_t) override { return answer; }
    uint8_t preCheck(const pv::MetaData::MetaDataAccessContext&) override { return 0; }
    pv::Tx_Result applyToBuffer(const pv::MetaData::TagView&, pv::Tx_Result in) override
    {
        ++applied;
        return in;
    }
    // Hands the result through without counting it, so applied stands for work done on the store's
    // tag view alone.
    pv::Tx_Result applyViaDMI(const pv::MetaData::MetaDataAccessContext&, pv::Tx_Result r) override { return r; }
    uint32_t answer;
    int applied = 0;
};

std::string writeFile(const std::string& name, const std::string& text)
{
    // Each caller passes a file name of its own, so tests do not overwrite one another's
    // configuration. Binary mode writes the line ends exactly as given.
    const std::string path = std::string(KT_BINARY_DIR) + "/" + name;
    // The stream is a temporary that is destroyed at the end of this statement. The file is
    // therefore flushed and closed before its path is returned to a caller that will open it.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

} // namespace

TEST(FastRAMConfig, TheVariableDecidesWhetherAndWhichFile)
{
    struct Case
    {
        const char* value; // null: unset
        bool enabled;
        const char* file;
    };
    // Values read as yes or no, in either letter case, switch fast RAM on with the default file
    // name or off. Other text is taken as a file name, which is why 1 means on while 2 means a
    // file called 2.
    const Case cases[] = {{nullptr, false, ""},   {"", false, ""},         {"1", true, "FastRAM.cfg"},
                          {"YES", true, "FastRAM.cfg"}, {"t", true, "FastRAM.cfg"}, {"Off", false, ""},
                          {"n", false, ""},       {"2", true, "2"},         {"cfg/mem.txt", true, "cfg/mem.txt"}};
    for (const Case& c : cases) {
        // Unset and empty are separate cases because getenv reports them differently, as a null
        // pointer and as an empty string. Both must leave fast RAM disabled.
        if (c.value == nullptr)
            unsetenv("KELTRA_FASTRAM");
        else
            setenv("KELTRA_FASTRAM", c.value, 1);
        FastRAM::FastRAMConfig config;
        EXPECT_EQ(config.enabled, c.enabled) << (c.value ? c.value : "unset");
        EXPECT_STREQ(config.fileName, c.file) << (c.value ? c.value : "unset");
    }
    // A name that does not fit is refused, never opened cut short.
    setenv("KELTRA_FASTRAM", std::string(300, 'x').c_str(), 1);
    // The configuration stays enabled although it has no usable name. Were it reported as
    // disabled, a run with an overlong name would go on without fast RAM; instead the store can
    // see nameTooLong and end the process, as a later test checks.
    FastRAM::FastRAMConfig config;
    EXPECT_TRUE(config.enabled);
    EXPECT_TRUE(config.nameTooLong);
    EXPECT_STREQ(config.fileName, "");
    unsetenv("KELTRA_FASTRAM");
}

TEST(FastRAMConfig, EveryLineKindByHand)
{
    struct Case
    {
        const char* what;
        std::string text;
        bool ok;
        const char* errors; // exact text of the error stream
    };
    const std::string longComment = "#" + std::string(299, 'c') + "+ 0 4000000\n";
    // The code is the first character of a line, taken as it stands. A blank line is therefore
    // reported with its newline as the code, and a line holding a space and a y is reported for
    // the space. Messages that begin with ERROR in Storage carry no line number, as they come from
    // the range checks and not from the line reader.
    const Case cases[] = {
        {"empty file", "", true, ""},
        {"comments and D", "# a comment\nD anything\n", true, ""},
        {"storage and removal", "+ 0x80000000 0x40000000\n- 80000000 4000000\n", true, ""},
        {"alias", "= 0 800000000 4000000\n", true, ""},
        {"switches", "F\nn\nN\ng\nT\nQ\n", true, ""},
        {"S is tolerated", "S 1\n", true,
         "FastRAM: option 'S' was deprecated, please update your configuration file.  (This option will be ignored)\n"},
        {"A is fatal", "A 1\n", false, "FastRAM: option 'A' was deprecated, please update your configuration file.\n"},
        {"n after N", "N\nn\n", false,
         "FastRAM: ERROR - Line 2, option 'n' is the default; cannot specify 'n' after 'N', which have opposite "
         "meanings\n"},
        {"unknown codes, each reported", "x\n# ok\n\n y\n", false,
         "FastRAM: ERROR - Line 1, Unrecognised code 'x'\nFastRAM: ERROR - Line 3, Unrecognised code '\n'\n"
         "FastRAM: ERROR - Line 4, Unrecognised code ' '\n"},
        {"a long comment stays a comment", longComment, true, ""},
        {"missing number", "+ 4000000\n", false, "FastRAM: ERROR - Line 1, option '+' needs 2 hexadecimal numbers\n"},
        {"malformed number", "+ zz 4000000\n= 0 1\n", false,
         "FastRAM: ERROR - Line 1, option '+' needs 2 hexadecimal numbers\n"
         "FastRAM: ERROR - Line 2, option '=' needs 3 hexadecimal numbers\n"},
        {"signed number", "+ -4000000 4000000\n", false,
         "FastRAM: ERROR - Line 1, option '+' needs 2 hexadecimal numbers\n"},
        {"number too large", "+ 0 1ffffffffffffffff\n", false,
         "FastRAM: ERROR - Line 1, number too large for option '+'\n"},
        {"misaligned range", "+ 0 1000\n", false,
         "FastRAM: ERROR in Storage - range size must be aligned to slab size\n"},
        {"overlapping alias", "= 0 4000000 8000000\n", false,
         "FastRAM: ERROR in Storage - aliased ranges cannot be empty, equal or overlapping\n"},
        {"M without id", "M\n", false, "FastRAM: ERROR - Line 1, option 'M' needs a master id\n"},
        {"CRLF lines", "+ 0 4000000\r\nM cpu\r\n", true, ""},
    };
    for (const Case& c : cases) {
        // Every case gets a new store, since switches persist in it: an N left over from one case
        // would turn a harmless n in the next into the opposite-meanings error.
        auto store = freshStore();
        const Parsed p = parse(*store, c.text);
        EXPECT_EQ(p.ok, c.ok) << c.what;
        EXPECT_EQ(p.errors, c.errors) << c.what;
    }
}

TEST(FastRAMConfig, SwitchesAndTraceLinesTakeEffectInFileOrder)
{
    auto store = freshStore();
    // The order of the lines is the point here. The first range comes before T and the last one
    // after Q, so both take effect untraced, while the range at 80000000 is given twice inside the
    // traced stretch.
    const Parsed p = parse(*store, "+ 0 4000000\nT\n+ 80000000 40000000\n+ 80000000 40000000\nM ALL\nM cpu1\nN\nF\ng\n"
                                   "Q\n+ 100000000 4000000\n");
    ASSERT_TRUE(p.ok) << p.errors;
    const std::string expected = "FastRAM: CONSTRUCTED\n"
                                 "FastRAM: Address space size = 40 bits\n"
                                 "FastRAM: Slab size          = 64 Mb\n"
                                 "FastRAM: Page size          = 4 kb\n";
    // Compared as a prefix, because the banner must come first in the output; the lines checked
    // after it may stand anywhere.
    EXPECT_EQ(p.out.compare(0, expected.size(), expected), 0) << p.out;
    for (const char* line : {"FastRAM:   GlobalMonitor.number_of_monitors                             = 16\n",
                             "FastRAM:   GlobalMonitor.log2_granule_size                              = 6\n",
                             "FastRAM:   GlobalMonitor.match_secure_state                             = true\n",
                             "FastRAM:   GlobalMonitor.clear_on_store_from_same_master                = false\n",
                             "FastRAM: Add range 0x00_80000000...00_bfffffff\n", "FastRAM: Enable ALL masters\n",
                             "FastRAM: Enable masters with an id containing 'cpu1'\n",
                             "FastRAM: MetaData support disabled\n",
                             "FastRAM: WARNING: Global monitor configuration may not match IP being modelled.\n",
                             "FastRAM: Trace disabled\n"})
        EXPECT_NE(p.out.find(line), std::string::npos) << line;
    // Traced only while T was in force, and the repeated range changed nothing: one line.
    EXPECT_EQ(p.out.find("Add range 0x00_00000000"), std::string::npos);
    EXPECT_EQ(p.out.find("Add range 0x01_00000000"), std::string::npos);
    // The first and the last occurrence being the same position means that the line was printed
    // once, so adding a range that is already enabled is accepted but not traced again.
    EXPECT_EQ(p.out.find("Add range 0x00_80000000"), p.out.rfind("Add range 0x00_80000000"));
    // The N, F and g lines together account for these three settings. They are checked in the
    // store itself, since the trace text alone would not show that a switch had taken effect.
    EXPECT_FALSE(store->farAtomics);
    EXPECT_FALSE(store->metaDataSupport);
    EXPECT_TRUE(store->keepDefaultMonitor);
    // Slabs are 64 MiB, so an address shifted right by 26 is its slab number, and 0x100000000 is
    // slab 64. The range was added after tracing stopped, so this table entry is the evidence that
    // it was added at all.
    EXPECT_EQ(store->storage.slabEnabled[0x100000000 >> 26], 1);
}

TEST(FastRAMConfig, MasterIdsAndTheirLimit)
{
    auto store = freshStore();
    std::string text = "T\n";
    // Ids cpu0 to cpu16 make 17 lines for a table of 16. The id ends at the first space, so the
    // words after it must not become part of the pattern.
    for (int i = 0; i < 17; ++i)
        text += "M cpu" + std::to_string(i) + " rest ignored\n";
    const Parsed p = parse(*store, text);
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.errors, "FastRAM: ERROR - too many master ids\n");
    EXPECT_NE(p.out.find("id containing 'cpu16'"), std::string::npos); // printed before the check
    // The seventeenth id is refused without disturbing the sixteen before it: the count stays at
    // the table's size and does not run past it.
    EXPECT_EQ(store->masterIdCount, 16u);

    auto patterns = freshStore();
    ASSERT_TRUE(parse(*patterns, "M cpu1\nM " + std::string(100, 'z') + "\n").ok);
    // An id is kept up to 63 characters and the rest is cut off without an error, so the parse
    // above succeeds with 100 characters. Index 1 is used because cpu1 took index 0.
    EXPECT_EQ(std::string(patterns->masterIds[1]), std::string(63, 'z'));
    EXPECT_TRUE(patterns->isMasterEnabled("top.cpu1.pvbus_m"));
    // A pattern matches anywhere in the master's name, so cpu1 also enables cpu10. A configuration
    // that means one master alone has to include the text that follows the number, such as cpu1
    // with its dot.
    EXPECT_TRUE(patterns->isMasterEnabled("top.cpu10.pvbus_m"));
    EXPECT_FALSE(patterns->isMasterEnabled("top.cpu0.pvbus_m"));
    // Parsed into the same store, so it adds to the two patterns already there; from here on any
    // name is enabled.
    ASSERT_TRUE(parse(*patterns, "M ALL\n").ok);
    EXPECT_TRUE(patterns->isMasterEnabled("anything"));
    // With no M line at all no master uses the store. Storage ranges alone are not enough, which
    // is why the configuration files of the later tests all carry M ALL.
    auto none = freshStore();
    EXPECT_FALSE(none->isMasterEnabled("top.cpu0"));
}

TEST(FastRAMConfig, AFileThatFailsEndsTheProcessAfterReportingEveryError)
{
    const std::string bad = writeFile("fastram_bad.cfg", "x\n+ 0 1000\nq\n");
    // The statement runs in a child process, and the pattern is matched against what that child
    // wrote to its error stream. All three messages have to appear, in line order and before the
    // exit message, so reading must go on after the first bad line.
    EXPECT_EXIT(
        {
            auto store = freshStore();
            FastRAM::parseConfigFile(*store, bad.c_str());
        },
        testing::ExitedWithCode(1),
        "Line 1, Unrecognised code 'x'\n.*range size must be aligned.*\n.*Line 3, Unrecognised code 'q'\n"
        "FastRAM: ERROR - exit because of configuration failure in '.*fastram_bad.cfg'");
    // A file that is named but missing ends the process with status 1; it is not treated as an
    // empty configuration, which would be accepted.
    EXPECT_EXIT(
        {
            auto store = freshStore();
            FastRAM::parseConfigFile(*store, "/nonexistent/fastram.cfg");
        },
        testing::ExitedWithCode(1), "FastRAM: ERROR - Could not open '/nonexistent/fastram.cfg'");
    // A directory opens as a file would, but cannot be read.
    EXPECT_EXIT(
        {
            auto store = freshStore();
            FastRAM::parseConfigFile(*store, testing::TempDir().c_str());
        },
        testing::ExitedWithCode(1), "FastRAM: ERROR - Could not read '.*': Is a directory");
    // The variable is set inside the child and so does not leak into later tests. Making the
    // StoreReference is what reads the variable; the configuration object has only noted that the
    // name is too long, and it is here that the process ends.
    EXPECT_EXIT(
        {
            setenv("KELTRA_FASTRAM", std::string(300, 'x').c_str(), 1);
            FastRAM::StoreReference store;
        },
        testing::ExitedWithCode(1), "Configuration file name is longer than 260 characters");
}

TEST(FastRAMStorage, RangesAndAliases)
{
    std::ostringstream err, out; // outlive the store, which writes to them at its end
    auto store = freshStore();
    FastRAM::Storage& s = store->storage;
    s.err = &err;
    s.out = &out;
    s.trace = true;
    struct Case
    {
        uint64_t base, size;
        const char* error;
    };
    // The address space has 40 bits, so 0x10000000000 is the first address past it. In the last
    // case base plus size wraps around 64 bits to 0x3C000000, which looks like a valid end, so the
    // size must be checked without relying on the sum.
    const Case ranges[] = {{0, 0x1000, "range size must be aligned to slab size"},
                           {0x2000000, 0x4000000, "range base must be aligned to slab size"},
                           {0, 0, "range cannot be empty"},
                           {0x10000000000, 0x4000000, "range base outside of address space size"},
                           {0x10000000000 - 0x4000000, 0x8000000, "range size outside of address space size"},
                           {0x40000000, 0xFFFFFFFFFC000000, "range size outside of address space size"}};
    for (const Case& c : ranges) {
        // The stream collects text, so it is emptied before each call; otherwise the exact
        // comparison would also see the previous message.
        err.str("");
        EXPECT_FALSE(FastRAM::addStorageRange(s, c.base, c.size, true)) << c.error;
        EXPECT_EQ(err.str(), std::string("FastRAM: ERROR in Storage - ") + c.error + "\n");
    }
    EXPECT_TRUE(FastRAM::addStorageRange(s, 0x40000000, 0x4000000, false)); // never added: silent
    EXPECT_EQ(out.str(), "");

    // An alias enables both of its ranges before it ties them together, as the three trace lines
    // show. No + line is needed for either side.
    EXPECT_TRUE(FastRAM::addAliasRange(s, 0, 0x800000000, 0x4000000));
    EXPECT_EQ(out.str(), "FastRAM: Add range 0x00_00000000...00_03ffffff\n"
                         "FastRAM: Add range 0x08_00000000...08_03ffffff\n"
                         "FastRAM: Alias range 0x00_00000000...00_03ffffff <=> 0x08_00000000...08_03ffffff\n");
    // The two sides are interchangeable, so the swapped form is recognised as the alias already
    // there. It succeeds without using up a table entry, and entry 1 stays empty.
    EXPECT_TRUE(FastRAM::addAliasRange(s, 0x800000000, 0, 0x4000000)); // the same alias
    EXPECT_EQ(s.aliases[1].slabCount, 0u);
    // Seven more aliases, slab i with slab 0x100 + i, fill the table of eight. The next call pairs
    // slab 8 with slab 128, which is valid in itself, so the full table is the only ground for
    // refusing it.
    for (uint64_t i = 1; i < 8; ++i)
        EXPECT_TRUE(FastRAM::addAliasRange(s, i << 26, (0x100 + i) << 26, 0x4000000));
    err.str("");
    EXPECT_FALSE(FastRAM::addAliasRange(s, 0x20000000, 0x200000000, 0x4000000));
    EXPECT_EQ(err.str(), "FastRAM: ERROR in Storage - alias range table full\n");
    err.str("");
    // The table is still full at this point, yet the message is about alignment: the arguments are
    // checked before an entry is looked for.
    EXPECT_FALSE(FastRAM::addAliasRange(s, 0, 0x2000000, 0x4000000));
    EXPECT_EQ(err.str(), "FastRAM: ERROR in Storage - aliased range bases must be aligned to slab size\n");
    err.str("");
    // 0xFFFC000000 is the last slab of the 40-bit space, so a length of two slabs leaves it by one
    // slab.
    EXPECT_FALSE(FastRAM::addAliasRange(s, 0xFFFC000000, 0, 0x8000000));
    EXPECT_EQ(err.str(), "FastRAM: ERROR in Storage - aliased range overflows address space size\n");
}

TEST(FastRAMSlabs, AcquiredOnceSharedWithAliasesAndNeverReadPastTheGrant)
{
    auto store = freshStore();
    FastRAM::Storage& s = store->storage;
    std::ostringstream err;
    s.err = &err;
    ASSERT_TRUE(FastRAM::addAliasRange(s, 0, 0x80000000, 0x4000000));
    Platform whole(0, FastRAM::kSlabSize);
    // The address lies in the middle of a page, but acquiring works on the whole slab that
    // contains it, here slab 0.
    FastRAM::SlabObject* a = FastRAM::acquireSlabDMI(s, 0x1234, &whole, false);
    ASSERT_NE(a, nullptr);
    // The last byte of the same slab finds the object made above. The platform's call count
    // staying at 1 shows that the grant is asked for once and then reused.
    EXPECT_EQ(FastRAM::acquireSlabDMI(s, 0x3FFFFFF, &whole, false), a);
    EXPECT_EQ(whole.calls, 1);
    // 0x80000000 is slab 32, the other side of the alias. Its slot holds the same object, so both
    // addresses reach the same host bytes and no second grant is needed.
    EXPECT_EQ(s.slabs[32], a);
    EXPECT_EQ(s.allocatedSlabs[0], 1u);
    EXPECT_EQ(FastRAM::hostPointer(s, 0x80000010, &whole, nullptr), whole.memory + 0x10);

    // A platform granting only 8 KiB at the slab base: those two pages are served, nothing else.
    Platform narrow(0x4000000, 0x2000);
    FastRAM::SlabObject* b = FastRAM::acquireSlabDMI(s, 0x4000000, &narrow, false);
    ASSERT_NE(b, nullptr);
    // A null data pointer marks a slab that has no single host block behind all of its 64 MiB.
    // Such a slab must be reached through hostPointer, which checks page by page, and never by
    // adding an offset to data.
    EXPECT_EQ(b->data, nullptr);
    // The eight bytes at 0x4001FF8 end exactly at 0x4001FFF, the last granted byte. Starting four
    // bytes later, the same length would run to 0x4002003 and is refused.
    EXPECT_EQ(b->hostPointer(0x4001FF8, 8, &narrow), narrow.memory + 0x1FF8);
    EXPECT_EQ(b->hostPointer(0x4001FFC, 8, &narrow), nullptr); // would leave the page
    EXPECT_EQ(b->hostPointer(0x4002000, 8, &narrow), nullptr); // not granted
    // The slab is enabled by hand, since no range was added for it. Without this the read below
    // would pass on merely because the slab is not storage, and would say nothing about the
    // missing grant.
    s.slabEnabled[1] = 1;
    uint8_t buffer[8] = {};
    FastRAM::SlabRequest q;
    q.record = &narrow;
    EXPECT_TRUE(FastRAM::fastRamRead(*store, 0x4003000, 8, buffer, q, {}).passOn);

    // Nothing at the slab's base, but the page asked for is granted: served page by page.
    Platform inner(0xC003000, 0x1000);
    // The request is for 0xC003010, while the grant covers just the page at 0xC003000. A slab base
    // that is refused must not end the attempt, so the page that was asked for has to be tried as
    // well.
    FastRAM::SlabObject* c = FastRAM::acquireSlabDMI(s, 0xC003010, &inner, false);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->hostPointer(0xC003010, 4, &inner), inner.memory + 0x10);
    EXPECT_EQ(c->hostPointer(0xC004000, 4, &inner), nullptr);

    // No grant at all: reported once per attempt, the slot stays empty.
    Platform nothing(0, 0x1000);
    EXPECT_EQ(FastRAM::acquireSlabDMI(s, 0x8000000, &nothing, false), nullptr);
    EXPECT_EQ(FastRAM::acquireSlabDMI(s, 0x8000000, &nothing, false), nullptr);
    EXPECT_EQ(s.slabs[2], nullptr);
    EXPECT_EQ(err.str(), "FastRAM: ERROR in Storage - failed to gain data DMI\n"
                         "FastRAM: ERROR in Storage - failed to gain data DMI\n");
}

TEST(FastRAMPaths, ReadsAndWritesWithTheirPassOnCases)
{
    auto store = freshStore();
    ASSERT_TRUE(parse(*store, "+ 0 8000000\n").ok);
    Platform platform(0, 2 * FastRAM::kSlabSize);
    uint8_t data[16] = {1, 2, 3, 4, 5, 6, 7, 8};
    FastRAM::SlabRequest q;
    q.record = &platform;
    // This first access acquires slab 0 while the platform has no tag bytes, so the slab has no
    // tag storage. The metadata case further down relies on that.
    FastRAM::AccessOutcome o = FastRAM::fastRamWrite(*store, true, 0x2000, 8, data, q, {});
    ASSERT_FALSE(o.passOn);
    EXPECT_EQ(platform.memory[0x2007], 8);
    // The page pointer refers to the start of the 4 KiB page and not to the address accessed, so
    // that a caller holding it can add any offset within the page.
    EXPECT_EQ(q.pagePointer, platform.memory + 0x2000);
    uint8_t back[16] = {};
    o = FastRAM::fastRamRead(*store, 0x2000, 8, back, q, {});
    ASSERT_FALSE(o.passOn);
    EXPECT_EQ(0, std::memcmp(back, data, 8));
    // A read of zero bytes inside storage counts as served. The same length at an address past the
    // space does not, as the address is checked whatever the size.
    EXPECT_FALSE(FastRAM::fastRamRead(*store, 0x2000, 0, back, q, {}).passOn);
    // Outside storage, past the space, or across a slab boundary: the bus serves them.
    EXPECT_TRUE(FastRAM::fastRamRead(*store, 0x8000000, 8, back, q, {}).passOn);
    EXPECT_TRUE(FastRAM::fastRamRead(*store, 0x10000000000, 0, back, q, {}).passOn);
    // Eight bytes at 0x3FFFFFC end at 0x4000003, in the next slab. Both slabs are enabled here,
    // but neighbouring slabs need not be adjacent in host memory, so one copy may not span them.
    EXPECT_TRUE(FastRAM::fastRamWrite(*store, true, 0x3FFFFFC, 8, data, q, {}).passOn);

    // A metadata operation without tag storage passes on; one that refuses moves nothing.
    Operation refuse(2);
    EXPECT_TRUE(FastRAM::fastRamRead(*store, 0x2000, 8, back, q, {&refuse, 0}).passOn);
    // One tag byte stands for 16 bytes of memory, so a slab of 0x4000000 bytes needs 0x400000
    // tags.
    std::vector<uint8_t> tags(0x400000);
    platform.tagBytes = tags.data();
    FastRAM::SlabRequest tagged;
    tagged.record = &platform;
    const uint8_t other[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    // The write goes to the second slab, whose first served access comes after tagBytes was set,
    // so it can be acquired with a tag view. A refusal is a final answer: the outcome is not
    // passed on to the bus, and its result is ABORT.
    o = FastRAM::fastRamWrite(*store, true, 0x4002000, 8, other, tagged, {&refuse, 0});
    EXPECT_FALSE(o.passOn);
    EXPECT_EQ(o.result, pv::Tx_Result::ABORT);
    EXPECT_EQ(platform.memory[0x4002000], 0);
    EXPECT_EQ(refuse.applied, 0);
}

TEST(FastRAMPaths, ProtectedReadsRegisterOnTheirPage)
{
    auto store = freshStore();
    ASSERT_TRUE(parse(*store, "+ 0 4000000\n").ok);
    // Two platforms stand for two masters on the same page. Each keeps its own lists, so a test
    // can tell which of them was told to drop what.
    Platform writer(0, FastRAM::kSlabSize);
    Platform reader(0, FastRAM::kSlabSize);
    uint8_t data[8] = {};
    FastRAM::SlabRequest w;
    w.record = &writer;
    ASSERT_FALSE(FastRAM::fastRamWrite(*store, true, 0x5000, 8, data, w, {}).passOn); // linked on the page
    FastRAM::SlabRequest r;
    r.record = &reader;
    // A protected read wants to learn of later writes to the page. Every master holding write
    // access to it must therefore lose that access first, or it could go on writing without the
    // store noticing.
    r.protect = 1;
    ASSERT_FALSE(FastRAM::fastRamRead(*store, 0x5008, 8, data, r, {}).passOn);
    // The read was at 0x5008, but the record is told of 0x5000, because access is granted and
    // withdrawn by the page.
    EXPECT_EQ(writer.writeInvalidations, (std::vector<uint64_t>{0x5000}));
    ASSERT_FALSE(FastRAM::fastRamRead(*store, 0x5010, 8, data, r, {}).passOn);
    EXPECT_EQ(writer.writeInvalidations.size(), 1u); // pending already: nobody told again
    // The next preparation of the page tells every record to drop its read access, once.
    ASSERT_FALSE(FastRAM::fastRamWrite(*store, true, 0x5000, 8, data, w, {}).passOn);
    // The writer is told along with the reader: the invalidation goes to all records linked on the
    // page, including the one whose write set it off.
    EXPECT_EQ(reader.readInvalidations, (std::vector<uint64_t>{0x5000}));
    EXPECT_EQ(writer.readInvalidations, (std::vector<uint64_t>{0x5000}));
    // The pending mark was used up by the write before, so this write tells nobody and the list
    // keeps its length. Another protected read would be needed to set it again.
    ASSERT_FALSE(FastRAM::fastRamWrite(*store, true, 0x5000, 8, data, w, {}).passOn);
    EXPECT_EQ(reader.readInvalidations.size(), 1u);
}

TEST(FastRAMPaths, MonitoredBytesAreNeverWrittenHere)
{
    auto store = freshStore();
    ASSERT_TRUE(parse(*store, "+ 0 4000000\n").ok);
    Platform platform(0, FastRAM::kSlabSize);
    FastRAM::GlobalMonitor& m = store->globalMonitor;
    uint8_t data[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    FastRAM::SlabRequest holder;
    holder.record = &platform;
    // This write links the platform on page 0x1000 as a holder of write access. Without it the
    // monitor set next would have nobody to tell.
    ASSERT_FALSE(FastRAM::fastRamWrite(*store, true, 0x1100, 8, data, holder, {}).passOn);
    // A monitor set over [0x1000, 0x103f]: holders of write access to its page are told.
    m.monitorSet(&m, 0, 0x1000, 0x103F, 2, true);
    EXPECT_EQ(platform.writeInvalidations, (std::vector<uint64_t>{0x1000}));
    FastRAM::SlabRequest q;
    q.record = &platform;
    // Bytes 0x1004 to 0x1007 lie inside the watched range. The store writes nothing and passes the
    // access on, so that the bus can deal with the monitor; the untouched byte checked next proves
    // that it did not do both.
    EXPECT_TRUE(FastRAM::fastRamWrite(*store, true, 0x1004, 4, data, q, {}).passOn);
    EXPECT_EQ(platform.memory[0x1004], 0);
    // Elsewhere in the page it is written, but no page pointer may be kept.
    q = FastRAM::SlabRequest();
    q.record = &platform;
    ASSERT_FALSE(FastRAM::fastRamWrite(*store, true, 0x1800, 8, data, q, {}).passOn);
    EXPECT_EQ(platform.memory[0x1800], 1);
    // Copying through a kept pointer would skip the monitor check for the whole page, watched
    // bytes included. The store therefore withholds the pointer while any part of the page is
    // watched, even though this write itself was allowed.
    EXPECT_EQ(q.pagePointer, nullptr);
    // Far atomics on watched bytes go to the bus too.
    const uint8_t one = 1;
    far_atomic::far_atomic_request_t add(far_atomic::atomic_add, false, true, &one, 1, 0);
    EXPECT_TRUE(FastRAM::farAtomic(*store, add, true, 0x1000, {}, &platform).passOn);
    // Once the monitor is opened, the write that was passed on above is served directly again.
    m.monitorOpened(&m, 0);
    EXPECT_FALSE(FastRAM::fastRamWrite(*store, true, 0x1004, 4, data, q, {}).passOn);
    // More monitors than entries: while one is unmirrored, nothing is written directly.
    for (uint32_t i = 0; i < 17; ++i)
        m.monitorSet(&m, i, 0x200000 + 0x100 * i, 0x2000FF + 0x100 * i, 2, true);
    // Seventeen monitors meet a table of sixteen entries, so the store cannot know what the last
    // one watches. Address 0x3000 is outside all the ranges set here, yet it has to be passed on,
    // because any byte might be the watched one.
    EXPECT_TRUE(FastRAM::fastRamWrite(*store, true, 0x3000, 4, data, q, {}).passOn);
    // Opening monitor 3 frees an entry, but the monitor without one is still set. Going by the
    // number of entries in use would wrongly allow direct writes again here.
    m.monitorOpened(&m, 3);
    EXPECT_TRUE(FastRAM::fastRamWrite(*store, true, 0x3000, 4, data, q, {}).passOn);
    m.monitorOpened(&m, 16); // the one that had no entry
    EXPECT_FALSE(FastRAM::fastRamWrite(*store, true, 0x3000, 4, data, q, {}).passOn);
}

TEST(FastRAMPaths, FarAtomicsAndMetadataWrites)
{
    auto store = freshStore();
    ASSERT_TRUE(parse(*store, "+ 0 8000000\n").ok);
    Platform platform(0, 2 * FastRAM::kSlabSize);
    uint64_t v = 40;
    std::memcpy(platform.memory + 0x100, &v, 8);
    const uint8_t two[8] = {2};
    far_atomic::far_atomic_request_t add(far_atomic::atomic_add, false, true, two, 8, 0);
    // The memory holds 40 and the operand is 2, so the cell becomes 42 and oldValue receives the
    // 40 from before. Both are checked, as the caller gets the old value from the request and not
    // from the outcome.
    FastRAM::AccessOutcome o = FastRAM::farAtomic(*store, add, true, 0x100, {}, &platform);
    ASSERT_FALSE(o.passOn);
    EXPECT_EQ(o.result, pv::Tx_Result::OK);
    std::memcpy(&v, platform.memory + 0x100, 8);
    EXPECT_EQ(v, 42u);
    uint64_t old;
    std::memcpy(&old, add.oldValue, 8);
    EXPECT_EQ(old, 40u);
    // Eight bytes four below a slab boundary cross it: the bus serves them.
    far_atomic::far_atomic_request_t across(far_atomic::atomic_add, false, false, two, 8, 0);
    // The range is one slab boundary away from valid: both slabs are storage, but the eight bytes
    // at 0x3FFFFFC would be split between them, and an atomic cannot be done in two parts.
    EXPECT_TRUE(FastRAM::farAtomic(*store, across, true, 0x3FFFFFC, {}, &platform).passOn);
    // A refused metadata operation: ABORT, and the atomic is not performed.
    std::vector<uint8_t> tags(0x400000);
    platform.tagBytes = tags.data();
    Operation refuse(2), pending(1), fine(0);
    far_atomic::far_atomic_request_t refused(far_atomic::atomic_add, false, false, two, 8, 0);
    // The refused operation must be decided before the arithmetic. Memory stays 0 and handled()
    // stays false, so the request does not look as if it had been carried out.
    o = FastRAM::farAtomic(*store, refused, true, 0x4000100, {&refuse, 0}, &platform);
    EXPECT_FALSE(o.passOn);
    EXPECT_EQ(o.result, pv::Tx_Result::ABORT);
    EXPECT_EQ(platform.memory[0x4000100], 0);
    EXPECT_FALSE(refused.handled());
    // Metadata writes: pending passes on untouched, otherwise performed.
    FastRAM::MetaDataWriteRecord record;
    // The record is shared by this call and the next. It must still say not performed after the
    // pending answer, since the caller goes by it when the write has to be done elsewhere.
    EXPECT_TRUE(FastRAM::writeMetaData(*store, record, 0x4000100, {&pending, 0}, &platform).passOn);
    EXPECT_FALSE(record.performed);
    o = FastRAM::writeMetaData(*store, record, 0x4000100, {&fine, 0}, &platform);
    EXPECT_FALSE(o.passOn);
    EXPECT_TRUE(record.performed);
    EXPECT_EQ(fine.applied, 1);
    // With far atomics off they go to the bus.
    store->farAtomics = false;
    // Address 0x100 was served at the top of this test, so it is the switch, and not the address
    // or the slab, that now sends the atomic to the bus.
    far_atomic::far_atomic_request_t off(far_atomic::atomic_add, false, false, two, 8, 0);
    EXPECT_TRUE(FastRAM::farAtomic(*store, off, true, 0x100, {}, &platform).passOn);
}

TEST(FastRAMPaths, GlobalMonitorClearingRules)
{
    auto store = freshStore();
    FastRAM::GlobalMonitor& m = store->globalMonitor;
    // Fills an entry directly instead of going through monitorSet, so that width and security
    // state can be chosen freely. The address is rounded down to its 64-byte granule: 0x1020
    // becomes the range 0x1000 to 0x103F. The count is raised last, once the entry is complete.
    auto add = [&](uint64_t address, uint32_t width, bool ns) {
        FastRAM::MonitorEntry& e = m.entries[m.count.load()];
        e = FastRAM::MonitorEntry();
        e.address = address & ~uint64_t(63);
        e.last = e.address + 63;
        e.width = width;
        e.nonSecure = ns;
        m.count.fetch_add(1);
    };
    add(0x1000, 8, true);
    add(0x1020, 8, true);
    // Both entries cover 0x1000 to 0x103F, so one store clears the two. Removing the first moves
    // the second into its slot; a loop that stepped on at once would skip it and leave the count
    // at 1.
    EXPECT_TRUE(m.clearOnStore(true, 0x1010, 8, nullptr)); // both hit, the moved one examined again
    EXPECT_EQ(m.count.load(), 0u);
    add(0x1000, 8, false);
    // The entry has to survive this call and the next, since the third call needs it to be there
    // in order to report a hit.
    EXPECT_FALSE(m.clearOnStore(true, 0x1000, 8, nullptr)); // secure entry, non-secure store
    EXPECT_FALSE(m.clearOnStore(false, 0x1000, 0, nullptr)); // zero bytes hit nothing
    EXPECT_TRUE(m.clearOnStore(false, 0x1004, 1, nullptr));
    // Width matching is switched on but kept from applying to ordinary stores. The one-byte store
    // below must therefore still clear an entry of width 8.
    m.config.apply_access_width_criteria_to_non_excl_stores = false;
    m.config.match_access_width = true;
    add(0x1000, 8, false);
    EXPECT_TRUE(m.clearOnStore(false, 0x1001, 1, nullptr));
}

// In a process of its own each: the store lends the platform's memory for the process's life.
TEST(FastRAMLostUpdate, ExclusiveIncrementsStayExactWithFastRAMOn)
{
    const std::string cfg = writeFile("fastram_lost_update.cfg", "+ 0 4000000\nM ALL\n");
    const struct
    {
        uint32_t seed;
        size_t incrementers;
        uint32_t increments;
    } runs[] = {{1234, 4, 200}, {7, 3, 150}};
    // The child's exit status says what went wrong: 2 means that no store was made, 3 that the
    // increments were not exact, and 4 that slab 0 was never acquired, in which case the check
    // would have passed without exercising fast RAM.
    for (const auto& run : runs)
        EXPECT_EXIT(
            {
                setenv("KELTRA_FASTRAM", cfg.c_str(), 1);
                FastRAM::StoreReference store;
                if (!store)
                    std::exit(2);
                exclusive_test::runLostUpdateCheck(run.seed, run.incrementers, run.increments);
                // The storing master really wrote through fast RAM, and some stores went past
                // the monitor instead.
                const bool used = store->storage.slabs[0] != nullptr;
                std::exit(testing::Test::HasFailure() ? 3 : used ? 0 : 4);
            },
            testing::ExitedWithCode(0), "")
            << "seed " << run.seed;
}

namespace {

// A master, a decoder and memories behind it, made and torn down inside one process.
struct DecodedMemory
{
    // The decoder is handed to the owner as a child and is held here as a plain pointer, so it
    // must not be deleted by this struct. The master is connected to the decoder's upstream port,
    // so mapping another memory later needs no new connection.
    DecodedMemory() : decoder(new pv::BusDecoder("top:decoder")), master(new bustest::Master(&owner))
    {
        owner.addChild(decoder);
        master->adapter.connect(&decoder->upstream);
    }
    // Left to themselves the members would go in reverse order of declaration, the memories before
    // the master. The explicit order lets the master go first; a test that wants the other order
    // drops the memories itself, and then these calls find nothing left to do.
    ~DecodedMemory()
    {
        master.reset();
        memories.clear();
    }
    // A new memory over [0, 16 MiB).
    pv::BusSlave* addMemory()
    {
        // The index in the name equals the position in both vectors, so ports[i] is the mapping of
        // memories[i]. Each call maps the same addresses, which is why callers unmap the earlier
        // port before adding another memory to the same rig.
        memories.emplace_back(new pv::BusSlave("top:mem" + std::to_string(memories.size()), nullptr, 0, 6, 0, 0));
        memories.back()->setAccess(0, 0, pv::ACCESSTYPE_READ_WRITE, pv::ACCESSMODE_MEMORY);
        ports.push_back(decoder->mapRange(0, 0xFFFFFF, 0, 0));
        ports.back()->connect(memories.back()->findPort("pvbus_s"));
        return memories.back().get();
    }
    uint64_t read(uint64_t address)
    {
        uint64_t v = 0;
        // A failed access comes back as all ones, a value that none of the tests write or expect,
        // so a failure cannot pass for data.
        return master->read(address, &v, 8) == pv::Tx_Result::OK ? v : ~0ull;
    }
    bool write(uint64_t address, uint64_t v) { return master->write(address, &v, 8) == pv::Tx_Result::OK; }

    // Declared first because the master's constructor takes its address, and therefore also
    // destroyed last.
    bustest::Owner owner;
    pv::BusDecoder* decoder;
    std::unique_ptr<bustest::Master> master;
    std::vector<std::unique_ptr<pv::BusSlave>> memories;
    std::vector<mn::Port*> ports;
};

// Looks at the memory's own storage without going over the bus or through the store, so it shows
// where a write landed even if the store still points elsewhere. A memory without readable storage
// at the address gives 0.
uint64_t stored(pv::BusSlave* memory, uint64_t address)
{
    uint64_t limit = 0, v = 0;
    if (const uint8_t* host = memory->getReadStorage(address, &limit))
        std::memcpy(&v, host, 8);
    return v;
}

} // namespace

// The store lets go of host memory when the memory goes: a memory destroyed (before or after
// its master), a range unmapped and mapped to another memory, storage provided anew. Under the
// address sanitizer a pointer kept too long is a use after free.
TEST(FastRAMLifetime, NoHostPointerOutlivesTheMemoryItPointsInto)
{
    const std::string cfg = writeFile("fastram_lifetime.cfg", "+ 0 10000000\nM ALL\n");
    // A process started afresh, as the store is made once per process.
    const std::string style = ::testing::FLAGS_gtest_death_test_style;
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            setenv("KELTRA_FASTRAM", cfg.c_str(), 1);
            FastRAM::StoreReference store;
            if (!store)
                std::exit(2);
            int failures = 0;
            auto expect = [&](bool ok, const char* what) {
                // Failures are printed and counted rather than ending the child at once, so one
                // run reports everything that broke. The total decides the exit status, 3 if
                // anything failed.
                if (!ok) {
                    std::fprintf(stderr, "failed: %s\n", what);
                    ++failures;
                }
            };
            // A pair that wrote 0x1000 goes (master first, then memory first); a new one writes there.
            for (const bool masterFirst : {true, false}) {
                {
                    // The inner scope ends this pair before the second one is built. The half not
                    // dropped by hand goes at the closing brace, which is what makes the two
                    // orders differ.
                    DecodedMemory first;
                    first.addMemory();
                    expect(first.write(0x1000, 0x1111111111111111ull), "first write");
                    // A precondition of the whole test: if the write had gone over the bus
                    // instead, the store would hold no host pointer and the checks below would
                    // pass without proving anything.
                    expect(store->storage.slabs[0] != nullptr, "the write went through fast RAM");
                    if (masterFirst)
                        first.master.reset();
                    else
                        first.memories.clear();
                }
                DecodedMemory second;
                pv::BusSlave* memory = second.addMemory();
                // The first pair wrote ones at this very address, so anything but zero means that
                // the store still reads the memory that has gone.
                expect(second.read(0x1000) == 0, "a new memory reads as zero");
                expect(second.write(0x1000, 0x2222222222222222ull), "second write");
                expect(stored(memory, 0x1000) == 0x2222222222222222ull, "the new memory holds the write");
            }
            {
                // Unmapped and mapped to another memory: the next write lands in the other one.
                DecodedMemory rig;
                pv::BusSlave* a = rig.addMemory();
                expect(rig.write(0x1000, 0x3333333333333333ull), "write to a");
                rig.decoder->unmapRange(rig.ports[0]);
                pv::BusSlave* b = rig.addMemory();
                expect(rig.write(0x1000, 0x4444444444444444ull), "write to b");
                expect(stored(a, 0x1000) == 0x3333333333333333ull, "a keeps its value");
                expect(stored(b, 0x1000) == 0x4444444444444444ull, "b holds the write");
                expect(rig.read(0x1000) == 0x4444444444444444ull, "reads come from b");
            }
            {
                // Storage provided anew, the old buffer freed.
                DecodedMemory rig;
                pv::BusSlave* memory = rig.addMemory();
                std::unique_ptr<uint8_t[]> old(new uint8_t[0x10000]());
                memory->provideStorage(0, 0xFFFF, old.get(), pv::StorageProvision::ReadWrite, 0, 0);
                expect(rig.write(0x1000, 0x5555555555555555ull), "write to the first buffer");
                uint64_t v = 0;
                std::memcpy(&v, old.get() + 0x1000, 8);
                expect(v == 0x5555555555555555ull, "the first buffer holds the write");
                std::unique_ptr<uint8_t[]> fresh(new uint8_t[0x10000]());
                memory->provideStorage(0, 0xFFFF, fresh.get(), pv::StorageProvision::ReadWrite, 0, 0);
                old.reset();
                expect(rig.write(0x1000, 0x6666666666666666ull), "write to the second buffer");
                std::memcpy(&v, fresh.get() + 0x1000, 8);
                expect(v == 0x6666666666666666ull, "the second buffer holds the write");
                expect(rig.read(0x1000) == 0x6666666666666666ull, "reads come from the second buffer");
                rig.master.reset();
            }
            std::exit(failures == 0 ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
    ::testing::FLAGS_gtest_death_test_style = style;
}


// A master that goes away lets go of its slabs without telling its observer, which its owner
// may already have destroyed (a processor cluster destroys its observer before its masters).
TEST(FastRAMLifetime, AMasterGoingAwayTellsItsObserverNothing)
{
    const std::string cfg = writeFile("fastram_observer.cfg", "+ 0 10000000\nM ALL\n");
    const std::string style = ::testing::FLAGS_gtest_death_test_style;
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The generator makes one write and one read so that the store has something to release, and
    // the observer's list is emptied just before the teardown. Status 5 therefore stands for calls
    // made during the teardown alone. The observer outlives the generator here, so that such a
    // call is recorded; status 2, 3 and 4 mean no store, a failed access and no slab.
    EXPECT_EXIT(
        {
            setenv("KELTRA_FASTRAM", cfg.c_str(), 1);
            FastRAM::StoreReference store;
            if (!store)
                std::exit(2);
            bus_test::MasterAndSlave bench(0x100000);
            bench.makeMemory();
            // The generator and the observer a processor's cluster uses.
            std::unique_ptr<pv::RandomContextTransactionGenerator> generator(
                bench.control.createRandomContextTransactionGenerator());
            bus_test::RangeObserver observer;
            generator->setBusMasterObserver(&observer);
            uint64_t v = 0x1122334455667788ull;
            pv::MemoryAttributes attributes;
            pv::access_head_t head;
            pv::transaction_context_t context;
            context.log2BeatSize = 3;
            context.beats = 1;
            context.data = reinterpret_cast<uint8_t*>(&v);
            if (generator->write(&attributes, &head, 0x1000, &context) != pv::Tx_Result::OK)
                std::exit(3);
            uint64_t back = 0;
            context.data = reinterpret_cast<uint8_t*>(&back);
            if (generator->read(&attributes, &head, 0x1008, &context) != pv::Tx_Result::OK)
                std::exit(3);
            if (store->storage.slabs[0] == nullptr)
                std::exit(4);  // the accesses did not go through fast RAM
            observer.ranges.clear();
            generator.reset();
            bench.master.reset();
            if (!observer.ranges.empty()) {
                std::fprintf(stderr, "told of %zu ranges, first [%#llx, %#llx]\n", observer.ranges.size(),
                             static_cast<unsigned long long>(observer.ranges[0].first),
                             static_cast<unsigned long long>(observer.ranges[0].second));
                std::exit(5);
            }
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    ::testing::FLAGS_gtest_death_test_style = style;
}

namespace {

// Runs body in a process of its own (the store is made once per process) with fast RAM over the
// first 256 MiB for every master, from a configuration file of the given name: body's 0 passes.
template <class Body>
void expectZeroInFastRamProcess(const char* fileName, Body body)
{
    // Written before the child starts. With the threadsafe style the child runs the test from its
    // beginning up to the statement below, so it writes the same content again before reading it.
    const std::string cfg = writeFile(fileName, "+ 0 10000000\nM ALL\n");
    // The flag is global to the test program, so the previous style is kept and put back for the
    // tests that follow.
    const std::string style = ::testing::FLAGS_gtest_death_test_style;
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            setenv("KELTRA_FASTRAM", cfg.c_str(), 1);
            std::exit(body());
        },
        testing::ExitedWithCode(0), "");
    ::testing::FLAGS_gtest_death_test_style = style;
}


// One access through a generator, with everything it tells its caller.
struct Outcome
{
    pv::Tx_Result result;
    std::vector<uint8_t> data;
    std::vector<uint8_t> responses;
    uint64_t userData;
    bool grantReceived;
    uint32_t headWord1;
    uint8_t headFlags;
    bool operator==(const Outcome& o) const
    {
        return result == o.result && data == o.data && responses == o.responses && userData == o.userData &&
               grantReceived == o.grantReceived && headWord1 == o.headWord1 && headFlags == o.headFlags;
    }
};

// Makes one access of beats times 2^log2 bytes and returns the caller's view of it. With log2 of 3
// and 4 beats that is 32 bytes; zero beats or a negative log2 gives an empty buffer.
Outcome accessOnce(pv::RandomContextTransactionGenerator& g, bool isRead, uint64_t address, int32_t log2,
                   uint32_t beats, bool withResponses, uint64_t fill)
{
    const size_t bytes = log2 < 0 ? 0 : (size_t(1) << log2) * beats;
    // The side fields start with recognisable values instead of zero, so a field that was cleared
    // can be told from one that was left alone. The response bytes start as 0xEE for the same
    // reason.
    Outcome o{pv::Tx_Result(pv::Tx_Result::OK), std::vector<uint8_t>(bytes), std::vector<uint8_t>(beats, 0xEE),
              0x55, false, 0x77, 0x0C};
    // The buffer counts up from fill, wrapping at 256. For a write these bytes are the data; for a
    // read they are what the buffer held before. A fill of 0x40 over eight bytes reads back as
    // 0x4746454443424140 on a little-endian host.
    for (size_t i = 0; i < bytes; ++i)
        o.data[i] = static_cast<uint8_t>(fill + i);
    pv::MemoryAttributes attributes;
    pv::access_head_t head;
    head.headWord1 = o.headWord1;
    head.flags = o.headFlags;
    pv::transaction_context_t context;
    context.log2BeatSize = log2;
    context.beats = beats;
    context.data = o.data.data();
    // With no response buffer the vector keeps its 0xEE bytes, so it still compares equal between
    // two such accesses.
    context.response = withResponses ? o.responses.data() : nullptr;
    context.userData = o.userData;
    context.grantReceived = o.grantReceived;
    o.result = isRead ? g.read(&attributes, &head, address, &context) : g.write(&attributes, &head, address, &context);
    o.userData = context.userData;
    o.grantReceived = context.grantReceived;
    o.headWord1 = head.headWord1;
    o.headFlags = head.flags;
    return o;
}

// A generator of a pair that wrote and read 0x1000 twice, so that it holds the page the store
// handed back for either direction.
void keepPage(pv::RandomContextTransactionGenerator& g, uint64_t value)
{
    // The first round goes through the store and leaves the generator with the page for each
    // direction; the second round uses what it was given. The write comes first in each, so the
    // reads find the value in place.
    for (int i = 0; i < 2; ++i) {
        accessOnce(g, false, 0x1000, 3, 1, false, value);
        accessOnce(g, true, 0x1000, 3, 1, false, 0);
    }
}

// Needs an outcome of at least eight bytes and takes them in the host's byte order.
uint64_t asValue(const Outcome& o)
{
    uint64_t v = 0;
    std::memcpy(&v, o.data.data(), 8);
    return v;
}

int keptPagesAfterTheMemoryGoes()
{
    int failures = 0;
    auto expect = [&](bool ok, const std::string& what) {
        if (!ok) {
            std::fprintf(stderr, "failed: %s\n", what.c_str());
            ++failures;
        }
    };
    FastRAM::StoreReference store;
    if (!store)
        return 2;
    enum class Way { StorageAnew, Remapped, Destroyed };
    const struct
    {
        Way way;
        const char* name;
    } ways[] = {{Way::StorageAnew, "storage provided anew, the old buffer freed"},
                {Way::Remapped, "range unmapped and mapped to another memory"},
                {Way::Destroyed, "range unmapped, the memory destroyed, another mapped"}};
    for (const auto& w : ways) {
        const std::string what = w.name;
        // Each way gets a rig of its own, while the store is shared by all three rounds. A pointer
        // left behind by one round would therefore show up in the next, at the same addresses.
        DecodedMemory rig;
        pv::BusSlave* a = rig.addMemory();
        std::unique_ptr<uint8_t[]> old(new uint8_t[0x10000]());
        if (w.way == Way::StorageAnew)
            a->provideStorage(0, 0xFFFF, old.get(), pv::StorageProvision::ReadWrite, 0, 0);
        pv::RandomContextTransactionGenerator& g = *rig.master->adapter.generator;
        // Leaves 0x1817161514131211 at 0x1000 in the memory, or in the old buffer, and pages held
        // for both directions. The later checks look for this value where it must and must not
        // appear.
        keepPage(g, 0x11);
        expect(store->storage.slabs[0] != nullptr, what + ": the accesses went through fast RAM");
        pv::BusSlave* now = a;
        std::unique_ptr<uint8_t[]> fresh(new uint8_t[0x10000]());
        if (w.way == Way::StorageAnew) {
            a->provideStorage(0, 0xFFFF, fresh.get(), pv::StorageProvision::ReadWrite, 0, 0);
            // The old buffer is freed only after the new one has been provided, so from here on
            // any access through a kept pointer touches freed memory, which the address sanitizer
            // reports.
            old.reset();
        } else {
            rig.decoder->unmapRange(rig.ports[0]);
            // The memory goes after its range is unmapped and before the next one is mapped. Its
            // slot in the vector stays as a null pointer, so the indices still match the ports.
            if (w.way == Way::Destroyed)
                rig.memories[0].reset();
            now = rig.addMemory();
        }
        // The memory now there reads as it holds, and takes the writes.
        expect(asValue(accessOnce(g, true, 0x1000, 3, 1, false, 0)) == 0, what + ": a read sees the memory now there");
        accessOnce(g, false, 0x1000, 3, 1, false, 0x40);
        // A second write on the same page, at the next eight bytes. It can already use the page
        // handed back for the new memory, and it must leave the value at 0x1000 as it was.
        accessOnce(g, false, 0x1008, 3, 1, false, 0x50);
        expect(asValue(accessOnce(g, true, 0x1000, 3, 1, false, 0)) == 0x4746454443424140ull,
               what + ": reads come from the memory now there");
        uint64_t v = 0;
        // The new buffer is read directly, as the test owns it. In the other two ways the memory's
        // own storage is asked, so in none of them does the check depend on the path under test.
        if (w.way == Way::StorageAnew)
            std::memcpy(&v, fresh.get() + 0x1000, 8);
        else
            v = stored(now, 0x1000);
        expect(v == 0x4746454443424140ull, what + ": the memory now there holds the write");
        // Checked for this way alone, since here the first memory still exists: in the others
        // either the old buffer or the memory itself has been freed by now.
        if (w.way == Way::Remapped)
            expect(stored(a, 0x1000) == 0x1817161514131211ull, what + ": the old memory keeps its value");
        // The buffers are declared after the rig and so are freed before it. Dropping the master
        // here lets it go while the storage behind its pages still exists.
        rig.master.reset();
    }
    return failures == 0 ? 0 : 3;
}

} // namespace

// A generator keeps the page pointer the store hands back and copies through it while the store
// holds it; the pointer goes with the memory behind it, whichever way that goes, and accesses
// after it reach the memory now there. Under the address sanitizer a pointer kept too long is a
// use after free.
TEST(FastRAMLifetime, AKeptPagePointerGoesWithTheMemory)
{
    expectZeroInFastRamProcess("fastram_kept.cfg", keptPagesAfterTheMemoryGoes);
}

namespace {

int keptPagesKeepTheStoresRules()
{
    int failures = 0;
    auto expect = [&](bool ok, const std::string& what) {
        if (!ok) {
            std::fprintf(stderr, "failed: %s\n", what.c_str());
            ++failures;
        }
    };
    FastRAM::StoreReference store;
    if (!store)
        return 2;
    bus_test::MasterAndSlave bench(0x100000);
    bench.makeMemory();
    // A new generator holds no page yet, which is what makes the first access of each case go
    // through the store.
    auto fresh = [&] {
        return std::unique_ptr<pv::RandomContextTransactionGenerator>(
            bench.control.createRandomContextTransactionGenerator());
    };
    // The second of two like accesses (the first through the store, the second through the page
    // it handed back) tells its caller what the first did.
    const struct
    {
        uint64_t address;
        int32_t log2;
        uint32_t beats;
        bool responses;
    } cases[] = {{0x1000, 0, 1, false}, {0x1001, 1, 1, true}, {0x1ffc, 2, 1, true}, {0x1ff8, 3, 1, false},
                 {0x1100, 3, 4, true},  {0x1000, 3, 512, true}, {0x1800, 12, 0, true}, {0x1f00, 6, 4, true},
                 {0x1ff8, 3, 2, true}};
    // The cases sit around the page's limits. Four bytes at 0x1ffc and 4 x 64 at 0x1f00 end on the
    // page's last byte, 512 x 8 at 0x1000 is the whole page, 2 x 8 at 0x1ff8 runs into the next
    // one, and the one with zero beats moves nothing.
    for (const auto& c : cases)
        for (const bool isRead : {false, true}) {
            const std::string what = std::string(isRead ? "read" : "write") + " of " + std::to_string(c.beats) +
                                     " x 2^" + std::to_string(c.log2) + " at " + std::to_string(c.address);
            auto g = fresh();
            const Outcome first = accessOnce(*g, isRead, c.address, c.log2, c.beats, c.responses, 0x20);
            // Address, shape and fill are the same as before and nothing writes in between, so
            // every field of the two outcomes has to agree.
            const Outcome second = accessOnce(*g, isRead, c.address, c.log2, c.beats, c.responses, 0x20);
            expect(first == second, what + ": the same outcome");
        }
    // A page a protected read registered on: the next write there carries out the read
    // invalidations pending on the page, kept page or not, and the master's observer is told.
    auto g = fresh();
    bus_test::RangeObserver observer;
    g->setBusMasterObserver(&observer);
    keepPage(*g, 0x30);
    {
        uint64_t v = 0;
        pv::MemoryAttributes attributes;
        pv::access_head_t head;
        pv::transaction_context_t context;
        context.log2BeatSize = 3;
        context.beats = 1;
        context.data = reinterpret_cast<uint8_t*>(&v);
        // This marks the page as having read invalidations to carry out at its next write. A
        // generator that simply copied through its kept page would bypass them.
        context.protectRead = 1;
        expect(g->read(&attributes, &head, 0x1000, &context) == pv::Tx_Result::OK, "protected read");
    }
    // Drops what the earlier accesses reported, so that the search below can only find something
    // told because of the write.
    observer.ranges.clear();
    // The write is at 0x1010, another address of the same page, since the pending work belongs to
    // the page and not to the bytes that were read.
    accessOnce(*g, false, 0x1010, 3, 1, false, 0x60);
    const std::pair<uint64_t, uint64_t> page{0x1000, 0x1FFF};
    // Searches for the page's inclusive range instead of comparing the list as a whole, so other
    // ranges told at the same time do not matter.
    expect(std::find(observer.ranges.begin(), observer.ranges.end(), page) != observer.ranges.end(),
           "the write after the protected read tells the observer that the page's read access went");
    // The observer was declared after the generator and would be destroyed before it. Resetting
    // the generator here makes it go while its observer still exists.
    g.reset();
    bench.generators.clear();
    return failures == 0 ? 0 : 3;
}

} // namespace

// A generator copying through a kept page does what the store's path does: the same bytes,
// responses, latency, grant flag and head, and the store's work pending on the page.
TEST(FastRAMPaths, AKeptPageDoesWhatTheStoresPathDoes)
{
    expectZeroInFastRamProcess("fastram_kept_rules.cfg", keptPagesKeepTheStoresRules);
}

namespace {

// A memory that grants its host storage a 64 MiB slab at a time together with the slab's tag
// storage (one byte per 16-byte granule), and serves metadata-only writes arriving on the bus.
class TaggedMemory : public pv::Bus
{
public:
    static constexpr uint64_t kSlab = FastRAM::kSlabSize;

    // The two endpoints get a pointer back to this object, and the bus callbacks are bound to its
    // members, so it has to stay at one address for as long as it is in use.
    TaggedMemory() : read_(this), write_(this)
    {
        doReadAccess.bindBehaviour<&TaggedMemory::terminateRead>(this);
        doWriteAccess.bindBehaviour<&TaggedMemory::terminateWrite>(this);
        busMapChanged.bindBehaviour<&TaggedMemory::noteUnused>(this);
    }
    ~TaggedMemory()
    {
        for (auto& s : slabs_)
            std::free(s.second.memory);
    }
    // The index is the offset in the slab divided by 16: address 0x4000010 is tag 1 of the second
    // slab. Asking for a tag creates the slab if it is not there yet.
    uint8_t tag(uint64_t address) { return slab(address).tags[(address % kSlab) >> 4]; }
    void setTag(uint64_t address, uint8_t value) { slab(address).tags[(address % kSlab) >> 4] = value; }

    int payloadAccesses = 0; // metadata-only writes that reached the memory

private:
    struct Slab
    {
        uint8_t* memory = nullptr;
        std::vector<uint8_t> tags;
        pv::MetaData::TagStorage store;
    };
    // Slabs are made on first use and stay until the destructor. Host pointers and tag views
    // handed out therefore remain valid, and since a std::map does not move its elements, so do
    // references to a Slab.
    Slab& slab(uint64_t address)
    {
        const uint64_t base = address - address % kSlab;
        Slab& s = slabs_[base];
        if (s.memory == nullptr) {
            s.memory = static_cast<uint8_t*>(std::calloc(kSlab, 1)); // pages come when touched
            s.tags.assign(kSlab >> 4, 0);
            // The tag store points into the vector's buffer, so tags must not be resized after
            // this line.
            s.store = pv::MetaData::TagStorage(base, base + kSlab - 1, s.tags.data());
        }
        return s;
    }
    template <class A>
    class EndPoint : public pv::DownstreamRequestEndpoint<A>
    {
    public:
        explicit EndPoint(TaggedMemory* owner) : owner_(owner) {}
        pv::Tx_Result handleRequest(pv::DownstreamRequest<A>* request) override
        {
            return owner_->serve(request->address, *request->access, request->channel->attributes);
        }

    private:
        TaggedMemory* owner_;
    };
    pv::Tx_Result serve(uint64_t address, pv::bus_access_t& access, const pv::MemoryAttributes& attributes)
    {
        Slab& s = slab(address);
        const uint64_t base = address - address % kSlab;
        pv::Tx_Result result(pv::Tx_Result::OK);
        pv::MetaData::MetaDataOpInterface* op = access.metaDataOp;
        pv::MetaData::MetaDataAccessContext context{address, &attributes, &access, &s.store};
        // The check comes before anything is granted, counted or changed, so a refused operation
        // leaves no trace in this memory.
        if (op != nullptr && op->preCheck(context) != 0)
            return pv::Tx_Result(pv::Tx_Result::ABORT);
        void* payload = access.userPayload != nullptr ? access.userPayload->payload : nullptr;
        if (payload != nullptr && attributes.payloadKind() == pv::PayloadMetaData) {
            ++payloadAccesses;
            auto* done = static_cast<pv::metadata_write_payload_t*>(payload);
            // Only the payload's answer is filled in here. The tag itself is set further down by
            // the operation's applyViaDMI, which both forms of the write reach.
            done->performed = 1;
            done->result = pv::Tx_Result::OK;
        } else if (payload != nullptr && attributes.payloadKind() == pv::PayloadFarAtomic) {
            ++payloadAccesses;
            auto* request = static_cast<far_atomic::far_atomic_request_t*>(payload);
            request->handled() = true;
            request->perform(s.memory + address % kSlab);
        } else if (access.data != nullptr) {
            // Ordinary data is refused, so a test cannot pass by way of plain bus transfers: reads
            // and writes have to use the granted storage.
            return pv::Tx_Result(pv::Tx_Result::ABORT); // only grants and payloads are asked here
        }
        if (access.grantRequested) {
            // Both grants point at the slab's first byte and cover the slab to its inclusive last
            // address, which is what lets the store take the slab as one block.
            access.readGrant = s.memory;
            access.writeGrant = s.memory;
            access.grantFirst = base;
            access.grantLast = base + kSlab - 1;
        }
        if (op != nullptr)
            result = op->applyViaDMI(context, result);
        return result;
    }
    template <class A>
    pv::Tx_Result terminate(EndPoint<A>& end, pv::DownstreamRequest<A>* request)
    {
        const uint64_t base = request->address - request->address % kSlab;
        // The channel is limited to one slab because each slab has an allocation of its own. A
        // wider window would let one channel reach addresses that this slab's memory does not
        // cover.
        request->channel->narrowWindow(base, base + kSlab - 1, base);
        end.attachChannel(request->channel);
        return end.terminate(request);
    }
    pv::Tx_Result terminateRead(pv::DownstreamRequest<pv::AccessRead>* r) { return terminate(read_, r); }
    pv::Tx_Result terminateWrite(pv::DownstreamRequest<pv::AccessWrite>* r) { return terminate(write_, r); }
    void noteUnused(uint64_t, uint64_t) {}

    std::map<uint64_t, Slab> slabs_;
    EndPoint<pv::AccessRead> read_;
    EndPoint<pv::AccessWrite> write_;
};

// Sets the tag of its address's granule, wherever it is carried out: on the store's tag view
// (isPending gives the address, applyToBuffer the view) or at the memory's tag storage.
class TagSetter : public pv::MetaData::MetaDataOpInterface
{
public:
    TagSetter(uint8_t value, uint32_t pending) : value(value), pending(pending) {}
    // Keeps the address, because applyToBuffer receives a view but no address. The store must
    // therefore ask this first; the operation would otherwise work on a stale address.
    uint32_t isPending(const pv::MetaData::TagView&, uint64_t address, uint64_t, uint64_t) override
    {
        at = address;
        return pending;
    }
    // Refuses at the memory whatever isPending refuses in the store, so a value of 2 gives ABORT
    // on either path. A pending operation passes this check, as the memory is where it gets done.
    uint8_t preCheck(const pv::MetaData::MetaDataAccessContext&) override { return pending >= 2 ? 1 : 0; }
    pv::Tx_Result applyToBuffer(const pv::MetaData::TagView& view, pv::Tx_Result in) override
    {
        if (in != pv::Tx_Result::OK || view.tags == nullptr || at < view.first || at > view.last)
            return pv::Tx_Result(pv::Tx_Result::ABORT);
        // With a view that starts at 0x4000000, address 0x4000010 selects tag 1. The range test
        // above keeps the index from going below the view or past its end.
        view.tags[(at - view.first) >> 4] = value;
        ++inStore;
        return in;
    }
    pv::Tx_Result applyViaDMI(const pv::MetaData::MetaDataAccessContext& c, pv::Tx_Result r) override
    {
        if (r != pv::Tx_Result::OK || c.store == nullptr || !c.store->holds(c.address))
            return pv::Tx_Result(pv::Tx_Result::ABORT);
        c.store->tags[(c.address - c.store->first) >> 4] = value;
        ++atMemory;
        return r;
    }
    uint8_t value;
    uint32_t pending; // what isPending answers: 0 go on, 1 pending, 2 refused
    uint64_t at = 0;
    int inStore = 0;
    int atMemory = 0;
};

int metadataWritesOfAFastRamMaster()
{
    int failures = 0;
    auto expect = [&](bool ok, const std::string& what) {
        if (!ok) {
            std::fprintf(stderr, "failed: %s\n", what.c_str());
            ++failures;
        }
    };
    FastRAM::StoreReference store;
    if (!store)
        return 2;
    // Declared before the master, and so destroyed after it: the pages and tag views taken from
    // this memory are still there while the master goes.
    TaggedMemory memory;
    bustest::Owner owner;
    bustest::Master master(&owner);
    master.adapter.connect(&memory);
    struct Case
    {
        uint64_t address;
        uint32_t pending;
        const char* path; // "store", "memory": where the tag is set; "refused": nowhere, ABORT
    };
    // The addresses cover the last granule of a page (0xFF0, whose upper neighbour is in the next
    // page), an address inside a granule (0x5008, which shares its tag with 0x5000) and a second
    // slab. For each of them the granules on both sides lie in the same slab.
    const Case cases[] = {{0x40, 0, "store"},     {0xFF0, 0, "store"},   {0x5008, 0, "store"},
                          {0x4000010, 0, "store"}, {0x60, 1, "memory"},  {0x4000020, 1, "memory"},
                          {0x80, 2, "refused"},    {0x4000030, 2, "refused"}};
    // Raised before each case, so the tags written run from 0x11 upwards. No two cases share a
    // value and none equals the 0x3 put there beforehand, so a tag left over from elsewhere cannot
    // look right.
    uint8_t value = 0x10;
    for (const Case& c : cases) {
        ++value;
        const std::string what = std::string(c.path) + " case at " + std::to_string(c.address);
        // The granule and both its neighbours get a known tag first. This shows afterwards whether
        // the write changed its own granule alone, or anything at all when it was refused.
        for (const uint64_t a : {c.address - 16, c.address, c.address + 16})
            memory.setTag(a, 0x3);
        const int payloadsBefore = memory.payloadAccesses;
        // A new operation for each case, so its two counters start at 0 and can be compared with
        // exact numbers.
        TagSetter op(value, c.pending);
        pv::MemoryAttributes a;
        pv::Tx_Result result(pv::Tx_Result::OK);
        const int32_t performed = master.adapter.generator->writeMetaData(&a, c.address, &result, &op);
        const std::string path = c.path;
        if (path == "refused") {
            expect(result == pv::Tx_Result::ABORT, what + ": ABORT");
            expect(memory.tag(c.address) == 0x3, what + ": tag kept");
            // A refusal by the store is final. Had the write been tried again at the memory, this
            // count would have gone up if it got past the check there.
            expect(memory.payloadAccesses == payloadsBefore, what + ": the memory saw no write");
            continue;
        }
        expect(result == pv::Tx_Result::OK && performed == 1, what + ": performed, OK");
        expect(memory.tag(c.address) == value, what + ": tag set");
        expect(memory.tag(c.address + 16) == 0x3 && memory.tag(c.address - 16) == 0x3, what + ": neighbours kept");
        // The tag has the right value on either path, so the counters are what tells them apart.
        // Each case must be carried out once, in the expected place, and not in the other as well.
        if (path == "store")
            expect(op.inStore == 1 && op.atMemory == 0 && memory.payloadAccesses == payloadsBefore,
                   what + ": carried out in the store");
        else
            expect(op.inStore == 0 && op.atMemory == 1 && memory.payloadAccesses == payloadsBefore + 1,
                   what + ": carried out at the memory");
    }
    return failures == 0 ? 0 : 3;
}

} // namespace

// A master using fast RAM writes tags in the store when the store reaches the memory's tag
// storage, in both forms of the metadata-only write (payload and far atomic); a pending
// operation goes on to the memory, a refused one is ABORT and changes nothing.
TEST(FastRAMMetaData, MetadataOnlyWritesTryTheStoreFirst)
{
    const std::string cfg = writeFile("fastram_tags.cfg", "+ 0 10000000\nM ALL\n");
    // A process started afresh: the store is made once per process, and this one may have made
    // it already without the configuration.
    const std::string style = ::testing::FLAGS_gtest_death_test_style;
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The form is chosen by a variable set inside the child. The payload run removes it
    // explicitly, as it might be inherited from the environment, and both forms must then give the
    // same results in every case.
    for (const bool asAtomic : {false, true})
        EXPECT_EXIT(
            {
                setenv("KELTRA_FASTRAM", cfg.c_str(), 1);
                if (asAtomic)
                    setenv("KELTRA_METADATA_AS_ATOMIC", "1", 1);
                else
                    unsetenv("KELTRA_METADATA_AS_ATOMIC");
                std::exit(metadataWritesOfAFastRamMaster());
            },
            testing::ExitedWithCode(0), "")
            << (asAtomic ? "far-atomic form" : "payload form");
    ::testing::FLAGS_gtest_death_test_style = style;
}
