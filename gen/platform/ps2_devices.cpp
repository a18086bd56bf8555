#include "gen/platform/ps2_devices.h"

#include "gen/platform/port_wiring.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace Dorn_Kestr_Plxv8R_NMS {

namespace {
const uint8_t kAck = 0xFA;

// Scan codes by key code, sets 1, 2 and 3: 0xE0nn is the two-byte code E0 nn, 0 no code. Set 1
// is set 2 as an 8042 controller translates it.
struct KeyScanCodes
{
    uint8_t key;
    uint16_t set[3];
};
const KeyScanCodes kScanCodes[] = {
    {1, {0x01, 0x76, 0x08}},       {2, {0x3B, 0x05, 0x07}},       {3, {0x3C, 0x06, 0x0F}},
    {4, {0x3D, 0x04, 0x17}},       {5, {0x3E, 0x0C, 0x1F}},       {6, {0x3F, 0x03, 0x27}},
    {7, {0x40, 0x0B, 0x2F}},       {8, {0x41, 0x83, 0x37}},       {9, {0x42, 0x0A, 0x3F}},
    {10, {0x43, 0x01, 0x47}},      {11, {0x44, 0x09, 0x4F}},      {12, {0x57, 0x78, 0x56}},
    {13, {0x58, 0x07, 0x5E}},      {14, {0xE037, 0xE07C, 0x57}},  {15, {0x46, 0x7E, 0x5F}},
    {16, {0xE046, 0xE07E, 0x62}},  {20, {0x29, 0x0E, 0x0E}},      {21, {0x02, 0x16, 0x16}},
    {22, {0x03, 0x1E, 0x1E}},      {23, {0x04, 0x26, 0x26}},      {24, {0x05, 0x25, 0x25}},
    {25, {0x06, 0x2E, 0x2E}},      {26, {0x07, 0x36, 0x36}},      {27, {0x08, 0x3D, 0x3D}},
    {28, {0x09, 0x3E, 0x3E}},      {29, {0x0A, 0x46, 0x46}},      {30, {0x0B, 0x45, 0x45}},
    {31, {0x0C, 0x4E, 0x4E}},      {32, {0x0D, 0x55, 0x55}},      {33, {0x0E, 0x66, 0x66}},
    {34, {0x0F, 0x0D, 0x0D}},      {35, {0x10, 0x15, 0x15}},      {36, {0x11, 0x1D, 0x1D}},
    {37, {0x12, 0x24, 0x24}},      {38, {0x13, 0x2D, 0x2D}},      {39, {0x14, 0x2C, 0x2C}},
    {40, {0x15, 0x35, 0x35}},      {41, {0x16, 0x3C, 0x3C}},      {42, {0x17, 0x43, 0x43}},
    {43, {0x18, 0x44, 0x44}},      {44, {0x19, 0x4D, 0x4D}},      {45, {0x1A, 0x54, 0x54}},
    {46, {0x1B, 0x5B, 0x5B}},      {47, {0x2B, 0x5D, 0x5C}},      {48, {0x1D, 0x14, 0x11}},
    {49, {0x1E, 0x1C, 0x1C}},      {50, {0x1F, 0x1B, 0x1B}},      {51, {0x20, 0x23, 0x23}},
    {52, {0x21, 0x2B, 0x2B}},      {53, {0x22, 0x34, 0x34}},      {54, {0x23, 0x33, 0x33}},
    {55, {0x24, 0x3B, 0x3B}},      {56, {0x25, 0x42, 0x42}},      {57, {0x26, 0x4B, 0x4B}},
    {58, {0x27, 0x4C, 0x4C}},      {59, {0x28, 0x52, 0x52}},      {60, {0x1C, 0x5A, 0x5A}},
    {61, {0x2A, 0x12, 0x12}},      {62, {0x2C, 0x1A, 0x1A}},      {63, {0x2D, 0x22, 0x22}},
    {64, {0x2E, 0x21, 0x21}},      {65, {0x2F, 0x2A, 0x2A}},      {66, {0x30, 0x32, 0x32}},
    {67, {0x31, 0x31, 0x31}},      {68, {0x32, 0x3A, 0x3A}},      {69, {0x33, 0x41, 0x41}},
    {70, {0x34, 0x49, 0x49}},      {71, {0x35, 0x4A, 0x4A}},      {72, {0x36, 0x59, 0x59}},
    {73, {0x3A, 0x58, 0x14}},      {74, {0x38, 0x11, 0x19}},      {75, {0x39, 0x29, 0x29}},
    {76, {0xE038, 0xE011, 0x39}},  {77, {0xE01D, 0xE014, 0x58}},  {78, {0xE052, 0xE070, 0x67}},
    {79, {0xE047, 0xE06C, 0x6E}},  {80, {0xE049, 0xE07D, 0x6F}},  {81, {0xE053, 0xE071, 0x64}},
    {82, {0xE04F, 0xE069, 0x65}},  {83, {0xE051, 0xE07A, 0x6D}},  {84, {0xE048, 0xE075, 0x63}},
    {85, {0xE04B, 0xE06B, 0x61}},  {86, {0xE050, 0xE072, 0x60}},  {87, {0xE04D, 0xE074, 0x6A}},
    {88, {0x45, 0x77, 0x76}},      {89, {0xE035, 0xE04A, 0x77}},  {90, {0x37, 0x7C, 0x7E}},
    {91, {0x2B, 0x5D, 0x53}},      {92, {0x47, 0x6C, 0x6C}},      {93, {0x48, 0x75, 0x75}},
    {94, {0x49, 0x7D, 0x7D}},      {95, {0x4A, 0x7B, 0x84}},      {96, {0x4B, 0x6B, 0x6B}},
    {97, {0x4C, 0x73, 0x73}},      {98, {0x4D, 0x74, 0x74}},      {99, {0x4E, 0x79, 0x7C}},
    {100, {0x4F, 0x69, 0x69}},     {101, {0x50, 0x72, 0x72}},     {102, {0x51, 0x7A, 0x7A}},
    {103, {0xE01C, 0xE05A, 0x79}}, {104, {0x52, 0x70, 0x70}},     {105, {0x53, 0x71, 0x71}},
    {107, {0xE05B, 0xE01F, 0x8B}}, {108, {0xE05C, 0xE027, 0x8C}}, {118, {0xE05E, 0xE037, 0}},
    {119, {0xE05F, 0xE03F, 0}},    {120, {0xE063, 0xE05E, 0}},
};
} // namespace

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

