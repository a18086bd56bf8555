// The architectural-message trace plug-in: an instance prints the events of every component's
// "ArchMsg" trace sources, one line per event, formatted by the display language carried in each
// source's description, with repeats, unwanted sources and untagged sources left out.
#pragma once

#include "framework/registry/ca_interface.h"
#include "trace/plugin_interface.h"
#include "trace/xolt_interface.h"

#include <cstdint>
#include <cstdio>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace pimbrel {

// Words separated by runs of blanks, tabs and line feeds; other characters belong to words.
std::vector<std::string> SplitWords(const std::string& text);
// '*' any run of characters (dots included), '?' one character; whole text, case-sensitive.
bool WildcardMatch(const std::string& pattern, const std::string& text);

class Pimbrel;

// Bytes of one message, reused for every message of an instance; the first 1024 bytes need no
// allocation.
class OutputBuffer
{
public:
    void clear() { length_ = 0; }
    void append(const char* data, size_t n);
    void append(const std::string& s) { append(s.data(), s.size()); }
    void append(char c) { append(&c, 1); }
    const char* data() const { return data_; }
    size_t size() const { return length_; }
    size_t capacity() const { return capacity_; }
    bool onHeap() const { return data_ != inline_; }
    OutputBuffer() = default;
    ~OutputBuffer();
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;

private:
    char inline_[1024];
    char* data_ = inline_;
    size_t length_ = 0;
    size_t capacity_ = sizeof inline_;
};

// Decides per event whether a key value was seen before.
class KeyCompare
{
public:
    virtual bool IsRepeat(const uint8_t* record) = 0;
    virtual bool LastWasRepeat() = 0;
    virtual ~KeyCompare() {}
};

// The display text compiled: literal segments with holes for fixed-width hexadecimal values,
// and the rendering steps in order.
class EventFormatter
{
public:
    struct Step;
    using Render = void (*)(const Step& step, OutputBuffer& out, const uint8_t* record);
    struct Selector
    {
        int shift;
        uint64_t mask;
    };
    struct Step
    {
        int64_t position;  // where a fixed-width step writes in its segment; -1 for variable width
        uint32_t width;    // bytes of the value
        uint64_t offset;   // of the value in the record
        Render render;
        // What some renderings need besides the value.
        std::vector<std::string> alternatives;
        std::vector<Selector> selectors;
        std::map<uint32_t, std::string> enumNames;
    };

    // Appends what renders one field by its type (and, for enumerations, hexadecimal).
    void AddFieldStep(uint64_t offset, const Xolt::v1::EventFieldType* field, bool hexadecimal);
    void AddSelectionStep(uint64_t offset, uint32_t size, std::vector<Selector> selectors,
                          std::vector<std::string> alternatives);
    void appendLiteral(const std::string& text) { current_ += text; }
    void appendLiteral(char c) { current_ += c; }
    void finish();
    void Format(OutputBuffer& out, const uint8_t* record);

    bool decimal = false;  // the "d" option of the placeholder being compiled

    size_t segmentCount() const { return segments_.size(); }

private:
    void addVariable(Step step);

    std::string current_;
    std::vector<std::string> segments_;
    std::vector<Step> steps_;
};

// One selected trace source; its address is the user data of its registered callback.
struct SourceInfo
{
    Pimbrel* owner = nullptr;
    std::unique_ptr<EventFormatter> formatter;  // built at the first event
    std::string componentName;
    std::string relativePath;
    std::string sourceName;
    std::string eventName;
    uint32_t fieldMask = 0;
    Xolt::v1::TraceSource* traceSource = nullptr;
    Xolt::v1::EventClass* eventClass = nullptr;
    KeyCompare* keyCompare = nullptr;  // never freed with the source info (see keptComparators)
    std::string description;
    bool hasDisplay = false;
    std::string display;
    bool hasPrimaryKey = false;
    std::string primaryKey;
    std::unordered_set<std::string> tags;
    std::string formatProblem;  // more than one DISPLAY or PRIMARY KEY line, else empty

    bool sameRegistration(const SourceInfo& o) const
    {
        return componentName == o.componentName && sourceName == o.sourceName && fieldMask == o.fieldMask;
    }
    void CreateKeyCompare(int32_t classIndex);
};

// Splits a description into description, display, primary key and tags.
void BuildEventFormat(const std::string& text, SourceInfo& info);
EventFormatter* CompileEventFormatter(SourceInfo& info);
void OnEvent(void* userData, const Xolt::v1::EventClass* eventClass, const uint8_t* record);

class Pimbrel : public Xolt::v1::PluginInstance
{
public:
    Pimbrel(const char* name, uint32_t count, const rezoza::ZumoParameterValue_t* values);
    // Unregisters every callback still registered, then closes the output.
    ~Pimbrel() override;

    rezoza::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    uint32_t RegisterSimulation(rezoza::CAInterface* simulation) override;
    void Release() override { delete this; }
    const char* GetName() override { return name_.c_str(); }
    uint32_t ReservedOperation() override { return 0; }
    bool SupportsRevision(uint32_t revision) override { return revision == 0; }
    uint32_t ReservedOperation2() override { return 0; }

    bool PassesSuppression(const std::string& component, const std::string& event, const std::string& category) const;
    void SetFilterTags(const std::string& text);
    void DiscoverTraceSources();

    const std::list<SourceInfo>& registeredSources() const { return registered_; }
    bool suppressRepeated() const { return suppressRepeated_; }
    OutputBuffer& outputBuffer() { return buffer_; }
    // Writes one rendered message: one write, one flush.
    void writeMessage();
    // Why the trace file could not be opened; empty when it was (or none was asked for).
    const std::string& openFailure() const { return openFailure_; }

private:
    std::list<SourceInfo> FindTraceSources();
    void CloseOutput();
    void OpenOutput(const std::string& path);
    void computeRelativePaths();

    Xolt::v1::SystemTraceInterface* system_ = nullptr;
    Xolt::v1::PluginRunControl* runControl_ = nullptr;
    Xolt::v1::PluginRunControl* errorReport_ = nullptr;  // a loader's that takes errors (revision 1)
    std::string openFailure_;
    std::string name_;
    std::string outputPath_;
    std::FILE* output_ = stdout;
    bool suppressRepeated_ = true;
    bool exitOnFirstOutput_ = false;
    bool silenced_ = false;       // the run is ending on request: nothing more is printed
    bool writeFailed_ = false;    // reported once
    std::list<SourceInfo> registered_;
    std::vector<std::string> sourcePatterns_;
    std::vector<std::string> categoryPatterns_;
    OutputBuffer buffer_;
    std::unordered_set<std::string> filterTags_;
    rezoza::CAInterfaceRegistry registry_;

    friend void OnEvent(void*, const Xolt::v1::EventClass*, const uint8_t*);
};

class PimbrelPluginFactory : public Xolt::v1::PluginFactory
{
public:
    PimbrelPluginFactory();
    ~PimbrelPluginFactory() override;

    rezoza::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    uint32_t GetNumberOfParameters() override;
    uint32_t GetParameterInfos(rezoza::ZumoParameterInfo_t* destination) override;
    Xolt::v0::PluginInstance* Instantiate(const char* instanceName, uint32_t count,
                                          const rezoza::ZumoParameterValue_t* values) override;
    void Release() override {}
    const char* GetType() override { return "TRACE"; }

private:
    rezoza::CAInterfaceRegistry registry_;
};

// The library's one factory.
PimbrelPluginFactory& factory();

} // namespace pimbrel
