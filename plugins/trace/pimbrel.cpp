// The plug-in instance (parameters, output, discovery of trace sources) and its factory.
#include "plugins/trace/pimbrel.h"

#include <cerrno>
#include <cstring>
#include <new>

namespace pimbrel {

namespace {

// Sizes the table, and is both the count reported to the host and the number of records
// GetParameterInfos copies, so a new parameter needs its table row and this number changed
// together.
const uint32_t kParameterCount = 6;

const rezoza::ZumoParameterInfo_t* parameterTable()
{
    // Rows are not in order of their ids: position 4 holds id 5 and position 5 holds id 4. The
    // constructor switches on the id, so ids must stay in step with its cases, while row positions
    // are free.
    static const rezoza::ZumoParameterInfo_t table[kParameterCount] = {
        {0, "trace-file", 1, "Pimbrel output file", 0, 0, 1, 1, ""},
        {1, "suppress_repeated", 2, "Suppress repeated messages from similar call sites", 0, 0, 1, 1, ""},
        {2, "suppress_sources", 1, "Space-separated list of components or events that should not be printed", 0, 0,
         1, 1, ""},
        {3, "suppress_categories", 1, "Space-separated list of categories which should not be printed", 0, 0, 1, 1,
         "Why"},
        {5, "filter_tags", 1,
         "Space-separated list of tags that are matched against the tag(s) of the trace events. The trace event "
         "message is printed if any of the tags matches. If the value is empty or ALL, all the messages are "
         "printed.\nAvailable tags:\n    - ALL\n    - UNPREDICTABLE\n    - IMP_DEF",
         0, 0, 1, 1, "ALL"},
        {4, "exit_on_first_output", 2, "Exit the simulation process after the first message has been written", 0, 0,
         1, 0, ""},
    };
    return table;
}

// The text of a value record, which need not be terminated within its field.
std::string textOf(const rezoza::ZumoParameterValue_t& v)
{
    return std::string(v.stringValue, strnlen(v.stringValue, sizeof v.stringValue));
}

} // namespace

// ---------------------------------------------------------------- instance

Pimbrel::Pimbrel(const char* name, uint32_t count, const rezoza::ZumoParameterValue_t* values)
    : name_(name ? name : ""), registry_("Pimbrel")
{
    registry_.registerInterface("rezoza.CAInterface", 0, &registry_);
    registry_.registerInterface("rezoza.CAInterfaceRegistry", 0, &registry_);
    // Values apply in the order given, so the later of two with the same id wins. Unknown ids are
    // skipped, and a null array leaves the members at their defaults.
    for (uint32_t i = 0; values && i < count; ++i) {
        const rezoza::ZumoParameterValue_t& v = values[i];
        switch (v.parameterID) {
        case 0:
            // output_ starts as standard output, which is only flushed here; a second trace-file
            // value closes the file opened by the first.
            CloseOutput();
            OpenOutput(textOf(v));
            break;
        case 1: suppressRepeated_ = v.intValue != 0; break;
        case 2:
            sourcePatterns_ = SplitWords(textOf(v));
            // During construction system_ is still null, so this returns at once; the patterns
            // take effect when RegisterSimulation runs the discovery.
            DiscoverTraceSources();
            break;
        case 3:
            categoryPatterns_ = SplitWords(textOf(v));
            DiscoverTraceSources();
            break;
        case 4: exitOnFirstOutput_ = v.intValue != 0; break;
        case 5: SetFilterTags(textOf(v)); break;
        default: break;
        }
    }
    registry_.registerInterface("PluginInstance0", 1, this);
}

Pimbrel::~Pimbrel()
{
    // Whoever releases an instance early must not leave its callbacks behind.
    for (SourceInfo& s : registered_)
        if (s.eventClass)
            s.eventClass->UnregisterCallback(&OnEvent, &s);
    // Comes after the callbacks are gone: once output_ is null, writeMessage would send a late
    // message to standard output instead of the file.
    CloseOutput();
}

rezoza::CAInterface* Pimbrel::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    return registry_.ObtainInterface(ifName, minRev, actualRev);
}

