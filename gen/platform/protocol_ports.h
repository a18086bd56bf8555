// The protocol port classes of the generated components: for each protocol its behaviours in
// their fixed order, with side, signature and argument names (see protocol_port.h).
#pragma once

#include "framework/params/params.h"
#include "framework/connect/signal_port.h"
#include "gen/platform/protocol_port.h"
#include "gen/platform/protocol_types.h"

#include <cstdint>
#include <map>
#include <string>

// Protocols named by their port class without the _39 suffix, with their identifiers.
#define KT_PLATFORM_PROTOCOLS(X)                                                               \
    X(AudioControl, "")                                                                        \
    X(Builtin__AddressablePortProtocol, "QEL::Builtin.AddressablePortProtocol")                \
    X(Builtin__ControlProtocol, "QEL::Builtin.ControlProtocol")                                \
    X(LatticeInterconnectControl, "")                                                          \
    X(ClockRateControl, "")                                                                    \
    X(ClockSignal, "")                                                                         \
    X(CounterInterface, "")                                                                    \
    X(EventBus, "")                                                                            \
    X(GUIPollCallback, "")                                                                     \
    X(InstructionCount, "")                                                                    \
    X(KD120_DMAC_DmaPortProtocol, "")                                                          \
    X(KeyboardStatus, "")                                                                      \
    X(LCD, "")                                                                                 \
    X(LCDLayoutInfo, "")                                                                       \
    X(MMC_Protocol, "")                                                                        \
    X(MouseStatus, "")                                                                         \
    X(PChannel, "")                                                                            \
    X(PS2Data, "")                                                                             \
    X(SchedulerThreadControl, "")                                                              \
    X(SchedulerThreadEventControl, "")                                                         \
    X(SerialData, "")                                                                          \
    X(Signal, "QEL::mn.Signal")                                                                \
    X(StateSignal, "QEL::mn.StateSignal")                                                      \
    X(TimerCallback64, "")                                                                     \
    X(TimerCallback, "")                                                                       \
    X(TimerControl64, "")                                                                      \
    X(TimerControl, "")                                                                        \
    X(Value, "")                                                                               \
    X(Value_64, "")                                                                            \
    X(ValueState, "")                                                                          \
    X(VisEventRecorderProtocol, "")                                                            \
    X(VxCBProtocol, "")

#define KT_PROTOCOL_AudioControl(B, P)                                                         \
    B(P, Slave, PVAudioBuffer*, getPVAudioBuffer, (uint32_t a1), (a1))                         \
    B(P, Slave, void, releasePVAudioBuffer, (PVAudioBuffer * a1), (a1))

#define KT_PROTOCOL_Builtin__AddressablePortProtocol(B, P)                                     \
    B(P, Slave, mn::Port*, mapRange, (uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4),     \
      (a1, a2, a3, a4))                                                                        \
    B(P, Slave, mn::Port*, mapDefault, (), ())                                                 \
    B(P, Slave, void, unmapRange, (mn::Port * a1), (a1))

// The same behaviours, in the same order and of the same classes, as mn::MNControlProtocol.
#define KT_PROTOCOL_Builtin__ControlProtocol(B, P)                                             \
    B(P, Slave, void, configure, (const mn::Params& a1), (a1))                                 \
    B(P, Slave, void, init, (), ())                                                            \
    B(P, Slave, void, interconnect, (), ())                                                    \
    B(P, Slave, void, reset, (int a1), (a1))                                                   \
    B(P, Slave, void, loadApplicationFile, (const std::string& a1), (a1))                      \
    B(P, Slave, void, interrupt, (), ())                                                       \
    B(P, Slave, void, disconnect, (), ())                                                      \
    B(P, Slave, void, terminate, (), ())                                                       \
    B(P, Slave, void, populateZumoMap,                                                         \
      (std::map<std::string, rezoza::CAInterface*> & a1, const std::string& a2), (a1, a2))     \
    B(P, Slave, void, step, (), ())                                                            \
    B(P, Slave, std::string, getProperty, (const std::string& a1), (a1))                       \
    B(P, Master, std::string, callSimEngine, (const std::string& a1), (a1))                    \
    B(P, Peer, void, idle, (), ())                                                             \
    B(P, Master, void, quit, (), ())                                                           \
    B(P, Slave, void, setSimulationEngine, (mn::SimulationEngine * a1), (a1))                  \
    B(P, Master, void, message, (const std::string& a1, int a2), (a1, a2))

#define KT_PROTOCOL_LatticeInterconnectControl(B, P)                                           \
    B(P, Slave, LatticeInterconnect::control_if*, getControlIf, (), ())

