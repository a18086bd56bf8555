// What nearly every test source includes, compiled once per test program: parsing GoogleTest
// took most of a test source's compile time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