void Pimbrel::OpenOutput(const std::string& path)
{
    outputPath_ = path;
    // Set before the open is tried, so an empty path means standard output and a failed open still
    // leaves a usable stream. Instantiate tells the two apart by openFailure_.
    output_ = stdout;
    if (path.empty())
        return;
    openFailure_.clear();
    // Mode "w" empties an existing file of that name.
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) {
        // The trace was asked for in that file: standard output in its place would lose it.
        openFailure_ = "cannot open trace file '" + path + "': " + std::strerror(errno);
        return;
    }
    output_ = f;
}

void Pimbrel::CloseOutput()
{
    // A null output_ means already closed, which makes a second call harmless. Standard output is
    // flushed but left open, since the rest of the process uses it too.
    if (!output_)
        return;
    if (output_ == stdout)
        std::fflush(stdout);
    else
        std::fclose(output_);
    output_ = nullptr;
}

void Pimbrel::writeMessage()
{
    std::FILE* out = output_ ? output_ : stdout;
    const size_t written = std::fwrite(buffer_.data(), 1, buffer_.size(), out);
    // fwrite may only fill the stdio buffer, so an error such as a full disk can first show in the
    // flush; both results are checked. writeFailed_ limits the report to the first failure, though
    // later messages are still tried.
    const int flushed = std::fflush(out);
    if ((written != buffer_.size() || flushed != 0) && !writeFailed_) {
        writeFailed_ = true;
        // Saved before the strings are built, because their allocations may change errno.
        const int e = errno;
        const std::string text = "writing to " + (out == stdout ? std::string("standard output") : "'" + outputPath_ + "'") +
                                 " failed: " + std::strerror(e);
        // Reported as the simulation's own errors are, the run's exit code says the trace is lost.
        if (errorReport_) {
            errorReport_->ReportError(name_.c_str(), text.c_str());
        } else {
            std::fprintf(stderr, "Pimbrel: error: %s\n", text.c_str());
            std::fflush(stderr);
        }
    }
}

uint32_t Pimbrel::RegisterSimulation(rezoza::CAInterface* simulation)
{
    if (!simulation)
        return rezoza::ZUMO_STATUS_IllegalArgument;
    system_ = static_cast<Xolt::v1::SystemTraceInterface*>(
        simulation->ObtainInterface(Xolt::v1::SystemTraceInterface::IFNAME(), 0, nullptr));
    // Tracing cannot work without the system trace interface, so its absence refuses the
    // registration. Run control, asked for next, is optional.
    if (!system_)
        return rezoza::ZUMO_STATUS_IllegalArgument;
    uint32_t revision = 0;
    runControl_ = static_cast<Xolt::v1::PluginRunControl*>(
        simulation->ObtainInterface(Xolt::v1::PluginRunControl::IFNAME(), 0, &revision));
    // ReportError is used only from revision 1 on; with an older or absent run control the pointer
    // stays null and writeMessage reports on stderr.
    errorReport_ = runControl_ && revision >= 1 ? runControl_ : nullptr;
    DiscoverTraceSources();
    return rezoza::ZUMO_STATUS_OK;
}

