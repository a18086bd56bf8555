// Read only by LeakSanitizer in sanitizer builds of the simulator program: the system bus
// library that SDL2 loads for the board window keeps an allocation for the life of the process.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n";
}
