// A library for the loader tests to load and unload.
extern "C" __attribute__((visibility("default"))) int ProbeValue() {
    return 42;
}
