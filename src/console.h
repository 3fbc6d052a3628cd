// The console: standard output and standard error, each line in the form
// its reader takes (a terminal's or the journal's), and never a reason for
// the program to wait.
#ifndef TEMPSERIAL_CONSOLE_H
#define TEMPSERIAL_CONSOLE_H

// Learns what the two streams are (a terminal, a pipe, a file, the
// journal). Once, before the first console line.
void setUpConsole();

// Writes text as one console line on standard output (toStderr false) or
// standard error. Never waits:
// - a stream that cannot take the line now (Ctrl-S on the terminal, a pipe
//   nobody reads, a journal that pushes back) loses it, and the line is
//   counted;
// - the count of lines lost is said before the next line the stream takes.
void consoleLine(bool toStderr, const char *text);

// Text from outside (what the firmware tool said on its standard error), a
// console line for each of its lines, shown safely, so that none of it runs
// into the program's own lines or acts on a terminal.
void consoleLinesOf(bool toStderr, const char *text);

// Before a message of the program's own on standard error that is no
// console line (a write error's, written by fprintf): ends the line a
// console line left open there, or on standard output where both go to the
// same place, so that the message begins on a line of its own.
void beginOwnLine();

// The error number of the first failed write on standard output (not one
// that only found it full), or 0.
int consoleOutputError();

#endif
