// The report of tempserial --check: a line per condition, "ok" or
// "problem", and the count of problems, which makes the verdict.
#ifndef TEMPSERIAL_CHECK_REPORT_H
#define TEMPSERIAL_CHECK_REPORT_H

// The verdict so far: how many lines were problems.
struct Report {
    int problems;
};

// "ok what: text" or "problem what: text", one line each, the text made
// from a printf format the compiler checks: a name or a path goes in
// through "%s", never as the format.
void say(Report *report, bool fine, const char *what, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

#endif
