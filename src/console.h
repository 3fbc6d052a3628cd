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

// The error number of the first failed write on standard output (not one
// that only found it full), or 0.
int consoleOutputError();

#endif
