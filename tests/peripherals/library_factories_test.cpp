// The platform finds the flash and security components by the type names its descriptions give,
// and each factory describes the type it builds.
#include "gen/platform/generated_factory.h"

#include <gtest/gtest.h>

namespace {

TEST(LibraryFactories, FlashAndSecurityTypesResolveToTheirFactories)
{
    const struct
    {
        const char* type;
        const char* componentType;
        uint32_t parameters;
    } rows[] = {{"FlashLoader", "Other", 4},           {"Gatek_4", "Component", 57},
                {"IntelStrataFlashJ3", "Peripheral", 6}, {"NonVolatileCounter", "Peripheral", 5},
                {"RandomNumberGenerator", "Peripheral", 2}, {"RootKeyStorage", "Peripheral", 10},
                {"WarningMemory", "Peripheral", 6}};
    for (const auto& row : rows) {
        Dorn_Kestr_Plxv8R_NMS::FactoryFunction get = Dorn_Kestr_Plxv8R_NMS::findFactoryFunction(row.type);
        ASSERT_NE(get, nullptr) << row.type;
        mn::ComponentFactory* factory = get();
        const mn::FactoryEntry* own = factory->findEntry("");
        ASSERT_NE(own, nullptr) << row.type;
        EXPECT_STREQ(own->targetInfo->targetName, row.type);
        EXPECT_STREQ(own->targetInfo->componentType, row.componentType) << row.type;
        EXPECT_EQ(own->parameterCount, row.parameters) << row.type;
        factory->release();
    }
}

} // namespace
