// Beside the probe: a call the loader resolves, to show whose probe_id the library itself sees.
extern "C" int probe_id();
extern "C" __attribute__((visibility("default"))) int probe_id_seen_inside() { return probe_id(); }
