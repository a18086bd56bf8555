// The XML call log: the writer's value forms, the document staying complete between calls,
// mid-call and after the process is killed, overlapping calls, the filter file, callbacks and
// the disassembler through their loggers, and the logger over a remote target. xmllint is the
// judge of every file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "ZumoTools/Vistrel/GUI/connection/zumo_logger.h"
#include "remote_session.h"
#include "debug/zumo/zumo_all_unsupported.h"

namespace {

using namespace rezoza;
using Zumo2Logger::Zumo2LoggerXmlGenRun;
using Zumo2Logger::ZumoLogger;

// Reads in binary so that byte offsets in the returned string match the file, which the tests rely
// on when they cut out single records. A file that cannot be opened gives an empty string, not an
// error, so callers that need the content have to check for that.
std::string slurp(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Moves on by one character after a hit, so overlapping matches count too: "aa" is found twice in
// "aaa". The tags searched for here cannot overlap themselves.
size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// xmllint's verdict, with its complaint on failure.
::testing::AssertionResult wellFormed(const std::string& file)
{
    // The name is put in single quotes for the shell, so it must not hold one itself. xmllint
    // writes its complaints to stderr, and 2>&1 brings them into the pipe that is read below.
    const std::string command = "xmllint --noout '" + file + "' 2>&1";
    // A null here means that the pipe or the shell could not be started. An xmllint that is not
    // installed shows up later instead: the shell runs, says so, and pclose returns a non-zero
    // status.
    FILE* p = ::popen(command.c_str(), "r");
    if (!p)
        return ::testing::AssertionFailure() << "cannot run xmllint";
    std::string said;
    char buffer[512];
    // Drains the output up to its end before pclose, so that xmllint cannot block on a full pipe
    // or be cut off while it is still writing.
    while (size_t n = std::fread(buffer, 1, sizeof buffer, p))
        said.append(buffer, n);
    const int status = ::pclose(p);
    if (status == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << file << ": " << said << "\n--- file ---\n" << slurp(file);
}

// Writes inside a call's element, as the logger does.
void inCall(Zumo2LoggerXmlGenRun& run, const std::function<void()>& write)
{
    // The steps have a fixed order: startCall gives the number, writeTrailer(false, ...) completes
    // the file for the time the call is in flight, beginReturn goes back into the element and
    // names the tag to close, and writeTrailer(true, "") completes the file after the return. What
    // write() adds therefore stands between beginReturn and the closing tag.
    const uint32_t number = run.startCall("call");
    run.writeTrailer(false, "call");
    const std::string name = run.beginReturn(number, "call");
    write();
    run.writeTag(name, false, true);
    run.writeTrailer(true, "");
}

// Records of calls named so: their first start tag, not the element that continues them.
size_t calls(const std::string& text, const std::string& name)
{
    // A first start tag has further attributes on the lines below it, so a line break follows the
    // number: <X call_num="1" and then the end of the line. The element that continues an
    // interrupted call reads <X call_num="1"> and must not count as a second call.
    const std::string start = "<" + name + " call_num=\"";
    size_t n = 0;
    for (size_t at = text.find(start); at != std::string::npos; at = text.find(start, at + 1)) {
        size_t end = at + start.size();
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
            ++end;
        // Adds one when the two characters after the digits are a quote and a line break. At the
        // end of the text compare sees a shorter string and gives no match, so a cut-off tag is
        // not counted.
        n += text.compare(end, 2, "\"\n") == 0;
    }
    return n;
}

// The root element carries the process id, as the file name does. The id is taken from the process
// that calls this, so the result does not fit a log written by a forked child. Its length is also
// used as an offset: a new record starts where this tag stood.
std::string rootEnd()
{
    return "</ZumoLog-" + std::to_string(::getpid()) + ">\n";
}

// Each test writes its logs in a directory of its own.
class LogDir : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X in place, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/kt_zumo_log_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // getcwd returns the buffer it was given on success and null on failure, hence the
        // comparison with the buffer itself.
        ASSERT_EQ(::getcwd(previous, sizeof previous), previous);
        // The logger is given names without a directory, so the working directory decides where
        // its files land. It belongs to the whole process, which is why TearDown has to set it
        // back.
        ASSERT_EQ(::chdir(dir.c_str()), 0);
    }
    void TearDown() override
    {
        // Leaves the directory before removing it. If the process stayed in a deleted directory,
        // getcwd in the next SetUp would fail.
        EXPECT_EQ(::chdir(previous), 0);
        std::system(("rm -rf '" + dir + "'").c_str());
    }
    std::string write(const std::string& name, const std::string& text)
    {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file, so a logger built from the returned path sees the whole text. An earlier file
        // of that name is replaced, and tests use this to change their filter from round to round.
        std::ofstream(name) << text;
        return dir + "/" + name;
    }

    std::string dir;
    // Where the process stood before the test, for TearDown to go back to.
    char previous[4096] = {};
};

// A target with answers a test can shape, and hooks that run while a call is in flight.
class FakeDisassembler : public ZumoDisassembler
{
public:
    // Answers to its own interface name and gives null for any other, so a test that gets this
    // object back knows that the request came through with its name intact.
    CAInterface* ObtainInterface(const char* name, uint32_t, uint32_t* actual) override
    {
        if (actual)
            *actual = 0;
        return std::strcmp(name, IFNAME()) == 0 ? this : nullptr;
    }
    uint32_t GetType() override { return type; }
    uint32_t GetModeCount() override { return 1; }
    void GetModeNames(ZumoDisassemblerCB* cb) override { cb->ReceiveModeName(0, "arm"); }
    uint32_t GetCurrentMode() override { return 0; }
    uint32_t GetSourceReferenceForAddress(ZumoDisassemblerCB* cb, ZumoLocation_t a) override
    {
        cb->ReceiveSourceReference(a, "main.c", 12);
        return 0;
    }
    uint32_t GetAddressForSourceReference(const char*, uint32_t, ZumoLocation_t* a) override
    {
        a->addr = 0x40;
        return 0;
    }
    // Reports the instructions synchronously, four bytes apart, and sets next to the address after
    // the last one. Three from 0x100 come at 0x100, 0x104 and 0x108, and next becomes 0x10c. Since
    // cb is called before this returns, the logger sees callbacks nested inside an open call.
    uint32_t GetDisassembly(ZumoDisassemblerCB* cb, ZumoLocation_t a, ZumoLocation_t* next, uint32_t,
                            uint32_t desired) override
    {
        // Keeps the pointer exactly as received, which lets a test tell whether the engine's own
        // object or one put in between was passed down.
        lastCallback = cb;
        for (uint32_t i = 0; i < desired; ++i) {
            ZumoLocation_t at = a;
            at.addr += 4 * i;
            cb->ReceiveDisassembly(at, "e3a00001", ("mov r0, #" + std::to_string(i)).c_str());
        }
        *next = a;
        next->addr += 4 * desired;
        return 0;
    }
    // 5 is a value the writer has no name for, so it takes the path that prints the number as
    // invalid.
    uint32_t GetInstructionType(ZumoLocation_t, uint32_t* t) override
    {
        *t = 5;
        return 0;
    }
    // Returned by GetType as it stands. A test sets it to 9 to get a type without a name.
    uint32_t type = 0;
    ZumoDisassemblerCB* lastCallback = nullptr;
};

// Answers the calls whose records the tests look into with fixed, easily recognised data. The
// rest, such as ZumoExecStop, is left to the base class.
class FakeTarget : public ZumoAllUnsupported
{
public:
    // Hands out a separate object and not this target, so a request that was forwarded can be told
    // from one that the logger answered with itself.
    CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return &other; }
    ZumoReturn_t ZumoExecGetModes(uint32_t, uint32_t desired, uint32_t* actual, ZumoExecMode_t* modes) override
    {
        // Fills no more than desired entries but reports the full number in actual. With desired 4
        // and available 6, four entries are written and actual is 6, so whoever reads the array by
        // actual alone runs past its end.
        for (uint32_t i = 0; i < std::min(desired, available) && modes; ++i) {
            modes[i] = ZumoExecMode_t{};
            modes[i].number = i;
            std::snprintf(modes[i].name, sizeof modes[i].name, "mode%u", i);
        }
        if (actual)
            *actual = available;
        return ZUMO_STATUS_OK;
    }
    ZumoReturn_t ZumoMemGetSpaces(uint32_t, uint32_t desired, uint32_t* actual, ZumoMemSpaceInfo_t* spaces) override
    {
        // Knows a single space, number 3 with the name "RAM". Entries after the first stay
        // untouched however many were desired, so a caller may print just one.
        if (desired && spaces) {
            spaces[0] = ZumoMemSpaceInfo_t{};
            spaces[0].memSpaceId = 3;
            std::strcpy(spaces[0].name, "RAM");
        }
        if (actual)
            *actual = 1;
        return ZUMO_STATUS_OK;
    }
    ZumoReturn_t ZumoRegGetMap(uint32_t, uint32_t, uint32_t desired, uint32_t* actual, ZumoRegInfo_t* regs) override
    {
        // Register 0 is called "R0" and register 1 has an empty name. The empty one makes the
        // logger fall back to a general element name in later records.
        for (uint32_t i = 0; i < std::min(desired, 2u); ++i) {
            regs[i] = ZumoRegInfo_t{};
            regs[i].regNumber = i;
            std::strcpy(regs[i].name, i == 0 ? "R0" : "");
        }
        *actual = 2;
        return ZUMO_STATUS_OK;
    }
    ZumoReturn_t ZumoRegRead(uint32_t n, ZumoReg_t* regs, uint32_t* read, int8_t) override
    {
        // Fills the bytes and leaves regNumber as the caller set it, since that field is the
        // request.
        for (uint32_t i = 0; i < n; ++i)
            for (int b = 0; b < 16; ++b)
                regs[i].bytes[b] = static_cast<uint8_t>(b);
        *read = n;
        return ZUMO_STATUS_OK;
    }
    ZumoReturn_t ZumoMemRead(ZumoAddress_t, uint32_t units, uint32_t size, uint8_t* data, uint32_t* read,
                             int8_t) override
    {
        // The buffer is filled by bytes, units * size of them, while read counts units. For 8
        // units of 4 bytes that is 32 bytes from 0xa0 to 0xbf, and read becomes 8.
        for (uint32_t i = 0; i < units * size; ++i)
            data[i] = static_cast<uint8_t>(0xa0 + i);
        if (read)
            *read = units;
        // Runs before the return, so whatever the hook does happens while the logger still has
        // this call open.
        if (duringCall)
            duringCall();
        return ZUMO_STATUS_OK;
    }
    ZumoReturn_t ZumoGetCacheInfo(uint32_t, ZumoCacheInfo_t* info) override
    {
        if (info)
            *info = ZumoCacheInfo_t{32, 20, 4, false};
        return ZUMO_STATUS_OK;
    }
    ZumoReturn_t ZumoCacheRead(ZumoLocation_t, uint32_t lines, uint8_t*, uint8_t*, bool* dirty, bool* valid,
                               uint32_t* read, int8_t) override
    {
        // Sets the flags and the count but leaves the two byte buffers alone, so the tests check
        // the shape of the logged lines and not their bytes.
        for (uint32_t i = 0; i < lines; ++i) {
            dirty[i] = i & 1;
            valid[i] = true;
        }
        *read = lines;
        return ZUMO_STATUS_OK;
    }
    ZumoReturn_t ZumoGetCycleCount(uint64_t& c, bool) override
    {
        // Larger than a 32-bit number can hold, so a count cut down on its way through the logger
        // or into the file would show.
        c = 123456789012ull;
        return ZUMO_STATUS_OK;
    }
    ZumoReturn_t ZumoXfaceAddCallback(ZumoCallbackObj* cb, const char*) override
    {
        // Stored as it arrives, a null pointer included, so the tests can see what the logger
        // hands down in place of the engine's object.
        added.push_back(cb);
        callback = cb;
        return ZUMO_STATUS_OK;
    }
    ZumoReturn_t ZumoXfaceRemoveCallback(ZumoCallbackObj* cb) override
    {
        removed.push_back(cb);
        return ZUMO_STATUS_OK;
    }
    ZumoReturn_t ZumoExecContinue() override
    {
        if (duringCall)
            duringCall();
        return status;
    }
    ZumoDisassembler* ZumoGetDisassembler() override { return disassembler; }
    ZumoAddress_t ZumoVirtualToPhysical(ZumoAddress_t a) override
    {
        // Moves the address by a fixed amount, so the result differs from the argument and both
        // can be found in the log: 0x20 becomes 0x1020.
        a.location.addr += 0x1000;
        return a;
    }

