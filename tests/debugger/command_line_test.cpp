// The debugger's command line: every option into the kernel's settings and the switches.
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "debugger_test_support.h"
#include "tests/tools/file_size_limit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using debugger_test::CommandLine;
using debugger_test::MessageCapture;
using debugger_test::ScratchDir;
using debugger_test::TestApplication;

// Feeds lists of words to the kernel's parser and checks the settings it leaves behind, together
// with what it reports: the result, the toolkit warnings and the two standard streams, gathered
// here. For each run the fixture replaces the kernel and resets the process-wide switches, so
// options do not carry over from one case to the next. The kernel stays alive after parsing, and
// the output tests go on to write through it. Environment variables outlast a kernel, so tests
// that depend on them set or clear them themselves.
struct Outcome {
    bool goOn;
    std::string warnings; // toolkit warnings
    std::string out;
    std::string err;
};

class CommandLineTest : public testing::Test
{
protected:
    // Deleting null is allowed, so a test that ends without a kernel is fine here.
    void TearDown() override { delete kernel; }

    // Replaces the fixture's kernel, so pointers and references into the previous one are dead
    // after the call, and whatever it held, such as an output file, is gone with it.
    Outcome Parse(std::initializer_list<std::string> words)
    {
        // The old kernel goes before the new one is made, so that two never exist at once.
        delete kernel;
        // The switches are namespace variables and survive the kernel; without the reset a -q in
        // one row would still hold in the next.
        vistrel::ResetProcessSwitches();
        kernel = new OrielKernel(true);
        CommandLine line(words);
        // Capturing starts once the kernel exists, so the outcome holds what parsing reports and
        // not what construction does.
        MessageCapture warnings;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        Outcome o;
        o.goOn = kernel->ParseCommandLine(line.argc(), line.argv());
        // Both captures end here. The test framework allows one capture per stream at a time, and
        // some tests start their own after this returns.
        o.out = testing::internal::GetCapturedStdout();
        o.err = testing::internal::GetCapturedStderr();
        o.warnings = warnings.Text();
        return o;
    }

