#include "gen/platform/vis_event_recorder.h"

#include "gen/platform/clock_timer_thread.h"
#include "framework/host/file_status.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace Dorn_Kestr_Plxv8R_NMS {

namespace {

const WiredComposite::Row rows[] = {
    {"masterClock.clk_out", "playbackDivider.clk_in"},
    {"playbackDivider.clk_out", "playbackTimer.clk_in"},
    {"playbackTimer.timer_callback", "self.playback_callback_handler"},
    {"masterClock.clk_out", "recordingDivider.clk_in"},
    {"recordingDivider.clk_out", "recordingTimer.clk_in"},
    {"recordingTimer.timer_callback", "self.recording_callback_handler"},
    {"self.recording_timer_control", "recordingTimer.timer_control"},
    {"self.playback_divider_rate", "playbackDivider.rate"},
};

std::string format(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* f, ...)
{
    char text[4096];
    va_list a;
    va_start(a, f);
    std::vsnprintf(text, sizeof text, f, a);
    va_end(a);
    return text;
}

} // namespace

Component_VisEventRecorder::Component_VisEventRecorder(const char* instanceName, mn::SimulationContext* context,
                                                         const mn::Params& params)
    : WiredComposite(VisEventRecorder_description, instanceName, context, params, rows, sizeof rows / sizeof rows[0])
{
    playbackCallback_ = &addInternal<TimerCallback_39>("playback_callback_handler");
    recordingCallback_ = &addInternal<TimerCallback_39>("recording_callback_handler");
    recordingTimer_ = &addInternal<TimerControl_39>("recording_timer_control");
    playbackRate_ = &addInternal<ClockRateControl_39>("playback_divider_rate");
    construct(true);
}

Component_VisEventRecorder::~Component_VisEventRecorder() = default;

void Component_VisEventRecorder::bindPortBehaviours()
{
    playbackCallback_->signal.bindBehaviour<&Component_VisEventRecorder::playbackTimerFired>(this);
    recordingCallback_->signal.bindBehaviour<&Component_VisEventRecorder::recordingTimerFired>(this);
    auto* control = static_cast<VisEventRecorderProtocol_39*>(portObject("control"));
    control->getEvent.bindBehaviour<&Component_VisEventRecorder::getEvent>(this);
    control->putEvent.bindBehaviour<&Component_VisEventRecorder::putEvent>(this);
    control->registerVisRegion.bindBehaviour<&Component_VisEventRecorder::registerVisRegion>(this);
}

void Component_VisEventRecorder::fixSubInstanceParameters(uint32_t k, mn::Params& child)
{
    // The recording clock counts recordingTimeBase ticks a second of the 1 Hz master clock.
    if (std::strcmp(description().subInstances[k].name, "recordingDivider") == 0)
        mn::ParameterValue(child, "mul").assign(givenInt("recordingTimeBase"));
}

void Component_VisEventRecorder::behaviour_init()
{
    WiredComposite::behaviour_init();
    parameter_read_string_func(kRecordingFileName, recordingFileName_);
    parameter_read_string_func(kPlaybackFileName, playbackFileName_);
    recordingTimeBase_ = static_cast<int64_t>(parameterBits(kRecordingTimeBase));
    verbose_ = static_cast<uint32_t>(parameterBits(kVerbose));
    checkInstructionCount_ = parameterBits(kCheckInstructionCount) != 0;

    // A recording into the file being played would truncate it before it is read.
    if (!recordingFileName_.empty() && !playbackFileName_.empty() &&
        mn::host::sameFile(recordingFileName_, playbackFileName_)) {
        say(format("%s: recordingFileName '%s' and playbackFileName '%s' are the same file: recording would "
                   "destroy what is to be played\n",
                   getFullName().c_str(), recordingFileName_.c_str(), playbackFileName_.c_str()),
            -2);
        recordingFileName_.clear();
        playbackFileName_.clear();
    }
    // A time base no T record can carry would make a recording that nothing can play.
    if (!recordingFileName_.empty() &&
        (recordingTimeBase_ < 1 || uint64_t(recordingTimeBase_) > kt_vis::kMaxRecordingTimeBase)) {
        say(format("%s: recordingTimeBase %" PRId64 " is outside 1 to %" PRIu64
                   ": a recording at it could not be played back\n",
                   getFullName().c_str(), recordingTimeBase_, kt_vis::kMaxRecordingTimeBase),
            -2);
        recordingFileName_.clear();
    }
    clock_.reset(kt_vis::recordingTimerPeriod(recordingFileName_.empty() ? 0 : uint64_t(recordingTimeBase_)));
    writer_.reset(new kt_vis::RecordingWriter(getFullName(), recordingFileName_,
                                              static_cast<uint64_t>(recordingTimeBase_), static_cast<int>(verbose_),
                                              [this](const std::string& t, int s) { say(t, s); }));
    writer_->start(std::time(nullptr));
    regionsByName_["NULL"] = nullptr;
    namesOfRegions_[nullptr] = "NULL";
    lowestDeviation_ = -300;
    highestDeviation_ = 300;
}

