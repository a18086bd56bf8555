#include "framework/component/component_factory.h"
#include "framework/params/params_logger.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using mn::BasicComponentFactory;
using mn::FactoryEntry;

const rezoza::ZumoTargetInfo_t& targetInfo()
{
    static const rezoza::ZumoTargetInfo_t info(1, "T", "t", "1.0.0", "d", "Other", 1, false, 0, "", 0, "", false);
    return info;
}
const rezoza::ZumoParameterInfo_t* parameters()
{
    static const rezoza::ZumoParameterInfo_t params[] = {
        rezoza::ZumoParameterInfo_t(0x10000000, "size", rezoza::ZUMO_PARAM_INT, "", 0, 0, 10, 4, "")};
    return params;
}

// A hand-written factory whose entries are given up front; counts its deletions.
class TableFactory : public mn::KTComponentFactory
{
public:
    explicit TableFactory(const std::vector<std::string>& paths, int* deleted = nullptr) : deleted_(deleted)
    {
        FactoryEntry e;
        e.targetInfo = &targetInfo();
        e.parameterCount = 1;
        e.parameterInfos = parameters();
        for (const auto& p : paths)
            addEntry(e, p);
    }
    ~TableFactory() override
    {
        if (deleted_)
            ++*deleted_;
    }
    mn::ComponentBase* instantiate(const std::string& name, mn::SimulationContext*, const mn::Params& params) override
    {
        instantiated.push_back(name);
        lastParams = params;
        return nullptr;
    }
    std::vector<std::string> instantiated;
    mn::Params lastParams;

private:
    int* deleted_;
};

// Fills its list on the first count, as generated factories do.
class LazyFactory : public TableFactory
{
public:
    LazyFactory() : TableFactory({}) {}
    int getEntryCount() override
    {
        if (entries_.empty()) {
            FactoryEntry e;
            addEntry(e, "");
            addEntry(e, "lazy");
        }
        return TableFactory::getEntryCount();
    }
};

std::vector<std::string> pathsOf(mn::ComponentFactory& f)
{
    std::vector<std::string> out;
    for (uint32_t i = 0; const FactoryEntry* e = f.getEntry(i); ++i)
        out.push_back(e->instancePath);
    return out;
}

TEST(ComponentFactory, EntriesByIndexAndPath)
{
    TableFactory f({"", "sram", "sram.ctl"});
    EXPECT_EQ(f.getEntryCount(), 3);
    EXPECT_EQ(f.getEntry(3), nullptr);
    EXPECT_EQ(f.getEntry(100), nullptr);
    ASSERT_NE(f.findEntry(""), nullptr);
    EXPECT_EQ(f.findEntry("")->instancePath, "");
    EXPECT_EQ(f.findEntry("sram.ct"), nullptr);
    EXPECT_EQ(f.findEntry("sram.ctl "), nullptr);
    EXPECT_EQ(f.findEntry("sram.ctl"), f.getEntry(2));
    LazyFactory lazy;
    ASSERT_NE(lazy.getEntry(1), nullptr) << "getEntry asks the virtual count first";
    EXPECT_EQ(lazy.getEntry(1)->instancePath, "lazy");
}

TEST(ComponentFactory, SubFactoryEntriesUnderTheSubInstanceName)
{
    TableFactory sub({"", "P", "P.Q"});
    for (bool own : {true, false}) {
        TableFactory top({""});
        top.addSubFactoryEntries(&sub, "vedcc", own);
        std::vector<std::string> expected = {""};
        if (own)
            expected.push_back("vedcc");
        expected.push_back("vedcc.P");
        expected.push_back("vedcc.P.Q");
        EXPECT_EQ(pathsOf(top), expected);
        // Copies share the type's tables.
        EXPECT_EQ(top.findEntry("vedcc.P")->parameterInfos, sub.findEntry("P")->parameterInfos);
        EXPECT_EQ(top.findEntry("vedcc.P")->targetInfo, &targetInfo());
        EXPECT_EQ(top.findEntry("vedcc.P")->parameterCount, 1u);
        EXPECT_EQ(top.findEntry("vedcc.P")->extra, nullptr);
    }
}

TEST(ComponentFactory, FirstReleaseDeletesAHandWrittenFactory)
{
    int deleted = 0;
    mn::ComponentFactory* f = new TableFactory({""}, &deleted);
    f->release();
    EXPECT_EQ(deleted, 1);
}

TEST(ComponentFactory, InstantiateComponentLogsWhatTheInstanceReceives)
{
    setenv("KELTRA_USE_SINGLETON_REGISTRY", "0", 1);
    TableFactory f({""});
    mn::Params p{{"size", "8"}};
    unsetenv("KELTRA_LOGPARAMS");
    setenv("KELTRA_LOGPARAMS_FILE", "", 1);
    mn::instantiateComponent(&f, "top.a", nullptr, p);
    setenv("KELTRA_LOGPARAMS", "1", 1);
    mn::instantiateComponent(&f, "top.b", nullptr, p);
    EXPECT_EQ(f.instantiated, (std::vector<std::string>{"top.a", "top.b"}));
    EXPECT_EQ(f.lastParams, p);
    testing::internal::CaptureStdout();
    mn::ParamsLogger::writeOut(mn::ParamsLogger::table());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "#******************************************************\n# top.b\n"
              "#******************************************************\nsize: 8\n");
}

} // namespace
