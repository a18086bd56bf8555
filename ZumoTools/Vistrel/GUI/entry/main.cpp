#include "ZumoTools/Vistrel/GUI/run_modes.h"

int main(int argc, char** argv)
{
    return VistrelMain(argc, argv);
}
