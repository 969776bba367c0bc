#pragma once

#include <functional>

// The program: takes the long-lived services, makes the application object, shows the
// splash image and the main window, runs the event loop and turns the outcome into the
// process exit code (0 after a normal end, 1 when start-up ended early or a core object
// could not be made, 2 after any other failure).
int vexaMain(int argc, char** argv);

// How the splash image is kept up before the main window shows: the thread sleeps the given
// milliseconds. Tests put a wait of their own; null restores the sleep.
void setSplashWait(std::function<void(int ms)> wait);
