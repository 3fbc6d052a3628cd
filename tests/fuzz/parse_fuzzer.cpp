// Feeds arbitrary bytes to the answer parser and checks its verdict and value
// against an independent statement of the grammar: any text without '=', the
// first '=', an optional '-', digits whose value fits 32 bits, '.', a digit.
// Run with address and undefined-behaviour sanitizers, which also catch a
// read past the input.

#include "temperature_answer.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <string>

namespace {

const std::regex &grammar()
{
    static const std::regex answer("^[^=]*=(-?)([0-9]+)\\.([0-9])");
    return answer;
}

bool fitsIn32Bits(std::string digits)
{
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
    return digits.size() < 10 || (digits.size() == 10 && digits <= "2147483647");
}

FILE *streamOver(char *bytes, size_t size)
{
    return size == 0 ? fopen("/dev/null", "r") : fmemopen(bytes, size, "r");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // An exact-size copy, so that a read past the end is a sanitizer report.
    std::unique_ptr<char[]> bytes(new char[size > 0 ? size : 1]);
    memcpy(bytes.get(), data, size);
    FILE *stream = streamOver(bytes.get(), size);
    if (stream == nullptr)
        abort();
    TemperatureReading got{-1, -1, false};
    Cause fault{};
    const bool parsed = parseTemperature(stream, &got, &fault);
    fclose(stream);

    const std::string text(reinterpret_cast<const char *>(data), size);
    std::smatch m;
    const bool valid = std::regex_search(text, m, grammar()) && fitsIn32Bits(m[2].str());
    if (valid != parsed) {
        fprintf(stderr, "verdict differs: grammar says %s, parser says %s\n",
                valid ? "valid" : "invalid", parsed ? "valid" : fault.text);
        abort();
    }
    if (!valid)
        return 0;
    const bool negative = m[1].length() == 1;
    const long long magnitude = std::stoll(m[2].str());
    if (got.negative != negative || got.whole != (negative ? -magnitude : magnitude) ||
        got.tenths != m[3].str()[0] - '0') {
        fprintf(stderr, "value differs: parser %d.%d (negative %d) for %s%s.%s\n", got.whole,
                got.tenths, got.negative ? 1 : 0, m[1].str().c_str(), m[2].str().c_str(),
                m[3].str().c_str());
        abort();
    }
    return 0;
}
