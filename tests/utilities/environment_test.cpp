#include "framework/host/environment.h"
#include "framework/host/shared_library.h"
#include "framework/registry/process_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <atomic>
#include <thread>
#include <vector>

// KT_OWN_PROCESS: the environment lock is registered once per process, on its first use, and
// these tests count the modules that take it from there.

namespace {

TEST(Environment, SetReadUnset)
{
    const std::string name = "KT_ENV_TEST_VARIABLE";
    EXPECT_TRUE(mn::setEnvironmentVariable(name, "value 1"));
    EXPECT_TRUE(mn::isEnvironmentVariableSet(name));
    EXPECT_EQ(mn::getEnvironmentVariable(name), "value 1");
    std::string out = "old";
    EXPECT_TRUE(mn::readEnvironmentVariable(name, out, false));
    EXPECT_EQ(out, "value 1");

    EXPECT_TRUE(mn::unsetEnvironmentVariable(name));
    EXPECT_FALSE(mn::isEnvironmentVariableSet(name));
    out = "untouched";
    EXPECT_FALSE(mn::readEnvironmentVariable(name, out));
    EXPECT_EQ(out, "untouched");
    try {
        mn::getEnvironmentVariable(name);
        ADD_FAILURE() << "no exception";
    } catch (const mn::EnVarNotPresent& e) {
        EXPECT_STREQ(e.what(), "environment variable not present");
        mn::EnVarNotPresent copy(e);
        EXPECT_STREQ(copy.what(), "environment variable not present");
    }
    // An empty value is a value.
    EXPECT_TRUE(mn::setEnvironmentVariable(name, ""));
    EXPECT_TRUE(mn::isEnvironmentVariableSet(name));
    EXPECT_EQ(mn::getEnvironmentVariable(name), "");
}

TEST(Environment, HostRefusalsChangeNothing)
{
    EXPECT_FALSE(mn::setEnvironmentVariable("", "x"));
    EXPECT_FALSE(mn::setEnvironmentVariable("A=B", "x"));
    EXPECT_FALSE(mn::isEnvironmentVariableSet("A"));
    EXPECT_FALSE(mn::unsetEnvironmentVariable("A=B"));
}

// Two modules with their own framework copies register one lock between them.
TEST(Environment, ModulesShareOneLock)
{
    mn::LibraryHandle a = mn::loadLibraryByName(KT_SINGLETON_MODULE_A);
    mn::LibraryHandle b = mn::loadLibraryByName(KT_SINGLETON_MODULE_B);
    ASSERT_TRUE(a && b);
    typedef bool (*SetFn)(const char*, const char*);
    auto setA = reinterpret_cast<SetFn>(mn::getLibrarySymbol(a, "kt_set_env"));
    auto setB = reinterpret_cast<SetFn>(mn::getLibrarySymbol(b, "kt_set_env"));
    ASSERT_TRUE(setA && setB);
    EXPECT_EQ(mn::ProcessRegistry::instance()->entryReferences("class EnvMutex"), -1);
    EXPECT_TRUE(setA("KT_ENV_FROM_A", "1"));
    EXPECT_EQ(mn::ProcessRegistry::instance()->entryReferences("class EnvMutex"), 1);
    EXPECT_TRUE(setB("KT_ENV_FROM_B", "2"));
    EXPECT_EQ(mn::ProcessRegistry::instance()->entryReferences("class EnvMutex"), 2);
    EXPECT_EQ(mn::getEnvironmentVariable("KT_ENV_FROM_A"), "1");
    EXPECT_EQ(mn::getEnvironmentVariable("KT_ENV_FROM_B"), "2");
    EXPECT_EQ(mn::ProcessRegistry::instance()->entryReferences("class EnvMutex"), 3);
}

// Concurrent writers and readers through the lock: every read sees a whole value.
TEST(Environment, ConcurrentAccessSeesWholeValues)
{
    const std::string longA(200, 'a'), longB(300, 'b');
    std::vector<std::thread> threads;
    std::atomic<int> torn{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                if (t % 2 == 0) {
                    mn::setEnvironmentVariable("KT_ENV_RACE", (i % 2) ? longA : longB);
                } else {
                    std::string v;
                    if (mn::readEnvironmentVariable("KT_ENV_RACE", v) && v != longA && v != longB)
                        ++torn;
                }
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(torn.load(), 0);
}

} // namespace
