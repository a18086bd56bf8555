/*
 * Collects the description of a simulation target, its names, kind and parameters, and hands it
 * out as records and factory entries. ensureDescribed() runs describe() once, on the first getter
 * that needs it, to gather the parameters in one list. Records are built from that list on first
 * request and then cached, so the description has to be complete by then. Pointers handed out
 * refer to storage of this object and end with it, except the prefixed table, which belongs to the
 * caller.
 */
#include "framework/component/zumo_target_info.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/component/system_version.h"
#include "framework/text/text_ops.h"

using namespace rezoza;

namespace {

// A format with the element index as its one integer argument, cut to 1023 characters.
std::string formatIndexed(const char* format, uint32_t i)
{
    if (!format)
        return std::string();
    char text[ZUMO_TEXT_LENGTH];
    std::snprintf(text, sizeof text, format, i);
    return text;
}

// kNoTag must pass unchanged, as adding an index would make it look like a real tag. Otherwise
// tags count up: firstTag 100 gives element 2 the tag 102.
int64_t tagOf(int64_t firstTag, uint32_t i) { return firstTag == BasicTargetInfo::kNoTag ? firstTag : firstTag + i; }

std::string hex16(int64_t v)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%016" PRIx64, static_cast<uint64_t>(v));
    return text;
}

} // namespace

void BasicTargetInfo::set(const char* targetName, const char* description, const char* instanceName,
                          const char* type, bool executesSoftware)
{
    // A std::string must not be built from a null pointer, so missing texts become empty. type is
    // not tested and must not be null.
    targetName_ = targetName ? targetName : "";
    description_ = description ? description : "";
    instanceName_ = instanceName ? instanceName : "";
    componentType_ = type;
    executesSoftware_ = executesSoftware;
}

void BasicTargetInfo::setCluster(const char* t, const char* d, const char* i) { set(t, d, i, "Cluster", false); }
void BasicTargetInfo::setCore(const char* t, const char* d, const char* i) { set(t, d, i, "Core", true); }
void BasicTargetInfo::setPeripheral(const char* t, const char* d, const char* i) { set(t, d, i, "Peripheral", false); }

void BasicTargetInfo::addParameter(const char* name, uint32_t dataType, const char* description, bool isRunTime,
                                   int64_t minValue, int64_t maxValue, int64_t defaultValue,
                                   const char* defaultString, int64_t userTag)
{
    // Through the fixed record, so texts are cut to its fields as a record handed out has them.
    const ZumoParameterInfo_t record(0, name, dataType, description, isRunTime ? 1 : 0, minValue, maxValue,
                                     defaultValue, defaultString);
    // The id in the record is 0 for now; fillParameterInfos() sets the real one from the position
    // in the list.
    parameters_.push_back(DescribedParameter{KeptParameterInfo(record), userTag});
}

void BasicTargetInfo::addStringParameter(const char* name, const char* defaultString, bool isRunTime,
                                         const char* description, int64_t userTag)
{
    addParameter(name, ZUMO_PARAM_STRING, description, isRunTime, 0, 0, 0, defaultString, userTag);
}

void BasicTargetInfo::addIntParameter(const char* name, int64_t minValue, int64_t maxValue, int64_t defaultValue,
                                      bool isRunTime, const char* description, int64_t userTag)
{
    addParameter(name, ZUMO_PARAM_INT, description, isRunTime, minValue, maxValue, defaultValue, "", userTag);
}

void BasicTargetInfo::addBoolParameter(const char* name, bool defaultValue, bool isRunTime, const char* description,
                                       int64_t userTag)
{
    addParameter(name, ZUMO_PARAM_BOOL, description, isRunTime, 0, 1, defaultValue ? 1 : 0, "", userTag);
}

void BasicTargetInfo::addStringParameterArray(uint32_t count, const char* nameFormat, const char* defaultString,
                                              bool isRunTime, const char* descriptionFormat, int64_t firstTag)
{
    // With count 3, nameFormat "irq%u" and firstTag 10 this adds irq0, irq1 and irq2 with tags 10,
    // 11 and 12. The formatted texts are temporaries that die after each call, so nothing may keep
    // their pointers.
    for (uint32_t i = 0; i < count; ++i)
        addStringParameter(formatIndexed(nameFormat, i).c_str(), defaultString, isRunTime,
                           formatIndexed(descriptionFormat, i).c_str(), tagOf(firstTag, i));
}

void BasicTargetInfo::addIntParameterArray(uint32_t count, const char* nameFormat, int64_t minValue,
                                           int64_t maxValue, int64_t defaultValue, bool isRunTime,
                                           const char* descriptionFormat, int64_t firstTag)
{
    for (uint32_t i = 0; i < count; ++i)
        addIntParameter(formatIndexed(nameFormat, i).c_str(), minValue, maxValue, defaultValue, isRunTime,
                        formatIndexed(descriptionFormat, i).c_str(), tagOf(firstTag, i));
}

void BasicTargetInfo::addBoolParameterArray(uint32_t count, const char* nameFormat, bool defaultValue,
                                            bool isRunTime, const char* descriptionFormat, int64_t firstTag)
{
    for (uint32_t i = 0; i < count; ++i)
        addBoolParameter(formatIndexed(nameFormat, i).c_str(), defaultValue, isRunTime,
                         formatIndexed(descriptionFormat, i).c_str(), tagOf(firstTag, i));
}

KeptParameterInfo& BasicTargetInfo::lastParameter()
{
    if (parameters_.empty())
        fatalError("lastParameter() called before any parameter was added");
    // Changes through this reference must come before the records are built, and it should not be
    // held across another add, which may move the elements.
    return parameters_.back().info;
}

