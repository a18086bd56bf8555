/*
 * Moves one image between a gzip stream and the connected flash devices. For a load or a save,
 * each bound port is called in order, and the device behind it calls back into readData() or
 * writeData(). Both directions share the single OpenFile in file_, which holds the stream, the
 * running byte total and the first error, so the result is judged after the devices have returned.
 * Loading happens at interconnect, with one retry at the first reset. What a load records about a
 * failed or partial read decides whether a later save may replace the same file.
 */
#include "peripherals/flash/flash_loader.h"

#include "framework/host/environment.h"
#include "framework/host/file_status.h"
#include "framework/host/host_queries.h"
#include "framework/host/mapped_file.h"
#include "framework/host/replacement_file.h"
#include "framework/params/params.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace {

const int kError = -1, kWarning = 0, kInfo = 1;
// The gzip layer takes at most INT_MAX bytes per call; larger requests go in pieces.
const uint64_t kLargestRequest = uint64_t(1) << 30;

} // namespace

// The file of the load or save in progress, with what went wrong in it.
struct FlashLoaderImpl::OpenFile
{
    // Null outside a load or save, which makes readData() and writeData() return 0 when called at
    // any other time.
    gzFile file = nullptr;
    uint64_t bytes = 0;       // delivered to or taken from the devices
    std::string failure;      // the gzip layer's account of a read or write that failed

    ~OpenFile() { close(); }
    // The gzip layer's error, when it has one, without the "<fd:N>: " it puts before it.
    void noteError()
    {
        // Z_OK here means a plain end of data. The first failure is kept, since later calls on a
        // broken stream would add nothing useful.
        int code = Z_OK;
        const char* text = gzerror(file, &code);
        if (code == Z_OK || !failure.empty())
            return;
        // Z_ERRNO means that a file operation failed, so the system's own error text says more
        // than zlib's.
        if (code == Z_ERRNO) {
            failure = mn::lastErrorText();
            return;
        }
        // For example "<fd:7>: incorrect data check" is kept as "incorrect data check". The text
        // belongs to the stream, so it is copied before close() frees it.
        const char* colon = text[0] == '<' ? std::strstr(text, ": ") : nullptr;
        failure = colon != nullptr ? colon + 2 : text;
    }
    // Z_OK, or the close's error code (a write that reached the disk only now may fail here).
    int close()
    {
        const int r = file != nullptr ? gzclose(file) : Z_OK;
        // Clearing the handle makes a second close(), such as the destructor's, return Z_OK
        // without touching the stream again.
        file = nullptr;
        return r;
    }
};

FlashLoaderImpl::FlashLoaderImpl(const std::string& instanceName, mn::SimulationContext* context,
                                 const mn::Params& params)
    : mn::Component(instanceName, context), zumo_(new FlashLoaderZumo(context)), file_(new OpenFile())
{
    mn::ParameterLookup(params, "fname").getText(fname_);
    mn::ParameterLookup(params, "fnameWrite").getText(fnameWrite_);
    mn::ParameterLookup(params, "write_flash_after_reset").getBool(write_flash_after_reset_);
    mn::ParameterLookup(params, "diagnostics").getU32(diagnostics_);

    // Only the first character is tested: with HOME set to /root, "~/flash.gz" becomes
    // "/root/flash.gz". When HOME is unset or empty, the names keep their tilde.
    const bool tildeRead = !fname_.empty() && fname_[0] == '~';
    const bool tildeWrite = !fnameWrite_.empty() && fnameWrite_[0] == '~';
    std::string home;
    if ((tildeRead || tildeWrite) && mn::readEnvironmentVariable("HOME", home) && !home.empty()) {
        if (tildeRead)
            fname_ = home + fname_.substr(1);
        if (tildeWrite)
            fnameWrite_ = home + fnameWrite_.substr(1);
    }

    for (int i = 0; i < kPortCount; ++i)
        publishPort("flash_device" + std::to_string(i), &flash_device[i]);
    publishPort("warm_reset", &warm_reset);
    controlPort().reset.bindBehaviour<&FlashLoaderImpl::onReset>(this);
    controlPort().interconnect.bindBehaviour<&FlashLoaderImpl::onInterconnect>(this);
    controlPort().terminate.bindBehaviour<&FlashLoaderImpl::onTerminate>(this);
    zumo_->setTargetInfo(*kt_peripherals::describedOnce<FlashLoaderDescription>().entry(), params);
    addZumoTarget("", zumo_->ObtainInterface("rezoza.Zumo2", 0, nullptr));
    controlPort().populateZumoMap.bindBehaviour<&mn::Component::populateZumoMap>(this);
    warm_reset.setValue.bindBehaviour<&FlashLoaderImpl::onWarmReset>(this);
}

