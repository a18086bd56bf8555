// The SystemC kernel's headers for the test programs that link it, compiled once per program.
// Dynamic processes are declared here for the sources that ask for them.
#ifndef SC_INCLUDE_DYNAMIC_PROCESSES
#define SC_INCLUDE_DYNAMIC_PROCESSES
#endif
#include <systemc>
#include <tlm>
