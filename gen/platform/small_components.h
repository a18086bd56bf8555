// Two small components without sub-instances: the audio output, which hands out the host audio
// buffer the codec interface plays into, and the daughterboard configuration control, which
// keeps the rates of three oscillators and sets them for the board's configuration bus.
#pragma once

#include "gen/platform/descriptions/descriptions.h"
#include "gen/platform/generated_component.h"

#include <cstdint>

namespace Dorn_Kestr_Plxv8R_NMS {

// Holds at most one buffer: a new request or a release deletes the one it holds.
class Component_AudioOut_SDL : public GeneratedComponent
{
public:
    Component_AudioOut_SDL(const char* instanceName, mn::SimulationContext* context, const mn::Params& params);
    ~Component_AudioOut_SDL() override;
    static const ComponentDescription& description() { return AudioOut_SDL_description; }

    PVAudioBuffer* getPVAudioBuffer(uint32_t rate);
    // The argument is not looked at: the buffer this component holds is the one released.
    void releasePVAudioBuffer(PVAudioBuffer* ignored);
    PVAudioBuffer* currentBuffer() const { return buffer_; }

protected:
    mn::ZumoBase* makeDebugAdapter(mn::SimulationEngine* engine) override;
    void bindPortBehaviours() override;
    void behaviour_init() override;
    void behaviour_terminate() override;

private:
    PVAudioBuffer* buffer_ = nullptr;
};

class Component_VxDCC : public GeneratedComponent
{
public:
    Component_VxDCC(const char* instanceName, mn::SimulationContext* context, const mn::Params& params);
    static const ComponentDescription& description() { return VxDCC_description; }
    static const uint32_t kOscillators = 3;

    // Function 1 with device 0 to 2 reaches an oscillator; anything else answers false and
    // changes nothing.
    bool read(uint8_t function, uint16_t device, uint32_t* value);
    bool write(uint8_t function, uint16_t device, uint32_t value);

protected:
    mn::ZumoBase* makeDebugAdapter(mn::SimulationEngine* engine) override;
    void bindPortBehaviours() override;

private:
    uint32_t oscillators_[kOscillators] = {};
};

} // namespace Dorn_Kestr_Plxv8R_NMS
