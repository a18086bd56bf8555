// Trace plug-in toggling: the JSON configuration with its warnings and errors, units found in the
// simulation's component registry, lines switching profiles, re-application at every reset, and
// the host's bounded line buffer.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/component/simulation_context.h"
#include "outside/hobframework/hob.h"
#include "trace/toggle_xolt.h"

// The SystemC library asks for sc_main; these tests never start the kernel.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char*[])
{
    return 0;
}

namespace {

using toggle_xolt_host::LineBuffer;

// A trace plug-in's toggle unit: it logs its calls and keeps the count the help text asks for.
class Unit : public ToggleXoltInterface
{
public:
    Unit(std::string name, std::string* log) : name_(std::move(name)), log_(log) {}
    rezoza::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override
    {
        if (std::string(ifName) != IFNAME() || minRev > IFREVISION())
            return nullptr;
        if (actualRev)
            *actualRev = IFREVISION();
        return this;
    }
    void enable() override
    {
        ++count;
        *log_ += name_ + "+ ";
    }
    void disable() override
    {
        --count;
        *log_ += name_ + "- ";
    }
    int count = 0; // 0: on; each disable not yet undone by an enable counts -1

private:
    std::string name_;
    std::string* log_;
};

// A registry entry of the right name that offers no toggle interface.
struct NotAUnit : rezoza::CAInterface
{
    rezoza::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
};

// Units A and B, a broken entry and an unrelated component, in the simulation's real registry.
class Toggle : public ::testing::Test
{
protected:
    void SetUp() override
    {
        global = hob::hob_get_simulation_context()->getGlobalInterface();
        registry = static_cast<mn::ComponentRegistry*>(global->ObtainInterface("mn.ComponentRegistry", 0, nullptr));
        ASSERT_NE(registry, nullptr);
        registry->registerComponent("ToggleXoltInterfaceA", &a);
        registry->registerComponent("ToggleXoltInterfaceB", &b);
        registry->registerComponent("ToggleXoltInterfaceBroken", &broken);
        registry->registerComponent("aaOther", &a); // not a toggle entry by its name
    }
    void TearDown() override
    {
        for (const char* n : {"ToggleXoltInterfaceA", "ToggleXoltInterfaceB", "ToggleXoltInterfaceBroken", "aaOther"})
            registry->unregisterComponent(n);
    }
    std::string takeLog()
    {
        std::string s;
        s.swap(log);
        return s;
    }
    void lines(ToggleXoltControl& control, std::initializer_list<const char*> ls)
    {
        for (const char* l : ls)
            control.checkLine(l);
    }

