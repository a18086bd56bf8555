#include "gen/platform/small_components.h"

#include "peripherals/visualisation/audio_buffer.h"

namespace Dorn_Kestr_Plxv8R_NMS {

Component__AudioOut_SDL::Component__AudioOut_SDL(const char* instanceName, mn::SimulationContext* context,
                                                 const mn::Params& params)
    : GeneratedComponent(AudioOut_SDL_description, instanceName, context, params)
{
    construct(false);
}

Component__AudioOut_SDL::~Component__AudioOut_SDL() { releasePVAudioBuffer(nullptr); }

mn::ZumoBase* Component__AudioOut_SDL::makeDebugAdapter(mn::SimulationEngine* engine)
{
    return new Component__AudioOut_SDL_Zumo(this, engine);
}

void Component__AudioOut_SDL::bindPortBehaviours()
{
    auto* audio = static_cast<AudioControl_39*>(portObject("audio"));
    audio->getPVAudioBuffer.bindBehaviour(this, &Component__AudioOut_SDL::getPVAudioBuffer);
    audio->releasePVAudioBuffer.bindBehaviour(this, &Component__AudioOut_SDL::releasePVAudioBuffer);
}

PVAudioBuffer* Component__AudioOut_SDL::getPVAudioBuffer(uint32_t rate)
{
    // Only one buffer is ever held: the earlier one and its audio device go first.
    releasePVAudioBuffer(nullptr);
    buffer_ = createPVAudioBuffer(rate);
    return buffer_;
}

void Component__AudioOut_SDL::releasePVAudioBuffer(PVAudioBuffer*)
{
    destroyPVAudioBuffer(buffer_);
    buffer_ = nullptr;
}

void Component__AudioOut_SDL::behaviour_init()
{
    GeneratedComponent::behaviour_init();
    releasePVAudioBuffer(nullptr);
}

void Component__AudioOut_SDL::behaviour_terminate()
{
    releasePVAudioBuffer(nullptr);
    GeneratedComponent::behaviour_terminate();
}

Component__VxDCC::Component__VxDCC(const char* instanceName, mn::SimulationContext* context,
                                   const mn::Params& params)
    : GeneratedComponent(VxDCC_description, instanceName, context, params)
{
    construct(false);
}

mn::ZumoBase* Component__VxDCC::makeDebugAdapter(mn::SimulationEngine* engine)
{
    return new Component__VxDCC_Zumo(this, engine);
}

void Component__VxDCC::bindPortBehaviours()
{
    auto* cb = static_cast<VxCBProtocol_39*>(portObject("CB"));
    cb->read.bindBehaviour(this, &Component__VxDCC::read);
    cb->write.bindBehaviour(this, &Component__VxDCC::write);
}

bool Component__VxDCC::read(uint8_t function, uint16_t device, uint32_t* value)
{
    if (function != 1 || device >= kOscillators || value == nullptr)
        return false;
    *value = oscillators_[device];
    return true;
}

bool Component__VxDCC::write(uint8_t function, uint16_t device, uint32_t value)
{
    if (function != 1 || device >= kOscillators)
        return false;
    auto* osc = static_cast<ClockRateControl_39*>(portObject("OSC", device));
    if (osc == nullptr || osc->set.isUnbound())
        return false;
    oscillators_[device] = value;
    // The oscillator then runs at value hertz of its 1 Hz reference.
    osc->set(value, 1);
    return true;
}

} // namespace Dorn_Kestr_Plxv8R_NMS