FlashLoaderImpl::~FlashLoaderImpl()
{
    // Both steps run before any member is destroyed, so zumo_ is still alive while its target is
    // withdrawn.
    file_.reset();
    removeZumoTarget("");
}

void FlashLoaderImpl::report(int severity, const std::string& text) { message(getFullName() + ": " + text, severity); }

// ---------------------------------------------------------------- byte source and sink

uint64_t FlashLoaderImpl::readData(uint8_t* buffer, uint64_t length)
{
    // A request is met piece by piece: 3 GiB goes out as three calls of 1 GiB. A count below
    // length therefore means that the stream ended or failed, not that the caller should ask
    // again.
    uint64_t count = 0;
    if (file_->file == nullptr)
        return 0;
    while (count < length) {
        // The cap of 2^30 keeps the cast to unsigned from losing bits and lets the count fit
        // gzread's int result.
        const unsigned ask = static_cast<unsigned>(std::min(length - count, kLargestRequest));
        const int got = gzread(file_->file, buffer + count, ask);
        if (got <= 0) {
            // A stream cut short reads as an end (0) with an error recorded.
            file_->noteError();
            break;
        }
        count += static_cast<uint64_t>(got);
    }
    // The total runs over all devices of one load, not just this call; load() uses it for its
    // reports and its result.
    file_->bytes += count;
    return count;
}

uint64_t FlashLoaderImpl::writeData(const uint8_t* buffer, uint64_t length)
{
    // The reason for a short write is stored in file_ because save() does not look at what the
    // ports return.
    uint64_t count = 0;
    if (file_->file == nullptr)
        return 0;
    while (count < length) {
        const unsigned ask = static_cast<unsigned>(std::min(length - count, kLargestRequest));
        const int put = gzwrite(file_->file, buffer + count, ask);
        if (put <= 0) {
            file_->noteError();
            // save() recognises a failure by non-empty text, so a write that stopped without a
            // zlib message still needs some.
            if (file_->failure.empty())
                file_->failure = "the compressed data could not be written";
            break;
        }
        count += static_cast<uint64_t>(put);
    }
    file_->bytes += count;
    return count;
}

// ---------------------------------------------------------------- load and save

