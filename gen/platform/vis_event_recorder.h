// The board window's input recorder: records the input events the window passes to the platform
// into a text file, each stamped with the simulated time and the instruction count, and plays
// such a file back at the recorded simulated times through the window's event handling.
#pragma once

#include "gen/platform/board_composites.h"
#include "peripherals/visualisation/event_recording.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace Dorn_Kestr_Plxv8R_NMS {

class Component_VisEventRecorder : public WiredComposite
{
public:
    Component_VisEventRecorder(const char* instanceName, mn::SimulationContext* context, const mn::Params& params);
    ~Component_VisEventRecorder() override;
    static const ComponentDescription& description() { return VisEventRecorder_description; }

    // The "control" behaviours, callable directly by an owner holding the component.
    bool getEvent(VisEvent* event);
    void putEvent(const VisEvent* event);
    void registerVisRegion(VisRegion* region, const char* name);

    bool recording() const { return writer_ && writer_->enabled(); }
    bool playing() const { return player_.enabled(); }
    // The recording time now, in recording ticks.
    uint64_t currentRecordingTime();

protected:
    void bindPortBehaviours() override;
    void fixSubInstanceParameters(uint32_t k, mn::Params& child) override;
    void behaviour_init() override;
    void behaviour_reset(int level) override;
    void behaviour_terminate() override;
    mn::ZumoBase* makeDebugAdapter(mn::SimulationEngine* engine) override
    {
        return new Component_VisEventRecorder_Zumo(this, engine);
    }

private:
    // The own parameters it reads, by their names in its description table.
    const ParameterId kRecordingFileName{*this, "recordingFileName"};
    const ParameterId kPlaybackFileName{*this, "playbackFileName"};
    const ParameterId kRecordingTimeBase{*this, "recordingTimeBase"};
    const ParameterId kVerbose{*this, "verbose"};
    const ParameterId kCheckInstructionCount{*this, "checkInstructionCount"};

    uint32_t recordingTimerFired() { return clock_.timerFired(); }
    uint32_t playbackTimerFired();
    void initPlayback();
    // The window takes the due events through getEvent.
    void deliver();
    void say(const std::string& text, int severity) { message(text, severity); }
    uint64_t instructionCount();
    std::string regionName(const VisRegion* region) const;

    TimerCallback_39* playbackCallback_;
    TimerCallback_39* recordingCallback_;
    TimerControl_39* recordingTimer_;
    ClockRateControl_39* playbackRate_;

    std::string recordingFileName_, playbackFileName_;
    int64_t recordingTimeBase_ = 100000000;
    uint32_t verbose_ = 0;
    bool checkInstructionCount_ = true;

    std::unique_ptr<kt_vis::RecordingWriter> writer_;
    kt_vis::RecordingClock clock_;
    kt_vis::EventPlayer player_;
    std::map<std::string, VisRegion*> regionsByName_;
    std::map<const VisRegion*, std::string> namesOfRegions_;
    int64_t lowestDeviation_ = -300, highestDeviation_ = 300;
};

} // namespace Dorn_Kestr_Plxv8R_NMS
