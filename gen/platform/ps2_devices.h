// The PS/2 keyboard and mouse behind a keyboard/mouse interface: each holds the bytes it is to
// send in a 128-byte ring and exchanges bytes with the interface on "ps2", paced by its
// thread-backed clock timer "ps2_clocktimer": a host byte is fetched 64 ticks after the interface
// asked to send, queued bytes leave 8 ticks apart while the interface lets the device send. Host
// bytes are commands, answered from the device's command table.
#pragma once

#include "gen/platform/descriptions/descriptions.h"
#include "gen/platform/generated_component.h"

#include <cstdint>

namespace Dorn_Kestr_Plxv8R_NMS {

class Ps2Device : public GeneratedComponent
{
public:
    // Queues a short message (a key code with its prefixes, a packet, a reply) for the interface:
    // whole, or, when the ring would then hold 128 bytes or more, not at all. While the interface
    // lets the device send, an idle send timer is armed for 8 ticks. False when dropped.
    bool sendBytes(const uint8_t* bytes, uint32_t n);
    bool sendByte(uint8_t b) { return sendBytes(&b, 1); }

    uint32_t queued() const { return txCount_; }
    bool hostSending() const { return hostSending_; }
    bool maySend() const { return maySend_; }

    static const uint32_t kRing = 128;

protected:
    Ps2Device(const ComponentDescription& description, const char* instanceName, mn::SimulationContext* context,
              const mn::Params& params);

    void bindPortBehaviours() override;
    void connectSubInstancePorts() override;
    void behaviour_init() override;
    void behaviour_reset(int level) override;
    // The device's own state, at init and at every reset.
    virtual void clearDeviceState() = 0;
    // One byte from the host, after the queue was emptied: a command or its argument.
    virtual void hostCommand(uint8_t byte) = 0;

    // "setClockData": the line state the interface holds (0 inhibit, 1 host sending, 2 idle).
    void setClockData(ps2clockdata_state state);
    // The send timer's expiry.
    uint32_t timerSignal();

    void clearQueue() { txCount_ = txWrite_ = txRead_ = 0; }

    PS2Data_39* link_ = nullptr;
    TimerCallback_39 timerCallback_;
    TimerControl_39 timerControl_;

private:
    void clearLink();

    uint8_t ring_[kRing] = {};
    uint8_t txCount_ = 0, txWrite_ = 0, txRead_ = 0;
    bool hostSending_ = false, maySend_ = false, connected_ = false;
    uint32_t interval_ = 0; // the send timer's interval: 0, 8 or 64 ticks
    bool inTimer_ = false;
};

class Component__PS2Keyboard : public Ps2Device
{
public:
    Component__PS2Keyboard(const char* instanceName, mn::SimulationContext* context, const mn::Params& params);
    static const ComponentDescription& description() { return PS2Keyboard_description; }
    uint8_t scanCodeSet() const { return scanCodeSet_; }

protected:
    void clearDeviceState() override;
    void hostCommand(uint8_t byte) override;
    mn::ZumoBase* makeDebugAdapter(mn::SimulationEngine* engine) override;

private:
    uint8_t scanCodeSet_ = 2;
    uint8_t argumentPending_ = 0, pendingCommand_ = 0, resendByte_ = 0;
};

class Component__PS2Mouse : public Ps2Device
{
public:
    Component__PS2Mouse(const char* instanceName, mn::SimulationContext* context, const mn::Params& params);
    static const ComponentDescription& description() { return PS2Mouse_description; }

protected:
    void clearDeviceState() override;
    void hostCommand(uint8_t byte) override;
    mn::ZumoBase* makeDebugAdapter(mn::SimulationEngine* engine) override;

private:
    uint8_t status() const;

    uint8_t reportingEnabled_ = 0, streamMode_ = 0, scaling21_ = 0, wrapMode_ = 0;
    uint8_t resolution_ = 0, sampleRate_ = 0, buttons_ = 0;
    uint8_t argumentPending_ = 0, pendingCommand_ = 0;
};

} // namespace Dorn_Kestr_Plxv8R_NMS