// Builds the list of sources that pass the current patterns and tags, without registering
// anything. Needs system_ set, which DiscoverTraceSources checks first.
std::list<SourceInfo> Pimbrel::FindTraceSources()
{
    std::list<SourceInfo> found;
    const int32_t components = system_->GetNumOfTraceComponents();
    for (int32_t c = 0; c < components; ++c) {
        rezoza::CAInterface* handle = system_->GetComponentTrace(static_cast<uint32_t>(c));
        auto* trace = handle ? static_cast<Xolt::v1::ComponentTraceInterface*>(
                                   handle->ObtainInterface(Xolt::v1::ComponentTraceInterface::IFNAME(), 2, nullptr))
                             : nullptr;
        if (!trace)
            continue;
        const char* rawName = system_->GetComponentTraceName(static_cast<uint32_t>(c));
        const std::string component = rawName ? rawName : "";
        // Tests the component alone, with event and category empty, so that a suppressed component
        // is left out before its sources are walked.
        if (!PassesSuppression(component, "", ""))
            continue;
        const uint32_t sources = trace->GetNumOfTraceSources();
        for (uint32_t i = 0; i < sources; ++i) {
            Xolt::v1::TraceSource* source = trace->GetTraceSource(i);
            if (!source || !source->GetName())
                continue;
            const std::string name = source->GetName();
            if (name.compare(0, 7, "ArchMsg") != 0)
                continue;
            // Drops "ArchMsg" and its separator, then splits at the first dot: "ArchMsg.A.b.c"
            // gives category "A" and event "b.c". With no dot left, as in "ArchMsg.A", both stay
            // empty and the second suppression test is not made.
            const std::string rest = name.size() > 8 ? name.substr(8) : std::string();
            std::string category, event;
            const size_t dot = rest.find('.');
            if (dot != std::string::npos) {
                category = rest.substr(0, dot);
                event = rest.substr(dot + 1);
                if (!PassesSuppression(component, event, category))
                    continue;
            }
            found.emplace_back();
            SourceInfo& s = found.back();
            s.owner = this;
            s.componentName = component;
            s.sourceName = name;
            s.eventName = event;
            const uint32_t fields = source->GetNumFields();
            // One bit per field: 3 fields give (1 << 3) - 1 = 7. From 32 fields on the mask is all
            // ones, as shifting a 32-bit value by 32 is undefined.
            s.fieldMask = fields >= 32 ? 0xFFFFFFFFu : (1u << fields) - 1;
            s.traceSource = source;
            BuildEventFormat(source->GetDescription() ? source->GetDescription() : "", s);
            // An empty filter accepts every source; otherwise one shared tag is enough. The tags
            // come from BuildEventFormat, so this test has to follow it.
            bool tagged = filterTags_.empty();
            for (const std::string& t : s.tags)
                tagged = tagged || filterTags_.count(t) != 0;
            if (!tagged)
                found.pop_back();
        }
    }
    return found;
}

// Brings registered_ in line with the current patterns and tags, and may run repeatedly. Sources
// still wanted keep their node, event class and callback; only the differences are unregistered or
// added.
void Pimbrel::DiscoverTraceSources()
{
    if (!system_)
        return;
    std::list<SourceInfo> found = FindTraceSources();
    for (auto it = registered_.begin(); it != registered_.end();) {
        bool kept = false;
        for (const SourceInfo& f : found)
            kept = kept || it->sameRegistration(f);
        // The node is erased only when unregistering returned 0. Otherwise the callback may still
        // hold its address as user data, so the node must live on.
        if (!kept && it->eventClass && it->eventClass->UnregisterCallback(&OnEvent, &*it) == 0)
            it = registered_.erase(it);
        else
            ++it;
    }
    for (auto it = found.begin(); it != found.end();) {
        bool known = false;
        for (const SourceInfo& r : registered_)
            known = known || r.sameRegistration(*it);
        // Taken before the splice, after which the iterator would walk registered_ instead of
        // found.
        auto next = std::next(it);
        if (!known) {
            it->eventClass = it->traceSource->CreateEventClass(it->fieldMask);
            if (it->eventClass && it->eventClass->RegisterCallback(&OnEvent, &*it) == 0) {
                if (!it->formatProblem.empty()) {
                    std::fprintf(stderr, "Pimbrel: warning: %s.%s: %s\n", it->componentName.c_str(),
                                 it->sourceName.c_str(), it->formatProblem.c_str());
                    std::fflush(stderr);
                }
                registered_.splice(registered_.end(), found, it);  // relinked: its address is the user data
            } else if (!it->eventClass || it->eventClass->DumpState(&OnEvent, &*it) != 0) {
                std::fprintf(stderr,
                             "Pimbrel: Error: Can neither register a callback nor can trigger a state dump on trace "
                             "source %s.%s\n",
                             it->componentName.c_str(), it->sourceName.c_str());
                std::fflush(stderr);
            }
        }
        it = next;
    }
    computeRelativePaths();
}

