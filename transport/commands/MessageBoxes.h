#pragma once

#include <string>

// The transport's own message boxes: no owner window, one OK button. The library has no
// window of its own; the box goes to the standard error stream and into the communication
// log, and the failure code that follows carries the same news to the driver library.
namespace tapdrv {

void showMessageBox(const std::string& text, const std::string& caption);

// Test seam: receives every box instead (null restores the default).
using MessageBoxSink = void (*)(const std::string& text, const std::string& caption);
void setMessageBoxSink(MessageBoxSink sink);

} // namespace tapdrv
