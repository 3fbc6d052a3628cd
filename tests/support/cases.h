// Tables of cases: one test a row, named and printed by the row's `what`.
#ifndef TEMPSERIAL_TEST_CASES_H
#define TEMPSERIAL_TEST_CASES_H

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <utility>

namespace harness {

// A row's test name: its `what`, every character but a letter or a digit
// as '_', as test names must be. For INSTANTIATE_TEST_SUITE_P.
struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case> &info) const
    {
        std::string name = info.param.what;
        for (char &c : name)
            if (isalnum(static_cast<unsigned char>(c)) == 0)
                c = '_';
        return name;
    }
};

// A row as GoogleTest prints it in a failure: its `what`. A table's file
// takes it with `using harness::operator<<;` beside its rows, where
// GoogleTest looks for a way to print them.
template <typename Case, typename = decltype(std::declval<const Case &>().what)>
std::ostream &operator<<(std::ostream &os, const Case &c)
{
    return os << c.what;
}

} // namespace harness

#endif
