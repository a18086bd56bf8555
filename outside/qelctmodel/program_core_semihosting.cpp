// The program core's semihosting calls: the console, the program's output to the host, the
// features file, the clocks and the exit.
#include "framework/registry/run_end_request.h"
#include "outside/qelctmodel/program_core_parts.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qelct {

namespace {

// Semihosting operations and the one file offered.
constexpr uint64_t kSysOpen = 0x01, kSysClose = 0x02, kSysWriteC = 0x03, kSysWrite0 = 0x04, kSysWrite = 0x05,
                   kSysRead = 0x06, kSysReadC = 0x07, kSysIsTty = 0x09, kSysSeek = 0x0A, kSysFlen = 0x0C,
                   kSysClock = 0x10, kSysTime = 0x11, kSysErrno = 0x13, kSysHeapInfo = 0x16, kSysExit = 0x18,
                   kSysExitExtended = 0x20, kSysElapsed = 0x30, kSysTickFreq = 0x31;
// The console, ":tt": opened for writing it is standard output (or standard error, opened for
// appending), for reading the console input (setConsoleInput). Files get handles from kFirstFile.
constexpr uint64_t kStdout = 1, kStderr = 2, kStdin = 3;
const char kConsoleName[] = ":tt";
// A SYS_WRITE is served this much per slice: a length the guest gives (up to 2^64) holds the
// simulation no longer than one piece takes.
constexpr uint64_t kWritePiece = 64u << 20;
// A string printed through SYS_WRITE0 that has no end within this is cut there, with a warning.
constexpr uint64_t kLongestString = 16u << 20;
constexpr uint64_t kApplicationExit = 0x20026;
constexpr uint64_t kElapsedTicksPerSecond = 1000000;
const char kFeaturesName[] = ":semihosting-features";
// Magic, then the feature byte: extended exit only.
const uint8_t kFeatures[] = {'S', 'H', 'F', 'B', 0x01};

} // namespace

// The semihosting calls' view of memory: device windows through the device, byte by byte.
bool ProgramCore::readGuest(uint64_t address, void* out, size_t size)
{
    uint8_t* to = static_cast<uint8_t*>(out);
    for (size_t i = 0; i < size; ++i) {
        const uint64_t a = address + i;
        if (deviceWindow(a)) {
            uint64_t v = 0;
            if (!memory_.deviceRead(a, 1, v))
                return false;
            to[i] = static_cast<uint8_t>(v);
        } else if (lib_->memRead(uc_, a, to + i, 1) != UC_ERR_OK &&
                   (!mapOnTouch(a, false) || !readGuest(a, to + i, 1))) {
            return false;
        }
    }
    return true;
}

bool ProgramCore::writeGuest(uint64_t address, const void* in, size_t size)
{
    const uint8_t* from = static_cast<const uint8_t*>(in);
    for (size_t i = 0; i < size; ++i) {
        const uint64_t a = address + i;
        if (deviceWindow(a)) {
            if (!memory_.deviceWrite(a, 1, from[i]))
                return false;
        } else if (lib_->memWrite(uc_, a, from + i, 1) != UC_ERR_OK) {
            if (!mapOnTouch(a, false) || !writeGuest(a, from + i, 1))
                return false;
        } else if (Shadow* copy = shadowAt(a)) {
            // A copied page passes stores on.
            if (copy->writeThrough && !memory_.deviceWrite(a, 1, from[i]))
                return false;
        }
    }
    return true;
}

// To the receiver of the program's output when one takes it, else to the simulator's own stream.
size_t ProgramCore::putToHost(uint64_t handle, const char* data, size_t length)
{
    const uint32_t stream = handle == kStderr ? 2 : 1;
    size_t taken = 0;
    if (hostOutput_ && hostOutput_(stream, data, length, taken))
        return std::min(taken, length);
    FILE* out = stream == 2 ? stderr : stdout;
    taken = std::fwrite(data, 1, length, out);
    std::fflush(out);
    return taken;
}