    // How many execution modes the target says it has, whatever the caller asked for.
    uint32_t available = 6;
    ZumoReturn_t status = ZUMO_STATUS_OK;
    // Called on the calling thread from inside ZumoMemRead and ZumoExecContinue, and skipped when
    // empty. It has to be set before other threads make calls, as nothing guards it.
    std::function<void()> duringCall;
    // The pointers in the order of the calls, with repeats and nulls kept.
    std::vector<ZumoCallbackObj*> added, removed;
    ZumoCallbackObj* callback = nullptr;
    ZumoDisassembler* disassembler = nullptr;
    ZumoAllUnsupported other;
};

// The engine's side of callbacks and disassembly: counts what arrives.
struct EngineCallbacks : connection_test::Recorder, ZumoDisassemblerCB
{
    CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    // A null mode is answered here with 7 and does not get as far as the Recorder. A real mode
    // goes on to it.
    uint32_t appliOpen(const char* f, const char* m) override { return m ? Recorder::appliOpen(f, m) : 7; }
    void ReceiveModeName(uint32_t, const char*) override { ++modeNames; }
    void ReceiveSourceReference(ZumoLocation_t, const char*, uint32_t) override {}
    void ReceiveDisassembly(ZumoLocation_t a, const char*, const char* text) override
    {
        // The address goes in as a decimal number: 0x100 with "mov r0, #0" is kept as "256 mov r0,
        // #0". The opcode bytes are dropped.
        lines.push_back(std::to_string(a.addr) + " " + text);
    }
    int modeNames = 0;
    std::vector<std::string> lines;
};

// ---------------------------------------------------------------- the writer

using LogWriter = LogDir;

TEST_F(LogWriter, ARunWithoutCallsIsACompleteDocument)
{
    // Between open and close no call is made, so this shows what the file holds on its own:
    // header, root start tag with its attributes, and root end tag.
    Zumo2LoggerXmlGenRun run("ZumoLog");
    run.open();
    const std::string file = run.fileName();
    EXPECT_EQ(file, "ZumoLog-" + std::to_string(::getpid()) + ".xml");
    ASSERT_TRUE(wellFormed(file));
    const std::string text = slurp(file);
    // rfind with position 0 can match at the very start and nowhere else, which makes this a test
    // for a prefix.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ZumoLog-", 0), 0u) << text;
    for (const char* attribute : {"\n time=\"", "\n ZUMO_version=\"ZUMO 2.0\"\n", "\n hostname=\"", "\n OS=\""})
        EXPECT_NE(text.find(attribute), std::string::npos) << attribute;
    EXPECT_EQ(text.substr(text.size() - rootEnd().size()), rootEnd());
    run.close();
    // The end tag was already in place, so closing must not add or change a byte.
    EXPECT_EQ(slurp(file), text);
    ASSERT_TRUE(wellFormed(file));
}

