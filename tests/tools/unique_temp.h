// A file name of this test process's own in the shared temporary folder, where the tests of
// parallel runs, other build trees and other checkouts write at the same time.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

namespace kt_test {

inline std::string UniqueTempPath(const std::string& name)
{
    return ::testing::TempDir() + "/kt_" + std::to_string(::getpid()) + "_" + name;
}

} // namespace kt_test