// The bytes before the first zero from address, at most limit: searched in the bus's grants,
// elsewhere byte by byte, and no further than memory the guest can read. A signal's end stops the
// search.
uint64_t ProgramCore::stringLength(uint64_t address, uint64_t limit)
{
    uint64_t length = 0;
    DirectMemory grant;
    while (length < limit && !mn::runEndRequested()) {
        const uint64_t a = address + length;
        if (!deviceWindow(a) && memory_.directMemory(a, grant) && grant.pointer && grant.readable && grant.low <= a &&
            a <= grant.high) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>({limit - length, grant.high - a + 1, kPage}));
            const uint8_t* from = grant.pointer + (a - grant.low);
            if (const void* zero = std::memchr(from, 0, n))
                return length + static_cast<uint64_t>(static_cast<const uint8_t*>(zero) - from);
            length += n;
            continue;
        }
        uint8_t c = 0;
        if (!readGuest(a, &c, 1) || c == 0)
            break;
        ++length;
    }
    return length;
}

// Standard output or error, from the memory that holds address: straight from the bus's grant
// when it grants one (asked once per grant, not per page), else a page at a time as readGuest
// reads. A buffer that starts in granted memory ends where that memory ends: what lies beyond
// (a flash, devices) is no part of it. A signal's end stops the write between pieces.
uint64_t ProgramCore::writeToHost(uint64_t handle, uint64_t address, uint64_t length, WriteSource& source)
{
    char piece[kPage];
    uint64_t written = 0;
    DirectMemory grant;
    while (length && !mn::runEndRequested()) {
        const char* from = piece;
        size_t n = static_cast<size_t>(std::min<uint64_t>(length, sizeof piece));
        const bool inGrant = grant.pointer && grant.low <= address && address <= grant.high;
        if (inGrant || (!deviceWindow(address) && memory_.directMemory(address, grant) && grant.pointer &&
                        grant.readable && grant.low <= address && address <= grant.high)) {
            if (source == WriteSource::Unknown)
                source = WriteSource::Granted;
            // A receiver (a debugger's output window) takes a page at a time, as it always has.
            const uint64_t most = hostOutput_ ? kPage : uint64_t(1) << 20;
            n = static_cast<size_t>(std::min<uint64_t>({length, grant.high - address + 1, most}));
            from = reinterpret_cast<const char*>(grant.pointer + (address - grant.low));
        } else {
            grant = DirectMemory();
            if (source == WriteSource::Granted)
                break;
            source = WriteSource::Other;
            n = static_cast<size_t>(std::min<uint64_t>(n, kPage - (address & (kPage - 1))));
            if (!readGuest(address, piece, n))
                break;
        }
        const size_t taken = putToHost(handle, from, n);
        written += taken;
        if (taken < n)
            break;
        address += n;
        length -= n;
    }
    return written;
}

uint64_t ProgramCore::writeToHost(uint64_t handle, uint64_t address, uint64_t length)
{
    WriteSource source = WriteSource::Unknown;
    return writeToHost(handle, address, length, source);
}

bool ProgramCore::semihostingCall(uint64_t pc, SliceResult& result)
{
    if (!semihosting_)
        return false;
    uint32_t before = 0, call = 0, after = 0;
    if (!readGuest(pc - 4, &before, 4) || !readGuest(pc, &call, 4) || !readGuest(pc + 4, &after, 4))
        return false;
    if (before != kSemihostingEntry || call != kEbreak || after != kSemihostingExit)
        return false;
    const uint64_t param = readRegister(11);
    uint64_t block[3] = {};
    const uint64_t op = readRegister(10);
    if (op == kSysReadC || (op == kSysRead && readGuest(param, block, sizeof block) && block[0] == kStdin)) {
        readConsole(pc, op, block, result);
        return true;
    }
    if (op == kSysWrite && readGuest(param, block, sizeof block) && (block[0] == kStdout || block[0] == kStderr)) {
        auto same = [&](const PendingWrite& w) {
            return w.pc == pc && w.param == param && w.handle == block[0] && w.start == block[1] &&
                   w.length == block[2];
        };
        auto found = std::find_if(pendingWrites_.rbegin(), pendingWrites_.rend(), same);
        PendingWrite fresh;
        fresh.pc = pc;
        fresh.param = param;
        fresh.handle = block[0];
        fresh.start = fresh.address = block[1];
        fresh.length = fresh.left = block[2];
        PendingWrite& w = found != pendingWrites_.rend() ? *found : fresh;
        // One piece now; a call with more to write stays at its ebreak and goes on in the next
        // slice. Bytes that memory cannot give, or the host does not take, end it: the rest counts
        // as not written.
        const uint64_t n = std::min(w.left, kWritePiece);
        const uint64_t written = writeToHost(w.handle, w.address, n, w.source);
        w.address += written;
        w.left -= written;
        if (written < n) {
            w.missed += w.left;
            w.left = 0;
        }
        if (w.left != 0) {
            if (&w == &fresh) {
                if (pendingWrites_.size() >= kPendingWrites)
                    pendingWrites_.erase(pendingWrites_.begin());
                pendingWrites_.push_back(fresh);
            }
            writeRegister(kRegPc, pc);
            result.end = SliceEnd::Stopped;
            return true;
        }
        writeRegister(10, w.missed);
        writeRegister(kRegPc, pc + 4);
        if (&w != &fresh)
            pendingWrites_.erase(std::next(found).base());
        return true;
    }
    bool exited = false;
    int32_t code = 0;
    const uint64_t answer = semihostingOperation(readRegister(10), readRegister(11), exited, code);
    if (exited) {
        result.end = SliceEnd::Exit;
        result.exitCode = code;
        writeRegister(kRegPc, pc + 8);
        return true;
    }
    writeRegister(10, answer);
    writeRegister(kRegPc, pc + 4);
    return true;
}