// Every value form in one document: names, escapes and enumerations, in and outside their lists.
TEST_F(LogWriter, ValueFormsAndNames)
{
    Zumo2LoggerXmlGenRun run("ZumoLog");
    run.open();
    const uint8_t bytes[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    // One character for each way of escaping: a tab and a byte outside ASCII come out as \x and
    // two hex digits, while quote, less-than and ampersand become XML entities. The final 0 ends
    // the C string.
    const char odd[] = {'\t', '"', '\xe9', '<', '&', 0};
    // write runs inside a call's element, and expected is a piece of text that its record must
    // contain, not the whole record.
    struct Row
    {
        std::function<void()> write;
        std::string expected;
    };
    // Values with a name are paired with neighbours that have none: status 11 is a name and 12 is
    // printed as invalid in hex. Register bytes run from the highest index down in groups of four,
    // so bytes 0 to 15 start with 0f0e0d0c. Characters that cannot stand in an element name turn
    // into underscores, as in ifName[in] to ifName_in_, and an empty name becomes emptyIdent. A
    // null list gives one entry that says NULL, whatever its count.
    const std::vector<Row> rows = {
        {[&] { run.writeStatus("return", 12); }, "<return>Invalid return type: 0xc</return>"},
        {[&] { run.writeStatus("return", 0xffffffffu); }, "<return>Invalid return type: 0xffffffff</return>"},
        {[&] { run.writeStatus("return", 11); }, "<return>ZUMO_STATUS_PermissionDenied</return>"},
        {[&] { run.writeExecModeValue("m", 9); }, "<m>Unknown execution mode: 9</m>"},
        {[&] { run.writeExecModeValue("m", 5); }, "<m>ZUMO_EXECMODE_RunUnconditionally</m>"},
        {[&] { run.writeBptConditionOperator("c", 10); }, "<c>ZUMO_BPT_COND_LESS_THAN_OR_EQUALS_UNSIGNED</c>"},
        {[&] { run.writeBptType("t", 0x8000); }, "<t>ZUMO_BPT_USER_DEFINED</t>"},
        {[&] { run.writeBptType("t", 6); }, "<t>Invalid bpt type: 0x6</t>"},
        {[&] { run.writeHandledBreakpoints("h0", 0); }, "<h0></h0>"},
        {[&] { run.writeHandledBreakpoints("h", 0x23); }, "<h>ZUMO_TARGET_FEATURE_BPT_{PROGRAM, MEMORY, EXCEPTION}</h>"},
        {[&] { run.writeHandledBreakpoints("h", 0x4); }, "<h>ZUMO_TARGET_FEATURE_BPT_REGISTER</h>"},
        {[&] { run.writeHandledBreakpoints("h", 0x41); }, "<h>ZUMO_TARGET_FEATURE_BPT_{PROGRAM, 0x1}</h>"},
        {[&] { run.writeEndianness("e", 3); }, "<e>0x00000003</e>"},
        {[&] { run.writeEndianness("e", 2); }, "<e>BE</e>"},
        {[&] { run.writeRegisterBytes("b", bytes); }, "<b>0f0e0d0c 0b0a0908 07060504 03020100 </b>"},
        {[&] { run.writeCString("s", odd); }, "<s>\\x09&quot;\\xe9&lt;&amp;</s>"},
        {[&] { run.writeCString("n", nullptr); }, "<n>NULL</n>"},
        {[&] { run.writeString("ifName[in]", "x"); }, "<ifName_in_>x</ifName_in_>"},
        {[&] { run.writeString("", "x"); }, "<emptyIdent>x</emptyIdent>"},
        {[&] { run.writeString("9lives", "x"); }, "<_lives>x</_lives>"},
        {[&] { run.writeString("breakpoints[out][actualNumber]", "x"); }, "<breakpoints_out__actualNumber_>"},
        {[&] { run.writePointer("p", 0); }, "<p>NULL</p>"},
        {[&] { run.writePointer("p", 0x1234); }, "<p>0x0000000000001234</p>"},
        {[&] { run.writeDisassemblerType("d", 1); }, "<d>ZUMO_DISASSEMBLER_TYPE_STANDARD</d>"},
        {[&] { run.writeDisassemblerType("d", 9); }, "<d>Invalid disassembler type: 0x9\\x0a</d>"},
        {[&] { run.writeDisassemblerStatus("d", 7); }, "<d>Invalid disassembler status value: 0x7\\x0a</d>"},
        {[&] { run.writeInstructionType("d", 5); }, "<d>Invalid disassembler instruction type: 0x5</d>"},
        {[&] { run.writeExceptionList("exceptions", nullptr, 3); }, "<exception>NULL</exception>"},
        {[&] { run.writeExecModeList("modes", nullptr, 3); }, "<execMode>NULL</execMode>"},
        {[&] { run.writeResetLevelList("levels", nullptr, 3); }, "<resetLevel>NULL</resetLevel>"},
        {[&] { run.writeCacheInfo("ci", nullptr); }, "<ci>NULL</ci>"},
    };
    for (const Row& row : rows) {
        const std::string before = slurp(run.fileName());
        inCall(run, row.write);
        const std::string after = slurp(run.fileName());
        // The new record overwrites the old root end tag, so it begins at the old size less the
        // length of that tag. Searching from there keeps an earlier row with the same text from
        // passing this one.
        EXPECT_NE(after.find(row.expected, before.size() - rootEnd().size()), std::string::npos)
            << row.expected << "\n" << after.substr(before.size() - rootEnd().size());
    }
    ASSERT_TRUE(wellFormed(run.fileName()));
}

// A register with a learned name is an element of that name; the register description of a
// non-symbol register says so; an address names its space when known.
TEST_F(LogWriter, NamesLearnedFromTheTarget)
{
    // Space 3 and register 0 have names, register 1 has an empty one, and space 4 is left out on
    // purpose of the checks below. The maps are handed over by address and, being declared before
    // the run, outlive it.
    std::map<uint32_t, std::string> spaces = {{3, "RAM"}}, registers = {{0, "R0"}, {1, ""}};
    Zumo2LoggerXmlGenRun run("ZumoLog");
    run.setNameTables(&spaces, &registers);
    run.open();
    // Zeroing makes the first entry register 0, which is listed as "R0". The second is set to 1,
    // whose empty name leads to the element <reg>.
    ZumoReg_t regs[2] = {};
    regs[1].regNumber = 1;
    ZumoRegInfo_t info{};
    std::strcpy(info.name, "R0");
    info.display = 0;
    inCall(run, [&] {
        run.writeRegisterValueList("regs", regs, 2);
        run.writeRegInfo(info);
        // The same address in a listed and in an unlisted space: 3 gives RAM, 4 gives the text for
        // an unknown space. Neither stops the record from being written.
        run.writeAddress("a", ZumoLocation_t{3, 0x10});
        run.writeAddress("b", ZumoLocation_t{4, 0x10});
    });
    const std::string text = slurp(run.fileName());
    EXPECT_NE(text.find("<R0>\n"), std::string::npos) << text;
    EXPECT_NE(text.find("<reg>\n"), std::string::npos) << text;
    EXPECT_NE(text.find("<symbols>Register is not of type ZUMO_REGTYPE_SYMBOL</symbols>"), std::string::npos);
    EXPECT_NE(text.find("<spaceName>RAM</spaceName>"), std::string::npos);
    EXPECT_NE(text.find("<spaceName>unknown memSpaceInfo</spaceName>"), std::string::npos);
    EXPECT_NE(text.find("<addr>0x0000000000000010</addr>"), std::string::npos);
    ASSERT_TRUE(wellFormed(run.fileName()));
}

// While a call runs the file ends in its end tag and the root's; a call made meanwhile closes it
// with "interrupted", and its return continues it. Complete at every step.
TEST_F(LogWriter, OverlappingCallsKeepTheDocumentComplete)
{
    Zumo2LoggerXmlGenRun run("ZumoLog");
    run.open();
    const std::string file = run.fileName();
    // Numbers start at 1 and are given out at the start of a call, so the callback that starts
    // later but returns first gets 2.
    const uint32_t a = run.startCall("ZumoExecContinue");
    EXPECT_EQ(a, 1u);
    run.writeTrailer(false, "ZumoExecContinue");
    std::string text = slurp(file);
    // 24 is the length of the line in front of the root end tag: 4 spaces, the 19 characters of
    // </ZumoExecContinue> and the line break.
    EXPECT_EQ(text.substr(text.size() - 24 - rootEnd().size()), "    </ZumoExecContinue>\n" + rootEnd());
    ASSERT_TRUE(wellFormed(file));

    // Starting this call while the first is open has to close the first one's element with the
    // "interrupted" note, or the two elements would run into each other.
    const uint32_t b = run.startCall("ZumoCallbackObj.modeChange");
    EXPECT_EQ(b, 2u);
    run.writeTrailer(false, "ZumoCallbackObj.modeChange");
    ASSERT_TRUE(wellFormed(file));
    // XML forbids two hyphens in a row inside a comment. The writer puts a space between them, so
    // the text arrives as "Pause - - now".
    run.writeComment("Pause -- now");
    ASSERT_TRUE(wellFormed(file));
    run.writeTag(run.beginReturn(b, "ZumoCallbackObj.modeChange"), false, true);
    run.writeTrailer(true, "");
    ASSERT_TRUE(wellFormed(file));

    // The first call's element was closed when the second one started, so beginReturn opens
    // another with the same name and number. It returns the name to be closed, which the caller
    // has to pass to writeTag.
    const std::string name = run.beginReturn(a, "ZumoExecContinue");
    run.writeStatus("return", 0);
    run.writeTag(name, false, true);
    run.writeTrailer(true, "");
    ASSERT_TRUE(wellFormed(file));
    text = slurp(file);
    const size_t interrupted = text.find("<!-- Call 1 (\"ZumoExecContinue\") interrupted -->");
    const size_t callback = text.find("<ZumoCallbackObj.modeChange call_num=\"2\"");
    const size_t note = text.find("<!-- Pause - - now -->");
    const size_t continuing = text.find("<!-- Continuing call 1 (\"ZumoExecContinue\") -->");
    const size_t reopened = text.find("<ZumoExecContinue call_num=\"1\">");
    ASSERT_NE(interrupted, std::string::npos) << text;
    EXPECT_LT(interrupted, callback);
    EXPECT_LT(callback, note);
    EXPECT_LT(note, continuing);
    EXPECT_LT(continuing, reopened);
    EXPECT_LT(reopened, text.find("<return>ZUMO_STATUS_OK</return>"));
    // The first call is spread over two elements but returned once, so there is one return time
    // for each call and not for each element.
    EXPECT_EQ(count(text, "<return_time>"), 2u);
    EXPECT_EQ(text.substr(text.size() - rootEnd().size()), rootEnd());
}

TEST_F(LogWriter, ALogThatCannotBeOpenedIsReportedAndTheCallsGoOn)
{
    const std::string name = "ZumoLog-" + std::to_string(::getpid()) + ".xml";
    // Opening a directory for writing fails for every user, root included, which file permissions
    // would not ensure. It also fixes the system's message that is checked below.
    ASSERT_EQ(::mkdir(name.c_str(), 0755), 0); // a directory where the file should go
    FakeTarget target;
    ::testing::internal::CaptureStderr();
    {
        // The logger lives in a block of its own, so that its destructor too has run, without a
        // file to finish, before the captured stderr is read.
        ZumoLogger logger(&target, "ZumoLog", "");
        uint64_t cycles = 0;
        // The call has to reach the target and bring back its result although nothing can be
        // logged.
        EXPECT_EQ(logger.ZumoGetCycleCount(cycles, false), ZUMO_STATUS_OK);
        EXPECT_EQ(cycles, 123456789012ull);
        logger.writeComment("Run");
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("ZumoLogger: Unable to open logfile \"" + name + "\"."), std::string::npos) << said;
    EXPECT_NE(said.find("    Error given by OS: Is a directory"), std::string::npos) << said;
}

// ---------------------------------------------------------------- the logger

using Logger = LogDir;

TEST_F(Logger, ANullTargetIsRefused)
{
    try {
        ZumoLogger logger(nullptr, "ZumoLog", "");
        FAIL() << "constructed";
    } catch (const Zumo2Logger::ZumoLoggerException& e) {
        EXPECT_EQ(e.message(), "Uninitialised ZUMO object");
    }
    // The refusal has to come before the file is opened, so no log may be left behind.
    EXPECT_NE(::access(("ZumoLog-" + std::to_string(::getpid()) + ".xml").c_str(), F_OK), 0);
}

// Returned arrays hold min(desired, actual) entries, named after which of the two was smaller.
TEST_F(Logger, ReturnedArraysAreBoundedByTheDesiredCount)
{
    FakeTarget target;
    ZumoLogger logger(&target, "ZumoLog", "");
    // desired is what the caller asks for, available what the target reports, and countPointer
    // whether the caller passes a place for the count. From these follow the label of the array
    // and how many entries it holds. Equal numbers, 3 and 3, take the label of the actual count.
    // Without a count there is no telling how many entries were filled, so none are printed.
    struct Row
    {
        uint32_t desired, available;
        bool countPointer;
        std::string label;
        size_t entries;
    } rows[] = {
        {4, 6, true, "<execModes_out__desiredNumber_>", 4},
        {6, 4, true, "<execModes_out__actualNumber_>", 4},
        {3, 3, true, "<execModes_out__actualNumber_>", 3},
        {4, 6, false, "<execModes_out_>", 0},
    };
    for (const Row& row : rows) {
        target.available = row.available;
        // Exactly desired elements, so a logger that went by the reported 6 in the first row would
        // read past the end.
        std::vector<ZumoExecMode_t> modes(row.desired);
        uint32_t actual = 0;
        // Where the next record will start, as it replaces the root end tag. The text from here on
        // belongs to this row's call alone.
        const size_t before = slurp(logger.fileName()).size() - rootEnd().size();
        EXPECT_EQ(logger.ZumoExecGetModes(0, row.desired, row.countPointer ? &actual : nullptr, modes.data()),
                  ZUMO_STATUS_OK);
        const std::string call = slurp(logger.fileName()).substr(before);
        EXPECT_NE(call.find(row.label), std::string::npos) << call;
        EXPECT_EQ(count(call, "<execMode>"), row.entries) << call;
        if (!row.countPointer) {
            EXPECT_NE(call.find("<actualNumOfModes_out_>NULL</actualNumOfModes_out_>"), std::string::npos) << call;
        }
        ASSERT_TRUE(wellFormed(logger.fileName()));
    }
    // 8 units of 4 bytes read: the first 8 bytes of the buffer.
    uint8_t data[32];
    uint32_t read = 0;
    ASSERT_EQ(logger.ZumoMemRead(ZumoAddress_t{}, 8, 4, data, &read, 0), ZUMO_STATUS_OK);
    const std::string text = slurp(logger.fileName());
    const size_t at = text.find("<data_out__actualNumber_>");
    ASSERT_NE(at, std::string::npos) << text;
    const std::string array = text.substr(at, text.find("</data_out__actualNumber_>", at) - at);
    // The log takes the returned 8 as a number of bytes here, so the values go from 0xa0 to 0xa0 +
    // 7 = 0xa7, and 0xa8 must not appear though the target filled 32 bytes.
    EXPECT_EQ(count(array, "<value>"), 8u) << array;
    EXPECT_NE(array.find("0xa7"), std::string::npos) << array;
    EXPECT_EQ(array.find("0xa8"), std::string::npos) << array;
    uint64_t cycles = 0;
    logger.ZumoGetCycleCount(cycles, true);
    EXPECT_NE(slurp(logger.fileName()).find("<cycleCount_out_>123456789012</cycleCount_out_>"), std::string::npos);
}

// Names learned from results show in later records; cache lines are "unknown" until the cache
// information of their space was asked for.
TEST_F(Logger, LearnedNamesAndCacheInformation)
{
    FakeTarget target;
    ZumoLogger logger(&target, "ZumoLog", "");
    // Room for two spaces where the target has one. The second element stays uninitialised, so the
    // record has to stop at the returned count.
    ZumoMemSpaceInfo_t spaces[2];
    uint32_t n = 0;
    logger.ZumoMemGetSpaces(0, 2, &n, spaces);
    ZumoRegInfo_t regs[4];
    logger.ZumoRegGetMap(0, 0, 4, &n, regs);
    ZumoReg_t values[2] = {};
    // Picks the register that was reported with an empty name. The first entry is register 0 and
    // should show up under its learned name R0.
    values[1].regNumber = 1;
    logger.ZumoRegRead(2, values, &n, 0);
    ZumoAddress_t a{};
    a.location = ZumoLocation_t{3, 0x20};
    const ZumoAddress_t p = logger.ZumoVirtualToPhysical(a);
    EXPECT_EQ(p.location.addr, 0x1020u);

    bool dirty[4], valid[4];
    uint8_t lines[128], tags[16];
    const ZumoLocation_t line{3, 0x100};
    // First read, before anything is known about the caches of space 3. The same call is repeated
    // after ZumoGetCacheInfo, so the order of these three calls is what the test is about.
    logger.ZumoCacheRead(line, 4, lines, tags, dirty, valid, &n, 0);
    ZumoCacheInfo_t info;
    logger.ZumoGetCacheInfo(3, &info);
    const size_t before = slurp(logger.fileName()).size();
    logger.ZumoCacheRead(line, 4, lines, tags, dirty, valid, &n, 0);
    const std::string text = slurp(logger.fileName());
    // Begins with the second cache read, less the end tag it overwrote, so the ZumoGetCacheInfo
    // record and the first read are left out.
    const std::string second = text.substr(before - rootEnd().size());

    EXPECT_NE(text.find("<R0>"), std::string::npos) << text;
    EXPECT_NE(text.find("<reg>"), std::string::npos) << text;
    EXPECT_NE(text.find("<Zumo.VirtualToPhysical call_num="), std::string::npos);
    EXPECT_NE(text.find("<spaceName>RAM</spaceName>"), std::string::npos);
    EXPECT_NE(text.find("<addr>0x0000000000001020</addr>"), std::string::npos);
    // One hit in the whole file belongs to the first read. The spelling is the one that stands in
    // the log, and the search has to match it exactly.
    EXPECT_EQ(count(text, "<data_out_>unknown ChacheInfo</data_out_>"), 1u) << text;
    EXPECT_EQ(second.find("ChacheInfo"), std::string::npos) << second;
    // Four lines with a dirty and a valid flag each make 4 + 4 entries.
    EXPECT_EQ(count(second, "<bool_array>"), 8u) << second;
    ASSERT_TRUE(wellFormed(logger.fileName()));
}

TEST_F(Logger, ObtainInterfaceKeepsTheCallerOnTheLogger)
{
    FakeTarget target;
    ZumoLogger logger(&target, "ZumoLog", "");
    uint32_t revision = 7;
    // For its own interface at revision 0 the logger returns itself. If it passed on the target's
    // answer, the caller would go on without being logged.
    EXPECT_EQ(logger.ObtainInterface("rezoza.Zumo2", 0, &revision), &logger);
    // The same name at revision 1 is not answered by the logger, so the request goes down and the
    // target's own answer comes back.
    EXPECT_EQ(logger.ObtainInterface("rezoza.Zumo2", 1, &revision), &target.other);
    const std::string text = slurp(logger.fileName());
    EXPECT_EQ(calls(text, "Zumo.CAInterface.ObtainInterface"), 2u) << text;
    EXPECT_NE(text.find("<ifName_in_>rezoza.Zumo2</ifName_in_>"), std::string::npos);
    // The records of ObtainInterface hold the arguments but no return element.
    EXPECT_EQ(text.find("<return>"), std::string::npos) << text;
}

// The filter file: what it turns off keeps the call's element without arguments; the window;
// lines it ignores and lines it reports.
TEST_F(Logger, TheFilterFile)
{
    // filter is the text of the file, memReadArguments tells whether ZumoMemRead should still be
    // logged in full, and printed is what reading the filter writes to stdout. A leading space
    // keeps a name from taking effect without a message, and a line may end in CR LF. Empty lines
    // and known names of other methods say nothing.
    struct Row
    {
        std::string filter;
        bool memReadArguments;
        std::string printed;
    } rows[] = {
        {"ZumoMemRead\n", false, ""},
        {" ZumoMemRead\n", true, ""},
        {"#ZumoMemRead\n", true, ""},
        {"ZumoMemRead\r\n", false, ""},
        {"ZumoMemReadX\n", true, "ZumoMemReadX does not represent a valid method identifier, unable to process the line.\n"},
        {"\n\nGetType\nAppliOpen\n", true, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.filter);
        const std::string filter = write("filter.txt", row.filter);
        FakeTarget target;
        ::testing::internal::CaptureStdout();
        // The filter is read in the constructor, so the capture has to surround this line.
        ZumoLogger logger(&target, "ZumoLog", filter);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), row.printed);
        uint8_t data[4];
        uint32_t read = 0;
        logger.ZumoMemRead(ZumoAddress_t{}, 4, 1, data, &read, 0);
        const std::string text = slurp(logger.fileName());
        EXPECT_NE(text.find("<ZumoMemRead call_num=\"1\""), std::string::npos);
        // Each round's logger writes to the same file name, as process and instance are the same.
        // A single return time shows that a new logger starts the file afresh and does not append
        // to the last round's.
        EXPECT_EQ(count(text, "<return_time>"), 1u);
        EXPECT_EQ(text.find("<return>") != std::string::npos, row.memReadArguments) << text;
        EXPECT_EQ(text.find("<unitsToRead_in_>") != std::string::npos, row.memReadArguments) << text;
    }

    // The window: from 5 with a smaller "to" logs 5 and up; equal values log everything.
    for (auto window : {std::make_pair(5, 3), std::make_pair(4, 4), std::make_pair(2, 3)}) {
        // Keys count wherever they stand on a line, except on a comment line.
        const std::string filter = write("filter.txt", "fromCallNo=" + std::to_string(window.first) +
                                                           "\n#toCallNo=1\n  toCallNo= " +
                                                           std::to_string(window.second) + "\n");
        // A new target and logger in each round, so the numbering the window refers to starts
        // again at 1.
        FakeTarget target;
        ZumoLogger logger(&target, "ZumoLog", filter);
        for (int i = 0; i < 7; ++i)
            logger.ZumoExecContinue();
        const std::string text = slurp(logger.fileName());
        // One character per call, in order: 1 if its element holds a result, 0 if just the bare
        // element is there. Calls outside the window still take a number and leave an element, or
        // the search for it would fail.
        std::string logged;
        for (int i = 1; i <= 7; ++i) {
            const size_t at = text.find("<ZumoExecContinue call_num=\"" + std::to_string(i) + "\"");
            ASSERT_NE(at, std::string::npos);
            const size_t end = text.find("</ZumoExecContinue>", at);
            logged += text.substr(at, end - at).find("<return>") != std::string::npos ? '1' : '0';
        }
        // Both ends belong to the window: 2 to 3 gives 0110000. A "to" below "from", 5 and 3,
        // leaves the window open at the end and gives 0000111, while the equal pair 4 and 4
        // switches nothing off.
        const char* expected = window.first == 5 ? "0000111" : window.first == 4 ? "1111111" : "0110000";
        EXPECT_EQ(logged, expected) << window.first << " " << window.second;
    }

    FakeTarget target;
    ::testing::internal::CaptureStderr();
    // A filter file that is missing is reported on stderr, not on stdout like a bad line in it,
    // and does not keep the logger from being built.
    ZumoLogger logger(&target, "ZumoLog", dir + "/no-such-filter");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Unable to open parameter file \"" + dir + "/no-such-filter\"\n");
}

