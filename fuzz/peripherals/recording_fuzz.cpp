// The input recording reader over any bytes: whatever it keeps is in time order, carries key
// codes the keyboard can take and a known type, and every message names the file and a line.
#include "peripherals/visualisation/event_recording.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::map<std::string, uint64_t> regions = {{"NULL", 0}, {"lcd", 1}, {"touch_screen", 2}};
    bool badMessage = false;
    const kt_vis::RecordingContents c = kt_vis::parseRecording(
        reinterpret_cast<const char*>(data), size, "f.txt", regions, 1,
        [&](const std::string& text, int) { badMessage |= text.compare(0, 6, "f.txt:") != 0; });
    if (badMessage)
        std::abort();
    if (c.haveTimeBase && c.timeBase == 0)
        std::abort();
    for (size_t i = 0; i < c.events.size(); ++i) {
        const kt_vis::PlaybackEvent& e = c.events[i];
        if (i > 0 && e.time < c.events[i - 1].time)
            std::abort();
        if (!kt_vis::visEventTypeName(e.event.eventType))
            std::abort();
        const bool key = e.event.eventType == 1 || e.event.eventType == 2;
        if (key && (e.event.keysym < 0 || e.event.keysym > kt_vis::kMaxPlayableKeyCode))
            std::abort();
    }
    // The schedule over what was kept delivers every event, each time stamp after as many timer
    // slices as its distance needs (run only when that count is small).
    uint64_t slices = 0, last = 0;
    for (const kt_vis::PlaybackEvent& e : c.events) {
        const uint64_t d = e.time - last, slice = kt_vis::EventPlayer::kMaxTimerInterval;
        slices += d / slice + (d % slice != 0);
        last = e.time;
    }
    if (slices > 100000)
        return 0;
    kt_vis::EventPlayer player;
    player.load(c.events);
    size_t delivered = 0;
    auto deliver = [&] {
        while (player.getEvent())
            ++delivered;
    };
    uint32_t interval = player.start(deliver);
    for (size_t rounds = 0; interval != 0; ++rounds) {
        if (rounds > slices)
            std::abort();
        interval = player.playbackTimerCallback(deliver);
    }
    if (delivered != c.events.size())
        std::abort();
    return 0;
}