    TestApplication app{false};
    // Owned by the fixture: Parse replaces it and TearDown deletes it.
    OrielKernel* kernel = nullptr;
    ScratchDir dir;
};

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST_F(CommandLineTest, SettingsTable)
{
    // Only the start of an ELF file is imitated: the magic bytes, then the class byte, 2 for
    // 64-bit and 1 for 32-bit. The first byte is written in octal because a hexadecimal escape
    // would swallow the E as a further digit.
    const std::string model = dir.File("model.so", "\177ELF\002 a 64-bit image");
    const std::string image32 = dir.File("model32.so", "\177ELF\001 a 32-bit image");
    // A script and not an ELF image, with an upper-case ending and execute permission: the table
    // expects it as an executable to debug, not as a model.
    const std::string exe = dir.File("system.EXE", "#!/bin/sh\n");
    chmod(exe.c_str(), 0755);
    // The listing asks one port where nothing listens, not the machine's simulators.
    setenv("ZUMO_TARGET_MACHINE", "127.0.0.1:1", 1);
    struct Case {
        // The list does not own its words. The arrays behind it live as long as the table because
        // the rows are initialized in place; a row copied out to a longer-lived object would
        // dangle.
        std::initializer_list<std::string> words;
        // False for errors, and also for options that print their answer and are then done, such
        // as --version and -h.
        bool goOn;
        // Runs against the kernel that this row's words produced. Lambdas that need one of the
        // paths above capture it by copy.
        std::function<void(const OrielKernel&, const Outcome&)> check;
    } cases[] = {
        {{"Vistrel", "-T", "30", "--nogui"}, true,
         [](const OrielKernel& k, const Outcome& o) {
             // Order counts: the limit is judged when it is met, and --nogui comes only after it,
             // so the limit stays at -1, which means none. The next row swaps the two and gets 30.
             EXPECT_EQ(vistrel::timeLimitSeconds, -1.0);
             EXPECT_TRUE(has(o.warnings, "Option --timelimit is not supported in GUI mode, time limit will be ignored"));
             EXPECT_FALSE(k.guiMode);
             EXPECT_TRUE(k.keepConsole);
         }},
        {{"Vistrel", "--nogui", "-T", "30", "--cyclelimit", "10k"}, true,
         [](const OrielKernel&, const Outcome&) {
             EXPECT_EQ(vistrel::timeLimitSeconds, 30.0);
             // The suffix k multiplies by 1024, so 10k is 10240.
             EXPECT_EQ(vistrel::cycleLimit, 10240u);
         }},
        {{"Vistrel", "--cyclelimit", "5"}, true,
         [](const OrielKernel&, const Outcome& o) {
             EXPECT_EQ(vistrel::cycleLimit, 0u);
             EXPECT_TRUE(has(o.warnings, "Option --cyclelimit is not supported in GUI mode"));
         }},
        {{"Vistrel", "--debug=1"}, false,
         [](const OrielKernel& k, const Outcome& o) {
             // The bare option --debug is accepted further down; with a value attached it is
             // treated like the abbreviation --deb, which could also mean --debug-sysc.
             EXPECT_TRUE(has(o.err, "Vistrel: option `--debug=1' is ambiguous\n"));
             // The complaint goes to standard error, the usage text to standard output.
             EXPECT_TRUE(has(o.out, "Usage: Vistrel [OPTIONS...] [PROJECT | MODEL [APPLICATION]]"));
             EXPECT_TRUE(k.keepConsole);
         }},
        {{"Vistrel", "--li"}, false,
         [](const OrielKernel&, const Outcome& o) { EXPECT_TRUE(has(o.err, "option `--li' is ambiguous")); }},
        {{"Vistrel", "--deb"}, false,
         [](const OrielKernel&, const Outcome& o) { EXPECT_TRUE(has(o.err, "option `--deb' is ambiguous")); }},
        {{"Vistrel", "--debug"}, true,
         [](const OrielKernel& k, const Outcome&) {
             EXPECT_TRUE(vistrel::debugFeatures);
             EXPECT_TRUE(k.keepConsole);
         }},
        {{"Vistrel", "-a", "core0=app.axf", "-a", "=app.axf", "--application", "app.axf", "-ax=y=z"}, true,
         [](const OrielKernel& k, const Outcome&) {
             using P = std::pair<std::string, std::string>;
             // The text is split at the first equals sign: what precedes it names the instance and
             // the rest is the file, so x=y=z gives x and y=z. No equals sign, or nothing before
             // it, leaves the instance empty.
             EXPECT_EQ(k.applications, (std::vector<P>{{"core0", "app.axf"}, {"", "app.axf"},
                                                       {"", "app.axf"}, {"x", "y=z"}}));
         }},
        {{"Vistrel", "a.VTS"}, true,
         [](const OrielKernel& k, const Outcome&) { EXPECT_EQ(k.projectFile, "a.VTS"); }},
        {{"Vistrel", "--connect", "7000", "a.Vts", "app1", "app2"}, true,
         [](const OrielKernel& k, const Outcome& o) {
             // With --connect the first bare word is the model, even with the ending that made
             // a.VTS a project in the row above.
             EXPECT_EQ(k.modelFile, "a.Vts"); // a missing model passes with --connect
             EXPECT_TRUE(k.connect);
             EXPECT_EQ(k.connectionSpec, "7000");
             ASSERT_EQ(k.applications.size(), 2u);
             EXPECT_EQ(k.applications[1].second, "app2");
             // The warning is for bare words that join applications given by option; here there
             // are none of those.
             EXPECT_FALSE(has(o.warnings, "is appended"));
         }},
        {{"Vistrel", "-p", "x.vtp", "y.vts", "-a", "first", "second"}, true,
         [](const OrielKernel& k, const Outcome& o) {
             // A bare word wins over the option, with a warning. The next bare word becomes an
             // application and is added after the one from -a, not put in its place.
             EXPECT_EQ(k.projectFile, "y.vts");
             EXPECT_TRUE(has(o.warnings, "Warning: command line parameter 'y.vts' overrides session 'x.vtp' specified by option --project"));
             EXPECT_TRUE(has(o.warnings, "Warning: command line parameter 'second' is appended to parameters specified by option --application or --connect-env"));
         }},
        {{"Vistrel", "-m", "/no/such/model.so"}, false,
         [](const OrielKernel&, const Outcome& o) {
             // Without --connect the model must exist, and a missing one stops the run.
             EXPECT_TRUE(has(o.warnings, "Error: model or executable file '/no/such/model.so' does not exist"));
         }},
        {{"Vistrel", "-m", "/first.so", "--model", model}, true,
         [model](const OrielKernel& k, const Outcome& o) {
             EXPECT_EQ(k.modelFile.toStdString(), model);
             // When the option is repeated the last one wins silently, and the missing first file
             // is not reported either. The next row shows that a bare word overriding the option
             // does warn.
             EXPECT_FALSE(has(o.warnings, "overrides model"));
         }},
        {{"Vistrel", "-m", image32, model}, true,
         [model, image32](const OrielKernel& k, const Outcome& o) {
             EXPECT_EQ(k.modelFile.toStdString(), model);
             EXPECT_TRUE(has(o.warnings, "overrides model '" + image32 + "' specified by option --model or --connect-env"));
         }},
        {{"Vistrel", image32}, true,
         [image32](const OrielKernel& k, const Outcome&) {
             // The class byte decides: a 32-bit image lands in its own setting and the model stays
             // empty.
             EXPECT_EQ(k.runnerModelFile.toStdString(), image32);
             EXPECT_TRUE(k.modelFile.isEmpty());
         }},
        {{"Vistrel", "--debug-sysc", "sim", exe}, true,
         [exe](const OrielKernel& k, const Outcome& o) {
             EXPECT_EQ(k.debugCorvaneExecutable.toStdString(), exe);
             EXPECT_TRUE(k.modelFile.isEmpty());
             // The bare word takes precedence over the value of --debug-sysc, which is dropped
             // with a warning while the run goes on.
             EXPECT_TRUE(has(o.warnings, "'--debug-sysc' is ignored, because model '" + exe + "'"));
         }},
        {{"Vistrel", "--config-mp-step", "default"}, false,
         [](const OrielKernel&, const Outcome& o) {
             // The keywords are case-sensitive: lower-case default is refused.
             EXPECT_TRUE(has(o.warnings, "No valid argument for 'config-mp-step' option, use DEFAULT or FOREGROUND"));
         }},
        {{"Vistrel", "--config-mp-step", "FOREGROUND", "-n", "-y", "-x", "--load-full-dwarf", "-W", "-t", "-L"}, true,
         [](const OrielKernel&, const Outcome&) {
             EXPECT_EQ(vistrel::mpSteppingMode, 1);
             EXPECT_FALSE(vistrel::showParametersDialog);
             EXPECT_FALSE(vistrel::showTargetDialog);
             EXPECT_TRUE(vistrel::forceRegistersHex && vistrel::loadFullDwarf && vistrel::debugVerbose
                         && vistrel::verbose && vistrel::zumoTrace && vistrel::zumoLog);
         }},
        {{"pellan_DebugDE", "--connect", "7000"}, true,
         [](const OrielKernel& k, const Outcome& o) {
             // The edition follows from the program name in the first word; no option selects it.
             EXPECT_TRUE(k.pellanEdition);
             // The refused connection costs only a warning, and the run goes on without it.
             EXPECT_FALSE(k.connect);
             EXPECT_TRUE(has(o.warnings, "Cannot connect to model: Pellan does not support connecting"));
         }},
        {{"Vistrel", "-E"}, false,
         [](const OrielKernel&, const Outcome& o) {
             EXPECT_TRUE(has(o.err, "Vistrel: option requires an argument -- E"));
             EXPECT_TRUE(has(o.out, "Usage: "));
         }},
        {{"Vistrel", "-E", "Debug,PCInfo", "-Y", "lay.out", "-i", "core1"}, true,
         [](const OrielKernel& k, const Outcome&) {
             // The class list is stored as one string, comma included, and is not split while
             // parsing.
             EXPECT_EQ(k.enableVerboseClasses, "Debug,PCInfo");
             EXPECT_EQ(k.layoutFile, "lay.out");
             EXPECT_EQ(k.instanceName, "core1");
         }},
        {{"Vistrel", "-C", "cpu.freq=3", "--parameter", "a.b=x=y"}, true,
         [](const OrielKernel& k, const Outcome&) {
             // Here too only the first equals sign separates, so the value x=y keeps its own.
             EXPECT_EQ(k.parameters, (std::map<std::string, std::string>{{"cpu.freq", "3"}, {"a.b", "x=y"}}));
         }},
        {{"Vistrel", "-C", "novalue"}, false,
         [](const OrielKernel&, const Outcome& o) {
             // Compared as a whole: nothing else, such as the usage text, may be printed with this
             // error.
             EXPECT_EQ(o.out, "--parameter: error in parameter specification, format is: INSTANCEPATH.PARAM=VALUE\n");
         }},
        {{"Vistrel", "--list-params", "-q"}, true,
         [](const OrielKernel& k, const Outcome&) {
             // Parsing only records this request, so the run goes on, unlike --list-connections
             // below. It also turns the GUI off without --nogui.
             EXPECT_TRUE(k.listParams);
             EXPECT_FALSE(k.guiMode);
             EXPECT_TRUE(vistrel::quiet);
         }},
        {{"Vistrel", "--list-connections"}, false,
         [](const OrielKernel&, const Outcome& o) {
             // The list is on standard output, so that it can be piped.
             EXPECT_TRUE(has(o.out, "Possible remote connections:")) << o.out << o.warnings;
             EXPECT_TRUE(has(o.out, "No connections found")) << o.out << o.warnings << o.err;
         }},
        {{"Vistrel", "--version"}, false,
         [](const OrielKernel&, const Outcome& o) {
             // Searching backwards from position 0 can match only at the start, so this checks
             // that the output begins with the text.
             EXPECT_EQ(o.out.rfind("Keltra \nVistrel ", 0), 0u) << o.out;
             EXPECT_TRUE(has(o.out, " - Linux 64-bit\n"));
             EXPECT_TRUE(has(o.out, "(Available verbose message classes: AppLoader, DWARFLoader"));
         }},
        {{"Vistrel", "--hhelp"}, false,
         [](const OrielKernel&, const Outcome& o) {
             // The long help includes options that the plain help of the next row leaves out, such
             // as --regTest.
             EXPECT_TRUE(has(o.out, "    --load-full-dwarf"));
             EXPECT_TRUE(has(o.out, "-r, --regTest"));
             EXPECT_TRUE(has(o.out, "ZUMO, ZUMODisassembly"));
         }},
        {{"Vistrel", "-h"}, false,
         [](const OrielKernel&, const Outcome& o) {
             EXPECT_FALSE(has(o.out, "--regTest"));
             EXPECT_TRUE(has(o.out, "-N, --nogui                 Run Vistrel without GUI\n"));
             // The blank before the line end is part of the printed text.
             EXPECT_TRUE(has(o.out, "-p, --project FILE          session to load \n"));
         }},
    };
    for (auto& c : cases) {
        Outcome o = Parse(c.words);
        std::string words;
        for (const std::string& w : c.words)
            words += w + " ";
        // Names the command line in any failure below, since the checks inside the lambdas do not
        // say which row they belong to.
        SCOPED_TRACE(words);
        EXPECT_EQ(o.goOn, c.goOn) << o.warnings << o.err;
        c.check(*kernel, o);
    }
}

