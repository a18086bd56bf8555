// The trace plug-in over real trace sources of the trace core, behind a system trace interface
// of two components: worked examples as golden lines, the placeholder language, source,
// category and tag filters, repeat suppression, parameters by id, the output file, the end of
// the run on the first message, the factory, and the module's exports.
#include "plugins/trace/pimbrel.h"
#include "tests/trace/trace_test_support.h"
#include "trace/event_source.h"

#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using pimbrel::Pimbrel;
using Values = std::vector<rezoza::ZumoParameterValue_t>;

// Runs the plug-in against fake debug objects and trace sources, lets it write to a temporary file
// and compares that file's text with the expected lines. Most tests go through a rig in a fixed
// order: choose the components, add sources with their fields, start (which instantiates and
// registers the plug-in), fire events, then read the output. Sources and enum names have to be
// there before the start. The instance has to be released while the sources it listens to still
// exist. The last test loads the built module instead and checks its factory and exported names.
rezoza::ZumoParameterValue_t text(uint32_t id, const std::string& value)
{
    rezoza::ZumoParameterValue_t v{};
    v.parameterID = id;
    v.dataType = 1;
    rezoza::copyZumoText(v.stringValue, sizeof v.stringValue, value.c_str());
    return v;
}
// Type 2 marks a number, where text() uses type 1; true is passed as 1, and the rest of the value
// is zeroed.
rezoza::ZumoParameterValue_t flag(uint32_t id, bool on)
{
    rezoza::ZumoParameterValue_t v{};
    v.parameterID = id;
    v.dataType = 2;
    v.intValue = on;
    return v;
}

