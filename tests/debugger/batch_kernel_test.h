// A fixture with a fresh application kernel in batch mode for each test; the kernel and the
// toolkit's message relay go at the end of the test. The test's toolkit application must be a
// member of the fixture that derives from this one.
#pragma once

#include "GUI/utils/msg_proxy.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/process_switches.h"

#include <gtest/gtest.h>

namespace debugger_test {

class BatchKernelTest : public testing::Test
{
protected:
    void SetUp() override
    {
        vistrel::ResetProcessSwitches();
        kernel = new OrielKernel(true);
        kernel->guiMode = false;
        OrielKernel::RegisterVerboseClasses(false);
    }
    void TearDown() override
    {
        OrielKernel::Destroy();
        delete MsgProxy::Existing();
    }

    OrielKernel* kernel = nullptr;
};

} // namespace debugger_test