// Callback objects are wrapped once each; a null one is passed on as null; callbacks made while
// a call runs stand between its interruption and its continuation.
TEST_F(Logger, CallbacksReachTheLogAndTheEngine)
{
    FakeTarget target;
    ZumoLogger logger(&target, "ZumoLog", "");
    EngineCallbacks engine;
    const char enable[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    logger.ZumoXfaceAddCallback(&engine, enable);
    // Adding the same object again has to hand down the same wrapper, or the target would see two
    // different objects for one engine callback.
    logger.ZumoXfaceAddCallback(&engine, enable);
    ASSERT_EQ(target.added.size(), 2u);
    EXPECT_EQ(target.added[0], target.added[1]);
    EXPECT_NE(target.added[0], &engine);
    logger.ZumoXfaceAddCallback(nullptr, enable);
    EXPECT_EQ(target.added[2], nullptr);
    EngineCallbacks stranger;
    // This object was not added, so there is no wrapper for it. The removal still goes down to the
    // target, with null in its place.
    logger.ZumoXfaceRemoveCallback(&stranger);
    EXPECT_EQ(target.removed.back(), nullptr);

    ZumoCallbackObj* wrapper = target.added[0];
    // Acts as the target does: it calls the wrapper, not the engine, from inside the running
    // ZumoExecContinue. The wrapper logs each callback and passes it on.
    target.duringCall = [&] {
        wrapper->modeChange(ZUMO_EXECMODE_Run, 0);
        // The null mode has to reach the log as NULL, and the engine's side takes it without
        // reading it.
        wrapper->appliOpen("out.txt", nullptr);
        char text[3] = {'h', 'i', '!'}; // no terminating zero: read within the count
        uint32_t done = 0;
        wrapper->appliOutput(1, 3, &done, text);
        wrapper->cycleTick();
    };
    EXPECT_EQ(logger.ZumoExecContinue(), ZUMO_STATUS_OK);
    // The callbacks ran on this thread within ZumoExecContinue, so the engine has recorded them by
    // now and there is nothing to wait for. Run arrives as the number 1.
    EXPECT_TRUE(engine.waitFor("modeChange 1 0", 0));
    ASSERT_TRUE(wellFormed(logger.fileName()));
    const std::string text = slurp(logger.fileName());
    const size_t interrupted = text.find("interrupted -->");
    const size_t mode = text.find("<newMode_in_>ZUMO_EXECMODE_Run</newMode_in_>");
    const size_t continuing = text.find("<!-- Continuing call ");
    ASSERT_NE(interrupted, std::string::npos) << text;
    EXPECT_LT(interrupted, mode);
    EXPECT_LT(mode, continuing);
    // Three additions and one removal took the numbers 1 to 4, so the continue is call 5.
    EXPECT_NE(text.find("Call 5 (\"ZumoExecContinue\") interrupted"), std::string::npos) << text;
    EXPECT_NE(text.find("<mode_in_>NULL</mode_in_>"), std::string::npos);
    EXPECT_NE(text.find("<buffer_out_>hi!</buffer_out_>"), std::string::npos) << text;
    // Callbacks are numbered in the same sequence as calls. After continue as 5 come modeChange 6,
    // appliOpen 7, appliOutput 8 and cycleTick 9.
    EXPECT_NE(text.find("<ZumoCallbackObj.cycleTick call_num=\"9\""), std::string::npos) << text;

    // Removed and added again: a new wrapper.
    logger.ZumoXfaceRemoveCallback(&engine);
    // The target has to get the very pointer it was given when the callback was added, as it knows
    // nothing of the engine's object.
    EXPECT_EQ(target.removed.back(), wrapper);
    logger.ZumoXfaceAddCallback(&engine, enable);
    EXPECT_NE(target.added.back(), wrapper);
    ASSERT_TRUE(wellFormed(logger.fileName()));
}

TEST_F(Logger, TheDisassemblerIsLoggedOnItsWayToTheEngine)
{
    FakeTarget target;
    // With no disassembler in the target there is nothing to wrap, and the null has to come
    // through as null.
    EXPECT_EQ(ZumoLogger(&target, "ZumoLog", "").ZumoGetDisassembler(), nullptr);
    FakeDisassembler disassembler;
    // A value without a name. The caller must get it unchanged while the log marks it as invalid.
    disassembler.type = 9;
    target.disassembler = &disassembler;
    ZumoLogger logger(&target, "ZumoLog", write("filter.txt", "GetModeNames\n"));
    ZumoDisassembler* wrapped = logger.ZumoGetDisassembler();
    ASSERT_NE(wrapped, nullptr);
    EXPECT_NE(wrapped, &disassembler);
    // Asking again gives the same wrapper, so the engine may compare or keep the pointer.
    EXPECT_EQ(logger.ZumoGetDisassembler(), wrapped);

    EngineCallbacks engine;
    ZumoLocation_t next{};
    EXPECT_EQ(wrapped->GetDisassembly(&engine, ZumoLocation_t{0, 0x100}, &next, 0, 3), 0u);
    EXPECT_EQ(next.addr, 0x10cu);
    EXPECT_EQ(engine.lines, (std::vector<std::string>{"256 mov r0, #0", "260 mov r0, #1", "264 mov r0, #2"}));
    EXPECT_NE(disassembler.lastCallback, &engine); // the logger stands between them
    EXPECT_EQ(wrapped->GetType(), 9u);
    uint32_t type = 0;
    wrapped->GetInstructionType(ZumoLocation_t{}, &type);
    EXPECT_EQ(type, 5u);
    // The filter touches the log and not the call: GetModeNames is switched off, yet the mode name
    // still has to reach the engine.
    wrapped->GetModeNames(&engine);
    EXPECT_EQ(engine.modeNames, 1);
    uint32_t revision;
    // The wrapper stands between both sides, so it is also a ZumoDisassemblerCB, and this cast
    // goes across from one base to the other. The target's disassembler recognises the name and
    // returns itself, unwrapped.
    EXPECT_EQ(dynamic_cast<ZumoDisassemblerCB*>(wrapped)->ObtainInterface("rezoza.ZumoDisassembler2", 0, &revision),
              &disassembler);

    ASSERT_TRUE(wellFormed(logger.fileName()));
    std::string text = slurp(logger.fileName());
    char address[64];
    // The records carry the address of the target's disassembler, not that of the wrapper, as 0x
    // and 16 hex digits.
    std::snprintf(address, sizeof address, "disassembler_address=\"0x%016llx\"",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&disassembler)));
    EXPECT_EQ(calls(text, "ZumoDisassemblerCB.ReceiveDisassembly"), 3u) << text;
    // GetDisassembly and its 3 results, type, instruction type, mode names and its result, ObtainInterface
    EXPECT_EQ(count(text, address), 9u) << text;
    EXPECT_EQ(count(text, "<opcodes_out_>e3a00001</opcodes_out_>"), 3u);
    // The callback argument of GetModeNames is the one thing that would write this element here.
    // Its absence shows that the call was logged without its arguments.
    EXPECT_EQ(text.find("<callback_out_>"), std::string::npos) << text; // GetModeNames: switched off
    EXPECT_LT(text.find("(\"ZumoDisassembler.GetDisassembly\") interrupted"),
              text.find("<ZumoDisassemblerCB.ReceiveDisassembly"));
    EXPECT_NE(text.find("<return>Invalid disassembler type: 0x9\\x0a</return>"), std::string::npos);
    EXPECT_NE(text.find("<insn_type_out_>Invalid disassembler instruction type: 0x5</insn_type_out_>"),
              std::string::npos);
    EXPECT_NE(text.find("<nextAddr_out_>"), std::string::npos);

    // Switched off, GetDisassembly leaves no trace and takes no number.
    ZumoLogger quiet(&target, "ZumoLog", write("filter.txt", "GetDisassembly\nRecieveDisassembly\nZumoGetDisassembler\n"),
                     "quiet");
    // Although ZumoGetDisassembler is switched off in the log, the caller gets a disassembler and
    // its calls have to work as before.
    ZumoDisassembler* q = quiet.ZumoGetDisassembler();
    ASSERT_NE(q, nullptr);
    engine.lines.clear();
    q->GetDisassembly(&engine, ZumoLocation_t{0, 0}, &next, 0, 2);
    EXPECT_EQ(engine.lines.size(), 2u);
    quiet.ZumoExecStop();
    text = slurp(quiet.fileName());
    // The cut-off word matches GetDisassembly as well as GetDisassembler, so one search covers
    // both.
    EXPECT_EQ(text.find("GetDisassembl"), std::string::npos) << text;
    EXPECT_EQ(text.find("ZumoGetDisassembler"), std::string::npos) << text;
    // The stop is the third call made through this logger and still gets number 1. This differs
    // from a switched-off ZumoMemRead, which keeps its number and an empty element.
    EXPECT_NE(text.find("<ZumoExecStop call_num=\"1\""), std::string::npos) << text;
}

