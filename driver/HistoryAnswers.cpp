/*
 * Registers handlers for commands 64, 65 and 66 that copy a fixed answer into the caller's buffer.
 * The two history handlers first read a word argument they never use, and only then read the
 * buffer pointer.
 */
#include "driver/HistoryAnswers.h"

#include "driver/CommandEntry.h"

#include <cstring>

namespace {

// A null buffer gets no answer and is not an error.
void answer(char* buffer, const char* text) {
    if (buffer != nullptr) {
        std::strcpy(buffer, text);
    }
}

void getCycles(CommandMessage* m) {
    answer(get_pointer_arg_as<char>(m), "Not supported.");
}

void getFirstHistory(CommandMessage* m) {
    get_word_arg(m);
    answer(get_pointer_arg_as<char>(m), "");
}

void getNextHistory(CommandMessage* m) {
    get_word_arg(m);
    answer(get_pointer_arg_as<char>(m), "History trace not supported.");
}

} // namespace

void install_history_answers() {
    set_command_handler(64, getCycles);
    set_command_handler(65, getFirstHistory);
    set_command_handler(66, getNextHistory);
}
