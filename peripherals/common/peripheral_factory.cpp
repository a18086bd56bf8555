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
        built_ = true;
    }
    return &entry_;
}

} // namespace kt_peripherals
