#pragma once

// The target arguments of INIT_TARGET: items of a key, "=" and a value, separated by
// blanks. The parser upper-cases the text in place and fills the target session from it:
// names, cable firmware file, connection record, target parameters and flags, and the
// transport library named in driver.ini for the connection.

// 1 when the session could be filled and a transport library was named; 0 after an error
// message, or silently for a null text.
int parse_target_arguments(char* arguments);