#define KT_PROTOCOL_ClockRateControl(B, P)                                                     \
    B(P, Peer, void, set, (uint32_t a1, uint32_t a2), (a1, a2))                                \
    B(P, Peer, void, set64, (uint64_t a1, uint64_t a2), (a1, a2))

#define KT_PROTOCOL_ClockSignal(B, P)                                                          \
    B(P, Peer, void, setClock, (mn::v1_scheduler::FrequencySource * a1), (a1))                 \
    B(P, Peer, mn::v1_scheduler::FrequencySource*, getClock, (), ())                           \
    B(P, Peer, double, rateInHz, (), ())                                                       \
    B(P, Peer, uint64_t, currentTicks, (), ())

#define KT_PROTOCOL_CounterInterface(B, P)                                                     \
    B(P, Master, uint64_t, getCounterValue, (), ())                                            \
    B(P, Master, void, requestSignalUpdate, (uint64_t a1), (a1))                               \
    B(P, Slave, void, signalUpdate, (), ())                                                    \
    B(P, Slave, void, setEnabled, (bool a1), (a1))                                             \
    B(P, Master, void, requestEventUpdate, (uint64_t a1), (a1))                                \
    B(P, Slave, void, eventUpdate, (), ())

#define KT_PROTOCOL_EventBus(B, P)                                                             \
    B(P, Peer, void, publishEventSource, (uint32_t a1, mn::EventSourceBase * a2), (a1, a2))

#define KT_PROTOCOL_GUIPollCallback(B, P) B(P, Slave, void, gui_callback, (), ())

#define KT_PROTOCOL_InstructionCount(B, P)                                                     \
    B(P, Master, uint64_t, getValue, (), ())                                                   \
    B(P, Master, uint32_t, getRunState, (), ())

#define KT_PROTOCOL_KD120_DMAC_DmaPortProtocol(B, P)                                           \
    B(P, Slave, void, request, (uint32_t a1), (a1))                                            \
    B(P, Master, void, response, (uint32_t a1), (a1))

#define KT_PROTOCOL_KeyboardStatus(B, P)                                                       \
    B(P, Slave, void, keyDown, (ATKeyCode a1), (a1))                                           \
    B(P, Slave, void, keyUp, (ATKeyCode a1), (a1))

#define KT_PROTOCOL_LCD(B, P)                                                                  \
    B(P, Slave, const VisRasterLayout*, lock, (), ())                                          \
    B(P, Slave, void, unlock, (), ())                                                          \
    B(P, Slave, void, update, (int a1, int a2, uint32_t a3, uint32_t a4), (a1, a2, a3, a4))    \
    B(P, Slave, void, setPreferredLayout, (uint32_t a1, uint32_t a2, uint32_t a3), (a1, a2, a3))

#define KT_PROTOCOL_LCDLayoutInfo(B, P)                                                        \
    B(P, Slave, void, setLayoutInfo, (int a1, int a2, uint32_t a3, uint32_t a4), (a1, a2, a3, a4))

#define KT_PROTOCOL_MMC_Protocol(B, P)                                                         \
    B(P, Slave, mmc_resp_t, cmd, (mmc_cmd_t a1, uint32_t a2, void* a3), (a1, a2, a3))          \
    B(P, Master, bool, Rx, (const uint8_t* a1, uint32_t a2), (a1, a2))                         \
    B(P, Slave, void, Rx_rdy, (), ())                                                          \
    B(P, Master, bool, Tx, (uint8_t * a1, uint32_t a2), (a1, a2))                              \
    B(P, Slave, void, Tx_done, (), ())                                                         \
    B(P, Slave, const char*, cmd_name, (mmc_cmd_t a1), (a1))

#define KT_PROTOCOL_MouseStatus(B, P)                                                          \
    B(P, Slave, void, mouseMove, (int a1, int a2), (a1, a2))                                   \
    B(P, Slave, void, mouseButton, (uint8_t a1, bool a2), (a1, a2))

#define KT_PROTOCOL_PChannel(B, P)                                                             \
    B(P, Slave, mn::PChannel::presp_t, prequest, (uint32_t a1), (a1))                          \
    B(P, Master, void, pactive, (uint32_t a1), (a1))

#define KT_PROTOCOL_PS2Data(B, P)                                                              \
    B(P, Peer, void, setClockData, (ps2clockdata_state a1), (a1))                              \
    B(P, Peer, uint8_t, getData, (), ())                                                       \
    B(P, Peer, void, putData, (uint8_t a1), (a1))