uint8_t Ps2Device::beginHostCommand(uint8_t byte, bool& argument)
{
    clearQueue();
    argument = argumentPending_ != 0;
    if (argument)
        return pendingCommand_;
    pendingCommand_ = byte;
    return byte;
}

// ---------------------------------------------------------------- keyboard

Component_PS2Keyboard::Component_PS2Keyboard(const char* instanceName, mn::SimulationContext* context,
                                               const mn::Params& params)
    : Ps2Device(PS2Keyboard_description, instanceName, context, params)
{
    construct(true);
}

mn::ZumoBase* Component_PS2Keyboard::makeDebugAdapter(mn::SimulationEngine* engine)
{
    return new Component_PS2Keyboard_Zumo(this, engine);
}

void Component_PS2Keyboard::bindPortBehaviours()
{
    Ps2Device::bindPortBehaviours();
    auto* keyboard = static_cast<KeyboardStatus_39*>(portObject("keyboard"));
    keyboard->keyDown.bindBehaviour<&Component_PS2Keyboard::keyDown>(this);
    keyboard->keyUp.bindBehaviour<&Component_PS2Keyboard::keyUp>(this);
}

void Component_PS2Keyboard::behaviour_init()
{
    for (auto& set : firstByte_)
        std::fill(std::begin(set), std::end(set), uint8_t(0));
    for (auto& set : secondByte_)
        std::fill(std::begin(set), std::end(set), uint8_t(0));
    for (const KeyScanCodes& k : kScanCodes)
        for (int s = 0; s < 3; ++s) {
            firstByte_[s][k.key] = static_cast<uint8_t>(k.set[s] > 0xFF ? k.set[s] >> 8 : k.set[s]);
            secondByte_[s][k.key] = static_cast<uint8_t>(k.set[s] > 0xFF ? k.set[s] & 0xFF : 0);
        }
    Ps2Device::behaviour_init();
}

