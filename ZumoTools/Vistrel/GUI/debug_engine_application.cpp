// Loading applications into a target and reading their debug information into the engine;
// saving and restoring the model's state; raw memory images.
#include "ZumoTools/Vistrel/GUI/debug_engine.h"

#include "GUI/utils/busy_state.h"
#include "GUI/utils/destruction_guard.h"
#include "GUI/utils/user_settings.h"
#include "GUI/utils/verbose_messages.h"
#include "ZumoTools/Vistrel/GUI/memory_space_info.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"
#include "ZumoTools/Vistrel/GUI/src_file_manager.h"
#include "ZumoTools/Vistrel/GUI/target_list.h"
#include "loaders/debuginfo/debug_info_root.h"
#include "loaders/debuginfo/dwarf_info_db.h"
#include "loaders/debuginfo/function_info_db.h"
#include "loaders/debuginfo/line_info_db.h"
#include "loaders/object_loader.h"

#include <QDir>
#include <QDateTime>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <vector>

using namespace rezoza;

namespace {

// Order is priority: FindMainFunction stops at the first name the function table knows. An image
// that defines both "main" and "start_kernel" is therefore reported as "main".
const char* const kMainNames[] = {"main", "_main", "__main", "___main", "Main", "MAIN", "start_kernel"};

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Every core of a cluster loads the same image, often more than once: a notice about an image is
// said once in the process, not once per core and load. GUI thread only.
bool FirstTimeSaid(const QString& notice)
{
    // The set lives as long as the process and is not cleared when another image loads. Callers
    // put a fixed prefix before the image stamp, so two different notices about one image have
    // different keys and don't silence each other.
    static QSet<QString> said;
    if (said.contains(notice))
        return false;
    said.insert(notice);
    return true;
}

// Either source is enough: the process switch forces full loading even when the stored user
// setting is off, and the setting counts as off when it is absent.
bool loadCompileUnitsAtStartup()
{
    return vistrel::loadFullDwarf || UserSettings::ReadBool("/OtherSettings/LoadCompileUnitsAtStartup", false);
}

// Maps one character to 0..15, or to -1 for anything that is not a hex digit. LoadMemoryFromFile
// takes -1 as a separator, so blanks, line ends and other text all divide numbers alike.
int hexDigit(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

// Gives the matching name, or an empty string when there is no function table, the table is empty
// or no candidate is in it. LoadApplication turns the result into hasMain, so it has to be asked
// after InitDebugInfo has filled the table.
std::string DebugEngine::FindMainFunction() const
{
    DebugInfoDB::FunctionInfoDB* functions = debugInfoDB ? debugInfoDB->functionInfo : nullptr;
    if (!functions || functions->GetFunctionCount() == 0)
        return std::string();
    for (const char* name : kMainNames)
        if (functions->FindFunctionIndex(name) >= 0)
            return name;
    return std::string();
}

// With debugInfoOnly the target's memory and PC stay as they are and only the host-side debug
// information is read. Without it, the image first goes into the target through targetInfo, and a
// failure there returns before the debug information or applicationLoaded is touched. False can
// also mean that this engine was destroyed during the load, so a caller must not assume that it
// still exists.
bool DebugEngine::LoadApplication(const QString& file, bool debugInfoOnly, bool siblingCores, bool preloaded)
{
    // A FIFO or a device would block the reads of the image (or never end them); a directory
    // holds none.
    if (file.isEmpty() || !QFileInfo::exists(file) || !QFileInfo(file).isFile() || !zumo)
        return false;
    GlobalBusyStateSetter busy;
    // The refreshes of the target that this load brings are of its own doing. The load lets the
    // GUI process events: a model closed meanwhile takes the engine with it.
    struct Loading {
        // A QPointer, because the destructor below also runs after the engine may have been
        // deleted; through a raw pointer it would then write into freed memory.
        QPointer<DebugEngine> engine;
        // The earlier value is put back rather than false, so a load nested inside another on the
        // same engine does not end the outer one's marking.
        const bool was;
        explicit Loading(DebugEngine* e) : engine(e), was(e->loadingHere) { e->loadingHere = true; }
        ~Loading()
        {
            if (engine)
                engine->loadingHere = was;
        }
    } loading(this);
    const QFileInfo info(file);
    const QString absolute = info.absoluteFilePath();
    const QByteArray name = file.toLocal8Bit();
    VerboseMessages::Message("Debug", "DebugEngine::LoadApplication(); enter");
    VerboseMessages::Message("Debug",
                             "loading application '%s' into model     (total loading time calculation starts here)",
                             name.constData());
    // Taken before the profiling calls, so both times reported below include them.
    const auto start = std::chrono::steady_clock::now();

    if (IsProfilingSupported()) {
        // The image's own directory is offered as the prefix for profiling results. The prefix is
        // then read back, so the path kept here is built from what the model reports and not from
        // what was asked for.
        profilingResultsDirectory = info.absolutePath().toStdString();
        char answer[1024];
        std::memset(answer, 0, sizeof answer);
        // At most 1023 characters are copied into a zeroed buffer, so the text stays terminated
        // even when a long path is cut.
        std::strncpy(answer, profilingResultsDirectory.c_str(), sizeof answer - 1);
        zumo->ZumoXfaceBypass(29, "SetProfilingResultsDirPrefix", sizeof answer, answer);
        std::memset(answer, 0, sizeof answer);
        zumo->ZumoXfaceBypass(29, "GetProfilingResultsDirPrefix", sizeof answer, answer);
        // The reply comes from the model, so the last byte is forced to zero before the buffer is
        // read as a C string.
        answer[sizeof answer - 1] = '\0';
        profilingResultsDirectory = answer;
        std::memset(answer, 0, sizeof answer);
        zumo->ZumoXfaceBypass(29, "GetProfilingResultsDirectory", sizeof answer, answer);
        answer[sizeof answer - 1] = '\0';
        // Joins prefix and directory with exactly one slash: "/work/out" and "run1" give
        // "/work/out/run1", and so does "/work/out/" with "run1".
        if (!profilingResultsDirectory.empty() && profilingResultsDirectory.back() != '/')
            profilingResultsDirectory += '/';
        profilingResultsDirectory += answer;
    }

    if (!debugInfoOnly) {
        if (!targetInfo)
            return false;
        if (targetInfo->applicationFile.isEmpty() || targetInfo->applicationFile != file)
            targetInfo->SetApplicationFile(file);
        if (!targetInfo->LoadApplication())
            return false;
        applicationFile = absolute;
        reloadApplicationFile = absolute;
        VerboseMessages::Message("Debug", "application->model loading memory usage: %d MB", 0);
        VerboseMessages::Message("Debug", "application->model loading time: %.2f seconds", secondsSince(start));
    }
    if (kernel && kernel->guiMode)
        DestructionGuard::ProcessEvents(this);

    InitDebugInfo(file);
    if (srcFileManager)
        srcFileManager->LoadFromApplication();
    // Must be set before the PC is written, since SetPCToApplicationEntryPoint returns at once
    // while it is false.
    applicationLoaded = true;
    lastLoadedFile = absolute;
    if (!debugInfoOnly)
        SetPCToApplicationEntryPoint();
    VerboseMessages::Message("Debug", "total loading memory usage: %d MB", 0);
    VerboseMessages::Message("Debug", "total loading time: %.2f seconds\n\n", secondsSince(start));
    // Registers and memory may have changed with the load. The caches are dropped before the loop
    // below asks for each interface's PC, so that the call stack starts from fresh values.
    InvalidateTargetCaches();
    ClearProfilingCache();
    hasMain = !FindMainFunction().empty();
    // Each interface goes back to the innermost frame of its own selected thread. The entries are
    // guarded pointers and turn null when an interface is destroyed, hence the test.
    for (const QPointer<DebugEngineInterface>& i : interfaces)
        if (i)
            i->SetCallStackLevel(GetPC(i->SelectedThread()), 0);
    // A debug-info-only load skips the block that records the reload file, so an image that was
    // already in the target has its path recorded here.
    if (preloaded)
        reloadApplicationFile = absolute;
    if (siblingCores && kernel) {
        // Loading on the other cores lets the GUI process events: a model closed meanwhile
        // took this engine with it.
        const QPointer<DebugEngine> self(this);
        kernel->LoadApplicationOnSiblingCores(this, absolute, preloaded);
        if (!self)
            return false;
    }
    // Runs once the new line information is in place and before the interfaces are told of the
    // load, so their handlers see breakpoints already matched to the new image.
    ReconcileSourceBreakpoints();
    for (const QPointer<DebugEngineInterface>& i : interfaces)
        if (i)
            emit i->SignalAppLoaded();
    VerboseMessages::Message("Debug", "DebugEngine::LoadApplication(); leave");
    return true;
}

// Attaches debug information to an image without writing it to the target. The PC moves to the
// entry point only when keepPC is false and the simulation is not running.
bool DebugEngine::LoadAppDebugInfoAndSetPC(const QString& file, bool keepPC)
{
    if (vistrel::debugVerbose)
        qWarning("DebugEngine::LoadAppDebugInfoAndSetPC() called for instance %s\n", qPrintable(instanceName));
    if (!LoadApplication(file, true, false, false))
        return false;
    if (!keepPC && !simIsRunning)
        SetPCToApplicationEntryPoint();
    // LoadApplication leaves both paths alone when called for debug information only and not as
    // preloaded, so they are recorded here.
    applicationFile = file;
    reloadApplicationFile = file;
    InvalidateTargetCaches();
    for (const QPointer<DebugEngineInterface>& i : interfaces)
        if (i) {
            // LoadApplication has already done this and sent the signal, but before the PC was
            // moved above. Repeating both lets the views follow the new PC.
            i->SetCallStackLevel(GetPC(i->SelectedThread()), 0);
            emit i->SignalAppLoaded();
        }
    return true;
}

// Returns 4 when there is no model, no known PC register or no target info, and 0 when the target
// reports no loaded application. It returns 8 once a load of the debug information has been tried,
// whatever LoadApplication answered.
int DebugEngine::LoadPreloadedApplicationDebugInfo()
{
    if (!zumo || !pcRegisterKnown || !targetInfo)
        return 4;
    // Refreshes what targetInfo knows from the target first; the file name and loaded flag tested
    // next depend on it.
    targetInfo->ReadApplicationFile();
    if (targetInfo->applicationFile.isEmpty() || !targetInfo->loaded)
        return 0;
    LoadApplication(targetInfo->applicationFile, true, false, false);
    return 8;
}

// Fills debugInfoDB from the image and keeps an unshifted copy of its line table in
// extDebugInfoDB. A failed read is only warned about: the method carries on with whatever was
// loaded, and the caller gets no status.
void DebugEngine::InitDebugInfo(const QString& file)
{
    const QByteArray name = file.toLocal8Bit();
    VerboseMessages::Message("Debug", "DebugEngine::InitDebugInfo(); enter");
    const QFileInfo image(file);
    // The stamp is path, size and modification time in milliseconds. Rebuilding an image under the
    // same name changes it and forces a new read, while loading the untouched file again takes the
    // short way out below.
    const QString stamp = image.absoluteFilePath() + '\n' + QString::number(image.size()) + '\n'
                          + QString::number(image.lastModified().toMSecsSinceEpoch());
    // The stamp is stored before reading starts, so by itself it does not prove that anything was
    // loaded. With machine still at -1 the file is read again.
    if (stamp == debugInfoStamp && debugInfoDB->machine != -1) {
        VerboseMessages::Message("DebugLoader", "debug info of application '%s' is already loaded", name.constData());
        InitDebugInterfaces();
        return;
    }
    VerboseMessages::Message("DebugLoader", "loading debug info of application '%s' into debugger", name.constData());
    debugInfoStamp = stamp;
    debugInfoDB->Clear();
    // All bits set means "no entry point known". SetPCToApplicationEntryPoint tests for this
    // value, so an image without an entry does not inherit the previous image's address.
    debugInfoDB->entryAddress = ~uint64_t(0);
    extDebugInfoDB->Clear();
    extDebugInfoDB->entryAddress = ~uint64_t(0);
    debugInfoFile.clear();
    debugInfoBaseName.clear();
    debugInfoDirectory.clear();
    // Sources belong to the image being replaced; LoadApplication refills the manager once this
    // method returns.
    if (srcFileManager)
        srcFileManager->Clear();

    ObjectLoader loader(nullptr, nullptr);
    if (VerboseMessages::IsEnabled("DebugLoader"))
        loader.setVerbose(0x10081);
    // The loader writes into this database, so it has to be attached before load() is called.
    loader.setDebugInfoRoot(debugInfoDB.get());
    if (debugInfoDB->dwarfInfo)
        debugInfoDB->dwarfInfo->reportSkippedUnits = FirstTimeSaid("skipped units\n" + stamp);
    if (VerboseMessages::IsEnabled("DWARFLoader") && debugInfoDB->dwarfInfo)
        debugInfoDB->dwarfInfo->SetVerbose(true);
    try {
        loader.setLoaderParameter("ELF", "loadLocalFunctionsForFunctionInfo", "1");
        loader.setLoaderParameter("ELF", "tryToLoadExtLineInfo", std::to_string(disassemblyAddressShift).c_str());
        loader.setLoaderParameter("ELF", "loadDWARFDebugInfo", "1");
        loader.load(name.constData());
    } catch (const std::exception& e) {
        qWarning("error: cannot load debug info from '%s' (%s)", name.constData(), e.what());
    }
    // Done after the load, because the compile units are found through the DWARF data it set up.
    // Their functions are then added as symbols, which makes them part of the tables before
    // InitDebugInterfaces runs.
    if (loadCompileUnitsAtStartup() && debugInfoDB->dwarfInfo) {
        debugInfoDB->dwarfInfo->LoadAllCompileUnits();
        debugInfoDB->AddDWARFFunctionSymbols(&debugInfoDB->dwarfInfo->root);
    }
    DebugInfoDB::LineInfoDB* lines = debugInfoDB->lineInfo;
    InitDebugInterfaces();
    // Without source files the three names stay empty, as cleared above, even if the image gave
    // symbols.
    if (lines && lines->GetSourceFileCount() > 0) {
        const QFileInfo info(file);
        debugInfoFile = info.absoluteFilePath();
        debugInfoBaseName = info.fileName();
        debugInfoDirectory = info.absolutePath().replace('\\', '/');
        if (!debugInfoDirectory.isEmpty() && !debugInfoDirectory.endsWith('/'))
            debugInfoDirectory += '/';
    }
    if (lines) {
        if (lines->extendedAddressShift != 0 && lines->extendedAddressShift != disassemblyAddressShift)
            qWarning("WARNING: inconsistent extended address shifts between .debug_line_ext (%d) and the disassembly "
                     "behavior in the model (%d)\n         (this is a problem in the ObjectLoader)",
                     static_cast<int>(lines->extendedAddressShift), static_cast<int>(disassemblyAddressShift));
        *extDebugInfoDB->lineInfo = *lines;
        if (lines->extendedAddressShift != 0)
            lines->ApplyAddressShift();
        if (VerboseMessages::IsEnabled("LineInfo")) {
            std::cout << "debugInfoDB->GetLineInfo():\n";
            lines->Dump(std::cout);
            std::cout << "extDebugInfoDB->GetLineInfo():\n";
            extDebugInfoDB->lineInfo->Dump(std::cout);
            std::cout.flush();
        }
    }
    VerboseMessages::Message("Debug", "DebugEngine::InitDebugInfo(); leave");
}

// Writes the entry address found by InitDebugInfo into the PC register. It does nothing before an
// application is loaded, and warns and leaves the PC alone when the register or the entry is
// unknown. Those two warnings come once per process and once per image; a failed write is reported
// every time.
void DebugEngine::SetPCToApplicationEntryPoint()
{
    if (!applicationLoaded)
        return;
    if (features.nPCRegNum == 0xFFFFFFFFu) {
        if (FirstTimeSaid("no pc register"))
            qWarning("DebugEngine: SetPCToApplicationEntryPoint was unable to set PC. Could not find PC register.");
        return;
    }
    if (debugInfoDB->entryAddress == ~uint64_t(0)) {
        if (FirstTimeSaid("no entry point\n" + debugInfoStamp))
            qWarning("DebugEngine: SetPCToApplicationEntryPoint was unable to set PC. Could not find application "
                     "entry point.");
        return;
    }
    ZumoReg_t reg{};
    reg.regNumber = features.nPCRegNum;
    // The address is stored lowest byte first, whatever the host's byte order: 0x80001234 becomes
    // 34 12 00 80 followed by four zeros. Bytes beyond the eighth stay zero from the
    // initialisation above.
    for (int i = 0; i < 8; ++i)
        reg.bytes[i] = static_cast<uint8_t>(debugInfoDB->entryAddress >> (8 * i));
    uint32_t written = 0;
    // Cached values are dropped only after a successful write, since a failed one is not taken to
    // have changed the PC.
    if (zumo && zumo->ZumoRegWrite(1, &reg, &written, 1) == ZUMO_STATUS_OK)
        InvalidateTargetCaches();
    else
        qWarning("DebugEngine: SetPCToApplicationEntryPoint was unable to set PC. Return status was not OK.");
}

// ---- model state -----------------------------------------------------------------------------

bool DebugEngine::CanSaveRestoreState() const
{
    // An engine connected to a running simulation elsewhere is excluded even if its model supports
    // saving.
    return !connectedToSimulation && zumo && saveRestoreSupported;
}

// The model does the saving and gets the file name inside the command text. On refusal its answer
// is handed back through reason, which may be null; a false from the checks at the top leaves
// reason untouched.
bool DebugEngine::SaveState(const QString& file, QString* reason)
{
    if (file.isEmpty() || !CanSaveRestoreState())
        return false;
    char answer[1024] = {};
    if (SendBypass("SaveState:" + file.toLocal8Bit().toStdString(), sizeof answer, answer) == ZUMO_STATUS_OK)
        return true;
    // The length is bounded by the buffer, so an answer that fills it without a terminator is not
    // read past its end.
    if (reason)
        *reason = QString::fromLocal8Bit(answer, static_cast<int>(strnlen(answer, sizeof answer)));
    return false;
}

// Refused while the high-level simulation runs, besides the conditions SaveState has. The command
// goes through this one engine, but after success every connected target's engine is refreshed,
// not just this one.
bool DebugEngine::RestoreState(const QString& file, QString* reason)
{
    if (file.isEmpty() || !CanSaveRestoreState() || highlevelSimIsRunning)
        return false;
    char answer[1024] = {};
    if (SendBypass("RestoreState:" + file.toLocal8Bit().toStdString(), sizeof answer, answer) != ZUMO_STATUS_OK) {
        if (reason)
            *reason = QString::fromLocal8Bit(answer, static_cast<int>(strnlen(answer, sizeof answer)));
        return false;
    }
    if (kernel && kernel->targetList)
        for (TargetInfo* t : kernel->targetList->targets) {
            if (!t || !t->connected)
                continue;
            // Targets and engines are matched by instance name; a connected target without an
            // engine is passed over.
            auto found = kernel->debugEngines.find(t->instanceName);
            if (found == kernel->debugEngines.end() || !found->second)
                continue;
            DebugEngine* e = found->second;
            // Old register and memory values go first, so that the stop and the view update below
            // read the restored state.
            e->InvalidateTargetCaches();
            // Marked as running just before being told to stop, so the stop is handled as a change
            // from running to stopped.
            e->highlevelSimIsRunning = true;
            // The run that follows (a batch run's cycles, say) starts from here: the stop shown
            // for the new state does not end it before it has begun.
            e->showingRestoredState = true;
            e->HighlevelSetSimStopped(true);
            e->showingRestoredState = false;
            e->UpdateViews(true);
        }
    return true;
}

// ---- raw memory images -----------------------------------------------------------------------

int DebugEngine::LoadMemoryFromFile(const QString& file, bool hexText, uint32_t spaceId, uint64_t first, uint64_t last)
{
    // Both ends of the range are checked before the file is opened, and the result tells which one
    // is outside. Addresses count units of the space, not bytes.
    MemorySpaceInfo* space = FindMemorySpace(spaceId);
    if (!space)
        return MemoryFileNoSpace;
    if (first < space->GetStartAddress() || first > space->GetEndAddress())
        return MemoryFileFirstOutside;
    if (last < space->GetStartAddress() || last > space->GetEndAddress())
        return MemoryFileLastOutside;
    // A space reporting zero bytes per unit is treated as having one, which keeps the divisions
    // below valid.
    const uint32_t unit = std::max<uint32_t>(1, space->GetBytesPerMau());
    // last < first asks for nothing.
    const uint64_t total = last >= first ? (last - first + 1) * unit : 0;
    FILE* in = std::fopen(file.toLocal8Bit().constData(), "rb");
    if (!in)
        return MemoryFileCannotOpen;

    uint64_t done = 0, address = first;
    std::vector<uint8_t> pending; // bytes not yet making a whole unit
    // Collects bytes and writes only whole units, keeping the rest for the next call. With 4-byte
    // units, 1024 bytes go out as 256 units; had 1023 arrived, 255 would be written and 3 bytes
    // would wait in pending.
    auto write = [&](const uint8_t* bytes, size_t n) -> bool {
        pending.insert(pending.end(), bytes, bytes + n);
        const size_t whole = pending.size() / unit * unit;
        if (whole == 0)
            return true;
        if (!space->Write(address, static_cast<uint32_t>(whole / unit), pending.data(), unit, nullptr))
            return false;
        address += whole / unit;
        done += whole;
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(whole));
        return true;
    };

    unsigned char block[1024];
    // Lives outside the read loop, so a pair of digits split between two blocks still makes one
    // byte.
    int held = -1; // a digit waiting for its second half
    int result = MemoryFileTooShort;
    while (done + pending.size() < total) {
        const size_t got = std::fread(block, 1, sizeof block, in);
        std::vector<uint8_t> bytes;
        if (!hexText) {
            bytes.assign(block, block + got);
        } else {
            for (size_t k = 0; k < got; ++k) {
                const int d = hexDigit(block[k]);
                if (d < 0) {
                    // A lone digit before a separator is a byte of its own: "12 3 4A" gives 0x12,
                    // 0x03, 0x4A. Digits without separators are paired from the left.
                    if (held >= 0)
                        bytes.push_back(static_cast<uint8_t>(held));
                    held = -1;
                } else if (held >= 0) {
                    bytes.push_back(static_cast<uint8_t>(held << 4 | d));
                    held = -1;
                } else {
                    held = d;
                }
            }
            // A short read ends the input, so a digit still waiting has no partner to come and is
            // taken as a whole byte.
            if (got < sizeof block && held >= 0) {
                bytes.push_back(static_cast<uint8_t>(held));
                held = -1;
            }
        }
        // Limits the input to the requested range; further data in the file is ignored. As total
        // is a multiple of the unit, reaching it leaves nothing in pending.
        const uint64_t room = total - done - pending.size();
        if (bytes.size() > room)
            bytes.resize(static_cast<size_t>(room));
        if (!bytes.empty() && !write(bytes.data(), bytes.size())) {
            result = MemoryFileWriteFailed;
            break;
        }
        if (done == total) {
            result = MemoryFileLoaded;
            break;
        }
        // The input ended before the range was full. Whole units read so far are already in the
        // target, and the result stays MemoryFileTooShort.
        if (got < sizeof block)
            break;
    }
    // An empty range never enters the loop and counts as loaded, although the file still had to
    // open.
    if (total == 0)
        result = MemoryFileLoaded;
    std::fclose(in);
    return result;
}

// The counterpart of LoadMemoryFromFile: same range checks, and its hex output can be read back
// there, since blanks and line ends only separate. A reversed range produces an empty file.
int DebugEngine::StoreMemoryToFile(const QString& file, bool hexText, uint32_t spaceId, uint64_t first, uint64_t last)
{
    MemorySpaceInfo* space = FindMemorySpace(spaceId);
    if (!space)
        return MemoryFileNoSpace;
    if (first < space->GetStartAddress() || first > space->GetEndAddress())
        return MemoryFileFirstOutside;
    if (last < space->GetStartAddress() || last > space->GetEndAddress())
        return MemoryFileLastOutside;
    FILE* out = std::fopen(file.toLocal8Bit().constData(), hexText ? "w" : "wb");
    if (!out)
        return MemoryFileCannotOpen;
    const uint32_t unit = std::max<uint32_t>(1, space->GetBytesPerMau());
    // Wider units get fewer per line: 8 of one byte, 4 of up to four bytes, 2 of up to ten,
    // otherwise one. Each of these divides 1024, so lines stay even across blocks.
    const uint32_t perLine = unit <= 1 ? 8 : unit <= 4 ? 4 : unit <= 10 ? 2 : 1;
    std::vector<uint8_t> buffer(1024 * static_cast<size_t>(unit));
    bool ok = true;
    for (uint64_t address = first; last >= first && address <= last;) {
        const uint64_t left = last - address + 1;
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(1024, left));
        // Cleared for each block, so units that Read does not fill come out as zeros and not as
        // data of the previous block.
        std::fill(buffer.begin(), buffer.end(), 0);
        space->Read(address, n, buffer.data(), unit, nullptr);
        if (!hexText) {
            // The write stands before "&& ok", so later blocks are still written after a failure
            // while the failure is remembered.
            ok = std::fwrite(buffer.data(), unit, n, out) == n && ok;
        } else {
            for (uint32_t u = 0; u < n; ++u) {
                for (uint32_t b = 0; b < unit; ++b)
                    std::fprintf(out, "%02X", buffer[static_cast<size_t>(u) * unit + b]);
                std::fputc(' ', out);
                // No break after the block's last unit, because the line end below supplies it;
                // otherwise a full block would be followed by an empty line.
                if ((u + 1) % perLine == 0 && u + 1 < n)
                    std::fputc('\n', out);
            }
            std::fputc('\n', out);
        }
        // Leaves before the address is advanced. If last is the highest 64-bit address, the
        // addition would wrap to 0 and the loop would start over.
        if (n == left)
            break;
        address += n;
    }
    // A store that could not be written in full is no stored range.
    ok = std::fclose(out) == 0 && ok;
    return ok ? MemoryFileStored : MemoryFileCannotOpen;
}