void BasicTargetInfo::ensureDescribed()
{
    if (described_)
        return;
    // Set before the call, so that a describe() which uses one of the getters does not start
    // itself again.
    described_ = true;
    describe();
}

uint32_t BasicTargetInfo::getParameterCount()
{
    ensureDescribed();
    return static_cast<uint32_t>(parameters_.size());
}

ZumoTargetInfo_t BasicTargetInfo::makeTargetInfo(const std::string& instanceName)
{
    ensureDescribed();
    return ZumoTargetInfo_t(0, targetName_.c_str(), instanceName.c_str(), mn::kSystemVersionText, description_.c_str(),
                            componentType_.c_str(), static_cast<uint32_t>(parameters_.size()), executesSoftware_,
                            false, "", 0, "", false);
}

const ZumoTargetInfo_t* BasicTargetInfo::getZumoTargetInfo()
{
    // instanceName_ goes by reference, so a name that describe() sets inside makeTargetInfo() is
    // still picked up.
    if (!targetInfo_)
        targetInfo_.reset(new ZumoTargetInfo_t(makeTargetInfo(instanceName_)));
    return targetInfo_.get();
}

void BasicTargetInfo::fillParameterInfos(ZumoParameterInfo_t* out) const
{
    // out must have room for at least parameters_.size() records. The id is written after fill(),
    // so the list position decides it.
    for (size_t i = 0; i < parameters_.size(); ++i) {
        parameters_[i].info.fill(out[i]);
        out[i].id = static_cast<uint32_t>(i);
    }
}

const ZumoParameterInfo_t* BasicTargetInfo::getParameterInfos()
{
    ensureDescribed();
    if (!parameterInfos_) {
        // One element more than there are parameters; the extra one is not filled, so readers must
        // go by getParameterCount().
        parameterInfos_.reset(new ZumoParameterInfo_t[parameters_.size() + 1]);
        fillParameterInfos(parameterInfos_.get());
    }
    return parameterInfos_.get();
}

std::unique_ptr<ZumoParameterInfo_t[]> BasicTargetInfo::getPrefixedParameterInfos(const std::string& prefix)
{
    ensureDescribed();
    std::unique_ptr<ZumoParameterInfo_t[]> infos(new ZumoParameterInfo_t[parameters_.size() + 1]);
    fillParameterInfos(infos.get());
    // The prefix goes before the kept name, within the size of the record's field: "cpu0." and
    // "freq" give "cpu0.freq".
    for (size_t i = 0; i < parameters_.size(); ++i)
        copyZumoText(infos[i].name, sizeof infos[i].name, (prefix + parameters_[i].info.name).c_str());
    return infos;
}

const mn::FactoryEntry* BasicTargetInfo::getFactoryEntry()
{
    // parameterInfos is filled last and doubles as the mark that the entry is complete.
    if (!ownEntry_.parameterInfos) {
        ownEntry_.targetInfo = getZumoTargetInfo();
        ownEntry_.parameterCount = getParameterCount();
        ownEntry_.parameterInfos = getParameterInfos();
    }
    return &ownEntry_;
}

const mn::FactoryEntry* BasicTargetInfo::getCoreFactoryEntry(uint32_t index)
{
    const std::string name = "cpu" + std::to_string(index);
    coreTargetInfos_.push_back(makeTargetInfo(name));
    mn::FactoryEntry entry;
    // The entry points into coreTargetInfos_, and the caller gets a pointer into coreEntries_, so
    // both containers must keep their elements in place as they grow. Each call appends, even for
    // an index asked for before.
    entry.targetInfo = &coreTargetInfos_.back();
    entry.parameterCount = getParameterCount();
    entry.parameterInfos = getParameterInfos();
    entry.instancePath = name;
    coreEntries_.push_back(entry);
    return &coreEntries_.back();
}

std::string BasicTargetInfo::dumpParameters() const
{
    std::string out;
    // This const method does not run ensureDescribed(), so it lists just the parameters added so
    // far.
    for (const DescribedParameter& p : parameters_) {
        const KeptParameterInfo& i = p.info;
        out += "PARAMETER {\n";
        out += "        name( " + mn::quoteStringLiteral(i.name) + " ),\n";
        out += "        description( " + mn::quoteStringLiteral(i.description) + " ),\n";
        if (i.dataType == ZUMO_PARAM_BOOL) {
            out += "        type( bool ),\n";
            out += std::string("        default( ") + (i.defaultValue ? "true" : "false") + " )\n";
        } else if (i.dataType == ZUMO_PARAM_INT) {
            // Values print as unsigned 64-bit hex to match this type, so a minimum of -1 shows as
            // 0xffffffffffffffff.
            out += "        type( uint64_t ),\n";
            out += "        default( " + hex16(i.defaultValue) + " ),    min( " + hex16(i.minValue) + "),    max( " +
                   hex16(i.maxValue) + ")\n";
        } else if (i.dataType == 0 || i.dataType == ZUMO_PARAM_STRING || i.dataType == 0xFFFFFFFFu) {
            // Types 0 and 0xFFFFFFFF are written as strings too. A type that matches no branch
            // gets neither a type nor a default line.
            out += "        type( string ),\n";
            out += "        default( " + mn::quoteStringLiteral(i.defaultString) + " )\n";
        }
        out += "        } " + mn::makeIdentifier(i.name) + ";\n";
    }
    return out;
}

void BasicTargetInfo::fatalError(const char* text)
{
    // Does not return, which lastParameter() relies on to keep back() from running on an empty
    // list.
    std::fprintf(stderr, "FATAL ERROR: KELTRA - BasicTargetInfo \"%s\"\n", text ? text : "");
    std::exit(1);
}
