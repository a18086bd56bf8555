#include "peripherals/network/user_net_world.h"

#include "framework/host/environment.h"
#include "framework/host/host_queries.h"
#include "peripherals/network/user_net.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>

namespace {

uint64_t monotonicMs() { return mn::monotonicNanoseconds() / 1000000u; }

} // namespace

UserNetWorld::UserNetWorld(UserNet& owner) : owner_(owner), clockBase_(monotonicMs())
{
    mn::readEnvironmentVariable("KELTRA_USERNET_DUMP", dumpList_);
}

UserNetWorld::~UserNetWorld() = default;

bool UserNetWorld::send_frame(const uint8_t* frame, int32_t length)
{
    return length > 0 && owner_.queueReceived(frame, static_cast<uint32_t>(length));
}

void UserNetWorld::warn(const std::string& text) { owner_.warnFromWorker(text); }

void UserNetWorld::limitWait(uint64_t deadline)
{
    // A deadline that has come already waits zero.
    const uint64_t wait = deadline <= now_ ? 0 : deadline - now_;
    waitLimit_ = std::min(waitLimit_, wait);
}

bool UserNetWorld::runOnce(int wakeEvent)
{
    const uint64_t limit = std::min<uint64_t>(waitLimit_, 2147483647u);
    waitLimit_ = ~0ull;
    pollfd wake = {wakeEvent, POLLIN, 0};
    const int ready = ::poll(&wake, 1, static_cast<int>(limit));
    if (ready == 0) {
        now_ += limit;
    } else {
        const uint64_t measured = monotonicMs() - clockBase_;
        now_ = std::max(now_, measured);
    }
    if (ready > 0 && (wake.revents & POLLIN)) {
        uint64_t count;
        (void)!::read(wakeEvent, &count, sizeof count);
    }
    return true;
}

std::string UserNetWorld::dumpText(uint64_t now, const uint8_t* bytes, int32_t length, const char* name)
{
    std::string out;
    char line[128];
    std::snprintf(line, sizeof line, "#%llu %s:\n", static_cast<unsigned long long>(now), name);
    out += line;
    for (int32_t at = 0; at < length; at += 16) {
        std::snprintf(line, sizeof line, "%06x  ", static_cast<unsigned>(at));
        out += line;
        const int32_t n = std::min(16, length - at);
        for (int32_t i = 0; i < 16; ++i) {
            if (i < n) {
                std::snprintf(line, sizeof line, " %02x", bytes[at + i]);
                out += line;
            } else {
                out += "   ";
            }
        }
        out += " | ";
        for (int32_t i = 0; i < n; ++i)
            out += std::isprint(bytes[at + i]) ? static_cast<char>(bytes[at + i]) : '.';
        out += " |\n";
    }
    return out;
}

void UserNetWorld::dump(const uint8_t* bytes, int32_t length, const char* name)
{
    if (dumpList_.empty())
        return;
    std::istringstream list(dumpList_);
    for (std::string entry; std::getline(list, entry, ',');)
        if (entry == name) {
            const std::string text = dumpText(now_, bytes, length, name);
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fflush(stdout);
            return;
        }
}