void Component_PS2Keyboard::sendKey(ATKeyCode key, bool release)
{
    const uint32_t code = static_cast<uint32_t>(key);
    if (code >= kKeyCodes || scanCodeSet_ < 1 || scanCodeSet_ > 3)
        return;
    const uint8_t first = firstByte_[scanCodeSet_ - 1][code];
    if (first == 0)
        return;
    uint8_t bytes[3];
    uint32_t n = 0;
    uint8_t last = first;
    if (first == 0xE0) {
        bytes[n++] = 0xE0;
        last = secondByte_[scanCodeSet_ - 1][code];
    }
    if (release) {
        if (scanCodeSet_ == 1)
            last = static_cast<uint8_t>(last + 0x80);
        else
            bytes[n++] = 0xF0;
    }
    bytes[n++] = last;
    sendBytes(bytes, n);
}

void Component_PS2Keyboard::clearDeviceState()
{
    scanCodeSet_ = 2;
    argumentPending_ = pendingCommand_ = resendByte_ = 0;
}

void Component_PS2Keyboard::hostCommand(uint8_t byte)
{
    bool argument = false;
    const uint8_t command = beginHostCommand(byte, argument);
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

Component_PS2Mouse::Component_PS2Mouse(const char* instanceName, mn::SimulationContext* context,
                                         const mn::Params& params)
    : Ps2Device(PS2Mouse_description, instanceName, context, params)
{
    construct(true);
}

mn::ZumoBase* Component_PS2Mouse::makeDebugAdapter(mn::SimulationEngine* engine)
{
    return new Component_PS2Mouse_Zumo(this, engine);
}

void Component_PS2Mouse::bindPortBehaviours()
{
    Ps2Device::bindPortBehaviours();
    auto* mouse = static_cast<MouseStatus_39*>(portObject("mouse"));
    mouse->mouseMove.bindBehaviour<&Component_PS2Mouse::mouseMove>(this);
    mouse->mouseButton.bindBehaviour<&Component_PS2Mouse::mouseButton>(this);
}

void Component_PS2Mouse::mouseMove(int dx, int dy)
{
    // PS/2 y grows upwards. Negated in 64 bits: INT_MIN has no 32-bit negation.
    int64_t x = dx, y = -static_cast<int64_t>(dy);
    const bool xOverflow = x < -255 || x > 255, yOverflow = y < -255 || y > 255;
    x = std::clamp<int64_t>(x, -255, 255);
    y = std::clamp<int64_t>(y, -255, 255);
    if (!reportingEnabled_)
        return;
    const uint8_t packet[3] = {
        static_cast<uint8_t>(0x08 | (y < 0 ? 0x20 : 0) | (x < 0 ? 0x10 : 0) | (buttons_ & 7) | (xOverflow ? 0x40 : 0) |
                             (yOverflow ? 0x80 : 0)),
        static_cast<uint8_t>(x & 0xFF), static_cast<uint8_t>(y & 0xFF)};
    sendBytes(packet, 3);
}

void Component_PS2Mouse::mouseButton(uint8_t button, bool down)
{
    static const uint8_t kBit[4] = {0, 0x01, 0x04, 0x02}; // left, middle, right
    if (button < 1 || button > 3)
        return;
    buttons_ = static_cast<uint8_t>(down ? buttons_ | kBit[button] : buttons_ & ~kBit[button]);
    if (!reportingEnabled_)
        return;
    const uint8_t packet[3] = {static_cast<uint8_t>(0x08 | (buttons_ & 7)), 0, 0};
    sendBytes(packet, 3);
}

void Component_PS2Mouse::clearDeviceState()
{
    reportingEnabled_ = streamMode_ = scaling21_ = wrapMode_ = 0;
    resolution_ = sampleRate_ = buttons_ = 0;
    argumentPending_ = pendingCommand_ = 0;
}

uint8_t Component_PS2Mouse::status() const
{
    return static_cast<uint8_t>((streamMode_ ? 0x40 : 0) | (reportingEnabled_ ? 0x20 : 0) | (scaling21_ ? 0x10 : 0) |
                                (buttons_ & 7));
}

void Component_PS2Mouse::hostCommand(uint8_t byte)
{
    bool argument = false;
    const uint8_t command = beginHostCommand(byte, argument);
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