// A limit that is no number, or negative, is an error that stops the run; it used to mean
// "no limit" without a word.
TEST_F(CommandLineTest, LimitsMustBeNumbers)
{
    struct Case {
        const char* option;
        // A time may have a fraction or an exponent; a cycle count may have a 0x prefix or a size
        // suffix. Unknown trailing letters, as in 12s or 5q, are refused, while 0 is valid for
        // both.
        const char* value;
        bool ok;
    } cases[] = {
        {"--timelimit", "abc", false}, {"--timelimit", "", false},     {"--timelimit", "-5", false},
        {"--timelimit", "12s", false}, {"--timelimit", "2.5", true},   {"--timelimit", "1e9", true},
        {"--timelimit", "0", true},    {"--cyclelimit", "abc", false}, {"--cyclelimit", "-5", false},
        {"--cyclelimit", "", false},   {"--cyclelimit", "5q", false},  {"--cyclelimit", "0x10", true},
        {"--cyclelimit", "2M", true},  {"--cyclelimit", "0", true},
    };
    for (const Case& c : cases) {
        // The switch comes first because a limit met in GUI mode is ignored.
        Outcome o = Parse({"Vistrel", "--nogui", c.option, c.value});
        EXPECT_EQ(o.goOn, c.ok) << c.option << " '" << c.value << "'";
        if (!c.ok) {
            // The message quotes the value even when it is empty.
            EXPECT_TRUE(has(o.warnings, std::string("Error: invalid value '") + c.value + "' for option " + c.option))
                << o.warnings;
        }
    }
    Parse({"Vistrel", "--nogui", "-T", "2.5", "--cyclelimit", "0x10"});
    Parse({"Vistrel", "--nogui", "--cyclelimit", "2M"});
    // 2M is 2 * 1024 * 1024 = 2097152.
    EXPECT_EQ(vistrel::cycleLimit, 2u << 20);
}

