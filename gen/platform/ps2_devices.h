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
    // The common start of a host byte: the queue emptied, and the command to run: the byte, or
    // the command it is the argument of (argument then true).
    uint8_t beginHostCommand(uint8_t byte, bool& argument);

    uint8_t argumentPending_ = 0, pendingCommand_ = 0;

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

class Component_PS2Keyboard : public Ps2Device
{
public:
    Component_PS2Keyboard(const char* instanceName, mn::SimulationContext* context, const mn::Params& params);
    static const ComponentDescription& description() { return PS2Keyboard_description; }
    uint8_t scanCodeSet() const { return scanCodeSet_; }

    // "keyboard": a key pressed or released, queued as the scan code of the current set. Key
    // codes without a code in that set (and any outside 0 to 129) send nothing.
    void keyDown(ATKeyCode key) { sendKey(key, false); }
    void keyUp(ATKeyCode key) { sendKey(key, true); }

    static const uint32_t kKeyCodes = 130;

protected:
    void bindPortBehaviours() override;
    void behaviour_init() override;
    void clearDeviceState() override;
    void hostCommand(uint8_t byte) override;
    mn::ZumoBase* makeDebugAdapter(mn::SimulationEngine* engine) override;

private:
    void sendKey(ATKeyCode key, bool release);

    uint8_t scanCodeSet_ = 2;
    uint8_t resendByte_ = 0;
    // Per scan-code set, by key code: the first byte (0xE0 for a two-byte code, 0 for none)
    // and the second byte of a two-byte code.
    uint8_t firstByte_[3][kKeyCodes] = {};
    uint8_t secondByte_[3][kKeyCodes] = {};
};

class Component_PS2Mouse : public Ps2Device
{
public:
    Component_PS2Mouse(const char* instanceName, mn::SimulationContext* context, const mn::Params& params);
    static const ComponentDescription& description() { return PS2Mouse_description; }

    // "mouse": a relative move in host directions (y grows downwards), sent as one movement
    // packet while data reporting is enabled, each delta clamped to -255..255 with its overflow
    // bit; a button (1 left, 2 middle, 3 right) pressed or released, remembered always and
    // reported while data reporting is enabled.
    void mouseMove(int dx, int dy);
    void mouseButton(uint8_t button, bool down);

protected:
    void bindPortBehaviours() override;
    void clearDeviceState() override;
    void hostCommand(uint8_t byte) override;
    mn::ZumoBase* makeDebugAdapter(mn::SimulationEngine* engine) override;

private:
    uint8_t status() const;

    uint8_t reportingEnabled_ = 0, streamMode_ = 0, scaling21_ = 0, wrapMode_ = 0;
    uint8_t resolution_ = 0, sampleRate_ = 0, buttons_ = 0;
};

} // namespace Dorn_Kestr_Plxv8R_NMS
