/*
 * Hands each message box to the installed sink; with none set, it prints "caption: text" to
 * standard error and records that line in the communication log.
 */
#include "transport/commands/MessageBoxes.h"

#include "transport/base/CommLog.h"

#include <atomic>
#include <cstdio>

namespace tapdrv {

namespace {

// Atomic, so a box shown on any thread sees the latest sink set.
std::atomic<MessageBoxSink> g_sink{nullptr};

} // namespace

void showMessageBox(const std::string& text, const std::string& caption) {
    if (const MessageBoxSink sink = g_sink.load()) {
        sink(text, caption);
        return;
    }
    const std::string line = caption + ": " + text;
    std::fprintf(stderr, "%s\n", line.c_str());
    logRecord(kLogText, line.data(), line.size(), false);
}

void setMessageBoxSink(MessageBoxSink sink) {
    g_sink = sink;
}

} // namespace tapdrv
