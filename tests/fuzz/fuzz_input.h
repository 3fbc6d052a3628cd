// What every fuzz target needs: the input as a stream or a string of its
// exact size, so that a read past its end is a sanitizer report, and a
// failure that names what did not hold.
#ifndef TEMPSERIAL_FUZZ_INPUT_H
#define TEMPSERIAL_FUZZ_INPUT_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <string>
#include <vector>

#include "usage_messages.h"

// Ends the run with the reason: libFuzzer keeps the input as a crash.
[[noreturn]] __attribute__((format(printf, 1, 2))) inline void fail(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
    abort();
}

// The bytes as a read-only stream over a copy of exactly their size; an
// empty input is an empty file.
class InputStream {
public:
    InputStream(const void *data, size_t size)
        : bytes_(static_cast<const char *>(data), static_cast<const char *>(data) + size),
          stream_(size == 0 ? fopen("/dev/null", "re") : fmemopen(bytes_.data(), size, "r"))
    {
        if (stream_ == nullptr)
            fail("cannot open a stream over %zu bytes", size);
    }
    explicit InputStream(const std::string &text) : InputStream(text.data(), text.size()) {}
    InputStream(const InputStream &) = delete;
    InputStream &operator=(const InputStream &) = delete;
    ~InputStream() { fclose(stream_); }
    FILE *get() const { return stream_; }

private:
    std::vector<char> bytes_;
    FILE *stream_;
};

// The bytes followed by one NUL, in a buffer of exactly that size.
inline std::vector<char> nulEnded(const void *data, size_t size)
{
    std::vector<char> text(static_cast<const char *>(data), static_cast<const char *>(data) + size);
    text.push_back('\0');
    text.shrink_to_fit();
    return text;
}

// The input's lines, each without its newline; a last line without one
// counts too.
inline std::vector<std::string> linesOf(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// A line as a C reader of it sees it: up to its first NUL.
inline std::string asCString(const std::string &line)
{
    return line.substr(0, line.find('\0'));
}

// The words of a line, split at spaces.
inline std::vector<std::string> wordsOf(const std::string &line)
{
    std::vector<std::string> words;
    size_t at = 0;
    while ((at = line.find_first_not_of(' ', at)) != std::string::npos) {
        const size_t end = std::min(line.find(' ', at), line.size());
        words.push_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

// What a program writes on one of its streams, kept to be looked at.
class Captured {
public:
    Captured() : stream_(open_memstream(&text_, &size_))
    {
        if (stream_ == nullptr)
            fail("cannot capture a stream");
    }
    Captured(const Captured &) = delete;
    Captured &operator=(const Captured &) = delete;
    ~Captured() = default;
    FILE *stream() const { return stream_; }
    // Once, at the end.
    std::string close()
    {
        fclose(stream_);
        std::string kept(text_, size_);
        free(text_);
        return kept;
    }

private:
    char *text_ = nullptr;
    size_t size_ = 0;
    FILE *stream_;
};

// Reads a command line afresh, as a program of its own would, with what it
// writes on standard output and standard error kept in said and complaint;
// the sanitizers' and libFuzzer's reports do not go through these streams.
template <typename Read>
CommandLineResult readCapturing(std::string *said, std::string *complaint, Read read)
{
    optind = 0;
    Captured out;
    Captured err;
    FILE *const realOut = stdout;
    FILE *const realErr = stderr;
    stdout = out.stream();
    stderr = err.stream();
    const CommandLineResult result = read();
    stdout = realOut;
    stderr = realErr;
    *said = out.close();
    *complaint = err.close();
    return result;
}

#endif