TEST_F(CommandLineTest, EnvironmentConnectionAndPlugins)
{
    // The variables are cleared first because the surrounding environment may define them.
    unsetenv("ZUMO_CLIENTPORT_TCP");
    unsetenv("ZUMO_INSTANCEID");
    unsetenv("ZUMO_APPLICATIONFILENAME");
    Outcome o = Parse({"Vistrel", "-e"});
    EXPECT_FALSE(o.goOn);
    // The variables are demanded one at a time: the port is missed first, and the instance only
    // once the port is there.
    EXPECT_TRUE(has(o.warnings, "--env-connect: please set environment variable ZUMO_CLIENTPORT_TCP"));
    setenv("ZUMO_CLIENTPORT_TCP", "7001", 1);
    o = Parse({"Vistrel", "--env-connect"});
    EXPECT_TRUE(has(o.warnings, "--from-tamsin: please set environment variable ZUMO_INSTANCEID"));
    setenv("ZUMO_INSTANCEID", "3", 1);
    setenv("ZUMO_APPLICATIONFILENAME", "/apps/hello.elf", 1);
    o = Parse({"Vistrel", "--env-connect"});
    EXPECT_TRUE(o.goOn);
    // Port and instance are joined with a colon into one connection specification.
    EXPECT_EQ(kernel->connectionSpec, "7001:3");
    ASSERT_EQ(kernel->applications.size(), 1u);
    EXPECT_EQ(kernel->applications[0].second, "/apps/hello.elf");

    unsetenv("KY_TRACE_PLUGINS");
    Parse({"Vistrel", "--plugin", "a", "--plugin", "b"});
    // Plugins are handed on through the environment, in the order given and separated by
    // semicolons.
    EXPECT_STREQ(getenv("KY_TRACE_PLUGINS"), "a;b");
    // Resetting the switches does not touch this variable, so it is given a known value; new
    // plugins must be added behind what is already there.
    setenv("KY_TRACE_PLUGINS", "x", 1);
    o = Parse({"Vistrel", "--plugin", "a", "--trace-plugin", "b"});
    EXPECT_STREQ(getenv("KY_TRACE_PLUGINS"), "x;a;b");
    // The old spelling still works and adds its plugin; the notice is all that reaches standard
    // error.
    EXPECT_EQ(o.err, "--trace-plugin is deprecated. Use --plugin instead.\n");
    unsetenv("KY_TRACE_PLUGINS");
}

