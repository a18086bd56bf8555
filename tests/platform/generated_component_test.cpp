// The generated components as instances: construction, parameters by id and name and from their
// texts, published ports, the control protocol over a tree, teardown and the debug path.
#include "test_composites.h"

#include "framework/connect/control_protocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>

// The SystemC library asks for sc_main; these tests never start the kernel.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char*[]) { return 0; }

namespace {

using namespace Dorn_Kestr_Plxv8R_NMS;
using namespace platformtest;
using ::testing::HasSubstr;

// Lets a unique_ptr hand a factory back through release() instead of deleting it. The call comes
// at scope exit, so a factory is also given back when instantiate throws, which several tests
// below provoke on purpose.
struct Releaser
{
    void operator()(mn::ComponentFactory* f) const { f->release(); }
};
using Factory = std::unique_ptr<mn::ComponentFactory, Releaser>;

// Builds one component through the factory registered for its type. An empty name makes the type
// name the instance name, which is why the expected error texts further down begin with a type, as
// in "MMC: value ...". The factory is released on return, before the caller touches the component,
// and an exception from instantiate passes through to the caller.
std::unique_ptr<GeneratedComponent> make(const std::string& type, const mn::Params& params = {},
                                         const std::string& name = "")
{
    // The type must be one that findFactoryFunction knows, since its result is called straight
    // away.
    Factory f(findFactoryFunction(type)());
    mn::ComponentBase* c = f->instantiate(name.empty() ? type : name, platformContext(), params);
    return std::unique_ptr<GeneratedComponent>(dynamic_cast<GeneratedComponent*>(c));
}

// Reads an integer or boolean parameter, widened to 64 bits, by turning the name into an id first.
// A bad status is recorded without ending the test, and the caller then gets whatever v holds.
uint64_t readInt(GeneratedComponent& c, const std::string& name)
{
    // The start value makes a read that stores nothing stand out from a genuine 0.
    uint64_t v = 0xDEAD;
    EXPECT_EQ(c.parameter_read_func(c.parameterIdByName(name), &v), 0u) << name;
    return v;
}

// The counterpart of readInt for text parameters. The two are not interchangeable: an id of the
// other kind counts as undefined and gives status 1, as UndefinedIdsAndNullPointers shows.
std::string readText(GeneratedComponent& c, const std::string& name)
{
    std::string v;
    EXPECT_EQ(c.parameter_read_string_func(c.parameterIdByName(name), v), 0u) << name;
    return v;
}

// Tells whether the protocol of each port in the description can be found. One missing protocol is
// enough for false, and a description without ports gives true. The answer decides whether a type
// is expected to construct or to refuse.
bool buildHas(const ComponentDescription& d)
{
    for (uint32_t i = 0; i < d.portCount; ++i)
        if (!findProtocol(d.ports[i].protocol))
            return false;
    return true;
}

// Every type constructs from an empty parameter map with its ports published, and is destroyed
// without leaks (ASan); a type needing a protocol this build lacks refuses to be built, naming it.
TEST(GeneratedComponent, EveryTypeConstructsWithItsPortsAndParameters)
{
    // The factory table has no count; an entry with a null type ends it.
    for (const NamedFactory* f = generatedFactories(); f->type; ++f) {
        Factory factory(f->getFactory());
        // Only the generated factory class gives access to the description and to built(), so the
        // base pointer has to be cast. The ASSERT ends the whole test, as nothing after it can
        // work without the description.
        auto* gf = dynamic_cast<GeneratedComponentFactory*>(factory.get());
        ASSERT_NE(gf, nullptr);
        const ComponentDescription& d = gf->description();
        if (!buildHas(d)) {
            try {
                // The delete matters only if the refusal does not come: the component built by
                // mistake is then freed and the failure is not joined by a leak report. In the
                // expected case instantiate throws and the delete is never reached.
                delete factory->instantiate(f->type, nullptr, {});
                ADD_FAILURE() << f->type << " was built without its protocols";
            } catch (const std::logic_error& e) {
                EXPECT_THAT(e.what(), HasSubstr("which this build does not have")) << f->type;
            }
            continue;
        }
        std::unique_ptr<mn::ComponentBase> c(factory->instantiate(f->type, platformContext(), {}));
        auto* g = dynamic_cast<GeneratedComponent*>(c.get());
        ASSERT_NE(g, nullptr) << f->type;
        // Array ports count once per element, so a row with 16 elements adds 16 to the one control
        // port counted here.
        size_t ports = 1; // "$control"
        for (uint32_t i = 0; i < d.portCount; ++i)
            ports += d.ports[i].elements;
        EXPECT_EQ(g->publishedPorts().size(), ports) << f->type;
        EXPECT_EQ(g->parameterDescriptions().size(), d.parameterCount) << f->type;
        // This has to follow the instantiate call, because it checks that building a component
        // leaves the factory's entry list unbuilt.
        EXPECT_FALSE(gf->built()) << f->type << ": instantiating built the entry list";
        // Every parameter holds its declared default after construction.
        for (uint32_t i = 0; i < d.parameterCount; ++i) {
            const ParameterRecordRow& r = d.parameters[i].record;
            if (r.dataType == rezoza::ZUMO_PARAM_STRING) {
                EXPECT_EQ(readText(*g, r.name), r.defaultString) << f->type << "." << r.name;
            } else {
                // The expected value is the table's default as it looks after passing through the
                // member. A default of -1 reads as 0xFFFFFFFFFFFFFFFF from an S32 member, because
                // the sign is extended, but as 0xFFFFFFFF from a U32 member. Other storage types
                // are compared in all 64 bits.
                uint64_t v = 0;
                ASSERT_EQ(g->parameter_read_func(r.id, &v), 0u);
                uint64_t bits = static_cast<uint64_t>(r.defaultValue);
                if (d.parameters[i].storage == StorageType::S32)
                    bits = static_cast<uint64_t>(int64_t(int32_t(uint32_t(bits))));
                else if (d.parameters[i].storage == StorageType::U32)
                    bits &= 0xFFFFFFFFu;
                // A boolean reads as 0 or 1 whatever non-zero number its row declares, so the
                // default is reduced the same way before comparing.
                EXPECT_EQ(v, r.dataType == rezoza::ZUMO_PARAM_BOOL ? uint64_t(r.defaultValue != 0) : bits)
                    << f->type << "." << r.name;
            }
        }
    }
}

TEST(GeneratedComponent, ParameterAccessByIdAndName)
{
    auto top = make("Dorn_Kestr_Plxv8R");
    const uint32_t cores = top->parameterIdByName("cluster0.NUM_CORES");
    // The id is pinned as a number as well as looked up, so a renumbered table fails here even
    // when names and ids still agree with each other.
    EXPECT_EQ(cores, 0x10000005u);
    EXPECT_EQ(readInt(*top, "cluster0.NUM_CORES"), 4u);
    // Writes outside 1 to 4 are pulled to the nearer end and still answer 0. The -3 reaches the
    // write as 0xFFFFFFFFFFFFFFFD and must end as 1; a limit applied to the unsigned number would
    // give 4 instead.
    struct
    {
        int64_t written;
        uint64_t read;
    } coreCases[] = {{0, 1}, {9, 4}, {-3, 1}, {3, 3}, {4, 4}, {5, 4}};
    for (const auto& c : coreCases) {
        uint64_t v = static_cast<uint64_t>(c.written);
        EXPECT_EQ(top->parameter_write_func(cores, &v), 0u);
        EXPECT_EQ(readInt(*top, "cluster0.NUM_CORES"), c.read) << c.written;
    }
    // The same limit holds for a text given at construction: "7" is accepted and becomes 4. The
    // temporary component lives until the end of the full expression, so reading from it here is
    // valid.
    EXPECT_EQ(readInt(*make("Dorn_Kestr_Plxv8R", {{"cluster0.NUM_CORES", "7"}}, "top2"), "cluster0.NUM_CORES"), 4u);

    // Member widths: a write keeps the bits that fit, a read widens by the member's sign.
    auto vis = make("VxVisualisation");
    // The same 32 one-bits go into several members to tell their signs apart. An unsigned one,
    // such as trap_key or the clock_rate of the uart, reads back 0x00000000FFFFFFFF; a signed one,
    // such as dram_size or the card's diagnostics, reads back -1 in 64 bits.
    uint64_t big = 0xFFFFFFFFu;
    ASSERT_EQ(vis->parameter_write_func(vis->parameterIdByName("trap_key"), &big), 0u);
    EXPECT_EQ(readInt(*vis, "trap_key"), 0x00000000FFFFFFFFu);
    // Any non-zero number written to a boolean is stored as true, so 2 comes back as 1.
    uint64_t two = 2;
    ASSERT_EQ(vis->parameter_write_func(vis->parameterIdByName("diagnostics"), &two), 0u);
    EXPECT_EQ(readInt(*vis, "diagnostics"), 1u);
    auto card = make("MMC");
    ASSERT_EQ(card->parameter_write_func(card->parameterIdByName("diagnostics"), &big), 0u);
    EXPECT_EQ(readInt(*card, "diagnostics"), 0xFFFFFFFFFFFFFFFFu);
    auto rec = make("VisEventRecorder");
    // A value with bits set in both halves shows that this member keeps all 64 bits; a 32-bit
    // member would lose 0x12345678.
    uint64_t wide = 0x123456789ABCDEF0u;
    ASSERT_EQ(rec->parameter_write_func(rec->parameterIdByName("recordingTimeBase"), &wide), 0u);
    EXPECT_EQ(readInt(*rec, "recordingTimeBase"), wide);
    ASSERT_EQ(rec->parameter_write_string_func(rec->parameterIdByName("playbackFileName"), "in.rec"), 0u);
    EXPECT_EQ(readText(*rec, "playbackFileName"), "in.rec");

    auto bp = make("BasePlatformPeripherals");
    ASSERT_EQ(bp->parameter_write_func(bp->parameterIdByName("dram_size"), &big), 0u);
    EXPECT_EQ(readInt(*bp, "dram_size"), 0xFFFFFFFFFFFFFFFFu);
    auto uart = make("KU101_Uart");
    ASSERT_EQ(uart->parameter_write_func(uart->parameterIdByName("clock_rate"), &big), 0u);
    EXPECT_EQ(readInt(*uart, "clock_rate"), 0x00000000FFFFFFFFu);
    auto sysregs = make("Vx_SysRegs");
    // 0x1FF is 511 and reads back as 255: bit 8 is dropped, and the write still answers 0.
    uint64_t wider = 0x1FF;
    ASSERT_EQ(sysregs->parameter_write_func(sysregs->parameterIdByName("mmbSiteDefault"), &wider), 0u);
    EXPECT_EQ(readInt(*sysregs, "mmbSiteDefault"), 0xFFu);

    // The interconnect forwards its cache-state switch to its interconnect sub-instance's debug
    // interface; before that exists the member changes and the write answers 1.
    auto lattice = make("Lattice4");
    uint64_t on = 0;
    EXPECT_EQ(lattice->parameter_write_func(0x10000001, &on), 1u);
    EXPECT_EQ(readInt(*lattice, "cache_state_modelled"), 0u);
    EXPECT_EQ(readInt(*top, "cache_state_modelled"), 0u); // the same id in the top: its own member
    // A separate component that also has a parameter named "revision". Writing the one in the
    // interconnect must leave this one at its default, as members belong to instances and not to
    // names or ids.
    auto regs = make("LatticeRegisters");
    ASSERT_EQ(lattice->parameter_write_string_func(0x10000019, "r1p0"), 0u);
    EXPECT_EQ(readText(*regs, "revision"), "r0p0");
    EXPECT_EQ(readText(*lattice, "revision"), "r1p0");

    // Names: exact, the empty name apart; one id in two components reaches each one's own member.
    auto audio = make("AudioOut_SDL");
    // An unknown name answers 0, while the empty name answers 0xFFFFFFFF. Code that looks up ids
    // has to tell these two apart, and 0 is never a usable id for a write or read. Upper and lower
    // case differ, so "Trap_key" is unknown.
    EXPECT_EQ(audio->parameterIdByName("clock_rate"), 0u);
    EXPECT_EQ(audio->parameterIdByName(""), 0xFFFFFFFFu);
    EXPECT_EQ(vis->parameterIdByName("Trap_key"), 0u);
    ASSERT_EQ(vis->parameter_write_string_func(0x10000009, "cpu A"), 0u); // cpu_name, also bp's
    EXPECT_EQ(readText(*vis, "cpu_name"), "cpu A");
}

// Undefined ids: one line on standard error naming class and operation, status 1; a null value
// pointer: status 3 and nothing else. Standard output stays clean (it may carry UART output).
TEST(GeneratedComponent, UndefinedIdsAndNullPointers)
{
    auto rec = make("VisEventRecorder");
    const uint32_t text = rec->parameterIdByName("recordingFileName");
    // The value 7 must survive all calls below, as none of them may store through the pointer; the
    // last check of the test confirms it.
    uint64_t v = 7;
    std::string s;
    // An id can exist and still be undefined for the operation: the first case reads a text
    // parameter as an integer and the third reads "verbose" as a text. The id is printed as eight
    // hexadecimal digits with leading zeros, so 0 appears as 0x00000000.
    struct
    {
        std::function<uint32_t()> call;
        const char* line;
    } cases[] = {
        {[&] { return rec->parameter_read_func(text, &v); },
         "error: Component__VisEventRecorder::parameter_read_func: undefined parameter id '0x100000f9'\n"},
        {[&] { return rec->parameter_write_func(0x10000123, &v); },
         "error: Component__VisEventRecorder::parameter_write_func: undefined parameter id '0x10000123'\n"},
        {[&] { return rec->parameter_read_string_func(rec->parameterIdByName("verbose"), s); },
         "error: Component__VisEventRecorder::parameter_read_string_func: undefined parameter id '0x100000fc'\n"},
        {[&] { return rec->parameter_write_string_func(0, s); },
         "error: Component__VisEventRecorder::parameter_write_string_func: undefined parameter id '0x00000000'\n"},
    };
    for (auto& c : cases) {
        // Both streams have to be captured before the call and read after it, so each case sees
        // only its own output.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.call(), 1u);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
    testing::internal::CaptureStderr();
    // The id is undefined and the pointer is null, and the answer is 3, not 1. The pointer is
    // therefore checked before the id, which is also why no line is printed.
    EXPECT_EQ(rec->parameter_write_func(0x10000123, nullptr), 3u);
    EXPECT_EQ(rec->parameter_read_func(text, nullptr), 3u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(v, 7u);
}

// A component that reads the parameters named: the ids come from its description table.
template <const char* const* Names>
class Reader : public GeneratedComponent
{
public:
    // The members first and second are initialised after the base but before this body runs. An
    // unknown name therefore throws before construct is called, and only the base and the members
    // already built are undone.
    Reader(const char* instanceName, mn::SimulationContext* context, const mn::Params& params)
        : GeneratedComponent(KU101_Uart_description, instanceName, context, params)
    {
        construct(false);
    }
    using GeneratedComponent::parameterBits;
    using GeneratedComponent::storeParameterBits;
    // These lookups need the description table that the base constructor has received, so they
    // work as default member initialisers. They run in the order declared, first and then second.
    const ParameterId first{*this, Names[0]};
    const ParameterId second{*this, Names[1]};
};
// Each list needs at least two names, because Reader reads entries 0 and 1 without a length.
const char* const kKnown[] = {"clock_rate", "baud_rate"};
// The good name comes first, so the error arises at the second lookup, with one ParameterId
// already in place.
const char* const kOneUnknown[] = {"baud_rate", "baud_rates"};

// A component reads its parameters by the names its table gives them; a name the table lacks
// ends its construction with an error naming the type and the name, and an id no integer or
// boolean row has is an error wherever it is read, never a silent 0.
TEST(GeneratedComponent, ParametersAreReadByNameAndAnUnknownOneIsAnError)
{
    // Only baud_rate is given, so one read below shows a declared default, 14745600, and the other
    // the number parsed from the text.
    Reader<kKnown> uart("uart", platformContext(), {{"baud_rate", "115200"}});
    EXPECT_EQ(uint32_t(uart.first), 0x100000D1u);
    EXPECT_EQ(uart.parameterBits(uart.first), 14745600u);
    EXPECT_EQ(uart.parameterBits(uart.second), 115200u);

    try {
        // The object never comes into being when its constructor throws, so the line after it runs
        // only if the unknown name was accepted. The expected text names the type, KU101_Uart, and
        // not the instance "uart".
        Reader<kOneUnknown> wrong("uart", platformContext(), {});
        ADD_FAILURE() << "built with a parameter its table lacks";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "KU101_Uart has no parameter 'baud_rates'");
    }

    // A text parameter has a valid id, but one that parameterBits and storeParameterBits must
    // refuse just like an id that no row has or 0.
    const uint32_t text = uart.parameterIdByName("out_file");
    for (uint32_t id : {0x10000123u, text, 0u}) {
        SCOPED_TRACE(id);
        EXPECT_THROW(uart.parameterBits(id), std::logic_error);
        EXPECT_THROW(uart.storeParameterBits(id, 1), std::logic_error);
    }
    // No failure is recorded here if nothing is thrown, but the loop above has already demanded
    // the exception for this same id. This block only checks the wording.
    try {
        uart.parameterBits(0x10000123);
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "KU101_Uart has no integer or boolean parameter of id 0x10000123");
    }
}

// Parameter texts at construction: one boolean vocabulary, whole numbers in base 0, values that
// fit their member; anything else is an error naming the component and the parameter.
TEST(GeneratedComponent, ParameterTextsAtConstruction)
{
    // A row expects either a value or an error, and a null error means the text is taken. Base 0
    // makes "010" octal, so 8, and "0x10" 16. An empty text leaves trap_key at 74. Numbers outside
    // a declared range but within the member are limited, not refused: for daughter_led_count,
    // "40" becomes 32 and "-4" becomes 0.
    struct
    {
        const char* type;
        const char* name;
        const char* text;
        uint64_t value;    // when it is taken
        const char* error; // else
    } cases[] = {
        {"VxVisualisation", "rate_limit-enable", "off", 0, nullptr},
        {"VxVisualisation", "rate_limit-enable", "ON", 1, nullptr},
        {"VxVisualisation", "rate_limit-enable", "No", 0, nullptr},
        {"VxVisualisation", "rate_limit-enable", "1", 1, nullptr},
        {"VxVisualisation", "rate_limit-enable", "", 0, nullptr},
        {"VxVisualisation", "rate_limit-enable", "offf", 0,
         "VxVisualisation: parameter 'rate_limit-enable' needs true or false, got 'offf'"},
        {"VxVisualisation", "trap_key", "0x10", 16, nullptr},
        {"VxVisualisation", "trap_key", "010", 8, nullptr},
        {"VxVisualisation", "trap_key", " 42 ", 42, nullptr},
        {"VxVisualisation", "trap_key", "true", 1, nullptr},
        {"VxVisualisation", "trap_key", "", 74, nullptr},
        {"VxVisualisation", "trap_key", "4294967295", 0xFFFFFFFFu, nullptr},
        {"VxVisualisation", "trap_key", "8G", 0, "VxVisualisation: parameter 'trap_key' needs a number, got '8G'"},
        {"VxVisualisation", "trap_key", "abc", 0, "parameter 'trap_key' needs a number, got 'abc'"},
        {"VxVisualisation", "trap_key", "1 2", 0, "needs a number, got '1 2'"},
        {"VxVisualisation", "trap_key", "- 1", 0, "needs a number"},
        {"VxVisualisation", "trap_key", "4294967296", 0,
         "VxVisualisation: value 4294967296 of parameter 'trap_key' does not fit its 32-bit member"},
        {"VxVisualisation", "daughter_led_count", "40", 32, nullptr},
        {"VxVisualisation", "daughter_led_count", "-4", 0, nullptr},
        // An unsigned member takes no negative number, which it would hold as a huge one.
        {"KU101_Uart", "baud_rate", "-1", 0,
         "KU101_Uart: value -1 of parameter 'baud_rate' does not fit its 32-bit member"},
        {"KU101_Uart", "baud_rate", "4294967295", 0xFFFFFFFFu, nullptr},
        {"MMC", "p_sernum", "3394043905", 0xFFFFFFFFCA4D0001u, nullptr},
        {"MMC", "p_sernum", "-2147483648", 0xFFFFFFFF80000000u, nullptr},
        {"MMC", "p_sernum", "-2147483649", 0, "MMC: value -2147483649 of parameter 'p_sernum' does not fit"},
        {"VisEventRecorder", "recordingTimeBase", "0xFFFFFFFFFFFFFFFF", 0xFFFFFFFFFFFFFFFFu, nullptr},
        {"VisEventRecorder", "recordingTimeBase", "18446744073709551616", 0, "needs a number"},
        {"VisEventRecorder", "recordingTimeBase", "-9223372036854775808", 0x8000000000000000u, nullptr},
    };
    // A signed 32-bit member takes anything from -2147483648 to 4294967295. So "3394043905", which
    // is 0xCA4D0001, is kept as a bit pattern and reads back sign-extended as 0xFFFFFFFFCA4D0001,
    // while -2147483649 is one too low and is refused. For the 64-bit member, 18446744073709551616
    // is 2 to the power 64 and no longer counts as a number.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.name + "=" + c.text);
        mn::Params params{{c.name, c.text}};
        if (!c.error) {
            EXPECT_EQ(readInt(*make(c.type, params), c.name), c.value);
            continue;
        }
        // Only a ParameterError is caught, so a different exception type escapes and fails the
        // test. The table may hold just part of the message, since the check looks for a
        // substring.
        try {
            make(c.type, params);
            ADD_FAILURE() << "taken";
        } catch (const mn::ParameterError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.error));
        }
    }
}

