// The report's lines.

#include "check_report.h"

#include <cstdarg>
#include <cstdio>
#include <string>

// "ok WHAT: ..." or "problem WHAT: ...", one line a condition: the form the
// README and the manual page promise, which scripts grep; keep it. The text
// is as long as its names make it.
void say(Report *report, bool fine, const char *what, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0)
        vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    if (!fine)
        ++report->problems;
    printf("%s %s: %s\n", fine ? "ok" : "problem", what, text.c_str());
}
