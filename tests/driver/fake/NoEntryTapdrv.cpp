// A library that is not a transport: it lacks IceCommand.
extern "C" __attribute__((visibility("default"))) int NotATransport() {
    return 0;
}
