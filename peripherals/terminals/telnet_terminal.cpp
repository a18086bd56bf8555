#include "peripherals/terminals/telnet_terminal.h"

#include "framework/params/params.h"
#include "framework/component/system_version.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

constexpr uint32_t kParameterCount = 6;

const rezoza::ZumoParameterInfo_t* parameterTable()
{
    static const rezoza::ZumoParameterInfo_t* table = new rezoza::ZumoParameterInfo_t[kParameterCount]{
        {1, "mode", 1, "Terminal initialisation mode", 0, 0, 0, 0, "telnet"},
        {1, "start_telnet", 2, "Start telnet if nothing connected", 0, 0, 1, 1, ""},
        {1, "start_port", 3, "Telnet TCP Port Number", 0, 0, 65535, 5000, ""},
        {1, "quiet", 2, "Avoid output on stdout/stderr", 0, 0, 4294967295LL, 0, ""},
        {1, "terminal_command", 1,
         "Commandline to launch a terminal application and connect to the opened TCP port. Keywords %port and %title "
         "will be replaced with the opened port number and component name respectively. An empty string (default "
         "behaviour) will launch xterm (Linux) or telnet.exe (Windows)",
         0, 0, 4294967295LL, 0, ""},
        // Not in the original table: the terminal has no login, so it listens on this machine
        // only unless told otherwise.
        {1, "listen_address", 1,
         "IPv4 address the terminal listens on: 127.0.0.1 accepts clients of this machine only, 0.0.0.0 clients of "
         "every network (there is no authentication)",
         0, 0, 0, 0, "127.0.0.1"},
    };
    return table;
}

const mn::FactoryEntry& factoryEntry()
{
    static const mn::FactoryEntry* entry = [] {
        auto* info = new rezoza::ZumoTargetInfo_t(0, "TelnetTerminal", "", mn::kSystemVersionText,
                                                  "Telnet terminal interface", "Target", kParameterCount, false, 0, "",
                                                  0, "", false);
        auto* e = new mn::FactoryEntry();
        e->targetInfo = info;
        e->parameterCount = kParameterCount;
        e->parameterInfos = parameterTable();
        return e;
    }();
    return *entry;
}

bool hasDisplay()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* v = std::getenv(name);
        if (v && *v)
            return true;
    }
    return false;
}

// Replaces the first occurrence of key in the words, if any; true when one was replaced.
bool replaceFirst(std::vector<std::string>& words, const std::string& key, const std::string& value)
{
    for (std::string& w : words) {
        const size_t at = w.find(key);
        if (at != std::string::npos) {
            w.replace(at, key.size(), value);
            return true;
        }
    }
    return false;
}

// The first port of the search: a whole number from 0 (the system chooses) to 65535.
uint16_t startPortOf(const mn::Params& params, const std::string& fullName)
{
    const std::string& text = mn::ParameterLookup(params, "start_port").getTextRef();
    if (text.empty())
        return 5000;
    int64_t port = 0;
    if (!mn::parseIntegerText(text, port) || port < 0 || port > 65535)
        throw mn::ParameterError(fullName + ": start_port '" + text +
                                 "' is not a TCP port (0 to 65535, where 0 lets the system choose)");
    return static_cast<uint16_t>(port);
}

} // namespace

// ---------------------------------------------------------------- debug adapter

TelnetTerminal_Zumo::TelnetTerminal_Zumo(TelnetTerminal* terminal, const std::string& instanceName,
                                         mn::SimulationContext* context)
    : kt::ZumoInterface(instanceName.c_str(), context), terminal_(terminal)
{
    beginRegisterGroup("Default", {this, &TelnetTerminal_Zumo::readPortRegister},
                       {this, &TelnetTerminal_Zumo::writePortRegister}, 0);
    addRegister("Port", 1, 16, "Telnet TCP Port Number");
}

AccessFuncResult TelnetTerminal_Zumo::readPortRegister(void* self, uint32_t, void* value, bool)
{
    const uint16_t port = static_cast<TelnetTerminal_Zumo*>(self)->terminal_->getSocketIO().getPort();
    static_cast<uint8_t*>(value)[0] = static_cast<uint8_t>(port);
    static_cast<uint8_t*>(value)[1] = static_cast<uint8_t>(port >> 8);
    return 0;
}

AccessFuncResult TelnetTerminal_Zumo::writePortRegister(void*, uint32_t, void*, bool)
{
    return 5;  // argument not supported: the port stays
}

// ---------------------------------------------------------------- terminal

