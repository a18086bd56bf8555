// A library that says which build of it was loaded.
extern "C" __attribute__((visibility("default"))) int probe_id() { return PROBE_ID; }