// Two targets, two files, each complete; the names carry the instance.
TEST_F(Logger, EveryTargetHasAFileOfItsOwn)
{
    FakeTarget a, b;
    ZumoLogger first(&a, "ZumoLog", "", "top.cpu0");
    ZumoLogger second(&b, "ZumoLog", "", "top/cpu 1");
    // The instance follows the process id after a hyphen. A dot in it is kept, but a slash, which
    // would point into another directory, and a space become underscores, as in the name below.
    EXPECT_EQ(first.fileName(), "ZumoLog-" + std::to_string(::getpid()) + "-top.cpu0.xml");
    EXPECT_EQ(second.fileName(), "ZumoLog-" + std::to_string(::getpid()) + "-top_cpu_1.xml");
    // The two loggers are used in turn, so a record that went to the wrong file would upset the
    // count of three in each.
    for (int i = 0; i < 3; ++i) {
        first.ZumoExecContinue();
        second.ZumoExecStop();
    }
    for (ZumoLogger* l : {&first, &second}) {
        ASSERT_TRUE(wellFormed(l->fileName()));
        EXPECT_EQ(count(slurp(l->fileName()), "<return_time>"), 3u);
    }
}

// Two threads calling, callbacks made from within their calls and comments from a third: the
// file stays well-formed, every call is there once with its own number.
TEST_F(Logger, ThreadsAndCallbacksInterleaveWithoutLoss)
{
    FakeTarget target;
    ZumoLogger logger(&target, "ZumoLog", "");
    EngineCallbacks engine;
    const char enable[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    logger.ZumoXfaceAddCallback(&engine, enable);
    ZumoCallbackObj* wrapper = target.added[0];
    // Set before the threads start, since both of them run it from inside the target. Each
    // ZumoMemRead and each ZumoExecContinue therefore makes one callback of its own, in the middle
    // of a call.
    target.duringCall = [wrapper] { wrapper->refresh(1); };
    constexpr int kCalls = 300;
    // Holds the threads back until all three exist, so that their calls overlap. It has to be set
    // before the joins, or they would spin forever.
    std::atomic<bool> go{false};
    auto caller = [&](bool memory) {
        while (!go)
            std::this_thread::yield();
        for (int i = 0; i < kCalls; ++i) {
            if (memory) {
                uint8_t data[4];
                uint32_t n;
                logger.ZumoMemRead(ZumoAddress_t{}, 4, 1, data, &n, 0);
            } else {
                logger.ZumoExecContinue();
            }
        }
    };
    std::thread t1(caller, true), t2(caller, false);
    std::thread commenter([&] {
        while (!go)
            std::this_thread::yield();
        for (int i = 0; i < 50; ++i)
            logger.writeComment("Step 1 instruction");
    });
    go = true;
    t1.join();
    t2.join();
    commenter.join();
    ASSERT_TRUE(wellFormed(logger.fileName()));
    const std::string text = slurp(logger.fileName());
    EXPECT_EQ(calls(text, "ZumoMemRead"), size_t(kCalls));
    // Twice the number of rounds, as both kinds of call run the hook.
    EXPECT_EQ(calls(text, "ZumoCallbackObj.refresh"), size_t(2 * kCalls));
    EXPECT_EQ(count(text, "<!-- Step 1 instruction -->"), 50u);
    // Every number from 1 to the last opens exactly one first element.
    std::set<int> numbers;
    // The line break after the closing quote limits this to first start tags. Elements that
    // continue a call end in > there, and would otherwise put the same number in twice.
    const std::regex start("\n *<[A-Za-z.]+ call_num=\"([0-9]+)\"\n");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), start); it != std::sregex_iterator(); ++it)
        EXPECT_TRUE(numbers.insert(std::stoi((*it)[1])).second) << (*it)[0];
    // One added callback, 300 memory reads, 300 continues and 600 refreshes make 1 + 4 * 300 =
    // 1201. The comments take no number.
    EXPECT_EQ(numbers.size(), size_t(1 + 4 * kCalls));
    // With numbers that start at 1, a largest number equal to how many different ones there are
    // means that none was left out.
    EXPECT_EQ(*numbers.rbegin(), 1 + 4 * kCalls);
}

