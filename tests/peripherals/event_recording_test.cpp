// The input recording file: records written and read back, every reader message for a bad line
// as a table, and the playback schedule (long waits split into timer slices, events of one time
// stamp together, nothing stalls).
#include "peripherals/visualisation/event_recording.h"
#include "tests/tools/file_size_limit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace kt_vis;

namespace {

// Names the reader can look up, with their ids. "lcd" has an id other than 0 so that a region that
// was found can be told from "NULL" and from an unknown name, which both end up as 0.
const std::map<std::string, uint64_t> kRegions = {{"NULL", 0}, {"lcd", 0x1234}};

// Result of one parse() call: what parseRecording() returned, and each message it reported, in
// order, with its severity.
struct Parsed
{
    RecordingContents contents;
    std::vector<std::pair<std::string, int>> messages;
};

// Runs the reader over text held in memory. The file name is fixed, so expected messages start
// with "in.txt:" and a line number. The callback refers to the local p and is good only while this
// call runs.
Parsed parse(const std::string& text, int verbose = 0)
{
    Parsed p;
    p.contents = parseRecording(text.data(), text.size(), "in.txt", kRegions, verbose,
                                [&](const std::string& m, int severity) { p.messages.emplace_back(m, severity); });
    return p;
}

// Round trip: formatEventRecord() writes the line, the reader takes it back, and the fields are
// compared with what went in.
TEST(EventRecording, AWrittenRecordReadsBackAsTheSameEvent)
{
    VisEvent e{};
    e.keysym = 0x31;
    e.rel_x = -3;
    e.rel_y = 4;
    e.abs_x = 100;
    e.abs_y = 200;
    e.button = 1;
    // The type written is the third argument; e.eventType is not set here.
    const std::string line = formatEventRecord(3000000, 12345678901ull, VisEvent::MouseMotion, e, "lcd", "\n");
    // Time and instruction count are right-aligned to 10 characters. The count here has 11 digits
    // and widens its column instead of being cut, which the reader accepts because it splits
    // fields at white space.
    EXPECT_EQ(line, "E    3000000 12345678901 MOUSEMOTION     0x31   -3    4  100  200 1 lcd\n");
    const Parsed p = parse("T 100000000\n" + line);
    EXPECT_TRUE(p.messages.empty());
    ASSERT_EQ(p.contents.events.size(), 1u);
    const PlaybackEvent& r = p.contents.events[0];
    EXPECT_EQ(r.time, 3000000u);
    EXPECT_EQ(r.instructionCount, 12345678901ull);
    EXPECT_EQ(r.event.eventType, VisEvent::MouseMotion);
    EXPECT_EQ(r.event.keysym, 0x31);
    EXPECT_EQ(r.event.rel_x, -3);
    EXPECT_EQ(r.event.abs_y, 200);
    EXPECT_EQ(r.event.button, 1);
    // The record holds the name "lcd"; the reader turned it into the id through kRegions.
    EXPECT_EQ(r.regionId, 0x1234u);
    EXPECT_TRUE(p.contents.haveTimeBase);
    EXPECT_EQ(p.contents.timeBase, 100000000u);

    // An unknown type index is written as None.
    EXPECT_EQ(formatEventRecord(1, 2, 9, e, "NULL", "").substr(0, 39), "E          1          2 None           ");
}

TEST(EventRecording, CommentsHeadersBlankLinesAndNumberBasesAreAccepted)
{
    // Verbosity 1 is passed because the time base message expected below is informational.
    const Parsed p = parse("# comment\n\n   \nH 0x00000000, vis.recorder, date, f # header\n"
                           "  T 0x100   # 256 per second\n"
                           "E 010 0x10 QUIT 0x7 -0x2 07 0 0 0 NULL   # trailing comment\n"
                           "Z 99\n",
                           1);
    // Comments, blank lines, the H and Z records and the tight spacing of the E record are all
    // accepted without a message; only the time base is announced.
    ASSERT_EQ(p.messages.size(), 1u);
    EXPECT_EQ(p.messages[0].first, "in.txt:5: setting playback time base to 256\n");
    EXPECT_EQ(p.messages[0].second, kRecordingInfo);
    EXPECT_EQ(p.contents.timeBase, 256u);
    ASSERT_EQ(p.contents.events.size(), 1u);
    // A leading 0 means octal, so 010 is 8; the count 0x10 is 16.
    EXPECT_EQ(p.contents.events[0].time, 8u);
    EXPECT_EQ(p.contents.events[0].instructionCount, 16u);
    EXPECT_EQ(p.contents.events[0].event.eventType, VisEvent::Quit);
    EXPECT_EQ(p.contents.events[0].event.keysym, 7);
    EXPECT_EQ(p.contents.events[0].event.rel_x, -2);
    EXPECT_EQ(p.contents.events[0].event.rel_y, 7);
    EXPECT_EQ(p.contents.events[0].regionId, 0u);
}

// Numbers read as the C library's strtoull and strtoll with base 0 read them, where a field ends
// included; a number past its field's range is a syntax error.
TEST(EventRecording, NumbersReadAsTheLibraryReadsThemWithBaseZero)
{
    // Besides plain values, the list has texts where the library stops early ("08" ends after the
    // 0, since 8 is no octal digit; "0x" ends before the x) and the largest 64-bit value in
    // decimal, hex and octal, each followed by a text for that value plus one.
    const char* unsignedTexts[] = {"0", "7", "010", "08", "0x1f", "0X1F", "0xFfFf", "0x", "0xg", "00x5",
                                   "18446744073709551615", "0xffffffffffffffff", "01777777777777777777777",
                                   "18446744073709551616", "0x10000000000000000", "02000000000000000000000"};
    for (const char* t : unsignedTexts) {
        char* end = nullptr;
        // strtoull() sets errno on overflow but never clears it, so a stale ERANGE would spoil the
        // next round. The returned value can't serve instead: an overflow gives the largest value,
        // which is also the right answer for 18446744073709551615.
        errno = 0;
        const unsigned long long want = std::strtoull(t, &end, 0);
        const bool fits = errno != ERANGE;
        // The field is followed by the rest of the record only where the library stopped at the end.
        const Parsed p = parse(std::string("E ") + t + " 1 MOUSEMOTION 1 0 0 0 0 0 NULL\n");
        // Accepted means that the library used up the whole text. Each text starts with a digit,
        // so something is always converted.
        if (fits && *end == '\0') {
            ASSERT_EQ(p.contents.events.size(), 1u) << t;
            EXPECT_EQ(p.contents.events[0].time, want) << t;
        } else {
            // Where the library stops inside the field, what follows is read as the next field.
            EXPECT_TRUE(p.contents.events.empty()) << t;
            ASSERT_FALSE(p.messages.empty()) << t;
            // Example "08": the time would be 0 and the count 8, every later field moves along by
            // one, and the word MOUSEMOTION lands where the key number is due. The last message is
            // the one compared, since others may come before it.
            EXPECT_NE(p.messages.back().first.find("syntax error in event (E) record"), std::string::npos) << t;
        }
    }
    // The field holds 32 bits, so the list has both limits and the values just past them.
    // 0x80000000 is 2147483648 and out of range; it must not wrap to a negative number.
    const char* signedTexts[] = {"-1", "+5", "-0x10", "-010", "2147483647", "-2147483648", "0x7fffffff",
                                 "-0x80000000", "2147483648", "-2147483649", "0x80000000", "-08", "- 1", "--1"};
    for (const char* t : signedTexts) {
        char* end = nullptr;
        errno = 0;
        const long long want = std::strtoll(t, &end, 0);
        // strtoll() works in 64 bits and reports no overflow for these texts, so the 32-bit range
        // is compared here. For "- 1" and "--1" it converts nothing, returns 0 and leaves end at
        // t; the last condition tells that from a real zero.
        const bool fits = errno != ERANGE && want >= INT32_MIN && want <= INT32_MAX && end != t;
        const Parsed p = parse(std::string("E 1 1 MOUSEMOTION ") + t + " 0 0 0 0 0 NULL\n");
        if (fits && *end == '\0') {
            ASSERT_EQ(p.contents.events.size(), 1u) << t;
            EXPECT_EQ(p.contents.events[0].event.keysym, want) << t;
        } else {
            EXPECT_TRUE(p.contents.events.empty()) << t;
        }
    }
}

TEST(EventRecording, EveryBadLineIsReportedAndWhatCannotBeTrustedIsDropped)
{
    // One faulty line and what the reader makes of it.
    struct Case
    {
        const char* line;
        // For a control character the expected text has '?' and 0x3F, which is the code of '?' and
        // not that of the byte read.
        const char* message; // after "in.txt:2: "
        int severity;
        // True where the event stays in the list in spite of the message: an unknown event type or
        // an unknown region name.
        bool kept;
    } cases[] = {
        {"Q 1", "unknown 'Q'-record (ASCII 0x51) in VisEventRecorder recording file (see VisEventRecord.parl for "
                "details)\n",
         kRecordingError, false},
        {"\x01 1", "unknown '?'-record (ASCII 0x3F) in VisEventRecorder recording file (see VisEventRecord.parl "
                   "for details)\n",
         kRecordingError, false},
        {"T 100 x", "syntax error in time base (T) record ' 100 x'\n", kRecordingError, false},
        {"T 0", "syntax error in time base (T) record ' 0'\n", kRecordingError, false},
        {"T 4294967296", "syntax error in time base (T) record ' 4294967296'\n", kRecordingError, false},
        {"T", "syntax error in time base (T) record ''\n", kRecordingError, false},
        {"E 20 1 KEYDOWN 1 0 0 0 0 0", "syntax error in event (E) record ' 20 1 KEYDOWN 1 0 0 0 0 0'\n",
         kRecordingError, false},
        {"E 20 1 KEYDOWN 1 0 0 0 0 0 NULL more",
         "syntax error in event (E) record ' 20 1 KEYDOWN 1 0 0 0 0 0 NULL more'\n", kRecordingError, false},
        {"E 20 1 KEYDOWN 1 0 0 0 0 NULL", "syntax error in event (E) record ' 20 1 KEYDOWN 1 0 0 0 0 NULL'\n",
         kRecordingError, false},
        {"E 20 1 KEYDOWN 1 0 0 0 0 4294967296 NULL",
         "syntax error in event (E) record ' 20 1 KEYDOWN 1 0 0 0 0 4294967296 NULL'\n", kRecordingError, false},
        {"E -20 1 KEYDOWN 1 0 0 0 0 0 NULL", "syntax error in event (E) record ' -20 1 KEYDOWN 1 0 0 0 0 0 NULL'\n",
         kRecordingError, false},
        {"E 99999999999999999999 1 KEYDOWN 1 0 0 0 0 0 NULL",
         "syntax error in event (E) record ' 99999999999999999999 1 KEYDOWN 1 0 0 0 0 0 NULL'\n", kRecordingError,
         false},
        {"E 20 1 JUMP 1 0 0 0 0 0 NULL", "unknown event type 'JUMP' in E record\n", kRecordingError, true},
        {"E 20 1 KEYDOWN 1 0 0 0 0 0 panel", "unknown region name 'panel' in E record\n", kRecordingError, true},
        {"E 5 1 KEYDOWN 1 0 0 0 0 0 NULL", "timestamp goes backwards in time in event (E) record ' 5 1 KEYDOWN 1 "
                                           "0 0 0 0 0 NULL'\n",
         kRecordingError, false},
        {"E 20 1 KEYDOWN 130 0 0 0 0 0 NULL", "key code 130 outside 0 to 129 in event (E) record ' 20 1 KEYDOWN "
                                              "130 0 0 0 0 0 NULL', event dropped\n",
         kRecordingWarning, false},
        {"E 20 1 KEYUP -1 0 0 0 0 0 NULL", "key code -1 outside 0 to 129 in event (E) record ' 20 1 KEYUP -1 0 0 "
                                           "0 0 0 NULL', event dropped\n",
         kRecordingWarning, false},
    };
    for (const Case& c : cases) {
        const Parsed p = parse(std::string("E 10 1 KEYDOWN 1 0 0 0 0 0 NULL\n") + c.line +
                               "\nE 30 1 KEYUP 1 0 0 0 0 0 NULL\n");
        ASSERT_EQ(p.messages.size(), 1u) << c.line;
        EXPECT_EQ(p.messages[0].first, std::string("in.txt:2: ") + c.message);
        EXPECT_EQ(p.messages[0].second, c.severity) << c.line;
        // The two good events are there in either case; a kept row adds the third.
        ASSERT_EQ(p.contents.events.size(), c.kept ? 3u : 2u) << c.line;
        EXPECT_EQ(p.contents.events.back().time, 30u) << "the line after a bad one is read: " << c.line;
        if (c.kept) {
            EXPECT_EQ(p.contents.events[1].time, 20u);
            // An unknown region gives the same id as "NULL", so the event isn't tied to a region.
            EXPECT_EQ(p.contents.events[1].regionId, 0u);
        }
    }
    // A key code of 129 is the last one kept; mouse events carry any number there.
    EXPECT_EQ(parse("E 1 1 KEYDOWN 129 0 0 0 0 0 NULL\nE 2 1 MOUSEMOTION 500 0 0 0 0 0 NULL\n").contents.events.size(),
              2u);
}

TEST(EventRecording, ALineLongerThan4095CharactersIsOneFaultSkippedWhole)
{
    // Lines of 4095 characters are read (a CR before the line end is white space); a longer one,
    // even of 200 KB, is one message with its line number and the lines after it keep theirs.
    const std::string record = "E 1 1 KEYDOWN 1 0 0 0 0 0 NULL #";
    // 4095 characters in all, without the line end.
    const std::string fits = record + std::string(4095 - record.size(), 'c');
    // With "\r\n" there are 4096 characters before the newline and the line must still be read, so
    // the CR may not count towards the limit.
    for (const std::string& end : {std::string("\n"), std::string("\r\n")}) {
        const Parsed p = parse(fits + end + "E 2 1 KEYUP 1 0 0 0 0 0 NULL\n");
        // The streamed text is evaluated only when the check fails, so messages[0] is touched only
        // if there is one.
        EXPECT_TRUE(p.messages.empty()) << p.messages[0].first;
        EXPECT_EQ(p.contents.events.size(), 2u);
    }
    // 4096 is the first length refused.
    for (size_t length : {size_t(4096), size_t(5000), size_t(200000)}) {
        const std::string text = record + std::string(length - record.size(), 'x') + "\nE 2 1 KEYUP 1 0 0 0 0 0 NULL\n";
        const Parsed p = parse(text);
        ASSERT_EQ(p.messages.size(), 1u) << length;
        EXPECT_EQ(p.messages[0].first,
                  "in.txt:1: line of " + std::to_string(length) + " characters is longer than 4095: skipped\n");
        EXPECT_EQ(p.messages[0].second, kRecordingError);
        ASSERT_EQ(p.contents.events.size(), 1u) << length;
        EXPECT_EQ(p.contents.events[0].time, 2u);
        EXPECT_EQ(p.contents.firstEventLine, 2);
    }
    EXPECT_EQ(parse("E 1 1 QUIT 0 0 0 0 0 0 NULL").contents.events.size(), 1u) << "no newline at the end";
    // records counts records, not lines: comments and blanks add nothing, while H and Z below add
    // one each although neither yields an event.
    EXPECT_EQ(parse("# only a comment\n\n  \n").contents.records, 0);
    // A null pointer is accepted together with length 0.
    const RecordingContents none = parseRecording(nullptr, 0, "in.txt", kRegions, 0, [](const std::string&, int) {});
    EXPECT_EQ(none.records, 0);
    EXPECT_TRUE(none.events.empty());
    EXPECT_EQ(parse("H 0, x, d, f\nZ 5\n").contents.records, 2);
}

// Runs a schedule to its end: the intervals answered, and the event times delivered per call.
struct Schedule
{
    // Every answer of start() and playbackTimerCallback() except the final 0. Together they add up
    // to the time of the last event.
    std::vector<uint32_t> intervals;
    // One inner list for each call of the deliver callback. A call that finds no event would leave
    // an empty list, so needless calls show up in the comparison.
    std::vector<std::vector<uint64_t>> deliveries;
};

// Plays the part of the timer: each answer other than 0 is the wait until the next
// playbackTimerCallback(), and 0 ends the run.
Schedule play(const std::vector<uint64_t>& times)
{
    std::vector<PlaybackEvent> events;
    for (uint64_t t : times) {
        PlaybackEvent e{};
        e.time = t;
        events.push_back(e);
    }
    EventPlayer player;
    player.load(events);
    Schedule run;
    auto deliver = [&] {
        run.deliveries.emplace_back();
        // getEvent() must answer null after the last event of the present time stamp; otherwise
        // later events would land in the same list.
        while (const PlaybackEvent* e = player.getEvent())
            run.deliveries.back().push_back(e->time);
    };
    // start() may itself call deliver, which is how events at time 0 get out before any wait.
    uint32_t i = player.start(deliver);
    while (i != 0) {
        run.intervals.push_back(i);
        i = player.playbackTimerCallback(deliver);
    }
    // The player has to switch itself off when it answers 0, also when no event was loaded.
    EXPECT_FALSE(player.enabled());
    return run;
}

TEST(EventRecording, PlaybackSplitsLongWaitsAndDeliversOneTimeStampTogether)
{
    using T = std::vector<uint64_t>;
    Schedule r = play({300000000, 300000000, 300000005});
    // Waits are relative: the second is 300000005 - 300000000 = 5. The first is below the longest
    // slice, 0x40000000, and stays whole.
    EXPECT_EQ(r.intervals, (std::vector<uint32_t>{300000000, 5}));
    EXPECT_EQ(r.deliveries, (std::vector<T>{{300000000, 300000000}, {300000005}}));

    // Exactly the longest slice needs one wait; one tick more, below, needs a full slice and then
    // a wait of 1.
    r = play({0x40000000});
    EXPECT_EQ(r.intervals, (std::vector<uint32_t>{0x40000000}));
    r = play({0x40000001});
    EXPECT_EQ(r.intervals, (std::vector<uint32_t>{0x40000000, 1}));
    EXPECT_EQ(r.deliveries, (std::vector<T>{{0x40000001}})) << "the long-wait slice delivers nothing";

    r = play({0, 0, 7});
    EXPECT_EQ(r.deliveries, (std::vector<T>{{0, 0}, {7}})) << "events at time 0 play at the start";
    EXPECT_EQ(r.intervals, (std::vector<uint32_t>{7}));

    // With nothing loaded, start() answers 0 at once and never calls deliver.
    r = play({});
    EXPECT_TRUE(r.intervals.empty());
    EXPECT_TRUE(r.deliveries.empty());
}

TEST(EventRecording, EventsTheReceiverLeavesNeverStallTheSchedule)
{
    std::vector<PlaybackEvent> events(3);
    events[0].time = 5;
    events[1].time = 5;
    events[2].time = 9;
    EventPlayer player;
    player.load(events);
    int calls = 0;
    // A receiver that takes a single event per call, however many are due.
    auto takeOne = [&] {
        ++calls;
        player.getEvent();
    };
    uint32_t i = player.start(takeOne);
    EXPECT_EQ(i, 5u);
    // One of the two events at 5 is taken, and the answer is 9 - 5 = 4. Had the other one held its
    // place, the schedule would not move on.
    EXPECT_EQ(player.playbackTimerCallback(takeOne), 4u) << "the second event at 5 is passed over";
    EXPECT_EQ(player.playbackTimerCallback(takeOne), 0u);
    // One call for each of the times 5 and 9; start() made none, as nothing is due at time 0.
    EXPECT_EQ(calls, 2);
}

TEST(EventRecording, TheRecordingClockCountsCompletedPeriodsAndTheRunningOne)
{
    RecordingClock clock;
    bool reversed = false;
    uint64_t previous = 0;
    // The first argument is what is left of the running timer period, so a full period left means
    // that no time has passed.
    EXPECT_EQ(clock.current(EventPlayer::kMaxTimerInterval, &reversed, &previous), 0u);
    // 10 ticks of the period are used up.
    EXPECT_EQ(clock.current(EventPlayer::kMaxTimerInterval - 10, &reversed, &previous), 10u);
    EXPECT_FALSE(reversed);
    // Firing adds one whole period to the clock and answers the length of the next one. From here
    // the time is 0x40000000 plus the used part of the new period.
    EXPECT_EQ(clock.timerFired(), EventPlayer::kMaxTimerInterval);
    EXPECT_EQ(clock.current(EventPlayer::kMaxTimerInterval, &reversed, &previous), 0x40000000u);
    EXPECT_EQ(clock.current(EventPlayer::kMaxTimerInterval - 1, &reversed, &previous), 0x40000001u);
    clock.reset();
    // 100 ticks left puts the clock at the period length minus 100. The next call has a full
    // period left and no firing in between, so the time falls back to 0: that sets reversed, and
    // previous receives the later time seen before.
    clock.current(100, &reversed, &previous);
    EXPECT_EQ(clock.current(EventPlayer::kMaxTimerInterval, &reversed, &previous), 0u);
    EXPECT_TRUE(reversed);
    EXPECT_EQ(previous, EventPlayer::kMaxTimerInterval - 100u);
}

// Whole file, byte for byte. A file that can't be opened gives an empty string.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(EventRecording, ARecordingWrittenEventByEventPlaysBackTheSameEvents)
{
    // mkdtemp() writes the name over the X characters, so this must be an array that can be
    // changed.
    char dir[] = "/tmp/kt_recording_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/in.txt";
    std::vector<std::pair<std::string, int>> messages;
    auto sink = [&](const std::string& m, int severity) { messages.emplace_back(m, severity); };
    {
        // An older recording under the same name. The inner scope closes it before the writer
        // opens the file.
        std::ofstream stale(path);
        stale << "E 1 1 QUIT 0 0 0 0 0 0 NULL\n";
    }
    RecordingWriter w("board.vis.recorder", path, 1000, 0, sink);
    ASSERT_TRUE(w.start(961070400)); // mid June 2000 in every time zone
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, "board.vis.recorder: recording to file '" + path + "' enabled\n");
    VisEvent key{};
    key.eventType = VisEvent::KeyDown;
    key.keysym = 49;
    VisEvent motion{};
    motion.eventType = VisEvent::MouseMotion;
    motion.rel_x = -4;
    motion.abs_x = 300;
    VisEvent none{};
    w.putEvent(5, 100, key, "NULL");
    // The event type was left at its zero value; such an event is not recorded, so three of the
    // four calls write a record.
    w.putEvent(6, 110, none, "NULL");
    w.putEvent(9, 150, motion, "lcd");
    key.eventType = VisEvent::KeyUp;
    // Same time as the event before it: equal times are allowed and keep their order.
    w.putEvent(9, 151, key, "NULL");
    w.finish(12);
    const std::string text = readFile(path);
    EXPECT_EQ(text.find("E 1 1 QUIT"), std::string::npos) << "the file was truncated at the start";
    std::vector<std::string> lines;
    std::stringstream ss(text);
    for (std::string l; std::getline(ss, l);)
        lines.push_back(l);
    // Three heading lines, the time base, three events and the closing Z record.
    ASSERT_EQ(lines.size(), 8u) << text;
    EXPECT_EQ(lines[0].substr(0, 46), "# This is a VisEventRecording recording file. ");
    EXPECT_EQ(lines[2].substr(0, 27), "H 0x00000000, vis.recorder,");
    // Day and hour depend on the local time zone, so only the year is compared.
    EXPECT_NE(lines[2].find(" 2000, " + path + " # version"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[3], "T 1000 # timebase 1/N seconds for 1Hz master clock");
    EXPECT_EQ(lines[7], "Z         12 # simulation terminated");

    const Parsed p = parse(text);
    EXPECT_TRUE(p.messages.empty());
    EXPECT_EQ(p.contents.timeBase, 1000u);
    ASSERT_EQ(p.contents.events.size(), 3u);
    EXPECT_EQ(p.contents.events[0].time, 5u);
    EXPECT_EQ(p.contents.events[0].event.eventType, VisEvent::KeyDown);
    EXPECT_EQ(p.contents.events[0].event.keysym, 49);
    EXPECT_EQ(p.contents.events[1].event.rel_x, -4);
    EXPECT_EQ(p.contents.events[1].event.abs_x, 300);
    EXPECT_EQ(p.contents.events[1].regionId, 0x1234u);
    EXPECT_EQ(p.contents.events[2].instructionCount, 151u);

    // A file that cannot be opened ends the recording with one message.
    messages.clear();
    // The path is the directory itself, which can't be opened for writing, even by root.
    RecordingWriter bad("board.vis.recorder", dir, 1000, 0, sink);
    EXPECT_FALSE(bad.start(0));
    EXPECT_FALSE(bad.enabled());
    // After the failed start both calls must do nothing: the error at index 1 stays the last
    // message.
    bad.putEvent(1, 1, motion, "NULL");
    bad.finish(2);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].first, "board.vis.recorder: appendToFile(): error while opening file '" + std::string(dir) +
                                     "' for mode 'wb', disabling recording\n");
    EXPECT_EQ(messages[1].second, kRecordingError);
    // rmdir() removes only an empty directory, so the file goes first.
    std::remove(path.c_str());
    rmdir(dir);
}

