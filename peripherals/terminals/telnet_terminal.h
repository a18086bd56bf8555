// The library component that serves one simulated serial port over telnet: a RawTerminal whose
// socket negotiates telnet options, takes its TCP port from "start_port" upwards, starts a
// terminal client at the UART's first use of the port, and shows the port it got as the
// "Port" register of its component debug adapter.
#pragma once

#include "debug/zumo/peripheral_debug_adapter.h"
#include "framework/component/component_factory.h"
#include "peripherals/terminals/raw_terminal.h"
#include "peripherals/terminals/telnet_io.h"

#include <memory>
#include <string>
#include <vector>

class TelnetTerminal;

class TelnetTerminal_Zumo : public kt::ZumoInterface
{
public:
    TelnetTerminal_Zumo(TelnetTerminal* terminal, const std::string& instanceName, mn::SimulationContext* context);

private:
    static AccessFuncResult readPortRegister(void* self, uint32_t id, void* value, bool doSideEffects);
    static AccessFuncResult writePortRegister(void* self, uint32_t id, void* value, bool doSideEffects);

    TelnetTerminal* terminal_;
};

class TelnetTerminal : public RawTerminal
{
public:
    TelnetTerminal(const std::string& instanceName, mn::SimulationContext* context, const mn::Params& params);
    ~TelnetTerminal() override;

    void onDataTransmit(uint16_t data) override;
    uint16_t onDataReceive() override;

    // The program and arguments that would start a client for this port now (empty: none).
    std::vector<std::string> terminalClientCommand();
    // The setting that prints what the UART sends here on standard output (out_file=-); with one,
    // the terminal says once on standard error where that output went when it comes with no
    // client connected and none being started. Empty (the UART writes a file as well): silent.
    void setUnseenOutputHint(const std::string& setting) { unseenOutputHint = setting; }
    // Whether a terminal client was started (at the first use, once).
    bool startedClient() const { return clientStarted; }

private:
    void launchTerminalClient();
    void noteUnseenOutput();

    std::unique_ptr<TelnetIO> telnetIO;
    std::unique_ptr<TelnetTerminal_Zumo> zumo;
    bool telnetMode = true;
    std::string terminalCommand;
    bool launchAttempted = false;
    bool clientStarted = false;
    bool startTelnet = true;
    bool quietTerminal = false;
    std::string unseenOutputHint;
    bool unseenOutputNoted = false;
};

class TelnetTerminal_Factory : public mn::KTComponentFactory
{
public:
    TelnetTerminal_Factory();
    mn::ComponentBase* instantiate(const std::string& instanceName, mn::SimulationContext* context,
                                   const mn::Params& params) override;
};

mn::ComponentFactory* TelnetTerminal_GetFactory();
