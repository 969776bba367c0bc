/*
 * Hands the process's arguments to vexaMain and returns its result as the exit status.
 */
#include "gui/app/ProgramMain.h"

int main(int argc, char** argv) {
    return vexaMain(argc, argv);
}