// A write that fails, at the start (a full device) or in the middle of the run (a disk that fills,
// here a file size limit), is an error naming the file and the reason, and ends the recording;
// what was written before stays in the file.
TEST(EventRecording, AFailedWriteIsReportedWithItsReasonAndEndsTheRecording)
{
    std::vector<std::pair<std::string, int>> messages;
    auto sink = [&](const std::string& m, int severity) { messages.emplace_back(m, severity); };
    VisEvent key{};
    key.eventType = VisEvent::KeyDown;

    // /dev/full can be opened, but every write to it fails for lack of space. start() can answer
    // false only if its heading lines really go out before it returns, not if they wait in a
    // buffer.
    RecordingWriter full("board.vis.recorder", "/dev/full", 1000, 0, sink);
    EXPECT_FALSE(full.start(0));
    EXPECT_FALSE(full.enabled());
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].first,
              "board.vis.recorder: cannot write the recording file '/dev/full': No space left on device; "
              "recording disabled\n");
    EXPECT_EQ(messages[1].second, kRecordingError);

    char dir[] = "/tmp/kt_recording_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/in.txt";
    messages.clear();
    RecordingWriter w("board.vis.recorder", path, 1000, 0, sink);
    ASSERT_TRUE(w.start(0));
    w.putEvent(5, 100, key, "NULL");
    const std::string before = readFile(path);
    ASSERT_FALSE(before.empty());

    // Room for 4 more bytes, so the next record is cut off partway.
    FileSizeLimit limit(before.size() + 4);
    ASSERT_TRUE(limit.held());
    w.putEvent(6, 110, key, "NULL");
    // Lifted before the remaining calls: they could write again, so an unchanged file size shows
    // that the recorder is off, not that the limit stopped them.
    limit.lift();
    EXPECT_FALSE(w.enabled());
    w.putEvent(7, 120, key, "NULL");
    w.finish(8);
    // The message from start() and one error; the later putEvent() and finish() add none.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].first, "board.vis.recorder: cannot write the recording file '" + path +
                                     "': File too large; recording disabled\n");
    EXPECT_EQ(messages[1].second, kRecordingError);
    const std::string after = readFile(path);
    EXPECT_EQ(after.substr(0, before.size()), before);
    // The 4 bytes that fitted stay in the file, and no Z record follows them.
    EXPECT_EQ(after.size(), before.size() + 4);
    std::remove(path.c_str());
    rmdir(dir);
}

} // namespace
