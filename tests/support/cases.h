// Tables of cases: one test a row, named by the row's `what`.
#ifndef TEMPSERIAL_TEST_CASES_H
#define TEMPSERIAL_TEST_CASES_H

#include <gtest/gtest.h>

#include <cctype>
#include <string>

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

} // namespace harness

#endif