bool FlashLoaderImpl::load()
{
    // Both records describe the latest load only; the retry at the first reset must not inherit
    // them from the attempt before.
    loadFailure_.clear();
    partlyLoaded_ = 0;
    if (fname_.empty()) {
        report(kWarning, "FlashLoader: fname parameter is empty. Nothing loaded.\n");
        return false;
    }
    // Asking for no file counts as success, so the first reset does not try again. An empty name
    // returns false and is warned about once more at that reset.
    if (fname_ == "(none)")
        return true;
    OpenFile& f = *file_;
    // This assignment overwrites the handle without closing it, so the previous load or save must
    // already have closed its stream, as each of their paths does.
    f = OpenFile();
    std::string refused;
    int fd = -1;
    mn::host::FileStatus status;
    // Each step runs only if the one before it passed. The directory test is separate because a
    // directory can be opened for reading and would fail only later.
    if (const int e = mn::host::openFile(fname_.c_str(), false, fd))
        refused = mn::errorText(static_cast<uint32_t>(e));
    else if (const int e2 = mn::host::fileStatus(fd, status))
        refused = mn::errorText(static_cast<uint32_t>(e2));
    else if (status.directory)
        refused = mn::errorText(EISDIR);
    else if ((f.file = gzdopen(fd, "rb")) == nullptr)
        refused = "the gzip reader could not be set up";
    if (!refused.empty()) {
        // A successful gzdopen() takes over the descriptor, and gzclose() then closes it. Only a
        // descriptor that was never handed over is closed here.
        if (fd >= 0 && f.file == nullptr)
            mn::host::closeDescriptor(fd);
        std::printf(" - Couldn't open file: %s\n", fname_.c_str());
        std::fflush(stdout);
        report(kError, "FlashLoader: Error while reading file '" + fname_ + "': " + refused + ". Nothing loaded.\n");
        // A file that is there but could not be read must not be replaced by a save.
        mn::host::FileStatus there;
        // A missing or empty file leaves loadFailure_ empty, so a save may still create or fill it
        // under the same name.
        if (mn::host::fileStatus(fname_, there) == 0 && (there.directory || there.size != 0))
            loadFailure_ = refused;
        return false;
    }
    // The devices share one stream position: if the device on port 0 takes 0x100000 bytes, the
    // next bound one starts at image byte 0x100000. Changing the order would change the image
    // layout.
    for (FlashLoaderPort& port : flash_device)
        if (!port.loadFlashFile.isUnbound())
            port.loadFlashFile(this);
    // Devices that stopped exactly at the end of the data have not yet made the gzip layer check
    // the stream's end (its length and checksum): one more byte asked settles it.
    bool moreData = false;
    if (f.failure.empty()) {
        uint8_t probe;
        const int got = gzread(f.file, &probe, 1);
        // The probe byte is thrown away. Getting one proves that the file holds more than the
        // devices took, which marks the load as partial below.
        moreData = got > 0;
        if (got < 0)
            f.noteError();
    }
    // Closing drops only the stream; the byte total and the failure text stay in f and are judged
    // next.
    f.close();
    const uint64_t total = f.bytes;
    if (!f.failure.empty()) {
        report(kError, "FlashLoader: Error while reading file '" + fname_ + "': " + f.failure + "; " +
                           std::to_string(total) + " bytes were loaded\n");
        loadFailure_ = f.failure;
    } else if (total == 0 && !moreData) {
        report(kError, "FlashLoader: Error while reading file '" + fname_ + "': " +
                           (status.size == 0 ? "the file is empty" : "the image it holds is empty") +
                           ". Nothing loaded.\n");
    }
    // A damaged file that still delivered bytes counts as loaded and is not retried at reset,
    // while loadFailure_ goes on blocking saves over it.
    if (total == 0)
        return false;
    report(kInfo, "FlashLoader: Loaded " + formatSize(total) + " from file '" + fname_ + "'\n");
    if (moreData) {
        report(kWarning, "FlashLoader: File '" + fname_ + "' holds more than the " + formatSize(total) +
                             " the flash takes; the rest was not loaded\n");
        partlyLoaded_ = total;
    }
    return true;
}

void FlashLoaderImpl::save()
{
    if (fnameWrite_ == "(none)")
        return;
    if (fnameWrite_.empty()) {
        report(kWarning, "FlashLoader: fnameWrite parameter is empty. Nothing saved.\n");
        return;
    }
    // With no device to save, replacing the file would leave an empty image in place of the
    // user's own (often the very file that was to be loaded).
    bool anyDevice = false;
    for (FlashLoaderPort& port : flash_device)
        anyDevice = anyDevice || !port.saveFlashFile.isUnbound();
    if (!anyDevice) {
        report(kWarning, "FlashLoader: no flash device is connected. Nothing saved to '" + fnameWrite_ + "'.\n");
        return;
    }
    // The devices hold only part of an image that could not be read whole: saved over it, the
    // rest would be lost for good.
    if (!loadFailure_.empty() && mn::host::sameFile(fname_, fnameWrite_)) {
        report(kError, "FlashLoader: Save to file '" + fnameWrite_ + "' skipped: loading that file failed (" +
                           loadFailure_ + "); the file was left as it was\n");
        return;
    }
    // Only the source file itself is protected; a save under another name goes ahead with the part
    // that was loaded.
    if (partlyLoaded_ != 0 && mn::host::sameFile(fname_, fnameWrite_)) {
        report(kError, "FlashLoader: Save to file '" + fnameWrite_ + "' skipped: the flash holds only its first " +
                           formatSize(partlyLoaded_) + "; the file was left as it was\n");
        return;
    }
    // fnameWrite_ is not empty at this point, so the initial empty readOnlyTarget_ cannot match.
    if (readOnlyTarget_ == fnameWrite_)
        return;
    OpenFile& f = *file_;
    f = OpenFile();
    mn::host::ReplacementFile replacement;
    const int fd = replacement.open(fnameWrite_);
    std::string refused = fd < 0 ? replacement.error() : std::string();
    if (fd < 0 && replacement.refusedReadOnly()) {
        readOnlyTarget_ = fnameWrite_;
        report(kError, "FlashLoader: File '" + fnameWrite_ + "' is read-only: not saved; the file was left as it was\n");
        return;
    }
    if (fd >= 0) {
        // On success the gzip stream owns the descriptor, and the replacement must let go of it or
        // it would be closed twice. On failure it stays with the replacement.
        f.file = gzdopen(fd, "wb");
        if (f.file != nullptr)
            replacement.releaseDescriptor();
        else
            refused = "the gzip writer could not be set up";
    }
    if (f.file == nullptr) {
        std::printf(" - Couldn't open file: %s\n", fnameWrite_.c_str());
        std::fflush(stdout);
        report(kError, "FlashLoader: Error while writing file '" + fnameWrite_ + "': " + refused + ". Nothing saved.\n");
        return;
    }
    for (FlashLoaderPort& port : flash_device)
        if (!port.saveFlashFile.isUnbound())
            port.saveFlashFile(this);
    // Closing must come before the commit, because gzclose() writes out the buffered data and the
    // gzip trailer. Committed earlier, an incomplete image could take the target's name.
    if (f.close() != Z_OK && f.failure.empty())
        f.failure = "the file could not be completed";
    if (f.failure.empty() && !replacement.commit())
        f.failure = replacement.error();
    if (!f.failure.empty()) {
        replacement.discard();
        report(kError, "FlashLoader: Error while writing file '" + fnameWrite_ + "': " + f.failure +
                           "; the file was left as it was\n");
        return;
    }
    report(kInfo, "FlashLoader: Saved " + std::to_string(f.bytes >> 20) + "MB to file '" + fnameWrite_ + "'\n");
}