#define KT_PROTOCOL_SchedulerThreadControl(B, P)                                               \
    B(P, Slave, void, waitTicks, (uint64_t a1), (a1))                                          \
    B(P, Slave, void, setupThread, (uint32_t a1, void* a2, const mn::SchedulerThreadParameters* a3), \
      (a1, a2, a3))                                                                            \
    B(P, Master, void, threadProc, (uint32_t a1, void* a2), (a1, a2))

#define KT_PROTOCOL_SchedulerThreadEventControl(B, P)                                          \
    B(P, Slave, void, wait, (), ())                                                            \
    B(P, Slave, void, notify, (), ())

#define KT_PROTOCOL_SerialData(B, P)                                                           \
    B(P, Peer, void, dataTransmit, (uint16_t a1), (a1))                                        \
    B(P, Peer, uint16_t, dataReceive, (), ())                                                  \
    B(P, Peer, void, signalsSet, (uint8_t a1), (a1))                                           \
    B(P, Peer, uint8_t, signalsGet, (), ())

// Connects with the framework's mn::Signal port.
#define KT_PROTOCOL_Signal(B, P) B(P, Peer, void, setValue, (mn::Signal::State a1), (a1))

#define KT_PROTOCOL_StateSignal(B, P)                                                          \
    B(P, Peer, void, setValue, (mn::Signal::State a1), (a1))                                   \
    B(P, Peer, mn::Signal::State, getValue, (), ())

#define KT_PROTOCOL_TimerCallback64(B, P) B(P, Peer, uint64_t, signal, (), ())

#define KT_PROTOCOL_TimerCallback(B, P) B(P, Peer, uint32_t, signal, (), ())

#define KT_PROTOCOL_TimerControl64(B, P)                                                       \
    B(P, Slave, void, cancel, (), ())                                                          \
    B(P, Slave, void, set, (uint64_t a1), (a1))                                                \
    B(P, Slave, bool, isSet, (), ())                                                           \
    B(P, Slave, uint64_t, remaining, (), ())

#define KT_PROTOCOL_TimerControl(B, P)                                                         \
    B(P, Slave, void, cancel, (), ())                                                          \
    B(P, Slave, void, set, (uint32_t a1), (a1))                                                \
    B(P, Slave, bool, isSet, (), ())                                                           \
    B(P, Slave, uint32_t, remaining, (), ())

#define KT_PROTOCOL_Value(B, P) B(P, Peer, void, setValue, (uint32_t a1), (a1))

// Connects with the framework's mn::ValuePort64.
#define KT_PROTOCOL_Value_64(B, P) B(P, Peer, void, setValue, (uint64_t a1), (a1))

#define KT_PROTOCOL_ValueState(B, P)                                                           \
    B(P, Peer, void, setValue, (uint32_t a1), (a1))                                            \
    B(P, Peer, uint32_t, getValue, (), ())

#define KT_PROTOCOL_VisEventRecorderProtocol(B, P)                                             \
    B(P, Slave, bool, getEvent, (VisEvent * a1), (a1))                                         \
    B(P, Slave, void, putEvent, (const VisEvent* a1), (a1))                                    \
    B(P, Slave, void, registerVisRegion, (VisRegion * a1, const char* a2), (a1, a2))           \
    B(P, Master, void, processEvents, (), ())

#define KT_PROTOCOL_VxCBProtocol(B, P)                                                         \
    B(P, Slave, bool, read, (uint8_t a1, uint16_t a2, uint32_t* a3), (a1, a2, a3))             \
    B(P, Slave, bool, write, (uint8_t a1, uint16_t a2, uint32_t a3), (a1, a2, a3))

KT_PLATFORM_PROTOCOLS(KT_PROTOCOL_DECLARE_INTERFACE_ENTRY)

// The board registers' configuration protocol goes by a second name in the generated glue.
using protocol_VECBProtocol = protocol_VxCBProtocol;

namespace Dorn_Kestr_Plxv8R_NMS {

// A value nobody takes is dropped without the undefined-behaviour report.
class Value_39;
class Value_64_39;
template <>
struct ProtocolPortExtras<Value_39>
{
    void bindDefaultBehaviours();
    void ignoreValue(uint32_t) {}
};
template <>
struct ProtocolPortExtras<Value_64_39>
{
    void bindDefaultBehaviours();
    void ignoreValue(uint64_t) {}
};

KT_PLATFORM_PROTOCOLS(KT_PROTOCOL_DECLARE_PORT_ENTRY)

using VECBProtocol_39 = VxCBProtocol_39;
using protocol_VECBProtocol__Implementation = protocol_VxCBProtocol__Implementation;

} // namespace Dorn_Kestr_Plxv8R_NMS