TEST_F(CommandLineTest, VerbosityFromTheEnvironment)
{
    // The letters are read one by one: V stands for level 1, W for level 1000, and the x between
    // them is passed over without a message.
    setenv("ORIEL_VERBOSE", "VxW", 1);
    Outcome o = Parse({"Vistrel", "--nogui"});
    // Cleared before the checks, so that the other tests do not run verbosely.
    unsetenv("ORIEL_VERBOSE");
    // Matched as one piece, so the order counts as well: the two level messages, then the numbered
    // words.
    EXPECT_TRUE(has(o.warnings, "environment variable ORIEL_VERBOSE sets verbosity level to 1\n"
                                "environment variable ORIEL_VERBOSE sets verbosity level to 1000\n"
                                "Vistrel command line args:\nargv[0] = 'Vistrel'\nargv[1] = '--nogui'\n"));
    EXPECT_TRUE(vistrel::verbose && vistrel::debugVerbose);
    // A blank precedes each word, the first included.
    EXPECT_EQ(kernel->commandLine, " Vistrel --nogui");
}

// The output file is opened while parsing: one that cannot be written stops at once, and an
// existing file keeps its content until the first output.
TEST_F(CommandLineTest, OutputFileIsOpenedWhileParsing)
{
    // The directory does not exist, so the open fails whoever runs the test; removing write
    // permission would not stop a privileged user.
    Outcome o = Parse({"Vistrel", "--nogui", "-F", dir.Path() + "/no/such/dir/out.txt"});
    EXPECT_FALSE(o.goOn);
    EXPECT_EQ(o.err, "error: cannot open logfile '" + dir.Path() + "/no/such/dir/out.txt' for writing\n");

    std::string file = dir.File("out.txt", "previous run\n");
    // With both options the output goes to the file and to standard output, as the checks below
    // show.
    o = Parse({"Vistrel", "--nogui", "--stdout-to-file", file, "-O"});
    EXPECT_TRUE(o.goOn);
    // Reads the file afresh on each call while the kernel still has it open, so it sees only what
    // has really been written out.
    auto content = [&file] {
        std::stringstream s;
        s << std::ifstream(file).rdbuf();
        return s.str();
    };
    EXPECT_EQ(content(), "previous run\n");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(kernel->WriteApplicationOutput("hello "));
    EXPECT_TRUE(kernel->WriteApplicationOutput("world\n"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "hello world\n");
    // The first write replaced the old content and the second was added to it; emptying the file
    // on each write would leave only world.
    EXPECT_EQ(content(), "hello world\n");

    Parse({"Vistrel", "--nogui"});
    // False means that the output has no destination here, since neither option was given to this
    // kernel.
    EXPECT_FALSE(kernel->WriteApplicationOutput("nowhere"));
}

// Output that does not reach the file (a full device, a disk that fills part-way, here a file
// size limit) is reported once with the file and the reason; the file then ends where the output
// stopped reaching it, and the kernel knows the output was lost.
TEST_F(CommandLineTest, AFailedOutputWriteIsReportedOnceAndEndsTheFile)
{
    // This device opens normally and fails each write for lack of space, so parsing succeeds and
    // the error comes with the first output.
    Outcome o = Parse({"Vistrel", "--nogui", "--stdout-to-file", "/dev/full"});
    ASSERT_TRUE(o.goOn) << o.err;
    EXPECT_FALSE(kernel->applicationOutput.Failed());
    testing::internal::CaptureStderr();
    // The result stays true although the write fails: it says that the output was taken, while
    // Failed tells whether it was lost.
    EXPECT_TRUE(kernel->WriteApplicationOutput("hello\n"));
    EXPECT_TRUE(kernel->WriteApplicationOutput("again\n"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "error: cannot write the application output to '/dev/full': No space left on device\n");
    EXPECT_TRUE(kernel->applicationOutput.Failed());

    const std::string file = dir.File("out.txt", "previous run\n");
    o = Parse({"Vistrel", "--nogui", "--stdout-to-file", file});
    ASSERT_TRUE(o.goOn) << o.err;
    FileSizeLimit limit(8);
    // Without the limit in force the writes below would succeed and the test would prove nothing.
    ASSERT_TRUE(limit.held());
    // The limit holds for every file the process writes: the message goes through a pipe.
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const int keptStderr = dup(2);
    // Flushed before the descriptor is switched, so that text buffered earlier does not end up in
    // the pipe.
    std::fflush(stderr);
    dup2(pipeEnds[1], 2);
    kernel->WriteApplicationOutput("12345");
    // The first 5 bytes fit below the limit of 8, and of these 10 only 3 more do, which leaves
    // 12345678 in the file.
    kernel->WriteApplicationOutput("6789abcdef");
    limit.lift();
    // With the limit lifted this write could succeed, but it must not: text after a gap would look
    // like complete output.
    kernel->WriteApplicationOutput("more");
    std::fflush(stderr);
    dup2(keptStderr, 2);
    close(keptStderr);
    // The last write end has to be closed before reading, or the loop below would wait for ever
    // for the end of the data.
    close(pipeEnds[1]);
    std::string err;
    char buffer[512];
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        err.append(buffer, static_cast<size_t>(n));
    close(pipeEnds[0]);
    // One message for the two calls that lost output, although the second came after the limit was
    // lifted.
    EXPECT_EQ(err, "error: cannot write the application output to '" + file + "': File too large\n");
    EXPECT_TRUE(kernel->applicationOutput.Failed());
    std::stringstream s;
    s << std::ifstream(file).rdbuf();
    EXPECT_EQ(s.str(), "12345678");
}

TEST_F(CommandLineTest, QuietClearsTheVerboseSwitchesAfterParsing)
{
    delete kernel;
    // Set to null at once, so that TearDown does not delete the same kernel twice if the test ends
    // before the new one is stored.
    kernel = nullptr;
    vistrel::ResetProcessSwitches();
    CommandLine line{"Vistrel", "-V", "-W", "-t", "-q", "--nogui"};
    // Goes through Create and not Parse, because quiet takes effect on the other switches in the
    // step after parsing.
    EXPECT_TRUE(OrielKernel::Create(line.argc(), line.argv(), true));
    // Create leaves the kernel in the global pointer; storing it here lets TearDown delete it.
    kernel = theOrielKernel;
    EXPECT_TRUE(vistrel::quiet);
    // Quiet wins over the verbose options although they were given before it on the same command
    // line.
    EXPECT_FALSE(vistrel::verbose || vistrel::debugVerbose || vistrel::zumoTrace);
}

} // namespace