// A process killed while a call (and a callback inside it) is in flight leaves a complete file.
TEST_F(Logger, AProcessKilledMidCallLeavesACompleteLog)
{
    // The pipe does two jobs: it carries the name of the child's log, and its arrival tells the
    // parent that the child is now inside the call.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Everything is built in the child, so that the file carries the child's process id and
        // belongs to the process that is killed.
        FakeTarget target;
        ZumoLogger logger(&target, "ZumoLog", "", "cpu0");
        EngineCallbacks engine;
        const char enable[16] = {};
        logger.ZumoXfaceAddCallback(&engine, enable);
        ZumoCallbackObj* wrapper = target.added[0];
        // The order matters: the callback is made and returns first, then the name is sent, and
        // the hook never returns. When the parent reads the name, the continue is interrupted but
        // not continued, which is the state under test.
        target.duringCall = [&] {
            wrapper->modeChange(ZUMO_EXECMODE_Run, 0);
            std::string name = "ZumoLog-" + std::to_string(::getpid()) + "-cpu0.xml";
            // The extra byte sends the terminating zero along, so the parent can use its buffer as
            // a C string. The leading :: is needed because the fixture has a write of its own that
            // hides the system call.
            ssize_t ignored = ::write(ready[1], name.c_str(), name.size() + 1);
            (void)ignored;
            for (;;)
                ::pause();
        };
        logger.ZumoExecContinue();
        ::_exit(0);
    }
    ::close(ready[1]);
    char name[256] = {};
    // Blocks until the child is in mid-call. The parent has closed its own write end, so if the
    // child dies early the read returns 0 and the test fails here and does not hang.
    ASSERT_GT(::read(ready[0], name, sizeof name), 0);
    ::close(ready[0]);
    // SIGKILL cannot be caught, so no destructor and no flush runs in the child. What is in the
    // file must have been written out while the call was still going on.
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    // Waits until the child is really gone, after which the file can no longer change.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    ASSERT_TRUE(wellFormed(name));
    const std::string text = slurp(name);
    EXPECT_NE(text.find("(\"ZumoExecContinue\") interrupted"), std::string::npos) << text;
    // The interrupted call's element was closed; the callback's record is complete.
    const std::string end = "    </ZumoCallbackObj.modeChange>\n</ZumoLog-" + std::to_string(child) + ">\n";
    // The tail is built from the child's id, as rootEnd() would use the parent's. Taking the
    // smaller of both lengths keeps substr from throwing when the log is shorter than expected, so
    // the comparison can fail with the text shown.
    EXPECT_EQ(text.substr(text.size() - std::min(text.size(), end.size())), end) << text;
}

