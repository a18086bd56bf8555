// The SystemC library asks for sc_main; the tests drive the kernel themselves.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char*[]) { return 0; }
