// The kernel's view of the simulations running on the host, through the client broker of the
// target connection: the list itself and its print for --list-connections.
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"

#include "ZumoTools/Vistrel/GUI/connection/client_broker.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

std::vector<rezoza::ZumoSimulationInfo_t> OrielKernel::GetSimulationInfos()
{
    rezoza::ZumoBroker* broker = CreateZumoClientBroker();
    if (!broker)
        throw std::runtime_error(
            "error: CreateZumoBroker() in ZumoClient library did no return a valid ZumoBroker object.");
    // Releases the broker on each way out of the function, the throws below included.
    struct Release
    {
        rezoza::ZumoBroker* b;
        ~Release() { b->Release(); }
    } release{broker};
    // Sized before the call because the broker writes through infos.data(); the 100 passed as the
    // limit must not exceed this size.
    std::vector<rezoza::ZumoSimulationInfo_t> infos(100);
    uint32_t count = 0;
    if (broker->GetSimulationInfos(0, 100, infos.data(), &count) != rezoza::ZUMO_STATUS_OK)
        throw std::runtime_error("Error calling ZumoBroker::GetSimulationInfos()");
    const char* stress = std::getenv("ZUMO_CLIENT_STRESS_TEST");
    // An unset variable, or text that atoi reads as 0, skips the repeat loop; "25" makes 25
    // further queries.
    const int runs = stress ? std::atoi(stress) : 0;
    if (runs > 0) {
        std::printf("\nSTRESS test: %d runs - %d connections initially expected\n", runs, static_cast<int>(count));
        int failed = 0;
        for (int i = 0; i < runs; ++i) {
            uint32_t again = 0;
            if (broker->GetSimulationInfos(0, 100, infos.data(), &again) != rezoza::ZUMO_STATUS_OK)
                throw std::runtime_error("Error calling ZumoBroker::GetSimulationInfos()");
            // The first answer is the yardstick, so a simulation that starts or ends during the
            // loop also counts as a failure. With 25 runs and a steady count, dots appear at
            // iterations 0, 10 and 20.
            if (again != count) {
                std::printf("\nSTRESS test: GetSimulationInfos() returned '%d' at iteration %d.", static_cast<int>(again),
                            i);
                ++failed;
            } else if (i % 10 == 0) {
                std::printf(".");
                std::fflush(stdout);
            }
        }
        std::printf("\nSTRESS test:  GetSimulationInfos() total %d calls, failed %d.\n\n", runs, failed);
        // The loop has overwritten infos while count kept the first answer, so one more query
        // refills both before the resize.
        broker->GetSimulationInfos(0, 100, infos.data(), &count);
    }
    infos.resize(count);
    return infos;
}

// Each path returns false, a printed list included, so the result does not tell the caller whether
// connections were found.
bool OrielKernel::ListConnections()
{
    // The list goes to standard output, so that it can be piped; errors to standard error.
    std::printf("Possible remote connections:\n");
    // Flushed before the query, so that the heading comes out ahead of any error text even when
    // standard output is a buffered pipe.
    std::fflush(stdout);
    std::vector<rezoza::ZumoSimulationInfo_t> infos;
    try {
        infos = GetSimulationInfos();
    } catch (const std::exception& e) {
        // Said on standard error; the command line ends here, with status 1.
        std::fprintf(stderr, "%s\n", e.what());
        std::fflush(stderr);
        return false;
    }
    if (infos.empty()) {
        std::printf("No connections found\n");
        std::fflush(stdout);
        return false;
    }
    for (const rezoza::ZumoSimulationInfo_t& i : infos)
        std::printf("vistrel --connect \"%u\"\t(%s)\n", i.id, i.description);
    std::printf("--\n%d connection%s found\n", static_cast<int>(infos.size()), infos.size() == 1 ? "" : "s");
    std::fflush(stdout);
    return false;
}
