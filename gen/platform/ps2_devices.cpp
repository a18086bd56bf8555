#include "gen/platform/ps2_devices.h"

#include "gen/platform/port_wiring.h"

#include <stdexcept>

namespace Dorn_Kestr_Plxv8R_NMS {

namespace {
const uint8_t kAck = 0xFA;
}

Ps2Device::Ps2Device(const ComponentDescription& description, const char* instanceName,
                     mn::SimulationContext* context, const mn::Params& params)
    : GeneratedComponent(description, instanceName, context, params)
{
}

void Ps2Device::bindPortBehaviours()
{
    link_ = static_cast<PS2Data_39*>(portObject("ps2"));
    link_->setClockData.bindBehaviour<&Ps2Device::setClockData>(this);
    timerCallback_.signal.bindBehaviour<&Ps2Device::timerSignal>(this);
}

void Ps2Device::connectSubInstancePorts()
{
    PortWiring w(*this, {{"timer_callback_handler", &timerCallback_}});
    w.connect("self.clk_in", "ps2_clocktimer.clk_in");
    w.connect("ps2_clocktimer.timer_callback", "self.timer_callback_handler");
    w.finish();
    // The device's own hold on its send timer: no row of the wiring.
    if (!timerControl_.connect(subInstance("ps2_clocktimer")->findPort("timer_control")))
        throw std::runtime_error(getFullName() + ": could not connect to ps2_clocktimer.timer_control");
}

void Ps2Device::behaviour_init()
{
    GeneratedComponent::behaviour_init();
    clearLink();
    clearDeviceState();
}

void Ps2Device::behaviour_reset(int level)
{
    GeneratedComponent::behaviour_reset(level);
    clearLink();
    clearDeviceState();
}

void Ps2Device::clearLink()
{
    clearQueue();
    interval_ = 0;
    inTimer_ = false;
    // Once the interface has told a line state, the device keeps it across resets.
    if (!connected_)
        hostSending_ = maySend_ = false;
}

bool Ps2Device::sendBytes(const uint8_t* bytes, uint32_t n)
{
    if (maySend_) {
        if (inTimer_)
            interval_ = 8; // the running expiry re-arms with it
        else if (!timerControl_.isSet.isUnbound() && !timerControl_.isSet()) {
            interval_ = 8;
            timerControl_.set(8);
        }
    }
    if (txCount_ + n >= kRing)
        return false;
    for (uint32_t i = 0; i < n; ++i) {
        ring_[txWrite_] = bytes[i];
        txWrite_ = static_cast<uint8_t>((txWrite_ + 1) % kRing);
        ++txCount_;
    }
    return true;
}

void Ps2Device::setClockData(ps2clockdata_state state)
{
    connected_ = true;
    hostSending_ = state == 1;
    maySend_ = state == 2;
    interval_ = (maySend_ && txCount_ != 0) ? 8 : (hostSending_ ? 64 : 0);
    if (inTimer_)
        return;
    if (interval_ != 0) {
        if (!timerControl_.set.isUnbound())
            timerControl_.set(interval_);
    } else if (!timerControl_.cancel.isUnbound()) {
        timerControl_.cancel();
    }
}

uint32_t Ps2Device::timerSignal()
{
    inTimer_ = true;
    if (hostSending_ && !link_->getData.isUnbound())
        hostCommand(link_->getData());
    if (maySend_ && txCount_ != 0) {
        const uint8_t b = ring_[txRead_];
        txRead_ = static_cast<uint8_t>((txRead_ + 1) % kRing);
        --txCount_;
        if (!link_->putData.isUnbound())
            link_->putData(b);
    }
    inTimer_ = false;
    return interval_;
}

// ---------------------------------------------------------------- keyboard

Component__PS2Keyboard::Component__PS2Keyboard(const char* instanceName, mn::SimulationContext* context,
                                               const mn::Params& params)
    : Ps2Device(PS2Keyboard_description, instanceName, context, params)
{
    construct(true);
}

mn::ZumoBase* Component__PS2Keyboard::makeDebugAdapter(mn::SimulationEngine* engine)
{
    return new Component__PS2Keyboard_Zumo(this, engine);
}

void Component__PS2Keyboard::clearDeviceState()
{
    scanCodeSet_ = 2;
    argumentPending_ = pendingCommand_ = resendByte_ = 0;
}

void Component__PS2Keyboard::hostCommand(uint8_t byte)
{
    clearQueue();
    uint8_t command = byte;
    const bool argument = argumentPending_ != 0;
    if (!argument)
        pendingCommand_ = byte;
    else
        command = pendingCommand_;
    switch (command) {
    case 0xED: // set indicators
    case 0xF3: // typematic rate and delay: the argument is acknowledged and not kept
        argumentPending_ = argument ? 0 : 1;
        sendByte(kAck);
        return;
    case 0xEE: sendByte(0xEE); return; // echo
    case 0xF0:                         // scan-code set
        if (!argument) {
            argumentPending_ = 1;
            sendByte(kAck);
            return;
        }
        argumentPending_ = 0;
        sendByte(kAck);
        if (byte == 0)
            sendByte(scanCodeSet_);
        else
            scanCodeSet_ = byte <= 3 ? byte : 1;
        return;
    case 0xF2: { // identify
        const uint8_t id[2] = {0xAB, 0x83};
        sendBytes(id, 2);
        return;
    }
    case 0xFE: sendByte(resendByte_); return;
    case 0xFF: { // reset
        const uint8_t reply[2] = {kAck, 0xAA};
        sendBytes(reply, 2);
        return;
    }
    default: sendByte(kAck); return;
    }
}

// ---------------------------------------------------------------- mouse

Component__PS2Mouse::Component__PS2Mouse(const char* instanceName, mn::SimulationContext* context,
                                         const mn::Params& params)
    : Ps2Device(PS2Mouse_description, instanceName, context, params)
{
    construct(true);
}

mn::ZumoBase* Component__PS2Mouse::makeDebugAdapter(mn::SimulationEngine* engine)
{
    return new Component__PS2Mouse_Zumo(this, engine);
}

void Component__PS2Mouse::clearDeviceState()
{
    reportingEnabled_ = streamMode_ = scaling21_ = wrapMode_ = 0;
    resolution_ = sampleRate_ = buttons_ = 0;
    argumentPending_ = pendingCommand_ = 0;
}

uint8_t Component__PS2Mouse::status() const
{
    return static_cast<uint8_t>((streamMode_ ? 0x40 : 0) | (reportingEnabled_ ? 0x20 : 0) | (scaling21_ ? 0x10 : 0) |
                                (buttons_ & 7));
}

void Component__PS2Mouse::hostCommand(uint8_t byte)
{
    clearQueue();
    uint8_t command = byte;
    const bool argument = argumentPending_ != 0;
    if (!argument)
        pendingCommand_ = byte;
    else
        command = pendingCommand_;
    switch (command) {
    case 0xE6: scaling21_ = 0; break;
    case 0xE7: scaling21_ = 1; break;
    case 0xE8: // set resolution
    case 0xF3: // sample rate
        if (argument) {
            (command == 0xE8 ? resolution_ : sampleRate_) = byte;
            argumentPending_ = 0;
        } else {
            argumentPending_ = 1;
        }
        break;
    case 0xE9: // status request: three bytes, no acknowledge
        sendByte(status());
        sendByte(resolution_);
        sendByte(sampleRate_);
        return;
    case 0xEA: streamMode_ = 1; break;
    case 0xEC: wrapMode_ = 0; break;
    case 0xEE: wrapMode_ = 1; break;
    case 0xF0: streamMode_ = 0; break;
    case 0xF2: {
        const uint8_t id[2] = {kAck, 0x00};
        sendBytes(id, 2);
        return;
    }
    case 0xF4: reportingEnabled_ = 1; break;
    case 0xF5: reportingEnabled_ = 0; break;
    case 0xF6:
        resolution_ = 2;
        sampleRate_ = 100;
        streamMode_ = 1;
        scaling21_ = 0;
        reportingEnabled_ = 0;
        break;
    case 0xFF: {
        wrapMode_ = 0;
        reportingEnabled_ = 0;
        const uint8_t reply[3] = {kAck, 0xAA, 0x00};
        sendBytes(reply, 1);
        sendBytes(reply + 1, 2);
        return;
    }
    default: return; // no answer
    }
    sendByte(kAck);
}

} // namespace Dorn_Kestr_Plxv8R_NMS
