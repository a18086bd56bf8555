// The socket layer's own log: information lines on standard output, errors on standard error
// with the system's error number, each line behind "client:ZumoComm: ". ZUMO_COMM_LOG sets the
// level (0 to 3): information marked for level 2 appears at 2 and 3, errors marked for level 1
// at 1 to 3; unmarked lines always appear.
#pragma once

namespace CommLog {

int Level();
// Takes the level from ZUMO_COMM_LOG when it holds a number from 0 to 3; a text that is not a
// number counts as 0; anything else leaves the level as it is.
void ReadLevelFromEnvironment();
void SetLevel(int level);

// Texts are formatted into 500 bytes, cut at 499 characters.
void Info(int minLevel, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Error(int minLevel, const char* format, ...) __attribute__((format(printf, 2, 3)));

} // namespace CommLog
