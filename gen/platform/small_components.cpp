/*
 * Implements an audio output that owns at most one host audio buffer, and a control that keeps
 * three oscillator rates. Both build themselves from their description table and then bind their
 * methods to ports, through which other components call them. The audio buffer is replaced at each
 * request and released on initialisation, termination and destruction, so a pointer handed out
 * earlier must not be used after any of these. A rate is stored only once its oscillator port is
 * known to be bound.
 */
#include "gen/platform/small_components.h"

#include "peripherals/visualisation/audio_buffer.h"

namespace Dorn_Kestr_Plxv8R_NMS {

Component_AudioOut_SDL::Component_AudioOut_SDL(const char* instanceName, mn::SimulationContext* context,
                                                 const mn::Params& params)
    : GeneratedComponent(AudioOut_SDL_description, instanceName, context, params)
{
    // Called from this constructor's body because virtual calls reach this class's overrides only
    // once the base class is complete.
    construct(false);
}

Component_AudioOut_SDL::~Component_AudioOut_SDL() { releasePVAudioBuffer(nullptr); }

mn::ZumoBase* Component_AudioOut_SDL::makeDebugAdapter(mn::SimulationEngine* engine)
{
    return new Component_AudioOut_SDL_Zumo(this, engine);
}

void Component_AudioOut_SDL::bindPortBehaviours()
{
    auto* audio = static_cast<AudioControl_39*>(portObject("audio"));
    audio->getPVAudioBuffer.bindBehaviour(this, &Component_AudioOut_SDL::getPVAudioBuffer);
    audio->releasePVAudioBuffer.bindBehaviour(this, &Component_AudioOut_SDL::releasePVAudioBuffer);
}

PVAudioBuffer* Component_AudioOut_SDL::getPVAudioBuffer(uint32_t rate)
{
    // Only one buffer is ever held: the earlier one and its audio device go first.
    releasePVAudioBuffer(nullptr);
    // The caller gets a pointer but not ownership; this component destroys the buffer.
    buffer_ = createPVAudioBuffer(rate);
    return buffer_;
}

void Component_AudioOut_SDL::releasePVAudioBuffer(PVAudioBuffer*)
{
    // buffer_ is null when nothing is held, as on the first request, so destroyPVAudioBuffer has
    // to accept null. Clearing the pointer afterwards keeps a repeated release from destroying a
    // buffer twice.
    destroyPVAudioBuffer(buffer_);
    buffer_ = nullptr;
}

void Component_AudioOut_SDL::behaviour_init()
{
    GeneratedComponent::behaviour_init();
    releasePVAudioBuffer(nullptr);
}

void Component_AudioOut_SDL::behaviour_terminate()
{
    // The buffer goes before the base class shuts down, the reverse of the order in
    // behaviour_init.
    releasePVAudioBuffer(nullptr);
    GeneratedComponent::behaviour_terminate();
}

Component_VxDCC::Component_VxDCC(const char* instanceName, mn::SimulationContext* context,
                                   const mn::Params& params)
    : GeneratedComponent(VxDCC_description, instanceName, context, params)
{
    construct(false);
}

mn::ZumoBase* Component_VxDCC::makeDebugAdapter(mn::SimulationEngine* engine)
{
    return new Component_VxDCC_Zumo(this, engine);
}

void Component_VxDCC::bindPortBehaviours()
{
    auto* cb = static_cast<VxCBProtocol_39*>(portObject("CB"));
    cb->read.bindBehaviour(this, &Component_VxDCC::read);
    cb->write.bindBehaviour(this, &Component_VxDCC::write);
}

bool Component_VxDCC::read(uint8_t function, uint16_t device, uint32_t* value)
{
    if (function != 1 || device >= kOscillators || value == nullptr)
        return false;
    *value = oscillators_[device];
    return true;
}

bool Component_VxDCC::write(uint8_t function, uint16_t device, uint32_t value)
{
    if (function != 1 || device >= kOscillators)
        return false;
    // The port is checked before the rate is stored, so a refused write leaves the value that read
    // returns unchanged.
    auto* osc = static_cast<ClockRateControl_39*>(portObject("OSC", device));
    if (osc == nullptr || osc->set.isUnbound())
        return false;
    oscillators_[device] = value;
    // The oscillator then runs at value hertz of its 1 Hz reference.
    osc->set(value, 1);
    return true;
}

} // namespace Dorn_Kestr_Plxv8R_NMS
