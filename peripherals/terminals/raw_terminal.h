// The host end of a serial data port: characters pass through the two byte rings of a SocketIO
// whose listener thread ("KY Telnet") moves them to and from a TCP client; the modem lines are
// reported with optional clear-to-send flow control.
#pragma once

#include "framework/component/component.h"
#include "peripherals/terminals/serial_data.h"
#include "peripherals/terminals/socket_io.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

class Terminal : public mn::Component
{
public:
    Terminal(const std::string& instanceName, mn::SimulationContext* context) : mn::Component(instanceName, context)
    {
    }
    virtual SerialData& getSerialPort() = 0;
};

class RawTerminal : public Terminal
{
public:
    static constexpr uint32_t kRingSize = 16384;

    explicit RawTerminal(const std::string& instanceName, mn::SimulationContext* context = nullptr);
    ~RawTerminal() override;

    SerialData& getSerialPort() override { return serialPort; }

    // The four behaviours of the serial data port, on the simulation thread.
    virtual void onDataTransmit(uint16_t data);
    virtual uint16_t onDataReceive();
    void onSignalsSet(uint8_t signals);
    uint8_t onSignalsGet();

    // Called from the simulation thread and, when a client connects, from the listener thread.
    void setCTSFlowControl(bool enable);
    bool ctsFlowControlEnabled() const { return ctsFlowControl.load(); }
    void setQuiet(bool quiet);
    bool hasLostData() const { return dataLost.load(); }
    SocketIO& getSocketIO() { return socketIO; }

protected:
    // Once, by the subclass constructor after its parameters are applied: the socket starts
    // listening at once, well before the simulation runs.
    void startListener();
    // Stops and joins the listener thread; safe to call twice.
    void joinListener();

private:
    void bindSerialBehaviours();
    void stopListener();

    std::thread listenerThread;
    std::atomic<uint8_t> signals{0};
    SerialData serialPort;
    std::atomic<bool> ctsFlowControl{false};
    std::atomic<bool> dataLost{false};
    SocketIO socketIO;
    std::atomic<bool> quiet{false};
    bool serialBound = false;
};