    rezoza::CAInterface* global = nullptr;
    mn::ComponentRegistry* registry = nullptr;
    std::string log;
    Unit a{"A", &log};
    Unit b{"B", &log};
    NotAUnit broken;
};

const char* const kMissing =
    ". If this was intended then add the argument in the JSON: \"required\" : false\n\n";

TEST_F(Toggle, ConfigurationsGiveTheirWarningsAndErrors)
{
    struct Case
    {
        const char* json;
        std::string warnings;
        std::string errors;
        bool active;
        const char* resetCalls; // unit calls made by applying the configuration
    };
    const std::string typeDefault = ". Setting this value to default instead.\n";
    const Case cases[] = {
        {R"({"start": "Test0"})", "", "", true, "A- B- "},
        {R"({"stop_substr": "root>"})", "", "", true, ""},
        {"{}", "At index: 0 of JSON. An empty start token and empty stop token are not allowed at the same time.\n"
               "Skipping this profile.\n", "", false, ""},
        {"[{}]", "At index: 0 of JSON. An empty start token and empty stop token are not allowed at the same time.\n"
                 "Skipping this profile.\n", "", false, ""},
        {R"([{"start":"x","units":["A"]}, {}, {"stop":"y","units":["B"]}])",
         "At index: 1 of JSON. An empty start token and empty stop token are not allowed at the same time.\n"
         "Skipping this profile.\n", "", true, "A- "},
        {R"({"start": "a", "start_substr": "b"})",
         "Detect multiple occurrences of start which may only appear once in a group.\n"
         "Ignoring the additional occurrence.\n", "", true, "A- B- "},
        {R"({"start_regex": "a"})",
         "Method 'regex' is not a valid method. Using 'exact' method instead. \n"
         "Please refer to the 'help' parameter for a list of all valid methods.\n", "", true, "A- B- "},
        {R"({"start_": "a"})",
         "Method '' is not a valid method. Using 'exact' method instead. \n"
         "Please refer to the 'help' parameter for a list of all valid methods.\n", "", true, "A- B- "},
        {R"({"start": 5, "stop": "x"})",
         "Expected the value of the key start to be astring.\nInstead got type integer" + typeDefault, "", true, ""},
        {R"({"start": "x", "units": "A"})",
         "Expected the value of the key units to be aarray.\nInstead got type string" + typeDefault, "", true, "A- B- "},
        {R"({"start": "x", "units": ["A", 7]})",
         "Expected the value of the key units to be astring.\nInstead got type integer" + typeDefault, "", true, "A- "},
        {R"({"start": "x", "units": ["Nobody"], "required": "false"})",
         "Expected the value of the key required to be atrue.\nInstead got type string" + typeDefault,
         "ToggleXoltInterfaceNobody not found.\nMissing trace plugin: Nobody" + std::string(kMissing), false, ""},
        {R"({"start": "x", "units": ["Nobody"]})", "",
         "ToggleXoltInterfaceNobody not found.\nMissing trace plugin: Nobody" + std::string(kMissing), false, ""},
        {R"({"start": "x", "units": ["Broken"]})", "",
         "ToggleXoltInterfaceBroken was found, but it does not support the ToggleXoltInterface.\n"
         "Missing trace plugin: Broken" + std::string(kMissing), false, ""},
        // Not required: the name is passed over, and a profile left without units controls all.
        {R"({"start": "x", "units": ["Nobody"], "required": false})", "", "", true, "A- B- "},
        {R"({"start": "x", "colour": "red"})", "",
         "Parameter colour is not a valid parameter. Use the 'help' argument to see a list of valid parameters\n",
         false, ""},
        {R"("start")", "Top level of JSON parameter given does not start with either an array or object.\n", "", false,
         ""},
        // A non-object element is an error naming its place; nothing is in force.
        {R"([7, {"start":"x","units":["B"]}, [1]])", "",
         "At index: 0 of JSON. Expected an object, instead got type integer.\n"
         "At index: 2 of JSON. Expected an object, instead got type array.\n",
         false, ""},
        // A later error keeps every profile, earlier ones included, out of force.
        {R"([{"start":"x","units":["A"]}, {"start":"y","units":["Nobody"]}])", "",
         "ToggleXoltInterfaceNobody not found.\nMissing trace plugin: Nobody" + std::string(kMissing), false, ""},
        // Two equal names: the last value counts, no multiple-occurrences warning.
        {R"({"start": "first", "start": "second", "units": ["A"]})", "", "", true, "A- "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        ToggleXoltControl control;
        ToggleXoltControl::Result r = control.apply(c.json, registry);
        EXPECT_EQ(r.warnings, c.warnings);
        EXPECT_EQ(r.errors, c.errors);
        EXPECT_EQ(control.isActive(), c.active);
        EXPECT_EQ(takeLog(), c.resetCalls);
    }
}

TEST_F(Toggle, RejectedTextIsOneErrorAndTheTopLevelWarning)
{
    for (const char* text : {"[{\"start\": \"x\"", "{\"start\": \"x\"} trailing", "{start: \"x\"}", ""}) {
        SCOPED_TRACE(text);
        ToggleXoltControl control;
        ToggleXoltControl::Result r = control.apply(text, registry);
        EXPECT_EQ(r.errors.rfind("Error: ", 0), 0u) << r.errors;
        EXPECT_EQ(r.errors.substr(r.errors.size() - 2), "\n\n");
        EXPECT_EQ(r.warnings, "Top level of JSON parameter given does not start with either an array or object.\n");
        EXPECT_FALSE(control.isActive());
        EXPECT_EQ(takeLog(), "");
    }
    ToggleXoltControl control;
    EXPECT_EQ(control.apply(R"({"start":"x"})", nullptr).errors, "Component registry is a nullptr\n");
    EXPECT_FALSE(control.isActive());
}

TEST_F(Toggle, LinesSwitchProfilesByTheirTokens)
{
    struct Case
    {
        const char* json;
        std::vector<const char*> lines;
        const char* calls; // after the reset's own calls
    };
    const Case cases[] = {
        {R"({"start": "Test0"})", {"Test0 ", " Test0", "Test0", "Test0"}, "A+ B+ "},
        {R"({"start": "\nTest0\n", "units": ["A"]})", {"Test0"}, "A+ "},
        {R"({"start": "\n", "stop": "x", "units": ["A"]})", {"", "x"}, ""}, // "\n" matches no line
        {R"({"stop_substr": "root>", "units": ["A"]})", {"login", "bash root> ls", "root>"}, "A- "},
        // An empty substr start counts as no start token, but then matches every line.
        {R"({"start_substr": "", "stop": "X", "units": ["A"]})", {"X", "anything", "X"}, "A- A+ A- "},
        {R"({"start": "go", "stop_exact": "halt", "units": ["A"]})", {"go", "go", "halt", "halt", "go"}, "A+ A- A+ "},
        // One unit in two profiles switching on one line is called twice.
        {R"([{"start": "go", "units": ["A"]}, {"start_substr": "g", "units": ["A", "B"]}])", {"go"}, "A+ A+ B+ "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        ToggleXoltControl control;
        ASSERT_EQ(control.apply(c.json, registry).errors, "");
        takeLog();
        for (const char* l : c.lines)
            control.checkLine(l);
        EXPECT_EQ(takeLog(), c.calls);
    }
    ToggleXoltControl control;
    control.apply(R"({"start": "Test0"})", registry);
    std::string longLine(300, 'x');
    control.apply("{\"start\": \"" + longLine + "\", \"units\": [\"A\"]}", registry);
    takeLog();
    control.checkLine(longLine.substr(0, 299));
    control.checkLine(longLine);
    EXPECT_EQ(takeLog(), "A+ ");
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

const std::string kFixtures = std::string(KT_SOURCE_DIR) + "/tests/trace/toggle_configs/";

// A JSON file re-applied at every reset leaves every unit as one application would, and a
// faulty file at one reset gives back what the earlier one held and switches nothing.
TEST_F(Toggle, ReappliedAtEveryResetNothingPilesUp)
{
    const std::string boot = readFile(kFixtures + "boot_phases.json");
    ASSERT_FALSE(boot.empty());
    ToggleXoltControl control;
    LineBuffer out(control);
    auto print = [&](const std::string& text) {
        for (char ch : text)
            out.put(static_cast<uint8_t>(ch));
    };
    for (int resetNo = 0; resetNo < 3; ++resetNo) {
        SCOPED_TRACE(resetNo);
        toggle_xolt_host::ResetReport r = toggle_xolt_host::reset(control, boot, "board.uart0", global);
        EXPECT_EQ(r.warning, "");
        EXPECT_EQ(r.error, "");
        ASSERT_EQ(control.toggleInterface().profiles().size(), 2u);
        // A waits for "Booting", B is on until the shell prompt.
        EXPECT_EQ(a.count, -1);
        EXPECT_EQ(b.count, 0);
        takeLog();
        print("Booting kernel\r\nBooting\r\n");
        EXPECT_EQ(takeLog(), "A+ ");
        print("[root> ]\n");
        EXPECT_EQ(takeLog(), "B- ");
        EXPECT_EQ(a.count, 0);
        EXPECT_EQ(b.count, -1);
    }

    // A file with an error: the earlier profiles give their units back, nothing else happens.
    toggle_xolt_host::ResetReport r =
        toggle_xolt_host::reset(control, readFile(kFixtures + "missing_unit.json"), "board.uart0", global);
    EXPECT_NE(r.error.find("ToggleXoltInterfaceTRACE.Nowhere not found."), std::string::npos);
    EXPECT_FALSE(control.isActive());
    EXPECT_EQ(a.count, 0);
    EXPECT_EQ(b.count, 0);
    print("Booting\n[root> ]\n");
    EXPECT_EQ(a.count, 0);
    EXPECT_EQ(b.count, 0);

    // The good file again: in force as at the first reset, no old warning or error returned.
    r = toggle_xolt_host::reset(control, boot, "board.uart0", global);
    EXPECT_EQ(r.error, "");
    EXPECT_TRUE(control.isActive());
    EXPECT_EQ(a.count, -1);
    EXPECT_EQ(b.count, 0);
}

TEST_F(Toggle, HostReportsHelpWarningsAndErrorsAtReset)
{
    ToggleXoltControl control;
    toggle_xolt_host::ResetReport r = toggle_xolt_host::reset(control, "help", "top.uart", global);
    EXPECT_TRUE(r.shutdown);
    EXPECT_EQ(r.information, std::string("top.uart\n") + ToggleXoltControl::helpText() +
                                 "\n\nShutting simulation down as parameter top.uart.toggle_xolt == help\n\n");
    EXPECT_TRUE(control.toggleInterface().profiles().empty());

    r = toggle_xolt_host::reset(control, "", "top.uart", global);
    EXPECT_FALSE(r.shutdown);
    EXPECT_EQ(r.information + r.warning + r.error, "");

    r = toggle_xolt_host::reset(control, R"({"start": "x", "stop_when": "y", "units": ["Gone"]})", "top.uart",
                                global);
    EXPECT_FALSE(r.shutdown);
    EXPECT_EQ(r.warning, "top.uart.toggle_xolt:\nMethod 'when' is not a valid method. Using 'exact' method instead. \n"
                         "Please refer to the 'help' parameter for a list of all valid methods.\n");
    EXPECT_EQ(r.error, "top.uart.toggle_xolt:\nToggleXoltInterfaceGone not found.\nMissing trace plugin: Gone" +
                           std::string(kMissing) +
                           "\n\nWhile errors exist the parameter top.uart.toggle_xolt will be ignored.");

    // A simulation whose global registry offers no component registry.
    rezoza::CAInterfaceRegistry bare("bare");
    r = toggle_xolt_host::reset(control, R"({"start": "x"})", "top.uart", &bare);
    EXPECT_NE(r.error.find("Component registry is a nullptr\n"), std::string::npos);
}

// Every example and form the help text shows is read without a warning or error.
TEST_F(Toggle, HelpTextMatchesTheParser)
{
    std::istringstream help(ToggleXoltControl::helpText());
    std::string line;
    int examples = 0, requiredForms = 0;
    while (std::getline(help, line)) {
        if (line.rfind("    {", 0) == 0 || line.rfind("    [", 0) == 0) {
            if (line.find("...") != std::string::npos)
                continue; // the shape of the top level, not an example
            ToggleXoltControl control;
            ToggleXoltControl::Result r = control.apply(line, registry);
            EXPECT_EQ(r.warnings + r.errors, "") << line;
            EXPECT_TRUE(control.isActive()) << line;
            ++examples;
        } else if (line.rfind("\"required\"", 0) == 0 || line.rfind("\"start", 0) == 0 || line.rfind("\"stop", 0) == 0) {
            std::string member = line.substr(0, line.rfind(" or") == line.size() - 3 ? line.size() - 3 : line.size());
            std::string profile = "{" + member + (member.rfind("\"required\"", 0) == 0 ? ", \"start\": \"s\"}" : "}");
            for (std::string::size_type p; (p = profile.find("TOKEN")) != std::string::npos;)
                profile.replace(p, 5, "t");
            ToggleXoltControl control;
            ToggleXoltControl::Result r = control.apply(profile, registry);
            EXPECT_EQ(r.warnings + r.errors, "") << profile;
            requiredForms += member.rfind("\"required\"", 0) == 0;
        }
    }
    EXPECT_EQ(examples, 3);
    EXPECT_EQ(requiredForms, 2);
    // The substring rule as the help states it: the token within the line.
    ToggleXoltControl control;
    control.apply(R"({"start_substr": "Part 1", "units": ["A"]})", registry);
    takeLog();
    control.checkLine("Running Part 10 now");
    EXPECT_EQ(takeLog(), "A+ ");
}

TEST_F(Toggle, LineBufferCutsTransmittedBytesIntoLines)
{
    ToggleXoltControl control;
    control.apply(R"({"start": "abc", "units": ["A"]})", registry);
    takeLog();
    LineBuffer out(control);
    std::vector<std::string> ended;
    const uint8_t bytes[] = {'a', 'b', 'c', '\r', '\n', '\n', 0x1b, 'x', '\t', 0x7f, 0xff, 0x00};
    for (uint8_t byte : bytes) {
        if (out.put(byte))
            ended.push_back(out.text());
    }
    EXPECT_EQ(ended, (std::vector<std::string>{"abc", "x\t\x7f\xff"}));
    EXPECT_EQ(takeLog(), "A+ ");

    // An inactive control is not asked, but the host still gets its lines.
    ToggleXoltControl idle;
    LineBuffer idleOut(idle);
    for (char c : std::string("abc"))
        idleOut.put(static_cast<uint8_t>(c));
    EXPECT_TRUE(idleOut.put('\n'));
    EXPECT_EQ(idleOut.text(), "abc");
    EXPECT_EQ(takeLog(), "");
}

// Software that prints without ever ending its line: memory stays bounded, substring tokens are
// still found anywhere in the line (across the window's moves), exact tokens never match.
TEST_F(Toggle, EndlessLineStaysBoundedAndIsMatchedWhole)
{
    ToggleXoltControl control;
    ASSERT_EQ(control.apply(R"([{"start_substr": "NEEDLE", "units": ["A"]},
                                {"start": "xxxx", "units": ["B"]},
                                {"start_substr": "never", "units": ["B"]}])",
                            registry)
                  .errors,
              "");
    takeLog();
    LineBuffer out(control);
    const size_t total = 3 * 1024 * 1024;
    const size_t needleAt = ToggleInterface::kLineWindow - 3; // straddles the first window move
    for (size_t i = 0; i < total; ++i) {
        char c = 'x';
        if (i >= needleAt && i < needleAt + 6)
            c = "NEEDLE"[i - needleAt];
        ASSERT_FALSE(out.put(static_cast<uint8_t>(c)));
    }
    ASSERT_TRUE(out.put('\n'));
    EXPECT_EQ(out.length(), total);
    EXPECT_EQ(out.text().size(), LineBuffer::kTextKeep);
    EXPECT_EQ(takeLog(), "A+ ");

    // The same through checkLine on the whole text.
    ToggleXoltControl whole;
    whole.apply(R"({"start_substr": "NEEDLE", "units": ["B"]})", registry);
    takeLog();
    std::string line(total, 'y');
    line.replace(total - 6, 6, "NEEDLE");
    whole.checkLine(line);
    EXPECT_EQ(takeLog(), "B+ ");
}

} // namespace
