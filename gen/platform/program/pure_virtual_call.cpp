// The C++ runtime's handler of a call to a pure virtual function, defined in the program itself:
// the thousands of vtable slots that name it are then bound when the program is linked instead of
// looked up in the shared libraries at every start. It does what the runtime's own does.
#include <cstdio>
#include <exception>

extern "C" void __cxa_pure_virtual()
{
    std::fputs("pure virtual method called\n", stderr);
    std::terminate();
}