// The logger over a remote target as the debugger will use it: every call reaches the target
// through it, and the file is complete after each one.
TEST_F(Logger, OverARemoteTargetTheFileIsCompleteAfterEveryCall)
{
    connection_test::RemoteSession session;
    session.connect();
    ASSERT_NE(session.target, nullptr);
    ZumoLogger logger(session.target, "ZumoLog", "", "top.cpu0");
    ZumoLogger other(session.target1, "ZumoLog", "", "top.cpu1");
    // Put straight into the core's memory, past the logger, so that the read at 0x10 below has a
    // value to bring back.
    session.rig->core(0).ram[0x10] = 0x5a;
    connection_test::Recorder engine;
    const char enable[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    // The steps build on each other and have to run in this order: the callback is added before
    // the continue that makes it arrive, the names of spaces and registers are fetched before
    // records that can use them, and the breakpoint is set before the list is read.
    std::vector<std::function<void()>> steps = {
        [&] { EXPECT_EQ(logger.ZumoXfaceAddCallback(&engine, enable), ZUMO_STATUS_OK); },
        [&] {
            ZumoTargetFeatures_t f;
            EXPECT_EQ(logger.ZumoXfaceGetFeatures(&f), ZUMO_STATUS_OK);
        },
        [&] {
            ZumoExecMode_t m[8];
            uint32_t n = 0;
            EXPECT_EQ(logger.ZumoExecGetModes(0, 8, &n, m), ZUMO_STATUS_OK);
        },
        [&] {
            ZumoMemSpaceInfo_t s[4];
            uint32_t n = 0;
            EXPECT_EQ(logger.ZumoMemGetSpaces(0, 4, &n, s), ZUMO_STATUS_OK);
        },
        [&] {
            ZumoRegGroup_t g[4];
            uint32_t n = 0;
            logger.ZumoRegGetGroups(0, 4, &n, g);
        },
        [&] {
            ZumoRegInfo_t r[8];
            uint32_t n = 0;
            EXPECT_EQ(logger.ZumoRegGetMap(0, 0, 8, &n, r), ZUMO_STATUS_OK);
        },
        [&] {
            ZumoReg_t r[2] = {};
            // The first entry stays at register 0 through the zeroing, so the read covers an
            // ordinary register and the program counter.
            r[1].regNumber = kt_test::ZumoTestCore::kPcRegister;
            uint32_t n = 0;
            EXPECT_EQ(logger.ZumoRegRead(2, r, &n, 0), ZUMO_STATUS_OK);
        },
        [&] {
            uint8_t data[16];
            uint32_t n = 0;
            ZumoAddress_t a{};
            a.location.addr = 0x10;
            EXPECT_EQ(logger.ZumoMemRead(a, 16, 1, data, &n, 0), ZUMO_STATUS_OK);
            EXPECT_EQ(data[0], 0x5a);
        },
        [&] {
            ZumoBptRequest_t r{};
            r.address.location.addr = 0x40;
            r.sizeOfAddressRange = 1;
            r.enabled = 1;
            uint32_t id = 0;
            EXPECT_EQ(logger.ZumoBptSet(&r, &id), ZUMO_STATUS_OK);
        },
        [&] {
            ZumoBptDescription_t d[4];
            uint32_t n = 0;
            EXPECT_EQ(logger.ZumoBptGetList(0, 4, &n, d), ZUMO_STATUS_OK);
        },
        [&] { logger.writeComment("Continue"); },
        [&] { EXPECT_EQ(logger.ZumoExecContinue(), ZUMO_STATUS_OK); },
        [&] { EXPECT_EQ(logger.ZumoExecStop(), ZUMO_STATUS_OK); },
        [&] { EXPECT_TRUE(engine.waitFor("modeChange 0 0")); },
        [&] {
            bool isVirtual = true;
            logger.ZumoGetPC(&isVirtual);
        },
        [&] {
            ZumoDisassembler* d = logger.ZumoGetDisassembler();
            // ASSERT_NE leaves just this lambda. The loop goes on with the next step, and the test
            // still counts as failed.
            ASSERT_NE(d, nullptr);
            struct Lines : ZumoDisassemblerCB
            {
                CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
                void ReceiveModeName(uint32_t, const char*) override {}
                void ReceiveSourceReference(ZumoLocation_t, const char*, uint32_t) override {}
                void ReceiveDisassembly(ZumoLocation_t, const char*, const char*) override { ++n; }
                int n = 0;
            } lines;
            ZumoLocation_t next{};
            d->GetDisassembly(&lines, ZumoLocation_t{0, 0}, &next, 0, 4);
            EXPECT_EQ(lines.n, 4);
        },
        [&] {
            uint64_t c = 0;
            // The one call made through the second logger. Its file is checked at the end for
            // exactly one return time, so nothing from the first target may end up there.
            other.ZumoGetInstructionCount(c);
        },
        [&] { EXPECT_EQ(logger.ZumoXfaceRemoveCallback(&engine), ZUMO_STATUS_OK); },
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        // Names the step in any failure below, since the lambdas have no names of their own.
        SCOPED_TRACE(i);
        steps[i]();
        ASSERT_TRUE(wellFormed(logger.fileName()));
        // Checks both files after each step, as a call on one logger must not disturb the other's
        // file.
        ASSERT_TRUE(wellFormed(other.fileName()));
    }
    const std::string text = slurp(logger.fileName());
    EXPECT_NE(text.find("<!-- Continue -->"), std::string::npos);
    EXPECT_NE(text.find("<ZumoCallbackObj.modeChange call_num="), std::string::npos) << text;
    EXPECT_NE(text.find("<number>ZUMO_EXECMODE_Run</number>"), std::string::npos) << text;
    EXPECT_EQ(calls(text, "ZumoDisassemblerCB.ReceiveDisassembly"), 4u);
    EXPECT_EQ(count(slurp(other.fileName()), "<return_time>"), 1u);
}

// The log's text with what differs from run to run (times, process, host, thread and object
// addresses) replaced by placeholders.
std::string deterministic(std::string text)
{
    // The order counts: the last pattern looks for <return_time>T</return_time>, so the times have
    // to be replaced before it. It also limits the pointer replacement to the result of
    // ZumoGetDisassembler, because other hex results are the same in each run and are to be
    // compared. The $1 puts back the text in front of the pointer.
    const std::pair<const char*, const char*> varying[] = {
        {"ZumoLog-[0-9]+", "ZumoLog-PID"},
        {" time=\"[^\"]*\"", " time=\"T\""},
        {" hostname=\"[^\"]*\"", " hostname=\"H\""},
        {" call_time=\"[^\"]*\"", " call_time=\"T\""},
        {"<return_time>[^<]*</return_time>", "<return_time>T</return_time>"},
        {" threadId=\"[0-9]+\"", " threadId=\"N\""},
        {" disassembler_address=\"0x[0-9a-f]+\"", " disassembler_address=\"P\""},
        {"<callback_in_>0x[0-9a-f]+</callback_in_>", "<callback_in_>P</callback_in_>"},
        {"(<ZumoGetDisassembler call_num=\"[0-9]+\"[^<]*<return_time>T</return_time>\n *<return>)0x[0-9a-f]+<",
         "$1P<"},
    };
    for (const auto& v : varying)
        text = std::regex_replace(text, std::regex(v.first), v.second);
    return text;
}

// Every call of the interface made once or more through the logger on a remote target, with
// arguments that take each record down its paths (short and long lists, null places, refused
// arguments): the log is the one recorded when the logger was first written call by call.
// KT_RECORD_GOLDEN=<file> writes the log there as well.
TEST_F(Logger, EveryCallOfARemoteSessionIsRecordedAsBefore)
{
    kt_test::ZumoTestCore::Options options;
    options.stages = 2;
    connection_test::RemoteSession session;
    session.connect(true, options);
    ASSERT_NE(session.target, nullptr);
    // Cast to a byte, the product keeps its low 8 bits: 0x11 * 0x10 = 0x110 becomes 0x10. As 0x11
    // is odd, no two of the 0x40 bytes are alike, so a read from a wrong address shows up in the
    // log.
    for (uint32_t i = 0; i < 0x40; ++i)
        session.rig->core(0).ram[i] = static_cast<uint8_t>(0x11 * i);
    ZumoLogger logger(session.target, "ZumoLog", "", "top.cpu0");
    EngineCallbacks engine;
    const char quiet[16] = {};
    ZumoAddress_t at{};
    at.location.addr = 0x10;
    const ZumoLocation_t line{kt_test::ZumoTestCore::kRamSpace, 0x20};
    // These and the buffers below are shared by all steps and keep what the last call left in
    // them, and the log prints some of that. They start at zero because leftovers from the stack
    // would differ from run to run, and moving a step can change the records after it.
    uint32_t n = 0, id = 0, revision = 0;
    uint64_t count = 0;
    char text[64] = {};
    uint8_t bytes[64] = {};
    ZumoExecMode_t modes[8] = {};
    ZumoResetLevel_t levels[4] = {};
    ZumoException_t exceptions[4] = {};
    ZumoPipeStage_t stages[4] = {};
    ZumoPipeStageField_t fields[8] = {};
    ZumoParameterInfo_t params[4] = {};
    ZumoParameterValue_t values[2] = {};
    ZumoFactoryErrorMessage_t error{};
    ZumoRegGroup_t groups[8] = {};
    ZumoRegInfo_t infos[16] = {};
    ZumoReg_t regs[3] = {};
    uint32_t components[4] = {};
    uint64_t pcs[4] = {};
    ZumoMemSpaceInfo_t spaces[4] = {};
    ZumoMemBlockInfo_t blocks[4] = {};
    uint32_t overlays[4] = {};
    ZumoBptDescription_t bpts[4] = {};
    ZumoBptRequest_t bpt{};
    ZumoCacheInfo_t cacheInfo{};
    uint8_t tags[4] = {};
    bool dirty[4] = {true, false, true, false}, valid[4] = {true, true, false, false};
    // Two entries of 32 and of 16 bytes, to match the sizes passed to
    // ZumoExecGetLoadedApplications.
    char names[2 * 32] = {}, parameters[2 * 16] = {};
    bool isVirtual = false;
    ZumoTargetFeatures_t features{};
    ZumoTargetInfo_t info{};
    // The list is tied to the recorded log: adding, removing or moving a step changes the call
    // numbers of everything after it, and the recording has to be made anew. Within this test the
    // name hides the helper calls(), as the variable count hides count().
    const std::vector<std::function<void()>> calls = {
        [&] { logger.ObtainInterface("rezoza.Zumo2", 0, &revision); },
        [&] { logger.ObtainInterface("rezoza.ZumoProfiling2", 0, nullptr); },
        [&] { logger.ZumoXfaceAddCallback(&engine, quiet); },
        [&] { logger.ZumoXfaceGetFeatures(&features); },
        [&] { logger.ZumoXfaceGetFeatures(nullptr); },
        [&] { logger.ZumoXfaceGetError(sizeof text, &n, text); },
        [&] { logger.ZumoXfaceGetError(0, nullptr, nullptr); },
        [&] { logger.ZumoXfaceBypass(5, "help", sizeof text, text); },
        [&] { logger.ZumoXfaceBypass(4, "xyz", 0, nullptr); },
        [&] { logger.ZumoGetTargetInfo(&info); },
        [&] { logger.ZumoGetParameters(0, 4, &n, params); },
        [&] { logger.ZumoGetParameters(0, 1, &n, params); },
        [&] { logger.ZumoGetParameters(1, 4, nullptr, params); },
        [&] { logger.ZumoGetParameterInfo("speed", params); },
        [&] { logger.ZumoGetParameterInfo("nothing", nullptr); },
        [&] {
            // One entry for an integer and one for a string, as the two are logged in different
            // forms. The entries are used again by the next steps, down to ZumoSetParameters.
            values[0].parameterID = 0;
            values[0].dataType = ZUMO_PARAM_INT;
            values[1].parameterID = 1;
            values[1].dataType = ZUMO_PARAM_STRING;
            logger.ZumoGetParameterValues(2, &n, values);
        },
        [&] { logger.ZumoGetParameterValues(2, nullptr, values); },
        [&] { logger.ZumoSetParameters(1, values, &error); },
        [&] { logger.ZumoSetParameters(0, nullptr, nullptr); },
        [&] { logger.ZumoExecGetModes(0, 8, &n, modes); },
        [&] { logger.ZumoExecGetModes(1, 2, &n, modes); },
        [&] { logger.ZumoExecGetResetLevels(0, 4, &n, levels); },
        [&] { logger.ZumoExecGetResetLevels(0, 4, nullptr, levels); },
        [&] { logger.ZumoExecSetMode(ZUMO_EXECMODE_Stop); },
        [&] { logger.ZumoExecSetMode(77); },
        [&] { logger.ZumoExecGetMode(&n); },
        [&] { logger.ZumoExecGetMode(nullptr); },
        [&] { logger.ZumoExecReset(0); },
        [&] { logger.ZumoExecReset(9); },
        [&] { logger.ZumoExecGetExceptions(0, 4, &n, exceptions); },
        [&] { logger.ZumoExecAssertException(1, ZUMO_EXCEPTION_Pulse); },
        [&] { logger.ZumoExecAssertException(2, 9); },
        [&] { logger.ZumoExecGetPipeStages(0, 4, &n, stages); },
        [&] { logger.ZumoExecGetPipeStages(0, 1, &n, stages); },
        [&] { logger.ZumoExecGetPipeStageFields(0, 8, &n, fields); },
        [&] { logger.ZumoExecGetPipeStageFields(2, 2, nullptr, fields); },
        [&] { logger.ZumoExecLoadApplication("no-such-image.elf", true, false, "-x"); },
        [&] { logger.ZumoExecLoadApplication(nullptr, false, true, nullptr); },
        [&] { logger.ZumoExecUnloadApplication("no-such-image.elf"); },
        [&] { logger.ZumoExecGetLoadedApplications(0, 2, &n, names, 32, parameters, 16); },
        [&] { logger.ZumoExecGetLoadedApplications(0, 2, nullptr, nullptr, 32, nullptr, 16); },
        [&] { logger.ZumoGetInstructionCount(count); },
        [&] { logger.ZumoGetCycleCount(count, false); },
        [&] { logger.ZumoGetCycleCount(count, true); },
        [&] { logger.ZumoRegGetGroups(0, 8, &n, groups); },
        [&] { logger.ZumoRegGetGroups(0, 1, &n, groups); },
        [&] { logger.ZumoRegGetMap(0, 0, 16, &n, infos); },
        [&] { logger.ZumoRegGetMap(0, 1, 2, &n, infos); },
        [&] { logger.ZumoRegGetCompound(0, 0, 4, &n, components); },
        [&] { logger.ZumoRegGetCompound(0, 0, 4, nullptr, components); },
        [&] {
            regs[0].regNumber = 1;
            regs[0].bytes[0] = 0x42;
            logger.ZumoRegWrite(1, regs, &n, 0);
        },
        [&] { logger.ZumoRegWrite(1, regs, nullptr, 1); },
        [&] {
            // The first entry is not set here but goes on from the write steps above, which used
            // register 1.
            regs[1].regNumber = 1;
            regs[2].regNumber = kt_test::ZumoTestCore::kPcRegister;
            logger.ZumoRegRead(3, regs, &n, 0);
        },
        [&] { logger.ZumoRegRead(2, regs, nullptr, 1); },
        [&] { logger.ZumoGetPC(&isVirtual); },
        [&] { logger.ZumoGetPC(nullptr); },
        [&] { logger.ZumoGetPC(); },
        [&] { logger.ZumoGetCommitedPCs(0, 4, &n, pcs); },
        [&] { logger.ZumoMemGetSpaces(0, 4, &n, spaces); },
        [&] { logger.ZumoMemGetSpaces(0, 4, nullptr, spaces); },
        [&] { logger.ZumoMemGetBlocks(0, 0, 4, &n, blocks); },
        [&] { logger.ZumoMemGetBlocks(7, 0, 4, &n, blocks); },
        [&] {
            // Comes before the memory reads at the same address, so they are made after this write
            // and the order shows in the record.
            const uint8_t data[4] = {0xde, 0xad, 0xbe, 0xef};
            logger.ZumoMemWrite(at, 4, 1, data, &n, 0);
        },
        [&] { logger.ZumoMemWrite(at, 2, 1, nullptr, nullptr, 1); },
        [&] { logger.ZumoMemRead(at, 8, 1, bytes, &n, 0); },
        [&] { logger.ZumoMemRead(at, 3, 4, bytes, &n, 0); },
        [&] { logger.ZumoMemRead(at, 2, 1, bytes, nullptr, 1); },
        [&] { logger.ZumoMemGetOverlays(0, 4, &n, overlays); },
        [&] {
            // Fills the request once for both ZumoBptSet calls. The first stores the id that the
            // later read, configure and clear steps use, and id + 100 stands for a breakpoint that
            // was not set here.
            bpt.type = ZUMO_BPT_PROGRAM;
            bpt.address.location.addr = 0x24;
            bpt.sizeOfAddressRange = 1;
            bpt.enabled = 1;
            logger.ZumoBptSet(&bpt, &id);
        },
        [&] { logger.ZumoBptSet(&bpt, nullptr); },
        [&] { logger.ZumoBptGetList(0, 4, &n, bpts); },
        [&] { logger.ZumoBptRead(id, &bpt); },
        [&] { logger.ZumoBptRead(id + 100, nullptr); },
        [&] { logger.ZumoBptConfigure(id, ZUMO_BPT_Disable); },
        [&] { logger.ZumoBptClear(id); },
        [&] { logger.ZumoBptClear(id + 100); },
        [&] { logger.ZumoCacheRead(line, 2, bytes, tags, dirty, valid, &n, 0); },
        [&] { logger.ZumoGetCacheInfo(0, &cacheInfo); },
        [&] { logger.ZumoGetCacheInfo(1, nullptr); },
        [&] { logger.ZumoCacheRead(line, 2, bytes, tags, dirty, valid, &n, 0); },
        [&] { logger.ZumoCacheWrite(line, 2, bytes, tags, dirty, valid, &n, 1); },
        [&] { logger.ZumoCacheWrite(line, 2, bytes, tags, dirty, valid, nullptr, 0); },
        [&] { logger.ZumoVirtualToPhysical(at); },
        [&] { logger.ZumoPhysicalToVirtual(at); },
        [&] {
            ZumoDisassembler* d = logger.ZumoGetDisassembler();
            ASSERT_NE(d, nullptr);
            ZumoLocation_t next{};
            d->GetDisassembly(&engine, line, &next, 0, 2);
            d->GetType();
        },
        [&] { logger.ZumoExecSingleStep(2, 0, 0); },
        [&] { logger.ZumoExecSingleStep(1, 1, 1); },
        [&] { logger.ZumoGetInstructionCount(count); },
        [&] { logger.ZumoExecContinue(); },
        [&] { logger.ZumoExecStop(); },
        [&] { logger.ZumoXfaceRemoveCallback(&engine); },
        [&] { logger.ZumoXfaceRemoveCallback(nullptr); },
    };
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        calls[i]();
        // Checked after each step and not just at the end, so a broken record is reported with the
        // step that wrote it.
        ASSERT_TRUE(wellFormed(logger.fileName()));
    }
    const std::string log = deterministic(slurp(logger.fileName()));
    // Stands before the comparison, so a new recording is written even when the old one is missing
    // or differs. It holds the text with the placeholders already in it, which is the form
    // compared below.
    if (const char* record = std::getenv("KT_RECORD_GOLDEN"))
        std::ofstream(record, std::ios::binary) << log;
    // KT_SOURCE_DIR has to be a string literal, as it is joined with the next one at compile time.
    // The path does not depend on the working directory, which the fixture has changed.
    const std::string golden = KT_SOURCE_DIR "/tests/debugger/connection/golden/remote_session_log.xml";
    const std::string expected = slurp(golden);
    // slurp gives an empty string for a file it cannot open. Without this check the loop would
    // have nothing to compare, and the failure would be put down to extra lines in the log.
    ASSERT_FALSE(expected.empty()) << golden;
    // The first line that differs, with the call it belongs to.
    std::istringstream got(log), want(expected);
    std::string a, b, call;
    // Goes by the recorded lines and counts them from 1, so the number in a failure is the line in
    // the recorded file.
    for (int number = 1; std::getline(want, b); ++number) {
        // False when the new log is shorter than the recorded one. The failure then prints "(end
        // of log)" and not what is left over in the string.
        const bool more = static_cast<bool>(std::getline(got, a));
        // Remembers the latest start tag with a call number before the lines are compared, so a
        // difference in the tag line itself is also reported under its own call.
        if (b.find(" call_num=\"") != std::string::npos)
            call = b;
        ASSERT_TRUE(more && a == b) << "line " << number << " in " << call << "\n  recorded: " << b
                                    << "\n  now:      " << (more ? a : "(end of log)");
    }
    // The loop stops with the recorded text, so lines that the new log has beyond it are caught
    // here. The first of them is shown.
    EXPECT_FALSE(std::getline(got, a)) << "more than was recorded: " << a;
}

} // namespace