void Pimbrel::computeRelativePaths()
{
    if (registered_.empty())
        return;
    // The trailing dot makes names compare by whole parts. "board.cpu0." and "board.cpu1." share
    // "board.cpu", which is cut back to "board.", leaving "cpu0." and "cpu1.". For "cpu1." and
    // "cpu10." the shared "cpu1" holds no dot, so nothing is removed. A single component yields an
    // empty path.
    std::string prefix = registered_.front().componentName + ".";
    for (const SourceInfo& s : registered_) {
        const std::string name = s.componentName + ".";
        size_t n = 0;
        while (n < prefix.size() && n < name.size() && prefix[n] == name[n])
            ++n;
        prefix.resize(n);
    }
    const size_t lastDot = prefix.rfind('.');
    prefix.resize(lastDot == std::string::npos ? 0 : lastDot + 1);
    for (SourceInfo& s : registered_)
        s.relativePath = (s.componentName + ".").substr(prefix.size());
}

// ---------------------------------------------------------------- factory

PimbrelPluginFactory::PimbrelPluginFactory() : registry_("PimbrelPluginFactory")
{
    registry_.registerInterface("rezoza.CAInterface", 0, &registry_);
    registry_.registerInterface("rezoza.CAInterfaceRegistry", 0, &registry_);
    registry_.registerInterface("PluginFactory0", 1, this);
}

PimbrelPluginFactory::~PimbrelPluginFactory()
{
    for (const char* name : {"PluginFactory0", "rezoza.CAInterfaceRegistry", "rezoza.CAInterface"})
        registry_.unregisterInterface(name);
}

rezoza::CAInterface* PimbrelPluginFactory::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    return registry_.ObtainInterface(ifName, minRev, actualRev);
}

uint32_t PimbrelPluginFactory::GetNumberOfParameters() { return kParameterCount; }

uint32_t PimbrelPluginFactory::GetParameterInfos(rezoza::ZumoParameterInfo_t* destination)
{
    if (!destination)
        return rezoza::ZUMO_STATUS_IllegalArgument;
    // The destination must have room for GetNumberOfParameters() records, as no size is passed in.
    for (uint32_t i = 0; i < kParameterCount; ++i)
        destination[i] = parameterTable()[i];
    return rezoza::ZUMO_STATUS_OK;
}

Xolt::v0::PluginInstance* PimbrelPluginFactory::Instantiate(const char* instanceName, uint32_t count,
                                                            const rezoza::ZumoParameterValue_t* values)
{
    // If memory for the object runs out this gives null, which skips the check below and is
    // returned to the caller.
    Pimbrel* instance = new (std::nothrow) Pimbrel(instanceName, count, values);
    // No instance without the trace file it was asked to write: the run does not begin.
    if (instance && !instance->openFailure().empty()) {
        std::fprintf(stderr, "Pimbrel: error: %s\n", instance->openFailure().c_str());
        std::fflush(stderr);
        // Release deletes the instance, and the failure text with it, so the message is printed
        // first.
        instance->Release();
        return nullptr;
    }
    return instance;
}

PimbrelPluginFactory& factory()
{
    // Built at the first call and shared by all later ones. The factory's Release does nothing, so
    // a host releasing it leaves this object intact.
    static PimbrelPluginFactory f;
    return f;
}

} // namespace pimbrel