TelnetTerminal::TelnetTerminal(const std::string& instanceName, mn::SimulationContext* context,
                               const mn::Params& params)
    : RawTerminal(instanceName, context), telnetIO(new TelnetIO(this))
{
    // A port or an address given and not taken would leave the terminal where nobody looks for it.
    const uint16_t startPort = startPortOf(params, getFullName());
    std::string address = "127.0.0.1";
    mn::ParameterLookup(params, "listen_address").getText(address);
    if (!getSocketIO().setListenAddress(address))
        throw mn::ParameterError(getFullName() + ": listen_address '" + address +
                                 "' is not an IPv4 address (four numbers 0 to 255, such as 127.0.0.1 or 0.0.0.0)");
    telnetIO->socketIO = &getSocketIO();
    getSocketIO().setEventHandler(telnetIO.get());
    launchAttempted = false;

    std::string mode = "telnet";
    mn::ParameterLookup(params, "mode").getText(mode);
    telnetMode = mode == "telnet";
    getSocketIO().setStartPort(startPort);
    mn::ParameterLookup(params, "terminal_command").getText(terminalCommand);
    bool q = false;
    mn::ParameterLookup(params, "quiet").getBool(q);
    setQuiet(q);
    quietTerminal = q;
    telnetIO->negotiate = telnetMode;
    mn::ParameterLookup(params, "start_telnet").getBool(startTelnet);
    // The output waits for a client only where one can come: with nothing to start it would
    // hold the UART for ever.
    if (startTelnet && !terminalClientCommand().empty())
        setCTSFlowControl(true);
    startListener();

    zumo.reset(new TelnetTerminal_Zumo(this, instanceName, context));
    zumo->setTargetInfo(factoryEntry(), params);
    addZumoTarget("", zumo->ObtainInterface("rezoza.Zumo2", 0, nullptr));
    controlPort().populateZumoMap.bindBehaviour<&mn::Component::populateZumoMap>(this);
}

TelnetTerminal::~TelnetTerminal()
{
    joinListener();  // the thread must be gone before its handler goes
    telnetIO.reset();
    removeZumoTarget("");
    zumo.reset();
}

void TelnetTerminal::onDataTransmit(uint16_t data)
{
    if (!launchAttempted)
        launchTerminalClient();
    if (!unseenOutputNoted)
        noteUnseenOutput();
    RawTerminal::onDataTransmit(data);
}

// Output that only this terminal takes, with no client to show it and none on its way: the user
// would see nothing and hear nothing of it.
void TelnetTerminal::noteUnseenOutput()
{
    if (unseenOutputHint.empty() || quietTerminal || clientStarted || getSocketIO().isConnected())
        return;
    unseenOutputNoted = true;
    const unsigned port = getSocketIO().getPort();
    std::fprintf(stderr,
                 "%s: warning: no client has opened port %u, so what the UART sends there is shown nowhere: "
                 "-C %s prints it here (or connect to the port: telnet localhost %u)\n",
                 getName().c_str(), port, unseenOutputHint.c_str(), port);
    std::fflush(stderr);
}

uint16_t TelnetTerminal::onDataReceive()
{
    if (!launchAttempted)
        launchTerminalClient();
    return RawTerminal::onDataReceive();
}

std::vector<std::string> TelnetTerminal::terminalClientCommand()
{
    // Before the port is bound the command is only asked whether there is one.
    const std::string port = std::to_string(getSocketIO().getPort());
    std::vector<std::string> words;
    std::istringstream in(terminalCommand);
    for (std::string w; in >> w;)
        words.push_back(w);
    // A command is used only when it names the port; the default client starts otherwise.
    if (replaceFirst(words, "%port", port)) {
        replaceFirst(words, "%title", getName());
        return words;
    }
    if (!hasDisplay())
        return {};
    return {"xterm", "-e", "telnet", "localhost", port};
}

// Started from an argument vector, never through a shell, in a session of its own: the client
// lives on independently of the simulator.
void TelnetTerminal::launchTerminalClient()
{
    launchAttempted = true;
    if (getSocketIO().isConnected() || !startTelnet)
        return;
    std::vector<std::string> words = terminalClientCommand();
    if (words.empty())
        return;
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (failed == 0) {
        clientStarted = true;
        std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();  // nobody waits, no zombie stays
        return;
    }
    // No client is coming: the output no longer waits for one.
    if (!getSocketIO().isConnected())
        setCTSFlowControl(false);
    std::fprintf(stderr, "%s: warning: could not start the terminal client %s: %s\n", getName().c_str(), argv[0],
                 std::strerror(failed));
    std::fflush(stderr);
}

// ---------------------------------------------------------------- factory

TelnetTerminal_Factory::TelnetTerminal_Factory() { addEntry(factoryEntry(), ""); }

mn::ComponentBase* TelnetTerminal_Factory::instantiate(const std::string& instanceName, mn::SimulationContext* context,
                                                       const mn::Params& params)
{
    return new TelnetTerminal(instanceName, context, params);
}

mn::ComponentFactory* TelnetTerminal_GetFactory() { return new TelnetTerminal_Factory(); }
