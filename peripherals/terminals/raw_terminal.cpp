#include "peripherals/terminals/raw_terminal.h"

#include "framework/host/mutex.h"

#include <cstdio>
#include <mutex>

RawTerminal::RawTerminal(const std::string& instanceName, mn::SimulationContext* context)
    : Terminal(instanceName, context), socketIO(getName(), kRingSize)
{
}

RawTerminal::~RawTerminal() { joinListener(); }

void RawTerminal::joinListener()
{
    socketIO.requestStop();
    if (listenerThread.joinable())
        listenerThread.join();
}

void RawTerminal::onDataTransmit(uint16_t data)
{
    SocketIO::RingBuffer& tx = socketIO.txRing;
    if (tx.isFull()) {
        // The listener may be consuming at the same moment: both read-index moves share a lock,
        // and only the oldest character is given up.
        std::lock_guard<std::mutex> lock(tx.readLock());
        if (tx.isFull()) {
            dataLost.store(true);
            tx.consume(1);
        }
    }
    tx.append(static_cast<uint8_t>(data & 0xFF));
}

uint16_t RawTerminal::onDataReceive()
{
    const int byte = socketIO.rxRing.remove();
    return byte < 0 ? kSerialNoData : static_cast<uint16_t>(byte);
}

void RawTerminal::onSignalsSet(uint8_t s)
{
    signals.store(static_cast<uint8_t>((s & 0xF0) | (signals.load() & 0x0F)));
}

uint8_t RawTerminal::onSignalsGet()
{
    uint8_t s = static_cast<uint8_t>(signals.load() & ~0x02);
    if (!socketIO.txRing.isFull() || !ctsFlowControl.load())
        s |= 0x02;
    signals.store(s);
    return s;
}

void RawTerminal::setCTSFlowControl(bool enable)
{
    if (enable && dataLost.load() && !ctsFlowControl.load() && !quiet.load()) {
        std::fprintf(stderr, "%s: warning: lost data because CTS flow control was disabled (now enabling CTS flow control)",
                     getName().c_str());
        std::fflush(stderr);
    }
    ctsFlowControl.store(enable);
}

void RawTerminal::setQuiet(bool q)
{
    quiet.store(q);
    socketIO.setQuiet(q);
}

void RawTerminal::startListener()
{
    socketIO.listenNow();
    listenerThread = std::thread([this] { socketIO.run(); });
    pthread_t handle = listenerThread.native_handle();
    mn::setThreadName(&handle, "KY Telnet");
    signals.store(0x0E);
    publishPort("serial", &serialPort);
    controlPort().init.bindBehaviour<&RawTerminal::bindSerialBehaviours>(this);
    controlPort().terminate.bindBehaviour<&RawTerminal::stopListener>(this);
}

void RawTerminal::bindSerialBehaviours()
{
    if (serialBound)  // init again after a restart: the behaviours stay bound once
        return;
    serialBound = true;
    // Through the virtual operations, so a subclass's overrides take effect.
    serialPort.dataTransmit.bindBehaviour<&RawTerminal::onDataTransmit>(this);
    serialPort.dataReceive.bindBehaviour<&RawTerminal::onDataReceive>(this);
    serialPort.signalsSet.bindBehaviour<&RawTerminal::onSignalsSet>(this);
    serialPort.signalsGet.bindBehaviour<&RawTerminal::onSignalsGet>(this);
}

void RawTerminal::stopListener() { socketIO.requestStop(); }