void Component_VisEventRecorder::behaviour_reset(int level)
{
    WiredComposite::behaviour_reset(level);
    initPlayback();
    if (recording())
        recordingTimer_->set(clock_.period());
    if (!player_.enabled())
        return;
    const uint32_t d = player_.start([this] { deliver(); });
    if (!player_.enabled() || d == 0)
        return;
    if (verbose_ >= 2)
        say(format("%s: starting playback timer (interval=%u)\n", getFullName().c_str(), d), kt_vis::kRecordingInfo);
    childAs<Component_ClockTimerThread>(*this, "playbackTimer").set(d);
}

void Component_VisEventRecorder::behaviour_terminate()
{
    WiredComposite::behaviour_terminate();
    if (recording())
        writer_->finish(currentRecordingTime());
}

void Component_VisEventRecorder::initPlayback()
{
    if (playbackFileName_.empty()) {
        player_.load({});
        player_.disable();
        return;
    }
    say(format("%s: playback from file '%s' enabled\n", getFullName().c_str(), playbackFileName_.c_str()),
        kt_vis::kRecordingInfo);
    player_.load({});
    std::FILE* f = std::fopen(playbackFileName_.c_str(), "rb");
    if (!f) {
        say(format("%s: initPlayback(): error while opening file '%s' for reading, disabling playback\n",
                   getFullName().c_str(), playbackFileName_.c_str()),
            kt_vis::kRecordingError);
        player_.disable();
        return;
    }
    std::vector<char> data;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        data.insert(data.end(), buffer, buffer + n);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        say(format("%s: initPlayback(): error while reading file '%s', disabling playback\n", getFullName().c_str(),
                   playbackFileName_.c_str()),
            kt_vis::kRecordingError);
        player_.disable();
        return;
    }
    std::map<std::string, uint64_t> ids;
    for (const auto& r : regionsByName_)
        ids[r.first] = reinterpret_cast<uintptr_t>(r.second);
    kt_vis::RecordingContents contents =
        kt_vis::parseRecording(data.data(), data.size(), playbackFileName_, ids, static_cast<int>(verbose_),
                               [this](const std::string& t, int s) { say(t, s); });
    if (contents.records == 0)
        say(format("%s:1: no records in the file: nothing to play\n", playbackFileName_.c_str()),
            kt_vis::kRecordingError);
    else if (!contents.haveTimeBase && contents.firstEventLine != 0)
        say(format("%s:%d: no time base (T) record in the file: its events play at 1 tick a second\n",
                   playbackFileName_.c_str(), contents.firstEventLine),
            kt_vis::kRecordingError);
    if (contents.haveTimeBase)
        playbackRate_->set(contents.timeBase, 1);
    for (auto& e : contents.events)
        e.event.region = reinterpret_cast<VisRegion*>(static_cast<uintptr_t>(e.regionId));
    if (verbose_ >= 2) {
        for (size_t i = 0; i < contents.events.size(); ++i) {
            const kt_vis::PlaybackEvent& e = contents.events[i];
            say(format("%s: PLAYINIT[%3zu]: %s\n", getFullName().c_str(), i,
                       kt_vis::formatEventRecord(e.time, e.instructionCount, e.event.eventType, e.event,
                                                 regionName(e.event.region), "")
                           .c_str()),
                kt_vis::kRecordingInfo);
        }
    }
    player_.load(std::move(contents.events));
}

