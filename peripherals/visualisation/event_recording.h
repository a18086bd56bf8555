// The input-event recording file and its playback schedule.
//
// A recording is a text file of lines; '#' starts a comment, blank lines are allowed, and the
// first character names the record:
//   H  header (version, instance, date, original file name); ignored on reading
//   T  N: the E time stamps count 1/N seconds
//   E  time, instruction count, event type name, key code, rel x, rel y, abs x, abs y, button,
//      region name
//   Z  the time the simulation ended; ignored on reading
// The reader reports every fault with the file name and line number and goes on with the next
// line; a record it cannot trust is dropped, never guessed at. A line longer than 4095
// characters is one fault, reported once and skipped whole.
#pragma once

#include "peripherals/visualisation/visualisation.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kt_vis {

// Message severities as the components report them.
enum RecordingSeverity
{
    kRecordingError = -1,
    kRecordingWarning = 0,
    kRecordingInfo = 1
};
using RecordingMessage = std::function<void(const std::string& text, int severity)>;

// "None", "KEYDOWN", ... "QUIT" for types 0 to 6; null for any other.
const char* visEventTypeName(int32_t type);
// The type of a name, or -1 when no type has it.
int32_t visEventTypeOfName(const std::string& name);

// One E record without its "E " letter's line end: suffix follows the region name.
std::string formatEventRecord(uint64_t time, uint64_t instructionCount, int32_t type, const VisEvent& event,
                              const std::string& regionName, const char* suffix);

struct PlaybackEvent
{
    uint64_t time;
    uint64_t instructionCount;
    VisEvent event;    // event.region unused: see regionId
    uint64_t regionId; // the identifier registered for the region name; 0 for none
};

// Key codes a played key event may carry; others would index past the keyboard's tables.
constexpr int32_t kMaxPlayableKeyCode = 129;

struct RecordingContents
{
    std::vector<PlaybackEvent> events;
    bool haveTimeBase = false;
    uint32_t timeBase = 0; // the last T record's N
    int records = 0;          // lines that hold a record, read or not
    int firstEventLine = 0;   // the line of the first E record, 0 without one
};

// The longest line a recording may hold, without its line end.
constexpr size_t kMaxRecordingLine = 4095;

// Reads a recording from memory. fileName prefixes the messages; regions maps region names to
// identifiers; verbose > 0 also reports each time base set.
RecordingContents parseRecording(const char* data, size_t size, const std::string& fileName,
                                 const std::map<std::string, uint64_t>& regions, int verbose,
                                 const RecordingMessage& message);

// The playback schedule over the events of one file: timer intervals of at most
// maxTimerInterval ticks, long waits split, events of one time stamp delivered together.
class EventPlayer
{
public:
    static constexpr uint32_t kMaxTimerInterval = 0x40000000;

    void load(std::vector<PlaybackEvent> events);
    bool enabled() const { return enabled_; }
    void disable() { enabled_ = false; }
    size_t index() const { return index_; }
    const std::vector<PlaybackEvent>& events() const { return events_; }

    // The interval to the next event's time stamp (0: nothing left, playback ends).
    uint32_t nextPlaybackInterval();
    // The timer expired: either a slice of a long wait (answers the next slice) or the next
    // time stamp is due, when deliver runs (it takes the due events through getEvent).
    uint32_t playbackTimerCallback(const std::function<void()>& deliver);
    // The first interval after a load; 0 when nothing is to be played. Events at time 0 are
    // delivered at once.
    uint32_t start(const std::function<void()>& deliver);
    // The next due event, if any.
    const PlaybackEvent* getEvent();

private:
    std::vector<PlaybackEvent> events_;
    bool enabled_ = false;
    size_t index_ = 0;
    uint64_t emittingTimestamp_ = ~uint64_t(0);
    uint64_t lastScheduledTimestamp_ = 0;
    uint64_t pendingWait_ = 0;
};

// Writes a recording: the comment and header lines when started (the file is truncated then),
// one E record per event, and the Z record at the end. Each record opens and closes the file; a
// file that cannot be opened or written is reported once, with the reason, and ends the recording.
class RecordingWriter
{
public:
    // instanceName: the recorder's full name (the header shows it without its first part).
    RecordingWriter(const std::string& instanceName, const std::string& fileName, uint64_t timeBase, int verbose,
                    const RecordingMessage& message);
    // Starts the file; startTime is the host's time of day for the header.
    bool start(time_t startTime);
    bool enabled() const { return enabled_; }
    // Events of type 0 are not recorded.
    void putEvent(uint64_t time, uint64_t instructionCount, const VisEvent& event, const std::string& regionName);
    void finish(uint64_t time);

private:
    bool append(const std::string& text, const char* mode);

    std::string instanceName_, fileName_;
    uint64_t timeBase_;
    int verbose_;
    RecordingMessage message_;
    bool enabled_ = false;
};

// The time bases a recording may have: those its T record can give the playback clock.
constexpr uint64_t kMaxRecordingTimeBase = UINT32_MAX;

// The recording timer's period at timeBase ticks a second: maxTimerInterval ticks, or 2^20
// seconds' worth (some twelve days) where that is fewer, so that the timer's end always lies
// within the simulated time a run can reach (some 213 days at a picosecond's resolution).
uint32_t recordingTimerPeriod(uint64_t timeBase);

// The recording clock: a timer of one period on the recording time base, restarted whenever it
// fires; the time is the completed periods plus the part of the running one.
class RecordingClock
{
public:
    void reset(uint32_t period = EventPlayer::kMaxTimerInterval)
    {
        period_ = period;
        recordedTicks_ = 0;
        lastRecordingTime_ = 0;
    }
    uint32_t period() const { return period_; }
    // The timer fired: one more period is complete; answers the next interval.
    uint32_t timerFired()
    {
        recordedTicks_ += period_;
        return period_;
    }
    // The time now, given the ticks the running timer has left. reversed is set when the time
    // fell below the last one given (it is reported by the caller).
    uint64_t current(uint64_t remaining, bool* reversed, uint64_t* previous);

private:
    uint32_t period_ = EventPlayer::kMaxTimerInterval;
    uint64_t recordedTicks_ = 0;
    uint64_t lastRecordingTime_ = 0;
};

} // namespace kt_vis
