// An adapter's target features as it keeps them: the record's numbers as they are, its four
// texts only as long as they are. The whole record is 4 KiB, most of it empty text, and a
// platform has hundreds of adapters; record() rebuilds it for whoever asks.
#pragma once

#include "framework/records/zumo_types.h"

#include <cstring>
#include <string>

namespace mn {

// A text field of the features record: at most ZUMO_TEXT_LENGTH - 1 bytes, as the field holds.
class KeptZumoText
{
public:
    KeptZumoText& operator=(const char* text)
    {
        text_.assign(text ? text : "", text ? strnlen(text, rezoza::ZUMO_TEXT_LENGTH - 1) : 0);
        return *this;
    }
    const char* c_str() const { return text_.c_str(); }
    void copyTo(char (&field)[rezoza::ZUMO_TEXT_LENGTH]) const
    {
        rezoza::copyZumoText(field, sizeof field, text_.c_str());
    }

private:
    std::string text_;
};

struct KeptTargetFeatures
{
    // Every field of the record is kept here: one added there must be added here too.
    static_assert(sizeof(rezoza::ZumoTargetFeatures_t) == 4 * rezoza::ZUMO_TEXT_LENGTH + 56,
                  "the features record changed");

    KeptZumoText targetName;
    KeptZumoText targetVersion;
    uint32_t nrBreakpointsAvailable = 0;
    uint8_t fOverlaySupportAvailable = 0;
    uint8_t fProfilingAvailable = 0;
    uint32_t nrResetLevels = 0;
    uint32_t nrExecModes = 0;
    uint32_t nrExceptions = 0;
    uint32_t nrMemSpaces = 0;
    uint32_t nrRegisterGroups = 0;
    uint32_t nrPipeStages = 0;
    uint32_t nPCRegNum = 0xFFFFFFFFu; // none
    uint16_t handledBreakpoints = 0;
    uint32_t nrOfHWThreads = 0;
    uint8_t nExtendedTargetFeaturesRegNumValid = 0;
    uint32_t nExtendedTargetFeaturesRegNum = 0xFFFFFFFFu;
    KeptZumoText canonicalRegisterDescription;
    KeptZumoText canonicalMemoryDescription;
    uint8_t canCompleteMultipleInstructionsPerCycle = 0;

    rezoza::ZumoTargetFeatures_t record() const
    {
        rezoza::ZumoTargetFeatures_t r;
        std::memset(&r, 0, sizeof r);
        targetName.copyTo(r.targetName);
        targetVersion.copyTo(r.targetVersion);
        r.nrBreakpointsAvailable = nrBreakpointsAvailable;
        r.fOverlaySupportAvailable = fOverlaySupportAvailable;
        r.fProfilingAvailable = fProfilingAvailable;
        r.nrResetLevels = nrResetLevels;
        r.nrExecModes = nrExecModes;
        r.nrExceptions = nrExceptions;
        r.nrMemSpaces = nrMemSpaces;
        r.nrRegisterGroups = nrRegisterGroups;
        r.nrPipeStages = nrPipeStages;
        r.nPCRegNum = nPCRegNum;
        r.handledBreakpoints = handledBreakpoints;
        r.nrOfHWThreads = nrOfHWThreads;
        r.nExtendedTargetFeaturesRegNumValid = nExtendedTargetFeaturesRegNumValid;
        r.nExtendedTargetFeaturesRegNum = nExtendedTargetFeaturesRegNum;
        canonicalRegisterDescription.copyTo(r.canonicalRegisterDescription);
        canonicalMemoryDescription.copyTo(r.canonicalMemoryDescription);
        r.canCompleteMultipleInstructionsPerCycle = canCompleteMultipleInstructionsPerCycle;
        return r;
    }
};

} // namespace mn
