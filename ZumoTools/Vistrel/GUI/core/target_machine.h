// ZUMO_TARGET_MACHINE, the machine (and port) the debugger asks for simulations: HOST, or
// HOST:PORT with PORT a decimal number from 1 to 65535.
#pragma once

#include <string>

// What is wrong with a value (no host, a port that is no number or out of range, and with
// resolve a host that does not resolve, with the resolver's reason); empty when nothing is.
std::string TargetMachineProblem(const std::string& value, bool resolve);