uint32_t Component_VisEventRecorder::playbackTimerFired()
{
    const uint32_t i = player_.playbackTimerCallback([this] { deliver(); });
    if (verbose_ >= 2)
        say(format("%s: playbackTimerCallback: restarting timer (interval=%u)\n", getFullName().c_str(), i),
            kt_vis::kRecordingInfo);
    return i;
}

void Component_VisEventRecorder::deliver()
{
    auto* control = static_cast<VisEventRecorderProtocol_39*>(portObject("control"));
    if (!control->processEvents.isUnbound())
        control->processEvents();
}

uint64_t Component_VisEventRecorder::instructionCount()
{
    auto* ticks = static_cast<InstructionCount_39*>(portObject("ticks"));
    return ticks->getValue.isUnbound() ? 0 : ticks->getValue();
}

std::string Component_VisEventRecorder::regionName(const VisRegion* region) const
{
    const auto n = namesOfRegions_.find(region);
    return n == namesOfRegions_.end() ? "NULL" : n->second;
}

uint64_t Component_VisEventRecorder::currentRecordingTime()
{
    const uint32_t remaining = recordingTimer_->remaining.isUnbound() ? 0 : recordingTimer_->remaining();
    bool reversed = false;
    uint64_t previous = 0;
    const uint64_t t = clock_.current(remaining, &reversed, &previous);
    if (reversed)
        say(format("%s: reverse timeflow: %" PRIu64 " < %" PRIu64 " (but should be >=)\n", getFullName().c_str(), t,
                   previous),
            kt_vis::kRecordingError);
    return t;
}

void Component_VisEventRecorder::registerVisRegion(VisRegion* region, const char* name)
{
    const std::string n = name ? name : "";
    // A name or a region registered again leaves no stale entry in the other map.
    const auto oldRegion = regionsByName_.find(n);
    if (oldRegion != regionsByName_.end() && oldRegion->second != region)
        namesOfRegions_.erase(oldRegion->second);
    const auto oldName = namesOfRegions_.find(region);
    if (oldName != namesOfRegions_.end() && oldName->second != n)
        regionsByName_.erase(oldName->second);
    regionsByName_[n] = region;
    namesOfRegions_[region] = n;
}

void Component_VisEventRecorder::putEvent(const VisEvent* event)
{
    if (!recording() || !event || event->eventType == VisEvent::None)
        return;
    const uint64_t t = currentRecordingTime();
    writer_->putEvent(t, instructionCount(), *event, regionName(event->region));
}

bool Component_VisEventRecorder::getEvent(VisEvent* event)
{
    if (!event)
        return false;
    std::memset(event, 0, sizeof *event);
    const size_t index = player_.index();
    const kt_vis::PlaybackEvent* e = player_.getEvent();
    if (!e)
        return false;
    *event = e->event;
    const uint64_t now = instructionCount();
    const std::string name = getFullName();
    if (verbose_ != 0 || checkInstructionCount_) {
        const std::string record =
            kt_vis::formatEventRecord(e->time, e->instructionCount, e->event.eventType, e->event,
                                      regionName(e->event.region), "");
        if (verbose_ != 0)
            say(format("%s: PLAY[%3zu]: i=%10" PRIu64 " %s\n", name.c_str(), index, now, record.c_str()),
                kt_vis::kRecordingInfo);
        const int64_t difference = static_cast<int64_t>(e->instructionCount - now);
        if (checkInstructionCount_ && (difference < lowestDeviation_ || difference > highestDeviation_)) {
            say(format("%s: PLAY[%3zu]: recorded/playback instruction counts differ by %" PRId64
                       " instructions: increase recordingTimeBase value and re-record: (i=%10" PRIu64 " %s)\n",
                       name.c_str(), index, difference, now, record.c_str()),
                kt_vis::kRecordingInfo);
            if (difference < lowestDeviation_)
                lowestDeviation_ = difference;
            if (difference > highestDeviation_)
                highestDeviation_ = difference;
        }
    }
    return true;
}

} // namespace Dorn_Kestr_Plxv8R_NMS