TEST(GeneratedComponent, PortsArePublishedByTable)
{
    // An array port is reachable only by name and index. The bare name "input" and the first index
    // past the end, 16, both give null.
    auto gate = make("OrGate");
    for (int i = 0; i < 16; ++i)
        EXPECT_NE(gate->lookupPort("input[" + std::to_string(i) + "]"), nullptr) << i;
    EXPECT_EQ(gate->lookupPort("input[16]"), nullptr);
    EXPECT_EQ(gate->lookupPort("input"), nullptr);
    auto* output = dynamic_cast<Signal_39*>(gate->lookupPort("output"));
    ASSERT_NE(output, nullptr);
    // lookupPort, which returns the port's base type, and portObject must lead to the same object;
    // otherwise a behaviour bound through one would not be reached through the other.
    EXPECT_EQ(output, gate->portObject("output"));
    EXPECT_EQ(output->getName(), "output");
    EXPECT_EQ(output->getParent(), gate.get());
    // A single port is published without an index, and the spelling is exact: "CB" is found and
    // "cb[0]" is not.
    auto dcc = make("VxDCC");
    EXPECT_NE(dynamic_cast<VxCBProtocol_39*>(dcc->lookupPort("CB")), nullptr);
    EXPECT_EQ(dcc->lookupPort("cb[0]"), nullptr);
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(dynamic_cast<ClockRateControl_39*>(dcc->lookupPort("OSC[" + std::to_string(i) + "]")), nullptr);
    auto top = make("Dorn_Kestr_Plxv8R");
    EXPECT_EQ(top->publishedPorts().size(), 1u);
    EXPECT_NE(top->lookupPort("$control"), nullptr);
    // The index has two digits here: 36 elements run from 0 to 35, so 36 is the first one missing.
    auto vis = make("VxVisualisation");
    EXPECT_NE(vis->lookupPort("cluster3_ticks[35]"), nullptr);
    EXPECT_EQ(vis->lookupPort("cluster3_ticks[36]"), nullptr);
}

