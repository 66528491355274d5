// Runs a piece of the tool with standard output and standard error captured.
#pragma once

#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <string>

struct Captured {
    std::string out;
    std::string err;
};

inline Captured CaptureOutput(const std::function<void()> &body) {
    fflush(stdout);
    fflush(stderr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    body();
    fflush(stdout);
    fflush(stderr);
    Captured captured;
    captured.out = testing::internal::GetCapturedStdout();
    captured.err = testing::internal::GetCapturedStderr();
    return captured;
}
