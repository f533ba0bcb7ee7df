// Failures of an exit that no one is there to see (a signal, the end of the desktop session): they
// are logged and noted in the program folder, and the next start shows the note once.
#pragma once

#include <QString>

// The note's file in the program folder.
inline const char* const kExitFailuresFile = "exitfailures.txt";

// Logs what failed (what: the file or log concerned) and appends it to the note.
void ReportExitFailure(const QString& programFolder, const QString& what, const QString& text);

// The text of the note an earlier exit left, emptying it; empty when there is none. The note's
// room is kept on disk from here on, so that an exit on a full disk can still write it.
QString TakeExitFailures(const QString& programFolder);
