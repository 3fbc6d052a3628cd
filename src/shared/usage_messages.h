// What both of the project's programs say about their command line, in the
// form GNU programs use, so that the two read and fail alike.
#ifndef TEMPSERIAL_USAGE_MESSAGES_H
#define TEMPSERIAL_USAGE_MESSAGES_H

// The exit status of a usage error.
constexpr int kUsageStatus = 2;

// After getopt_long returned '?' or ':' for argv: tells on standard error
// what was wrong ("program: unrecognized option '--x'") and the usage, and
// returns kUsageStatus.
int sayOptionError(const char *program, const char *usage, char **argv);

// For an operand the program has no place for.
int sayExtraOperand(const char *program, const char *usage, const char *operand);

// "program VERSION" on standard output, checked as it is written; returns the
// exit status.
int sayVersion(const char *program);

#endif