std::string FlashLoaderImpl::formatSize(uint64_t n)
{
    // The limits are inclusive: 4096 gives "4096 bytes", 4097 gives (4097 + 1023) / 1024 = "5 kB",
    // and 0x400001 gives "5 MB".
    std::ostringstream s;
    if (n <= 0x1000)
        s << n << " bytes";
    else if (n <= 0x400000)
        s << (n + 1023) / 1024 << " kB";
    else
        s << (n + 0xFFFFF) / 0x100000 << " MB";
    return s.str();
}

// ---------------------------------------------------------------- control

void FlashLoaderImpl::onInterconnect() { loaded_ = load(); }

// Gives a load that failed at interconnect one more chance, for instance when the file has
// appeared since.
void FlashLoaderImpl::onReset(int)
{
    if (!loaded_ && first_reset_pending_)
        loaded_ = load();
    // Cleared even when nothing was retried, so later resets leave the flash contents alone.
    first_reset_pending_ = false;
}

void FlashLoaderImpl::onTerminate() { save(); }

void FlashLoaderImpl::onWarmReset(mn::Signal::State state)
{
    // Only the change to Set counts, so a pulse that sets and clears the signal saves once.
    if (state != mn::Signal::Set || !write_flash_after_reset_)
        return;
    if (diagnostics_ > 2)
        report(kInfo, "FlashLoader: Warm reset !!! \n");
    save();
}

// ---------------------------------------------------------------- factory

void FlashLoaderDescription::describe()
{
    setPeripheral("FlashLoader", "A device that can preload a gzipped image into flash at startup", nullptr);
    addStringParameter("fname", "(none)", false,
                       "Filename (Default '(none)' means: Do not load any file. An empty string will cause a "
                       "warning.)",
                       0);
    addStringParameter("fnameWrite", "(none)", false,
                       "FilenameWrite (Default '(none)' means: Do not save any file. An empty string will cause a "
                       "warning.)",
                       1);
    // Every record shows "(none)" as its default text; the flag's range is 0 to 0.
    addIntParameter("diagnostics", 0, 4, 0, false, "Diagnostics", 2);
    lastParameter().defaultString = "(none)";
    addBoolParameter("write_flash_after_reset", false, false, "write_flash_after_reset", 3);
    lastParameter().defaultString = "(none)";
    lastParameter().maxValue = 0;
}

// Each call makes a new factory, which the caller has to release.
mn::ComponentFactory* FlashLoader_GetFactory() { return new FlashLoaderComponentFactory(); }
