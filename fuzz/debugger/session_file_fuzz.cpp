// Session and project files come from users and from other machines. Every "Breakpoints" block
// is read into a breakpoint manager over a test core, written back, and the written text must
// read back to the same rows; files that name no model go through the kernel's opening too.
#include "ZumoTools/Vistrel/GUI/breakpoint_manager.h"
#include "ZumoTools/Vistrel/GUI/core/structured_text.h"
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"
#include "ZumoTools/Vistrel/GUI/zumo_crash_guard.h"
#include "tests/tools/zumo_test_core.h"

#include <QCoreApplication>
#include <QString>
#include <QTextStream>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

void readBreakpoints(const cfg_block* block, int depth)
{
    if (depth > 64)
        return;
    for (cfg_block* b = cfg_first_block(block); b; b = cfg_next_block(b)) {
        if (b->name == "Breakpoint")
            (void)Breakpoint::FromSessionBlock(b);
        if (b->name != "Breakpoints") {
            readBreakpoints(b, depth + 1);
            continue;
        }
        kt_test::ZumoTestCore core("top.cpu0", nullptr);
        ZumoCrashGuard guard(&core.adapter());
        BreakpointManager m(&guard, nullptr);
        m.ReadBreakpoints(b);
        if (!m.CheckConsistency())
            std::abort();
        QString text;
        {
            QTextStream out(&text);
            m.WriteBreakpoints(out, 0);
        }
        // What was written reads back to a manager with the same rows on a fresh core.
        cfg_block* again = cfg_parse_string(text.toStdString().c_str(), nullptr);
        if (!again)
            std::abort();
        kt_test::ZumoTestCore other("top.cpu0", nullptr);
        ZumoCrashGuard otherGuard(&other.adapter());
        BreakpointManager n(&otherGuard, nullptr);
        n.ReadBreakpoints(cfg_first_block(again));
        cfg_free(again);
        uint32_t kept = 0;
        for (uint32_t r = 0; r < m.RowCount(); ++r) {
            const Breakpoint* bp = m.GetBreakpoint(r);
            if (bp && bp->temporary == 0
                && (bp->type == rezoza::ZUMO_BPT_PROGRAM || bp->type == rezoza::ZUMO_BPT_MEMORY
                    || bp->type == rezoza::ZUMO_BPT_REGISTER || bp->type == BPT_TYPE_SOURCE))
                ++kept;
        }
        if (n.CountBreakpoints() != kept)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_session_file";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (text.find('\0') != std::string::npos)
        return 0;
    if (cfg_block* root = cfg_parse_string(text.c_str(), nullptr)) {
        readBreakpoints(root, 0);
        cfg_free(root);
    }
    // Opening: only files that reach no model (a model named here would be loaded and run).
    if (text.find("Model") == std::string::npos && text.find("Library") == std::string::npos
        && text.find("Connection") == std::string::npos) {
        char path[] = "/tmp/fuzz_session_XXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0)
            std::abort();
        if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            std::abort();
        close(fd);
        OrielKernel* kernel = new OrielKernel(true);
        kernel->guiMode = false;
        if (kernel->OpenSession(path, false, nullptr))
            std::abort(); // nothing to open cannot succeed
        OrielKernel::Destroy();
        unlink(path);
    }
    return 0;
}
