// Standard input, output and error as both of the project's programs need
// them: valid descriptors from the start, and output that was really written.
#ifndef TEMPSERIAL_STANDARD_STREAMS_H
#define TEMPSERIAL_STANDARD_STREAMS_H

// Points any of descriptors 0 to 2 that is closed at /dev/null. Returns 0,
// or -1 with errno set.
int makeStandardStreamsValid();

// Flushes standard output before the program exits with status: a write
// error (a full disk, a closed pipe with SIGPIPE ignored) is told on standard
// error as "program: write error: ..." and gives status 1 instead.
int finishStandardOutput(const char *program, int status);

// Tells a write error on standard output, "program: write error: ...", on
// standard error. Returns 1, the status to exit with.
int sayWriteError(const char *program, int error);

#endif