std::string readFile(const std::string& path)
{
    // A file that cannot be opened gives an empty string, the same as an empty file.
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct TempPath
{
    std::string path;
    TempPath()
    {
        // mkstemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal. The file is left behind empty, and the plug-in opens it by name.
        char name[] = "/tmp/kt_pimbrel_XXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0)
            close(fd);
        path = name;
    }
    ~TempPath() { unlink(path.c_str()); }
};

// The components of a simulation as the loader lists them.
class FakeSystem : public Xolt::v1::SystemTraceInterface, public Xolt::v1::PluginRunControl
{
public:
    rezoza::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override
    {
        // A null name becomes an empty one, which matches neither interface.
        const std::string n = ifName ? ifName : "";
        if (n == "SystemTraceInterface1" && minRev == 0)
            return static_cast<Xolt::v1::SystemTraceInterface*>(this);
        // With runControlRevision at 0, a request for revision 1 is refused while one for revision
        // 0 is granted. With offerRunControl off, both are refused.
        if (n == "PluginRunControl0" && minRev <= runControlRevision && offerRunControl) {
            if (actualRev)
                *actualRev = runControlRevision;
            // Both bases bring their own CAInterface, so the cast must name the one that is meant;
            // returning plain this would be ambiguous.
            return static_cast<Xolt::v1::PluginRunControl*>(this);
        }
        return nullptr;
    }
    int32_t GetNumOfTraceComponents() override { return static_cast<int32_t>(components.size()); }
    // The index is not checked and must be below GetNumOfTraceComponents().
    const char* GetComponentTraceName(uint32_t i) override { return components[i]->getTraceInstanceName(); }
    void* Reserved() override { return nullptr; }
    rezoza::CAInterface* GetComponentTrace(uint32_t i) override { return components[i]; }
    // The request is recorded, as in "1 TRACE.Pimbrel", and the process runs on, so a test can
    // check what the plug-in does after asking for the exit.
    void RequestExit(int32_t code, const char* who) override { exits.push_back(std::to_string(code) + " " + who); }
    void ReportError(const char* who, const char* text) override { errors.push_back(std::string(who) + ": " + text); }

    // What the loader hands to RegisterSimulation.
    rezoza::CAInterface* simulation() { return static_cast<Xolt::v1::SystemTraceInterface*>(this); }

    // Not owned: the pointers lead to the debug objects of the rig, which must outlive their use
    // here.
    std::vector<trace_test::FakeDebugObject*> components;
    bool offerRunControl = true;
    uint32_t runControlRevision = 1;  // 0: a loader that takes no errors
    std::vector<std::string> exits;
    std::vector<std::string> errors;
};

// A source whose records the test writes field by field.
struct Source
{
    // Without template arguments the fields are free to be chosen at run time, but the source's
    // own fire then takes no values; fire below builds the records by hand.
    mn::EventSource<> source;
    Source(trace_test::FakeDebugObject& owner, const char* name, const std::string& description) : source(name, "")
    {
        source.setDescription(description);
        owner.trace.addTraceSource(&source);
    }
    ~Source() = default;
    // Size 0 makes a field of variable length. The source itself is returned so that calls can be
    // chained, and their order is the order in which fire expects its values.
    Source& field(const char* name, uint32_t type, uint16_t size, uint16_t maxSize = 0)
    {
        source.addField(name, "", type, size, maxSize);
        return *this;
    }
    // Fires one event with the given field bytes (variable-size fields: their bytes only).
    void fire(const std::vector<std::vector<uint8_t>>& values)
    {
        for (uint32_t c = 0; c < source.getNumEventClasses(); ++c) {
            mn::MNEventClass* k = source.getEventClass(c);
            // The 64 spare bytes leave room for the contents of variable-size fields. The 0xEE
            // filling makes a byte that no value covers show up in the output instead of passing
            // for zero.
            std::vector<uint8_t> record(k->GetRecordSize() + 64, 0xEE);
            const uint16_t id = k->GetId();
            // A record begins with the two-byte id of its event class.
            std::memcpy(record.data(), &id, 2);
            // Values and fields are paired up to the shorter list, so fire({}) sends a record with
            // its id alone filled in.
            for (uint32_t i = 0; i < values.size() && i < k->GetNumFields(); ++i) {
                const uint32_t at = k->GetFieldOffset(i);
                // A variable-size field has its length in the two bytes just before its offset:
                // for {1, 2, 3} the number 3 goes to at - 2 and the three bytes start at at.
                if (k->GetField(i)->GetSize() == 0) {
                    const uint16_t n = static_cast<uint16_t>(values[i].size());
                    std::memcpy(&record[at - 2], &n, 2);
                }
                std::memcpy(&record[at], values[i].data(), values[i].size());
            }
            k->dispatchRecord(record.data());
        }
    }
};

// Lowest byte first: le(0x2a, 2) is {0x2a, 0x00}. Beyond eight bytes the rest stays zero, as for
// the 16-byte keys; the limit of 8 also keeps the shift below the width of the type, past which it
// would be undefined.
std::vector<uint8_t> le(uint64_t v, unsigned n)
{
    std::vector<uint8_t> b(n);
    for (unsigned i = 0; i < n && i < 8; ++i)
        b[i] = static_cast<uint8_t>(v >> (8 * i));
    return b;
}

// Member order matters here: the debug objects and the system are declared before the sources and
// so outlive them.
struct Rig
{
    trace_test::FakeDebugObject cpu0{"sys.cluster0.cpu0"}, cpu1{"sys.cluster0.cpu1"};
    FakeSystem system;
    TempPath out;
    std::vector<std::unique_ptr<Source>> sources;
    Pimbrel* instance = nullptr;

    // Two components by default. Tests that want lines without a component name replace the list
    // with a single one.
    Rig() { system.components = {&cpu0, &cpu1}; }
    // The destructor's body runs before the members are destroyed, so the plug-in lets go of its
    // sources while they still exist.
    ~Rig() { release(); }
    Source& add(trace_test::FakeDebugObject& c, const char* name, const std::string& description)
    {
        // Held by pointer, so a source keeps its address when the vector grows; the trace object
        // and the returned reference both rely on that.
        sources.emplace_back(new Source(c, name, description));
        return *sources.back();
    }
    void start(Values values = {})
    {
        // The rig's own file goes first, so a test that passes id 0 again overrides it, the later
        // value winning. The list is a copy, and the caller's table stays as it was.
        values.insert(values.begin(), text(0, out.path));
        instance = static_cast<Pimbrel*>(
            pimbrel::factory().Instantiate("TRACE.Pimbrel", static_cast<uint32_t>(values.size()), values.data()));
        ASSERT_EQ(instance->RegisterSimulation(system.simulation()), 0u);
    }
    void release()
    {
        if (instance)
            instance->Release();
        // Cleared so that a test may release early and the destructor then does nothing.
        instance = nullptr;
    }
    std::string output() { return readFile(out.path); }
};

// The bits in brackets form a number that indexes the list after the colon: bits 63:61 equal to 2
// give "ns". The space in " s" is part of the item and is printed.
const char kLineinfoDisplay[] =
    "DISPLAY %{TAG[1]:(u|U)}%{TAG[2]:(d|D)}-%{TAG[63:61]:( s|rt|ns|rl|sa|na6|nsp|na7)}-%{PADDR}-"
    "%{TAG[59:58]:(nsh|ish|osh|sys)}%{TAG[56]:(|-iHittable)}%{TAG[57]:(|-oHittable)}";

TEST(Pimbrel, GoldenLinesOfTheExamples)
{
    Rig r;
    // The sentence before DISPLAY does not reach the output, which begins with what follows that
    // word.
    for (auto* cpu : {&r.cpu0, &r.cpu1})
        r.add(*cpu, "ArchMsg.Warning.UnknownBehaviour", "Something the model does not know.\nDISPLAY at %{PC}")
            .field("PC", Xolt::v1::Unsigned, 8);
    // PRIMARY KEY names the field whose value decides whether an event is a repeat, here the
    // address.
    r.add(r.cpu0, "ArchMsg.Error.cached_attributes_mismatch", "Cache hit at S and NS versions of the same "
                                                               "physical address\nDISPLAY PADDR=%{PADDR}\n"
                                                               "\nPRIMARY KEY PADDR")
        .field("PADDR", Xolt::v1::Unsigned, 8);
    // The part before "#" is the name of the primary source. Lines of this source are indented
    // beneath the primary's and carry no heading of their own.
    r.add(r.cpu0, "ArchMsg.Error.cached_attributes_mismatch#lineinfo", kLineinfoDisplay)
        .field("TAG", Xolt::v1::Unsigned, 8)
        .field("PADDR", Xolt::v1::Unsigned, 8);
    r.start();
    ASSERT_EQ(r.instance->registeredSources().size(), 4u);
    // Both names share "sys.cluster0.", which is cut off, leaving the part that tells them apart.
    EXPECT_EQ(r.instance->registeredSources().front().relativePath, "cpu0.");

    // Bit 1 set and bit 2 clear give "Ud", bits 63:61 = 2 "ns", bits 59:58 = 1 "ish", and bit 56
    // "-iHittable"; bit 57 is clear and adds nothing.
    const uint64_t tag = (1ull << 1) | (1ull << 56) | (1ull << 58) | (1ull << 62);
    r.sources[0]->fire({le(0x80001000, 8)});
    r.sources[1]->fire({le(0x2a, 8)});
    r.sources[2]->fire({le(4096, 8)});
    r.sources[3]->fire({le(tag, 8), le(4096, 8)});
    r.sources[2]->fire({le(4096, 8)});  // a repeat: dropped, and its supplement with it
    r.sources[3]->fire({le(tag, 8), le(4096, 8)});
    EXPECT_EQ(r.output(), "Warning: cpu0.UnknownBehaviour: at 0x0000000080001000\n"
                          "Warning: cpu1.UnknownBehaviour: at 0x000000000000002a\n"
                          "Error: cpu0.cached_attributes_mismatch: PADDR=0x0000000000001000\n"
                          "    Ud-ns-0x0000000000001000-ish-iHittable\n");
}

// One source per row: its fields, display and record, and the line it prints.
TEST(Pimbrel, PlaceholderLanguage)
{
    struct Field
    {
        const char* name;
        uint32_t type;
        uint16_t size, maxSize;
    };
    // The values are raw bytes, one list for each field in the order of the fields.
    struct Case
    {
        std::string description;
        std::vector<Field> fields;
        std::vector<std::vector<uint8_t>> values;
        std::string body;  // what follows "Info: e: "
    };
    const Field width4{"WIDTH", Xolt::v1::Unsigned, 4, 0};
    const Field ns8{"NS_ADDR", Xolt::v1::Unsigned, 8, 0};
    const Field attr4{"LINEATTR", Xolt::v1::Unsigned, 4, 0};
    // The table keeps a bare pointer to this text, so the string must outlive it.
    const std::string longName(300, 'N');
    // Plain numbers are padded to the field's size: 32 in four bytes is 0x00000020. A range masks
    // first, so [62:0] turns 0xC000000000000123 into 0x4000000000000123; on an 8-byte field ":d"
    // still prints hexadecimal. For 0x0002 the joined bits give 8, the empty item after the last
    // bar, whereas 7 in a list of two falls back to hexadecimal. Strings bring their own quotes,
    // hence the doubled ones. Without a DISPLAY line the description is printed, followed by the
    // fields with their names.
    const Case cases[] = {
        {"DISPLAY %{WIDTH:d}", {width4}, {le(32, 4)}, "32"},
        {"DISPLAY %{WIDTH}", {width4}, {le(32, 4)}, "0x00000020"},
        {"DISPLAY %{NS_ADDR[62:0]:x}", {ns8}, {le(0xC000000000000123ull, 8)}, "0x4000000000000123"},
        {"DISPLAY %{NS_ADDR[62:0]:d}", {ns8}, {le(0x8000000000000005ull, 8)}, "0x0000000000000005"},
        // bits 3..0 high, bits 14..13 low: 0b0001'10 = 6 is "GnRE?"; 8 and above print nothing
        {"DISPLAY <%{LINEATTR[3:0.14:13]:(nGnRnE|nGRnE?|GnRnE?|GRnE?|nGnRE|nGRE|GnRE?|GRE|)}>", {attr4},
         {le(0x4001, 4)}, "<GnRE?>"},
        {"DISPLAY <%{LINEATTR[3:0.14:13]:(nGnRnE|nGRnE?|GnRnE?|GRnE?|nGnRE|nGRE|GnRE?|GRE|)}>", {attr4},
         {le(0x0002, 4)}, "<>"},
        {"DISPLAY <%{WIDTH:(a|b)}>", {width4}, {le(7, 4)}, "<0x00000007>"},
        {"DISPLAY <%{WIDTH:(a|b}>", {width4}, {le(1, 4)}, "<0x00000001>"},  // ")" missing: "b" is lost
        {"DISPLAY <%{WIDTH:(a|b}>", {width4}, {le(0, 4)}, "<a>"},
        {"DISPLAY [%{MISSING}]", {width4}, {le(1, 4)}, "[]"},
        {"DISPLAY [%{" + longName + "}]", {{longName.c_str(), Xolt::v1::Unsigned, 2, 0}}, {le(0xbeef, 2)}, "[0xbeef]"},
        {"DISPLAY %{B} %{B2} %{B3}", {{"B", Xolt::v1::Bool, 1, 0}, {"B2", Xolt::v1::Bool, 1, 0},
                                      {"B3", Xolt::v1::Bool, 1, 0}}, {{1}, {0}, {7}}, "Y N ?7"},
        {"DISPLAY %{E} %{E} %{E:x}", {{"E", Xolt::v1::Enum, 1, 0}}, {{2}}, "two two 0x02"},
        {"DISPLAY \"%{S}\" %{T}", {{"S", Xolt::v1::String, 0, 32}, {"T", Xolt::v1::String, 0, 32}},
         {{'h', 'i', 0}, {0}}, "\"\"hi\"\" \"\""},
        {"DISPLAY %{F}", {{"F", Xolt::v1::Float, 8, 0}}, {le(0, 8)}, "Yet unsupported type."},
        {"DISPLAY %{V}", {{"V", Xolt::v1::Unsigned, 0, 16}}, {{1, 2, 3}}, "0x030201:3"},
        {"DISPLAY %{O}", {{"O", Xolt::v1::Unsigned, 3, 0}}, {{1, 2, 3}}, "0x030201:3"},
        {"First line\nsecond line", {width4, {"B", Xolt::v1::Bool, 1, 0}}, {le(5, 4), {1}},
         "First line\nsecond line WIDTH=0x00000005 B=Y"},
        {"DISPLAY one\n  two\n\nPRIMARY KEY WIDTH", {width4}, {le(1, 4)}, "one\n  two"},
    };
    for (const Case& c : cases) {
        // A fresh rig for each row, so no source, remembered key or output carries over to the
        // next.
        Rig r;
        // With one component the relative path is empty and the line reads "Info: e: " with no
        // component name.
        r.system.components = {&r.cpu0};
        Source& s = r.add(r.cpu0, "ArchMsg.Info.e", c.description);
        for (const Field& f : c.fields)
            s.field(f.name, f.type, f.size, f.maxSize);
        // Names are attached to field 0, so an enum has to come first in its row.
        if (c.fields.size() && c.fields[0].type == Xolt::v1::Enum) {
            s.source.addEnumElement(0, 2, "two");
            s.source.addEnumElement(0, 3, "three");
        }
        r.start();
        s.fire(c.values);
        EXPECT_EQ(r.output(), "Info: e: " + c.body + "\n") << c.description;
    }
}

TEST(Pimbrel, SupplementalEventsFollowTheirPrimary)
{
    Rig r;
    r.system.components = {&r.cpu0};
    // Added before its primary: the two are matched by name, and the order in which they were
    // added does not matter.
    Source& supplement = r.add(r.cpu0, "ArchMsg.Error.x#more", "DISPLAY more %{K}\n  and more");
    supplement.field("K", Xolt::v1::Unsigned, 1);
    Source& primary = r.add(r.cpu0, "ArchMsg.Error.x", "DISPLAY x %{KEY}");
    primary.field("KEY", Xolt::v1::Unsigned, 1);
    r.start();
    // The supplement's first event comes before any of the primary: it binds to nothing and is
    // never suppressed afterwards.
    supplement.fire({{1}});
    primary.fire({{1}});
    // The same KEY value again, so this one is dropped. The supplement after it is printed all the
    // same, because it was never bound to the primary.
    primary.fire({{1}});
    supplement.fire({{2}});
    // Later lines of a supplement get the four spaces too, in front of their own two, which makes
    // six.
    EXPECT_EQ(r.output(), "    more 0x01\n      and more\nError: x: x 0x01\n    more 0x02\n      and more\n");
}

TEST(Pimbrel, FieldsAfterAVariableFieldWithoutAMaximum)
{
    // Written by the source's own fire, as a component writes it: every field reads back whole,
    // whatever the length of the block before it.
    Rig r;
    r.system.components = {&r.cpu0};
    // Declared after the rig and therefore destroyed before it, so the plug-in has to be released
    // by hand at the end of the test.
    mn::EventSource<mn::size_and_pointer<65535>, uint64_t, const char*, uint32_t> s("ArchMsg.Info.e", "");
    s.setDescription("DISPLAY %{BLOCK} %{WORD} %{TEXT} %{LAST}");
    s.addField("BLOCK", "", Xolt::v1::Unsigned, 0, 0);
    s.addField("WORD", "", Xolt::v1::Unsigned, 8, 0);
    s.addField("TEXT", "", Xolt::v1::String, 0, 0);
    s.addField("LAST", "", Xolt::v1::Unsigned, 4, 0);
    r.cpu0.trace.addTraceSource(&s);
    r.start();
    const uint8_t bytes[] = {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6};
    // Five block bytes here and one in the next event, so the fields behind the block lie at
    // different offsets in the two records. The block prints as one number with its last byte
    // first, then its length: a0 to a4 become 0xa4a3a2a1a0:5.
    s.fire(mn::size_and_pointer<65535>{5, bytes}, 0x1122334455667788ull, "hello", 0xCAFEF00Du);
    s.fire(mn::size_and_pointer<65535>{1, bytes + 6}, 2, "", 3);
    EXPECT_EQ(r.output(), "Info: e: 0xa4a3a2a1a0:5 0x1122334455667788 \"hello\" 0xcafef00d\n"
                          "Info: e: 0xa6:1 0x0000000000000002 \"\" 0x00000003\n");
    r.release(); // before the source goes
}

TEST(Pimbrel, RepeatSuppressionByKey)
{
    // The events come with keys in the order first, second, first, second. "A B " therefore needs
    // a memory of earlier keys: comparing with the last event alone would let all four through.
    struct Case
    {
        uint16_t keySize;
        const char* keyName;
        bool suppress;
        std::string expected;
    } cases[] = {
        {8, "KEY", true, "A B "},
        {8, "KEY", false, "A B A B "},
        {16, "KEY", true, "A B A B "},   // a 16-byte key gets no comparator
        {8, "OTHER", true, "A B A B "},  // no KEY field, no PRIMARY KEY line
    };
    for (const Case& c : cases) {
        Rig r;
        r.system.components = {&r.cpu0};
        Source& s = r.add(r.cpu0, "ArchMsg.Info.k", "DISPLAY %{N:(A|B)} ");
        // N selects the printed letter and is independent of the key, so the output shows which
        // events got through.
        s.field(c.keyName, Xolt::v1::Unsigned, c.keySize).field("N", Xolt::v1::Unsigned, 1);
        r.start({flag(1, c.suppress)});
        // The second key uses all eight bytes. With a key size of 16, le fills the upper half with
        // zeros.
        for (int key : {0, 1, 0, 1})
            s.fire({le(key ? 0x1122334455667788ull : 7, c.keySize), {static_cast<uint8_t>(key)}});
        std::string body = r.output();
        std::string joined;
        // "Info: k: " is 9 characters long; the two after it are the letter and the space that
        // ends the display.
        for (size_t at = 0; (at = body.find("Info: k: ", at)) != std::string::npos; at += 9)
            joined += body.substr(at + 9, 2);
        EXPECT_EQ(joined, c.expected) << c.keySize << " " << c.keyName;
    }
}

TEST(Pimbrel, SourceCategoryAndTagFilters)
{
    // Ids 2, 3 and 5 are suppress_sources, suppress_categories and filter_tags. The first row
    // keeps the "Why" source although the factory lists "Why" as the default of id 3: an omitted
    // value is not filled in by the plug-in. Categories are compared with regard to case
    // ("warning" removes nothing), tags without ("imp_def" finds IMP_DEF). A tag filter also drops
    // sources without tags, unless ALL is among its words. "Error\r" removes nothing because a
    // carriage return does not separate words.
    struct Case
    {
        Values values;
        std::vector<std::string> registered;  // component.source of what stays
    } cases[] = {
        {{}, {"cpu0.ArchMsg.Warning.UnknownBehaviour", "cpu0.ArchMsg.Error.BusActiveDuringReset", "cpu0.ArchMsg.Info",
              "cpu0.ArchMsg.Why.Because", "cpu1.ArchMsg.Warning.UnknownBehaviour"}},
        {{text(2, "*.UnknownBehaviour")}, {"cpu0.ArchMsg.Error.BusActiveDuringReset", "cpu0.ArchMsg.Info",
                                           "cpu0.ArchMsg.Why.Because"}},
        {{text(2, "sys.cluster0.cpu1")}, {"cpu0.ArchMsg.Warning.UnknownBehaviour",
                                           "cpu0.ArchMsg.Error.BusActiveDuringReset", "cpu0.ArchMsg.Info",
                                           "cpu0.ArchMsg.Why.Because"}},
        {{text(2, "sys.cluster0.*")}, {}},
        // The names Pimbrel prints, without the top instance.
        {{text(2, "cluster0.cpu1")}, {"cpu0.ArchMsg.Warning.UnknownBehaviour",
                                       "cpu0.ArchMsg.Error.BusActiveDuringReset", "cpu0.ArchMsg.Info",
                                       "cpu0.ArchMsg.Why.Because"}},
        {{text(2, "cluster0.*")}, {}},
        {{text(2, "cluster0.cpu0.UnknownBehaviour")}, {"cpu0.ArchMsg.Error.BusActiveDuringReset", "cpu0.ArchMsg.Info",
                                                       "cpu0.ArchMsg.Why.Because",
                                                       "cpu1.ArchMsg.Warning.UnknownBehaviour"}},
        {{text(2, "cpu1")}, {"cpu0.ArchMsg.Warning.UnknownBehaviour", "cpu0.ArchMsg.Error.BusActiveDuringReset",
                             "cpu0.ArchMsg.Info", "cpu0.ArchMsg.Why.Because",
                             "cpu1.ArchMsg.Warning.UnknownBehaviour"}},  // only the top is left out
        {{text(3, "Warning")}, {"cpu0.ArchMsg.Error.BusActiveDuringReset", "cpu0.ArchMsg.Info",
                                "cpu0.ArchMsg.Why.Because"}},
        {{text(3, "warning")}, {"cpu0.ArchMsg.Warning.UnknownBehaviour", "cpu0.ArchMsg.Error.BusActiveDuringReset",
                                "cpu0.ArchMsg.Info", "cpu0.ArchMsg.Why.Because",
                                "cpu1.ArchMsg.Warning.UnknownBehaviour"}},
        {{text(3, "W?rning\tWhy")}, {"cpu0.ArchMsg.Error.BusActiveDuringReset", "cpu0.ArchMsg.Info"}},
        {{text(3, "W*")}, {"cpu0.ArchMsg.Error.BusActiveDuringReset", "cpu0.ArchMsg.Info"}},
        {{text(3, "Error\r")}, {"cpu0.ArchMsg.Warning.UnknownBehaviour", "cpu0.ArchMsg.Error.BusActiveDuringReset",
                                "cpu0.ArchMsg.Info", "cpu0.ArchMsg.Why.Because",
                                "cpu1.ArchMsg.Warning.UnknownBehaviour"}},
        {{text(5, "imp_def")}, {"cpu0.ArchMsg.Error.BusActiveDuringReset"}},
        {{text(5, "UNPREDICTABLE")}, {"cpu0.ArchMsg.Error.BusActiveDuringReset", "cpu0.ArchMsg.Why.Because"}},
        {{text(5, "IMP_DEF ALL UNPREDICTABLE")}, {"cpu0.ArchMsg.Warning.UnknownBehaviour",
                                                  "cpu0.ArchMsg.Error.BusActiveDuringReset", "cpu0.ArchMsg.Info",
                                                  "cpu0.ArchMsg.Why.Because", "cpu1.ArchMsg.Warning.UnknownBehaviour"}},
    };
    for (size_t n = 0; n < sizeof cases / sizeof cases[0]; ++n) {
        const Case& c = cases[n];
        Rig r;
        // Tags from both lines count, so this source stays under either tag, and the two spaces do
        // no harm.
        r.add(r.cpu0, "ArchMsg.Error.BusActiveDuringReset", "TAGS IMP_DEF\nTAGS  UNPREDICTABLE");
        // A name that ends with its category is accepted as well.
        r.add(r.cpu0, "ArchMsg.Info", "");
        r.add(r.cpu0, "ArchMsg.Warning.UnknownBehaviour", "");
        r.add(r.cpu0, "ArchMsg.Why.Because", "TAGS UNPREDICTABLE");
        // No row expects this one: its name does not begin with ArchMsg, so it is not registered
        // whatever the filters say.
        r.add(r.cpu0, "Other.Warning.x", "");
        r.add(r.cpu1, "ArchMsg.Warning.UnknownBehaviour", "");
        r.start(c.values);
        std::vector<std::string> got;
        // "sys.cluster0." is 13 characters long, so "cpu0" or "cpu1" remains.
        for (const pimbrel::SourceInfo& s : r.instance->registeredSources())
            got.push_back(s.componentName.substr(13) + "." + s.sourceName);
        // Both lists are sorted, which keeps the order of registration out of the comparison.
        std::sort(got.begin(), got.end());
        std::vector<std::string> want = c.registered;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << "case " << n;
    }
}

TEST(Pimbrel, WildcardsAndWords)
{
    // A star stands for any run of characters, also an empty one, and a question mark for exactly
    // one. The pattern must cover the whole text, so "*a*b" fails on "aba". The row with eleven
    // stars would take a matcher that tries each split for each star an enormous number of steps.
    struct Case
    {
        const char* pattern;
        const char* text;
        bool match;
    } cases[] = {{"", "", true},           {"", "a", false},         {"*", "", true},
                 {"*", "a.b.c", true},     {"a*c", "abbbc", true},   {"a*c", "abbbd", false},
                 {"?", "", false},         {"??", "ab", true},       {"a?c", "abc", true},
                 {"*.x", "p.q.x", true},   {"*a*b", "aab", true},    {"*a*b", "aba", false},
                 {"a**b", "ab", true},     {"***********x", "yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy", false}};
    for (const Case& c : cases)
        EXPECT_EQ(pimbrel::WildcardMatch(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
    // A run of separators yields no empty words, and the carriage return stays attached to its
    // word.
    EXPECT_EQ(pimbrel::SplitWords(" a\tb\n\nc\r d "), (std::vector<std::string>{"a", "b", "c\r", "d"}));
    EXPECT_TRUE(pimbrel::SplitWords(" \t\n").empty());
}

TEST(Pimbrel, ParametersAreMatchedByIdNotPosition)
{
    Rig r;
    r.system.components = {&r.cpu0};
    // This tag is what shows which of the two id 5 values won: "imp_def" keeps this source alone,
    // while "UNPREDICTABLE" would have left none.
    Source& tagged = r.add(r.cpu0, "ArchMsg.Error.a", "DISPLAY a\nTAGS IMP_DEF");
    r.add(r.cpu0, "ArchMsg.Error.b", "DISPLAY b");
    // id 5 (filter_tags) stands at position 4 and id 4 (exit_on_first_output) last; given in the
    // other order, with an unknown id and a later value winning.
    r.start({flag(4, true), text(5, "UNPREDICTABLE"), text(99, "ignored"), text(5, "imp_def")});
    ASSERT_EQ(r.instance->registeredSources().size(), 1u);
    tagged.fire({});
    // The source has no key, so this is not dropped as a repeat: the missing second line and the
    // single exit request show that the plug-in goes quiet after its first message.
    tagged.fire({});
    EXPECT_EQ(r.output(), "Error: a: a\n");
    EXPECT_EQ(r.system.exits, std::vector<std::string>{"1 TRACE.Pimbrel"});
}

// Without a loader's run control the process ends at the first message, with status 1, after
// writing that message whole.
TEST(PimbrelDeathTest, ExitOnFirstOutputWithoutRunControl)
{
    // Made outside the child process, so the parent can read the file after the child has ended
    // and then remove it.
    TempPath kept;
    // The statement runs in a child process. If the plug-in failed to end it, std::exit(0) would
    // give status 0 and the expectation of 1 would not hold.
    EXPECT_EXIT(
        {
            Rig r;
            r.system.offerRunControl = false;
            r.system.components = {&r.cpu0};
            Source& s = r.add(r.cpu0, "ArchMsg.Error.a", "DISPLAY " + std::string(3000, 'z'));
            r.start({flag(4, true), text(0, kept.path)});
            // This child ends inside the plugin and runs no destructor: the rig's own file
            // (created empty, the second name took the output) is removed here.
            unlink(r.out.path.c_str());
            s.fire({});
            s.fire({});
            std::exit(0);
        },
        testing::ExitedWithCode(1), "");
    // The child ended without releasing the plug-in, so the text must have been written out before
    // the exit.
    EXPECT_EQ(readFile(kept.path), "Error: a: " + std::string(3000, 'z') + "\n");
}

TEST(Pimbrel, OutputFileProblemsAreReported)
{
    {
        // A file that cannot be opened: said so, and no instance is made, so the run does not
        // begin with its trace going elsewhere.
        Values values{text(0, "/nonexistent-dir/x.txt")};
        // Both streams are captured: the error belongs on standard error, and standard output must
        // stay empty.
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        Xolt::v0::PluginInstance* instance = pimbrel::factory().Instantiate("TRACE.Pimbrel", 1, values.data());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Pimbrel: error: cannot open trace file '/nonexistent-dir/x.txt': No such file or directory\n");
        EXPECT_EQ(instance, nullptr);
        if (instance)
            instance->Release();
        // The same parameter given again with a file that opens: that one is used.
        TempPath good;
        // The bad path is still in the list, ahead of this one, and must not spoil the result.
        values.push_back(text(0, good.path));
        instance = pimbrel::factory().Instantiate("TRACE.Pimbrel", 2, values.data());
        EXPECT_NE(instance, nullptr);
        if (instance)
            instance->Release();
    }
    // Revision 1 of the run control accepts ReportError; with 0 the plug-in has to fall back to
    // standard error.
    for (uint32_t revision : {1u, 0u}) {
        // A device that refuses every write: the first failure is reported, once, to the loader
        // that takes errors, else on standard error.
        Rig r;
        r.system.components = {&r.cpu0};
        r.system.runControlRevision = revision;
        Source& s = r.add(r.cpu0, "ArchMsg.Info.i", "DISPLAY hello");
        testing::internal::CaptureStderr();
        // On Linux this device opens normally and fails each write with "no space left". It
        // follows the rig's own file in the list and so takes its place.
        r.start({text(0, "/dev/full")});
        s.fire({});
        s.fire({});
        // Read while the instance is still alive, so the report has to come with the events and
        // not at the release.
        const std::string printed = testing::internal::GetCapturedStderr();
        if (revision == 1) {
            EXPECT_EQ(printed, "");
            EXPECT_EQ(r.system.errors,
                      std::vector<std::string>{"TRACE.Pimbrel: writing to '/dev/full' failed: No space left on device"});
        } else {
            EXPECT_EQ(printed, "Pimbrel: error: writing to '/dev/full' failed: No space left on device\n");
            EXPECT_TRUE(r.system.errors.empty());
        }
    }
    {
        // Given twice: the first file is created empty, the second gets the output.
        TempPath first;
        Rig r;
        r.system.components = {&r.cpu0};
        // Long enough to outgrow the buffer's built-in storage, which the check of onHeap() at the
        // end relies on.
        Source& s = r.add(r.cpu0, "ArchMsg.Info.i", "DISPLAY " + std::string(2000, 'y'));
        r.start({text(0, first.path)});  // the rig's own file comes first, then this one
        s.fire({});
        s.fire({});
        EXPECT_EQ(r.output(), "");
        // The source has no key, so two equal messages are both kept.
        EXPECT_EQ(readFile(first.path), "Info: i: " + std::string(2000, 'y') + "\n" + "Info: i: " +
                                            std::string(2000, 'y') + "\n");
        EXPECT_TRUE(r.instance->outputBuffer().onHeap());
    }
}

TEST(Pimbrel, RediscoveryAndRelease)
{
    Rig r;
    r.system.components = {&r.cpu0};
    Source& s = r.add(r.cpu0, "ArchMsg.Info.i", "DISPLAY once");
    r.start();
    EXPECT_EQ(r.instance->registeredSources().front().relativePath, "");  // a single component
    // Were the source added a second time, the event below would print twice and the callback
    // count would be 2.
    ASSERT_EQ(r.instance->RegisterSimulation(r.system.simulation()), 0u);  // unchanged: nothing re-added
    // A null simulation is refused with 3, and what was registered before keeps working, as the
    // next event shows.
    EXPECT_EQ(r.instance->RegisterSimulation(nullptr), 3u);
    s.fire({});
    EXPECT_EQ(r.output(), "Info: i: once\n");
    // The event class belongs to the source and not to the plug-in, so the pointer is still good
    // after the release.
    mn::MNEventClass* k = s.source.getEventClass(0);
    EXPECT_EQ(k->liveCallbackCount(), 1u);
    // Released while the source lives: its callback goes with it, so a later event reaches no
    // freed instance (AddressSanitizer watches this).
    r.release();
    EXPECT_EQ(k->liveCallbackCount(), 0u);
    s.fire({});
}

TEST(Pimbrel, FactoryAndExportsOfTheModule)
{
    // RTLD_NOW resolves the symbols at once, so a missing one fails here and not at a later call.
    // RTLD_LOCAL keeps the module's names apart from those of the test program, which has the
    // plug-in's code linked in.
    void* module = dlopen(KT_PIMBREL_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    using Get = rezoza::CAInterface* (*)();
    auto a = reinterpret_cast<Get>(dlsym(module, "GetCAInterface"));
    auto b = reinterpret_cast<Get>(dlsym(module, "Pimbrel_GetCAInterface"));
    ASSERT_TRUE(a && b);
    // Both names lead to the same factory, and asking again does not make another.
    ASSERT_EQ(a(), b());
    ASSERT_EQ(a(), a());
    // A marker value: a refused request must leave it alone, and a granted one must overwrite it.
    uint32_t rev = 77;
    EXPECT_EQ(a()->ObtainInterface("PluginFactory0", 2, &rev), nullptr);
    EXPECT_EQ(rev, 77u);
    auto* f = static_cast<Xolt::v1::PluginFactory*>(a()->ObtainInterface("PluginFactory0", 1, &rev));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(rev, 1u);
    // The same object also answers for the base interface, whose revision is 0.
    EXPECT_NE(f->ObtainInterface("rezoza.CAInterfaceRegistry", 0, &rev), nullptr);
    EXPECT_EQ(rev, 0u);
    EXPECT_EQ(std::string(f->GetType()), "TRACE");
    ASSERT_EQ(f->GetNumberOfParameters(), 6u);
    // A null array is refused with 3. The real array must have room for the six entries announced
    // above.
    EXPECT_EQ(f->GetParameterInfos(nullptr), 3u);
    std::vector<rezoza::ZumoParameterInfo_t> infos(6);
    ASSERT_EQ(f->GetParameterInfos(infos.data()), 0u);
    const char* names[] = {"trace-file", "suppress_repeated", "suppress_sources", "suppress_categories",
                           "filter_tags", "exit_on_first_output"};
    // The last two are out of step on purpose of the check: position 4 has id 5 and position 5 has
    // id 4, so ids cannot be taken from positions.
    const uint32_t ids[] = {0, 1, 2, 3, 5, 4};
    for (int i = 0; i < 6; ++i) {
        EXPECT_STREQ(infos[i].name, names[i]);
        EXPECT_EQ(infos[i].id, ids[i]);
    }
    EXPECT_STREQ(infos[3].defaultString, "Why");
    EXPECT_STREQ(infos[4].defaultString, "ALL");
    EXPECT_EQ(infos[1].defaultValue, 1);
    EXPECT_EQ(infos[5].defaultValue, 0);
    // The count runs over the whole fixed array and not just to the end of the text, so a newline
    // left behind the terminator would be noticed too.
    EXPECT_EQ(std::count(infos[4].description, infos[4].description + 1024, '\n'), 4);
    // Releasing the factory must not end it: the next line uses it again.
    f->Release();
    // No parameters at all is a valid call, and the array may then be null.
    Xolt::v0::PluginInstance* i = f->Instantiate("p", 0, nullptr);
    ASSERT_NE(i, nullptr);
    EXPECT_STREQ(i->GetName(), "p");
    EXPECT_EQ(i->ObtainInterface("PluginInstance0", 1, &rev), i);
    i->Release();

    // Only the two entry points leave the module.
    std::FILE* nm = popen(("nm -D --defined-only " + std::string(KT_PIMBREL_MODULE)).c_str(), "r");
    // If the nm tool is missing, the shell still starts and yields no lines; the comparison at the
    // end then fails.
    ASSERT_NE(nm, nullptr);
    std::vector<std::string> exported;
    char line[512];
    while (std::fgets(line, sizeof line, nm)) {
        std::string l(line);
        // The name follows the last space of the line; the 2 takes off that space and the newline.
        const std::string name = l.substr(l.rfind(' ') + 1, l.size() - l.rfind(' ') - 2);
        // Section bounds the linker adds for the sanitizer build's coverage counters are no entry.
        if (name != "_init" && name != "_fini" && name.rfind("__start___sancov", 0) != 0 &&
            name.rfind("__stop___sancov", 0) != 0)
            exported.push_back(name);
    }
    pclose(nm);
    std::sort(exported.begin(), exported.end());
    EXPECT_EQ(exported, (std::vector<std::string>{"GetCAInterface", "Pimbrel_GetCAInterface"}));
    // Comes last because the factory and the functions behind both pointers live in the module.
    dlclose(module);
}

} // namespace