TEST(GeneratedComponent, ControlBehavioursAreBoundInOrder)
{
    auto gate = make("OrGate");
    mn::MNControlProtocol& c = gate->controlPort();
    EXPECT_TRUE(c.interrupt.isUnbound());
    // The casts give the list one element type; the three members are different connector types
    // and could not be deduced together.
    for (mn::DirectedConnectorBase* local :
         {static_cast<mn::DirectedConnectorBase*>(&c.configure), static_cast<mn::DirectedConnectorBase*>(&c.getProperty),
          static_cast<mn::DirectedConnectorBase*>(&c.populateZumoMap)})
        EXPECT_TRUE(local->isLocal());
    EXPECT_FALSE(c.callSimEngine.isLocal());
    EXPECT_FALSE(c.message.isLocal());
    EXPECT_EQ(gate->control_getProperty("component_type"), "Signals");
    EXPECT_EQ(gate->control_getProperty("no such"), "");
    // The text placed here first shows that a failed lookup empties the output instead of leaving
    // the old content.
    std::string value = "x";
    EXPECT_EQ(gate->zumo_GetProperty("no such", value), rezoza::ZUMO_STATUS_GeneralError);
    EXPECT_EQ(value, "");
    EXPECT_EQ(gate->zumo_GetProperty("version", value), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(value, "11.28.23");
    // Loading the same file twice must give one entry, keyed by the file name and with an empty
    // command line.
    gate->zumo_LoadApplicationFile("a.elf");
    gate->zumo_LoadApplicationFile("a.elf");
    mn::ZumoProtocol::ApplicationMap apps;
    gate->zumo_GetApplicationsAndCommandLineParams(apps);
    EXPECT_EQ(apps, (mn::ZumoProtocol::ApplicationMap{{"a.elf", ""}}));
    // Behaviours without sub-instances return at once.
    gate->control_interconnect();
    gate->control_step();
    gate->control_disconnect();
    EXPECT_EQ(gate->control_callSimEngine("x"), "");
}

// Receives the behaviours that the next test binds to ports. Each signal is kept as "index=state"
// in order of arrival, with the state as its enum number: Set shows as 0 and Clear as 1. The
// getters first and second return different numbers, so an answer reveals which of them gave it.
struct GateLogic
{
    std::vector<std::string> seen;
    void input(int32_t index, mn::Signal::State s)
    {
        seen.push_back(std::to_string(index) + "=" + std::to_string(int(s)));
    }
    uint32_t first() { return 1; }
    uint32_t second() { return 2; }
};

// Port arrays bind one record per element, each passing its index; two members bound to one
// behaviour both run and the second answers. A component destroyed while its ports are connected
// to a sibling leaves the sibling working.
TEST(GeneratedComponent, PortBehaviourBindersAndSiblingTeardown)
{
    auto gate = make("OrGate", {}, "gate");
    GateLogic logic;
    // The index is fixed when the behaviour is bound, so one member function can serve all 16
    // elements and still know which one was driven.
    for (int32_t k = 0; k < 16; ++k)
        mn::MandrelComponent::bindIndexedPortBehaviour(static_cast<Signal_39*>(gate->portObject("input", k))->setValue,
                                                       k, &logic, &GateLogic::input);
    Signal_39 driver5, driver15;
    driver5.connect(gate->findPort("input[5]"));
    driver15.connect(gate->findPort("input[15]"));
    driver5.setValue(mn::Signal::Set);
    driver15.setValue(mn::Signal::Clear);
    EXPECT_EQ(logic.seen, (std::vector<std::string>{"5=0", "15=1"}));

    auto vis = make("VxVisualisation");
    auto* leds = static_cast<ValueState_39*>(vis->portObject("leds"));
    mn::MandrelComponent::bindPortBehaviour(leds->getValue, &logic, &GateLogic::first);
    mn::MandrelComponent::bindPortBehaviour(leds->getValue, &logic, &GateLogic::second);
    // The implementation is called directly, without a connected peer. It answers 2, the result of
    // the behaviour bound last.
    EXPECT_EQ(leds->implementation.getValue(), 2u);

    {
        // The block ends the life of this component while it is still connected to input 3 of the
        // gate. Its signal has been recorded by then as "3=0".
        auto upstream = make("OrGate", {}, "upstream");
        upstream->portObject("output")->connect(gate->findPort("input[3]"));
        static_cast<Signal_39*>(upstream->portObject("output"))->setValue(mn::Signal::Set);
    }
    // A new driver on the same input shows that the gate's end of the broken connection can still
    // be used. The final list also shows that the teardown itself sent no signal.
    Signal_39 driver3;
    driver3.connect(gate->findPort("input[3]"));
    driver3.setValue(mn::Signal::Clear);
    EXPECT_EQ(logic.seen, (std::vector<std::string>{"5=0", "15=1", "3=0", "3=1"}));
}

// Drives a tree through its "$control" like the export layer does and records, per behaviour,
// each component reached after its own implementation ran.
struct Driver
{
    // The bound functions keep raw pointers to these strings. Each string is allocated separately
    // so that its address stays the same when the vector grows, and the Driver must live as long
    // as calls can reach the bindings.
    std::vector<std::unique_ptr<std::string>> names;
    std::vector<std::string> configured;
    mn::MNControlProtocol port;

    // Binds a recorder to the configure behaviour of a component and then to those of its
    // children. A component that is not a GeneratedComponent is skipped together with everything
    // below it.
    void watch(mn::ComponentBase* c)
    {
        auto* g = dynamic_cast<GeneratedComponent*>(c);
        if (!g)
            return;
        names.emplace_back(new std::string(g->getFullName()));
        auto* self = this;
        // The name travels as the context pointer, because the lambda captures nothing. Binding
        // happens parent first, yet the recorded order comes out children first, so it reflects
        // the calls and not the order of binding.
        g->controlPort().configure.bindFunction(names.back().get(), [](void* n, const mn::Params&) {
            visits().push_back("configure " + *static_cast<std::string*>(n));
        });
        (void)self;
        for (mn::ComponentBase* child : g->children())
            watch(child);
    }
};

TEST(GeneratedComponent, TreeConfiguresDepthFirstAndTerminatesOnce)
{
    // The visit list is shared between components and outlives a single test, so it has to be
    // emptied before anything is recorded.
    visits().clear();
    // The last entries include near misses: "rec" without a parameter, "recx.verbose" and
    // ".rec.verbose". A loose prefix match would let one of them overwrite rec.verbose, which must
    // still read 1 below.
    mn::Params params{{"rec.verbose", "1"},   {"rec.checkInstructionCount", "true"},
                      {"inner.level", "5"},   {"inner.card.p_prodName", "card"},
                      {"rec", "7"},           {"recx.verbose", "3"},
                      {".rec.verbose", "3"}, {"vis.trap_key", "0x20"}};
    Factory f(new ComponentFactoryClass<Outer>());
    // The colon in the given name becomes a dot in full names, while subInstanceName joins the
    // instance's own short name and the child with a colon.
    std::unique_ptr<mn::ComponentBase> c(f->instantiate("sys:outer", nullptr, params));
    auto* outer = dynamic_cast<GeneratedComponent*>(c.get());
    ASSERT_NE(outer, nullptr);
    auto* rec = dynamic_cast<GeneratedComponent*>(outer->subInstance("rec"));
    auto* inner = dynamic_cast<GeneratedComponent*>(outer->subInstance("inner"));
    ASSERT_TRUE(rec && inner);
    EXPECT_EQ(rec->getFullName(), "sys.outer.rec");
    EXPECT_EQ(inner->subInstance("card")->getFullName(), "sys.outer.inner.card");
    EXPECT_EQ(outer->subInstanceName("rec"), "outer:rec");
    // The user's value for a published entry stays, a bound one is overwritten by the composite.
    EXPECT_EQ(readInt(*rec, "verbose"), 1u);
    EXPECT_EQ(readInt(*rec, "checkInstructionCount"), 0u);
    EXPECT_EQ(readInt(*inner, "level"), 5u);
    EXPECT_EQ(readText(*dynamic_cast<GeneratedComponent*>(inner->subInstance("card")), "p_prodName"), "card");

    Driver d;
    d.watch(outer);
    d.port.connect(outer->findPort("$control"));
    // The calls follow the control sequence configure, init, reset. Configure reaches children
    // before their parent, whereas init and reset reach the parent first, as the expected list
    // shows.
    d.port.configure(params);
    d.port.init();
    d.port.reset(0);
    EXPECT_EQ(visits(), (std::vector<std::string>{
                            "configure sys.outer.rec", "configure sys.outer.gate", "configure sys.outer.inner.dcc",
                            "configure sys.outer.inner.card", "configure sys.outer.inner", "configure sys.outer.vis",
                            "configure sys.outer", "init sys.outer", "init sys.outer.inner", "reset sys.outer",
                            "reset sys.outer.inner"}));
    // Each adapter exists; the debug map names the whole subtree; the filtered child has a proxy.
    for (auto* g : {outer, rec, inner})
        EXPECT_NE(g->debugAdapter(), nullptr);
    // A set drops the order of the map, so only the names are compared. They begin at "outer",
    // without the "sys" in front that the full names carry.
    std::set<std::string> keys;
    for (const auto& e : outer->zumoMap())
        keys.insert(e.first);
    EXPECT_EQ(keys, (std::set<std::string>{"outer", "outer.rec", "outer.gate", "outer.inner", "outer.inner.dcc",
                                           "outer.inner.card", "outer.div", "outer.vis"}));
    // The proxy lists four parameters and leaves out checkInstructionCount, the one the composite
    // binds itself. The recorder's own adapter lists five in DebugPathWritesAreChecked. Ids are
    // passed on unchanged, so 0x100000FC means "verbose" in both.
    ZumoParameterProxy* proxy = outer->parameterProxy(0);
    ASSERT_NE(proxy, nullptr);
    rezoza::ZumoParameterInfo_t listed[8];
    uint32_t n = 0;
    ASSERT_EQ(proxy->ZumoGetParameters(0, 8, &n, listed), rezoza::ZUMO_STATUS_OK);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < n; ++i)
        names.push_back(listed[i].name);
    EXPECT_EQ(names, (std::vector<std::string>{"recordingFileName", "playbackFileName", "recordingTimeBase", "verbose"}));
    EXPECT_EQ(listed[3].id, 0x100000FCu);
    EXPECT_EQ(listed[3].defaultValue, 2);
    EXPECT_EQ(listed[3].maxValue, 3);
    EXPECT_EQ(outer->parameterProxy(1), nullptr);

    // Cleared so that the next comparison sees terminate calls only. These run child first, the
    // reverse of init, so a parent still exists in working order while its children shut down.
    visits().clear();
    d.port.terminate();
    EXPECT_EQ(visits(), (std::vector<std::string>{"terminate sys.outer.inner", "terminate sys.outer"}));
    for (auto* g : {outer, rec, inner})
        EXPECT_EQ(g->debugAdapter(), nullptr);
    EXPECT_EQ(outer->parameterProxy(0), nullptr);
    d.port.terminate(); // nothing left to delete; ASan reports a second deletion
    EXPECT_EQ(outer->debugAdapter(), nullptr);
    // Parts the driver from the tree while both ends still exist.
    d.port.disconnectFromPort(outer->findPort("$control"));
}

