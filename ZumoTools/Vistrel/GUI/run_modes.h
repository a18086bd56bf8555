// The debugger program's entry and its two run modes: with its GUI, or in batch mode with a
// time or cycle limit; both open what the command line named, load the applications named
// there and run the event loop, whose result becomes the exit status.
#pragma once

#include <string>
#include <vector>

class DebugEngineInterface;
class TargetList;

// The whole program: the exit status.
int VistrelMain(int argc, char** argv);
void RunDebugger(int* exitStatus);
int RunWithoutGui();
// 0 when every application was handled, 1 when loading stopped at a failure.
int LoadStartupApplications(DebugEngineInterface* defaultInterface);
// "core*" gives the software-executing targets whose names begin with "core", in list order;
// a pattern without a final '*' is the name itself; an empty pattern counts as "*".
std::vector<std::string> ExpandInstancePattern(const std::string& pattern, const TargetList* targets);