void ProgramCore::readConsole(uint64_t pc, uint64_t op, const uint64_t* block, SliceResult& result)
{
    const char* data = nullptr;
    size_t waiting = 0;
    // A read of nothing waits for nothing.
    if ((op == kSysReadC || block[2] != 0) && consoleInput_ && !consoleInput_->wait(data, waiting)) {
        // The call is made again in the next slice.
        writeRegister(kRegPc, pc);
        result.end = SliceEnd::Stopped;
        return;
    }
    if (op == kSysReadC) {
        // The call answers a byte and has no answer for the end of the input: picolibc's stdin
        // would read every answer as a character and the program would read on for ever.
        if (waiting == 0) {
            error_ = "the program read its console with SYS_READC past the end of the console input "
                     "(the simulator's standard input), which that call cannot report: the run ends "
                     "(SYS_READ of \":tt\" reports the end of the input)";
            result.end = SliceEnd::Failed;
            return;
        }
        writeRegister(10, static_cast<uint8_t>(data[0]));
        consoleInput_->take(1);
        writeRegister(kRegPc, pc + 4);
        return;
    }
    // What waits, as far as the buffer takes it: the answer is the bytes not read (all of them at
    // the end of the input). Bytes the program's memory does not take stay for the next read.
    const size_t most = static_cast<size_t>(std::min<uint64_t>(block[2], waiting));
    size_t read = 0;
    while (read < most && writeGuest(block[1] + read, data + read, 1))
        ++read;
    if (read)
        consoleInput_->take(read);
    if (read == 0 && most != 0) {
        semihostingErrno_ = EFAULT;
        writeRegister(10, ~uint64_t(0));
    } else {
        writeRegister(10, block[2] - read);
    }
    writeRegister(kRegPc, pc + 4);
}

