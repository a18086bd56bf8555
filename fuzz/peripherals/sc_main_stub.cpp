// The SystemC library asks for sc_main; the fuzz targets never start the kernel.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char*[]) { return 0; }
