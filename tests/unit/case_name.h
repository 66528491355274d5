// Names of parameterized cases: a case's "what", with every character that
// GoogleTest does not allow in a name made '_'.
#pragma once

#include <cctype>
#include <gtest/gtest.h>
#include <string>

template <typename Case> std::string CaseName(const testing::TestParamInfo<Case> &info) {
    std::string name = info.param.what;
    for (char &c : name) {
        c = isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return name;
}