uint64_t ProgramCore::semihostingOperation(uint64_t op, uint64_t param, bool& exited, int32_t& code)
{
    const uint64_t failed = ~uint64_t(0);
    uint64_t block[3] = {};
    // A call that fails answers -1 and leaves the host's reason for SYS_ERRNO.
    auto fail = [&](int reason) {
        semihostingErrno_ = static_cast<uint64_t>(reason);
        return failed;
    };
    auto args = [&](size_t n) { return readGuest(param, block, n * 8); };
    switch (op) {
    case kSysExit:
    case kSysExitExtended:
        if (!args(2))
            return fail(EFAULT);
        exited = true;
        // An application's own exit passes its code; any other reason is a failure.
        code = block[0] == kApplicationExit ? static_cast<int32_t>(block[1]) : 1;
        return 0;
    case kSysWriteC: {
        uint8_t c = 0;
        if (!readGuest(param, &c, 1))
            return fail(EFAULT);
        putToHost(kStdout, reinterpret_cast<const char*>(&c), 1);
        return 0;
    }
    case kSysWrite0: {
        const uint64_t length = stringLength(param, kLongestString);
        writeToHost(kStdout, param, length);
        if (length == kLongestString)
            std::fprintf(stderr, "semihosting: the string at %s has no end within %llu bytes: printed that far\n",
                         hexText(param).c_str(), static_cast<unsigned long long>(kLongestString));
        return 0;
    }
    case kSysWrite:
        if (!args(3))
            return fail(EFAULT);
        if (block[0] != kStdout && block[0] != kStderr)
            return fail(EBADF);
        // The bytes not written.
        return block[2] - writeToHost(block[0], block[1], block[2]);
    case kSysOpen: {
        if (!args(3))
            return fail(EFAULT);
        if (block[2] == sizeof kConsoleName - 1) {
            char name[sizeof kConsoleName] = {};
            if (readGuest(block[0], name, sizeof kConsoleName - 1) && std::strcmp(name, kConsoleName) == 0)
                return block[1] < 4 ? kStdin : block[1] < 8 ? kStdout : kStderr;
        }
        if (block[2] != sizeof kFeaturesName - 1)
            return fail(ENOENT);
        char name[sizeof kFeaturesName] = {};
        if (!readGuest(block[0], name, sizeof kFeaturesName - 1) || std::strcmp(name, kFeaturesName) != 0)
            return fail(ENOENT);
        const uint64_t handle = nextHandle_++;
        openFeatureFiles_[handle] = 0;
        return handle;
    }
    case kSysClose:
        if (!args(1))
            return fail(EFAULT);
        if ((block[0] >= kFirstFile && !openFeatureFiles_.erase(block[0])) || block[0] == 0)
            return fail(EBADF);
        return 0;
    case kSysFlen:
        if (!args(1))
            return fail(EFAULT);
        if (!openFeatureFiles_.count(block[0]))
            return fail(EBADF);
        return sizeof kFeatures;
    case kSysSeek:
        if (!args(2))
            return fail(EFAULT);
        if (!openFeatureFiles_.count(block[0]))
            return fail(EBADF);
        if (block[1] > sizeof kFeatures)
            return fail(EINVAL);
        openFeatureFiles_[block[0]] = block[1];
        return 0;
    case kSysIsTty:
        if (!args(1))
            return fail(EFAULT);
        if (block[0] >= 1 && block[0] < kFirstFile)
            return 1;
        return openFeatureFiles_.count(block[0]) ? 0 : fail(EBADF);
    case kSysRead: {
        if (!args(3))
            return fail(EFAULT);
        if (!openFeatureFiles_.count(block[0]))
            return fail(EBADF);
        uint64_t& position = openFeatureFiles_[block[0]];
        const uint64_t n = std::min<uint64_t>(block[2], sizeof kFeatures - position);
        if (n && !writeGuest(block[1], kFeatures + position, n))
            return fail(EFAULT);
        position += n;
        return block[2] - n; // bytes not read
    }
    case kSysErrno:
        return semihostingErrno_;
    case kSysClock:
    case kSysTime:
    case kSysTickFreq:
    case kSysElapsed: {
        // The simulation's own time, so that a run is repeatable: the machine clock in
        // microseconds (SYS_ELAPSED, whose ticks picolibc's clock() gives against its
        // CLOCKS_PER_SEC of a million), hundredths of a second (SYS_CLOCK) and seconds counted
        // from the epoch at the clock's start (SYS_TIME).
        if (!machineClock_ || clockRate_ == 0)
            return fail(ENOSYS);
        if (op == kSysTickFreq)
            return kElapsedTicksPerSecond;
        auto in = [&](uint64_t perSecond) {
            return static_cast<uint64_t>(static_cast<unsigned __int128>(machineClock_()) * perSecond / clockRate_);
        };
        if (op == kSysClock)
            return in(100);
        if (op == kSysTime)
            return in(1);
        // The count goes to the doubleword the parameter points at.
        const uint64_t ticks = in(kElapsedTicksPerSecond);
        if (!writeGuest(param, &ticks, sizeof ticks))
            return fail(EFAULT);
        return 0;
    }
    case kSysHeapInfo: {
        // The parameter points at the address of the four-field block; a null address there is
        // read as the block being at the parameter itself (the form picolibc calls with), never
        // as a block at address 0.
        uint64_t at = 0;
        if (!readGuest(param, &at, sizeof at))
            return fail(EFAULT);
        const uint64_t fields[4] = {heapInfo_.heapBase, heapInfo_.heapLimit, heapInfo_.stackBase,
                                    heapInfo_.stackLimit};
        if (!writeGuest(at ? at : param, fields, sizeof fields))
            return fail(EFAULT);
        return 0;
    }
    default:
        return fail(ENOSYS);
    }
}

} // namespace qelct
