#pragma once

// The cycle and history commands, which this driver does not support: each answers with a
// fixed text in the caller's buffer.
void install_history_answers();