// Destroyed without terminate: the adapters and proxies go with their components.
TEST(GeneratedComponent, DestructionWithoutTerminateFreesAdaptersAndProxies)
{
    Factory f(new ComponentFactoryClass<Outer>());
    std::unique_ptr<mn::ComponentBase> c(f->instantiate("outer", nullptr, {}));
    auto* outer = dynamic_cast<GeneratedComponent*>(c.get());
    // Configuring creates the adapters and proxies. The ASSERT that follows makes sure there is
    // something to free, as the test would otherwise pass without testing anything.
    outer->control_configure({});
    ASSERT_NE(outer->parameterProxy(0), nullptr);
    c.reset(); // LeakSanitizer checks that nothing stays behind
}

// A failure at any point of construction destroys what was built and releases every factory
// (LeakSanitizer), and names where it happened.
TEST(GeneratedComponent, FailingConstructionAtEachPositionLeavesNothing)
{
    // A null where means that construction must succeed. The other rows place the fault in a
    // direct child, in a grandchild and in a nested composite's own parameter, so different parts
    // of the tree have to be undone. The text "1e3" is refused because only whole numbers are
    // read.
    struct
    {
        const char* key;
        const char* text;
        const char* where;
    } cases[] = {
        {"rec.verbose", "abc", "outer.rec: parameter 'verbose'"},
        {"inner.dcc.x", "1", nullptr}, // unknown keys reach nobody: no failure
        {"inner.card.diagnostics", "zz", "outer.inner.card: parameter 'diagnostics'"},
        {"inner.level", "1e3", "outer.inner: parameter 'level'"},
        {"vis.trap_key", "8G", "outer.vis: parameter 'trap_key'"},
        {"vis.shutdown_pixel_enable", "maybe", "outer.vis: parameter 'shutdown_pixel_enable'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        Factory f(new ComponentFactoryClass<Outer>());
        try {
            std::unique_ptr<mn::ComponentBase> built(f->instantiate("outer", nullptr, {{c.key, c.text}}));
            // Reached only when nothing was thrown, so it fails for each row that names a place.
            // The catch block holds the opposite check, and together they cover both outcomes.
            EXPECT_EQ(c.where, nullptr);
        } catch (const mn::ParameterError& e) {
            ASSERT_NE(c.where, nullptr) << e.what();
            EXPECT_THAT(e.what(), HasSubstr(c.where));
        }
    }
}

// After construction the debugger may change run-time parameters only, and only to values the
// member holds; ETFR is the one register and reads empty.
TEST(GeneratedComponent, DebugPathWritesAreChecked)
{
    auto rec = make("VisEventRecorder");
    // The debug adapter is absent until the component has been configured, so this call has to
    // come before debugAdapter().
    rec->control_configure({});
    mn::ZumoBase* z = rec->debugAdapter();
    ASSERT_NE(z, nullptr);
    rezoza::ZumoParameterInfo_t listed[8];
    uint32_t n = 0;
    ASSERT_EQ(z->ZumoGetParameters(0, 8, &n, listed), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(n, 5u);
    // Sends one value through the debug interface. Both the number and the text are filled in, and
    // the type field says which one counts. The error message is dropped; callers judge by the
    // status and by reading the parameter afterwards.
    auto set = [&](uint32_t id, uint32_t type, int64_t v, const char* text) {
        rezoza::ZumoParameterValue_t value;
        std::memset(&value, 0, sizeof value);
        value.parameterID = id;
        value.dataType = type;
        value.intValue = v;
        rezoza::copyZumoText(value.stringValue, sizeof value.stringValue, text);
        rezoza::ZumoFactoryErrorMessage_t error;
        return z->ZumoSetParameters(1, &value, &error);
    };
    // The file name is fixed once the component is built, so the write is refused and the old text
    // stays.
    EXPECT_NE(set(0x100000F9, rezoza::ZUMO_PARAM_STRING, 0, "/tmp/elsewhere"), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(readText(*rec, "recordingFileName"), "");
    // 5 is accepted here, although the proxy in the tree test lists 3 as the maximum for this same
    // id.
    EXPECT_EQ(set(0x100000FC, rezoza::ZUMO_PARAM_INT, 5, ""), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(readInt(*rec, "verbose"), 5u);
    // One shifted left by 40 does not fit a 32-bit member. It must be refused as a whole: cutting
    // it to 32 bits would store 0, but the parameter still reads 5.
    EXPECT_NE(set(0x100000FC, rezoza::ZUMO_PARAM_INT, int64_t(1) << 40, ""), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(readInt(*rec, "verbose"), 5u);
    EXPECT_EQ(set(0x100000FD, rezoza::ZUMO_PARAM_BOOL, 0, ""), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(readInt(*rec, "checkInstructionCount"), 0u);
    rezoza::ZumoParameterValue_t value;
    std::memset(&value, 0, sizeof value);
    // The same structure carries the question and the answer: id and type go in, and intValue
    // comes back.
    value.parameterID = 0x100000FC;
    value.dataType = rezoza::ZUMO_PARAM_INT;
    uint32_t read = 0;
    ASSERT_EQ(z->ZumoGetParameterValues(1, &read, &value), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(value.intValue, 5);

    rezoza::ZumoRegGroup_t groups[4];
    uint32_t g = 0;
    ASSERT_EQ(z->ZumoRegGetGroups(0, 4, &g, groups), rezoza::ZUMO_STATUS_OK);
    ASSERT_EQ(g, 1u);
    EXPECT_STREQ(groups[0].name, "ExtendedTargetFeatureRegisterGroup");
    rezoza::ZumoRegInfo_t regs[2];
    uint32_t r = 0;
    // Registers are found in steps: the group list gives the group id, the map gives the register
    // number, and the read needs that number.
    ASSERT_EQ(z->ZumoRegGetMap(groups[0].groupID, 0, 2, &r, regs), rezoza::ZUMO_STATUS_OK);
    ASSERT_EQ(r, 1u);
    EXPECT_STREQ(regs[0].name, "ETFR");
    rezoza::ZumoReg_t etfr;
    // The fill pattern makes the check on bytes[0] meaningful, since a read that stored nothing
    // would leave 0xAB there. The number and offset must be set after the fill, or they would be
    // overwritten by it.
    std::memset(&etfr, 0xAB, sizeof etfr);
    etfr.regNumber = regs[0].regNumber;
    etfr.offset128 = 0;
    uint32_t got = 0;
    ASSERT_EQ(z->ZumoRegRead(1, &etfr, &got, 0), rezoza::ZUMO_STATUS_OK);
    EXPECT_EQ(etfr.bytes[0], 0u); // the empty text
    // Terminating removes the adapter, so z must not be used after this call.
    rec->control_terminate();
}

} // namespace
