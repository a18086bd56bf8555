/*
 * Builds a peripheral type's factory entry on first request, working on its own copies of the
 * entry and target records so that version, component type and parameter ids can differ from what
 * getFactoryEntry returned.
 */
#include "peripherals/common/peripheral_factory.h"

namespace kt_peripherals {

const mn::FactoryEntry* PeripheralDescription::entry()
{
    if (!built_) {
        entry_ = *getFactoryEntry();
        target_ = *entry_.targetInfo;
        if (versionText_)
            rezoza::copyZumoText(target_.version, sizeof target_.version, versionText_);
        if (classification_)
            rezoza::copyZumoText(target_.componentType, sizeof target_.componentType, classification_);
        entry_.targetInfo = &target_;
        if (firstParameterId_ != 0 && entry_.parameterInfos) {
            renumbered_.reset(new rezoza::ZumoParameterInfo_t[entry_.parameterCount + 1]);
            // The bound takes in the record after the last parameter, which keeps its id: with 3
            // parameters, 4 records are copied and 3 renumbered.
            for (uint32_t i = 0; i <= entry_.parameterCount; ++i)
                renumbered_[i] = entry_.parameterInfos[i];
            for (uint32_t i = 0; i < entry_.parameterCount; ++i)
                renumbered_[i].id = firstParameterId_ + i;
            entry_.parameterInfos = renumbered_.get();
        }
        built_ = true;
    }
    return &entry_;
}

} // namespace kt_peripherals
