#include "peripherals/visualisation/event_recording.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kt_vis {

namespace {

const char* const kTypeNames[] = {"None", "KEYDOWN", "KEYUP", "MOUSEBUTTONDOWN", "MOUSEBUTTONUP", "MOUSEMOTION",
                                  "QUIT"};

std::string format(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* f, ...)
{
    va_list a;
    va_start(a, f);
    va_list b;
    va_copy(b, a);
    const int n = std::vsnprintf(nullptr, 0, f, a);
    va_end(a);
    std::string s(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(&s[0], s.size() + 1, f, b);
    va_end(b);
    return s;
}

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A cursor over one record's text after its letter.
struct Cursor
{
    const char* p;

    void skipSpace()
    {
        while (isSpace(*p))
            ++p;
    }
    // An unsigned 64-bit number with automatic base; no sign, no overflow.
    bool unsignedNumber(uint64_t& out)
    {
        skipSpace();
        return isDigit(*p) && magnitude(out);
    }
    // A signed 32-bit number with automatic base.
    bool signedNumber(int32_t& out)
    {
        skipSpace();
        const char* start = p;
        const bool negative = *p == '-';
        if (*p == '-' || *p == '+')
            ++p;
        uint64_t v = 0;
        if (!isDigit(*p) || !magnitude(v) || v > (negative ? uint64_t(INT32_MAX) + 1 : uint64_t(INT32_MAX))) {
            p = start;
            return false;
        }
        out = negative ? static_cast<int32_t>(-static_cast<int64_t>(v)) : static_cast<int32_t>(v);
        return true;
    }
    // A run of characters for which accept holds, after optional whitespace.
    std::string word(bool underscore)
    {
        skipSpace();
        const char* start = p;
        while (isAlnum(*p) || (underscore && *p == '_'))
            ++p;
        return std::string(start, p);
    }
    bool atEnd()
    {
        skipSpace();
        return *p == '\0';
    }

private:
    // Digits read as strtoull's base 0 reads them ("0x" hex when a hex digit follows, a leading 0
    // octal, else decimal), stopping where they do; false past 64 bits. A recording holds hundreds
    // of thousands of numbers, so this stays off the library's locale-aware path.
    bool magnitude(uint64_t& out)
    {
        const char* q = p;
        unsigned base = 10;
        if (q[0] == '0' && (q[1] == 'x' || q[1] == 'X') && hexDigit(q[2]) >= 0) {
            base = 16;
            q += 2;
        } else if (q[0] == '0') {
            base = 8;
        }
        uint64_t v = 0;
        for (int d; (d = hexDigit(*q)) >= 0 && unsigned(d) < base; ++q) {
            if (v > (UINT64_MAX - unsigned(d)) / base)
                return false;
            v = v * base + unsigned(d);
        }
        p = q;
        out = v;
        return true;
    }
    static int hexDigit(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }
};

class Reader
{
public:
    Reader(const std::string& fileName, const std::map<std::string, uint64_t>& regions, int verbose,
           const RecordingMessage& message)
        : fileName_(fileName), regions_(regions), verbose_(verbose), message_(message)
    {
    }

    // One line of at most 4095 characters, without its line end.
    void line(const char* data, size_t length, int number)
    {
        char text[kMaxRecordingLine + 1];
        // A comment ends the line; so does a NUL, as it ends a line buffer's text.
        size_t n = length;
        if (const void* hash = std::memchr(data, '#', n))
            n = static_cast<size_t>(static_cast<const char*>(hash) - data);
        if (const void* nul = std::memchr(data, '\0', n))
            n = static_cast<size_t>(static_cast<const char*>(nul) - data);
        while (n > 0 && isSpace(data[n - 1]))
            --n;
        size_t start = 0;
        while (start < n && isSpace(data[start]))
            ++start;
        if (start == n)
            return;
        std::memcpy(text, data + start, n - start);
        text[n - start] = '\0';
        ++contents.records;
        const char letter = text[0];
        const char* rest = text + 1;
        switch (letter) {
        case 'H':
        case 'Z':
            return;
        case 'T':
            timeRecord(rest, number);
            return;
        case 'E':
            eventRecord(rest, number);
            return;
        default: {
            const unsigned char c = static_cast<unsigned char>(letter);
            const unsigned char shown = std::isprint(c) ? c : '?';
            error(format("%s:%d: unknown '%c'-record (ASCII 0x%02X) in VisEventRecorder recording file (see "
                         "VisEventRecord.parl for details)\n",
                         fileName_.c_str(), number, shown, shown));
            return;
        }
        }
    }

    // A line no record can fill: one message for it, whatever it holds.
    void tooLong(size_t length, int number)
    {
        ++contents.records;
        error(format("%s:%d: line of %zu characters is longer than %zu: skipped\n", fileName_.c_str(), number,
                     length, kMaxRecordingLine));
    }

    RecordingContents contents;

private:
    void error(const std::string& text) { message_(text, kRecordingError); }

    void timeRecord(const char* rest, int number)
    {
        Cursor c{rest};
        uint64_t n = 0;
        // A time base of 0 or beyond 32 bits cannot drive the playback clock.
        if (!c.unsignedNumber(n) || !c.atEnd() || n == 0 || n > UINT32_MAX) {
            error(format("%s:%d: syntax error in time base (T) record '%s'\n", fileName_.c_str(), number, rest));
            return;
        }
        contents.haveTimeBase = true;
        contents.timeBase = static_cast<uint32_t>(n);
        if (verbose_ != 0)
            message_(format("%s:%d: setting playback time base to %u\n", fileName_.c_str(), number,
                            contents.timeBase),
                     kRecordingInfo);
    }

    void eventRecord(const char* text, int number)
    {
        auto syntax = [&] {
            error(format("%s:%d: syntax error in event (E) record '%s'\n", fileName_.c_str(), number, text));
        };
        if (contents.firstEventLine == 0)
            contents.firstEventLine = number;
        Cursor c{text};
        PlaybackEvent e{};
        if (!c.unsignedNumber(e.time) || !c.unsignedNumber(e.instructionCount))
            return syntax();
        if (!contents.events.empty() && e.time < contents.events.back().time) {
            // Played, it would wrap the interval to the next time stamp round and stall playback.
            error(format("%s:%d: timestamp goes backwards in time in event (E) record '%s'\n", fileName_.c_str(),
                         number, text));
            return;
        }
        const std::string typeName = c.word(false);
        int32_t type = visEventTypeOfName(typeName);
        if (type < 0) {
            error(format("%s:%d: unknown event type '%s' in E record\n", fileName_.c_str(), number,
                         typeName.c_str()));
            type = VisEvent::None;
        }
        VisEvent& v = e.event;
        v.eventType = type;
        if (!c.signedNumber(v.keysym) || !c.signedNumber(v.rel_x) || !c.signedNumber(v.rel_y) ||
            !c.signedNumber(v.abs_x) || !c.signedNumber(v.abs_y) || !c.signedNumber(v.button))
            return syntax();
        const std::string regionName = c.word(true);
        if (regionName.empty() || !c.atEnd())
            return syntax();
        if ((type == VisEvent::KeyDown || type == VisEvent::KeyUp) &&
            (v.keysym < 0 || v.keysym > kMaxPlayableKeyCode)) {
            message_(format("%s:%d: key code %d outside 0 to %d in event (E) record '%s', event dropped\n",
                            fileName_.c_str(), number, v.keysym, kMaxPlayableKeyCode, text),
                     kRecordingWarning);
            return;
        }
        const auto r = regions_.find(regionName);
        if (r == regions_.end()) {
            error(format("%s:%d: unknown region name '%s' in E record\n", fileName_.c_str(), number,
                         regionName.c_str()));
            e.regionId = 0;
        } else {
            e.regionId = r->second;
        }
        contents.events.push_back(std::move(e));
    }

    const std::string& fileName_;
    const std::map<std::string, uint64_t>& regions_;
    int verbose_;
    const RecordingMessage& message_;
};

} // namespace

const char* visEventTypeName(int32_t type)
{
    return type >= 0 && type <= 6 ? kTypeNames[type] : nullptr;
}

int32_t visEventTypeOfName(const std::string& name)
{
    for (int32_t i = 0; i <= 6; ++i)
        if (name == kTypeNames[i])
            return i;
    return -1;
}

std::string formatEventRecord(uint64_t time, uint64_t instructionCount, int32_t type, const VisEvent& event,
                              const std::string& regionName, const char* suffix)
{
    const char* name = visEventTypeName(type);
    return format("E %10" PRIu64 " %10" PRIu64 " %-15s 0x%02x %4d %4d %4d %4d %d %s%s", time, instructionCount,
                  name ? name : "None", static_cast<unsigned>(event.keysym), event.rel_x, event.rel_y, event.abs_x,
                  event.abs_y, event.button, regionName.c_str(), suffix);
}

RecordingContents parseRecording(const char* data, size_t size, const std::string& fileName,
                                 const std::map<std::string, uint64_t>& regions, int verbose,
                                 const RecordingMessage& message)
{
    Reader reader(fileName, regions, verbose, message);
    if (size == 0) // an empty file's data may be no buffer at all
        return std::move(reader.contents);
    size_t lines = 0;
    for (const char* p = data; (p = static_cast<const char*>(std::memchr(p, '\n', size - (p - data)))); ++p)
        ++lines;
    reader.contents.events.reserve(lines + 1);
    int number = 0;
    size_t at = 0;
    while (at < size) {
        const char* nl = static_cast<const char*>(std::memchr(data + at, '\n', size - at));
        const size_t length = nl ? static_cast<size_t>(nl - (data + at)) : size - at;
        // A CR before the line end is white space and goes with the rest of it.
        if (length > kMaxRecordingLine && !(length == kMaxRecordingLine + 1 && data[at + length - 1] == '\r'))
            reader.tooLong(length, ++number);
        else
            reader.line(data + at, std::min(length, kMaxRecordingLine), ++number);
        at += length + (nl ? 1 : 0);
    }
    return std::move(reader.contents);
}

// ---- playback ----

void EventPlayer::load(std::vector<PlaybackEvent> events)
{
    events_ = std::move(events);
    enabled_ = true;
    index_ = 0;
    emittingTimestamp_ = ~uint64_t(0);
    lastScheduledTimestamp_ = 0;
    pendingWait_ = 0;
}

uint32_t EventPlayer::nextPlaybackInterval()
{
    if (index_ >= events_.size()) {
        enabled_ = false;
        return 0;
    }
    const uint64_t t = events_[index_].time;
    const uint64_t d = t - lastScheduledTimestamp_; // the reader keeps time stamps in order
    lastScheduledTimestamp_ = t;
    if (d > kMaxTimerInterval) {
        pendingWait_ = d - kMaxTimerInterval;
        return kMaxTimerInterval;
    }
    pendingWait_ = 0;
    return static_cast<uint32_t>(d);
}

uint32_t EventPlayer::playbackTimerCallback(const std::function<void()>& deliver)
{
    if (pendingWait_ != 0) {
        const uint64_t i = pendingWait_ < kMaxTimerInterval ? pendingWait_ : kMaxTimerInterval;
        pendingWait_ -= i;
        return static_cast<uint32_t>(i);
    }
    emittingTimestamp_ = lastScheduledTimestamp_;
    deliver();
    // Due events the receiver did not take are passed over: left in place they would make the
    // next interval 0 and stop the timer with events still to play.
    while (index_ < events_.size() && events_[index_].time == emittingTimestamp_)
        ++index_;
    emittingTimestamp_ = ~uint64_t(0);
    return nextPlaybackInterval();
}

uint32_t EventPlayer::start(const std::function<void()>& deliver)
{
    if (!enabled_)
        return 0;
    uint32_t i = nextPlaybackInterval();
    if (i == 0 && enabled_)
        i = playbackTimerCallback(deliver);
    return enabled_ ? i : 0;
}

const PlaybackEvent* EventPlayer::getEvent()
{
    if (enabled_ && index_ < events_.size() && events_[index_].time == emittingTimestamp_)
        return &events_[index_++];
    return nullptr;
}

// ---- recording ----

RecordingWriter::RecordingWriter(const std::string& instanceName, const std::string& fileName, uint64_t timeBase,
                                 int verbose, const RecordingMessage& message)
    : instanceName_(instanceName), fileName_(fileName), timeBase_(timeBase), verbose_(verbose), message_(message)
{
}

bool RecordingWriter::append(const std::string& text, const char* mode)
{
    if (!enabled_)
        return false;
    FILE* f = std::fopen(fileName_.c_str(), mode);
    const bool opened = f != nullptr;
    int error = opened ? 0 : errno;
    if (opened) {
        if (std::fwrite(text.data(), 1, text.size(), f) != text.size())
            error = errno;
        if (std::fclose(f) != 0 && !error)
            error = errno;
    }
    if (error) {
        message_(opened ? format("%s: cannot write the recording file '%s': %s; recording disabled\n",
                                 instanceName_.c_str(), fileName_.c_str(), std::strerror(error))
                        : format("%s: appendToFile(): error while opening file '%s' for mode '%s', disabling "
                                 "recording\n",
                                 instanceName_.c_str(), fileName_.c_str(), mode),
                 kRecordingError);
        enabled_ = false;
        return false;
    }
    if (verbose_ != 0)
        message_(format("%s: REC: %s", instanceName_.c_str(), text.c_str()), kRecordingInfo);
    return true;
}

bool RecordingWriter::start(time_t startTime)
{
    enabled_ = !fileName_.empty();
    if (!enabled_)
        return false;
    message_(format("%s: recording to file '%s' enabled\n", instanceName_.c_str(), fileName_.c_str()),
             kRecordingInfo);
    char date[32] = {};
    if (!ctime_r(&startTime, date))
        date[0] = '\0';
    const std::string::size_type dot = instanceName_.find('.');
    const std::string instance = dot == std::string::npos ? instanceName_ : instanceName_.substr(dot + 1);
    return append("# This is a VisEventRecording recording file. See VisEventRecorder.parl for details. This line "
                  "is a comment. Feel free to edit this file.\n",
                  "wb") &&
           append("# E record: E eventType, keysym, rel_x, rel_y, abs_x, abs_y, button, region_name\n", "ab") &&
           append(format("H 0x%08x, %s, %.24s, %s # version, instance, date, original_filename\n", 0u,
                         instance.c_str(), date, fileName_.c_str()),
                  "ab") &&
           append(format("T %" PRIu64 " # timebase 1/N seconds for 1Hz master clock\n", timeBase_), "ab");
}

void RecordingWriter::putEvent(uint64_t time, uint64_t instructionCount, const VisEvent& event,
                               const std::string& regionName)
{
    if (!enabled_ || event.eventType == VisEvent::None)
        return;
    if (!visEventTypeName(event.eventType))
        message_(format("%s: formatEventRecord(): unknown type %d\n", instanceName_.c_str(), event.eventType),
                 kRecordingError);
    append(formatEventRecord(time, instructionCount, event.eventType, event, regionName, "\n"), "ab");
}

void RecordingWriter::finish(uint64_t time)
{
    append(format("Z %10" PRIu64 " # simulation terminated\n", time), "ab");
}

uint32_t recordingTimerPeriod(uint64_t timeBase)
{
    const uint64_t longest = EventPlayer::kMaxTimerInterval;
    return static_cast<uint32_t>(timeBase != 0 && timeBase < (longest >> 20) ? timeBase << 20 : longest);
}

uint64_t RecordingClock::current(uint64_t remaining, bool* reversed, uint64_t* previous)
{
    uint64_t t = recordedTicks_;
    // The running timer's remaining count is exact: a stamp is the ticks since the start, so a
    // played event lands at the tick it was recorded at and a recording of a replay equals the
    // original.
    if (remaining < period_)
        t += period_ - remaining;
    *reversed = t < lastRecordingTime_;
    *previous = lastRecordingTime_;
    lastRecordingTime_ = t;
    return t;
}

} // namespace kt_vis
