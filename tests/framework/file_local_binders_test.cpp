// Two files each bind a member of their own file-local class, both named Probe with a member read;
// the classes differ in layout. Each connector must call its own file's member on its own object.

#include "framework/connect/typed_connector.h"

#include <gtest/gtest.h>

int fileLocalProbeOfTheOtherFile(int (*call)(mn::SlaveConnector<int(int)>&));

namespace {

struct Probe {
    int value = 7;
    int read(int add) { return value + add; }
};

int callThrough(mn::SlaveConnector<int(int)>& c) { return c(1); }

} // namespace

TEST(Binders, FileLocalClassesOfOneNameKeepTheirOwnMembers) {
    Probe p;
    mn::SlaveConnector<int(int)> c;
    c.bindBehaviour<&Probe::read>(&p);
    EXPECT_EQ(c(1), 8);
    EXPECT_EQ((mn::MemberCallback<&Probe::read, int, int>::binding(&p)),
              (mn::MemberCallback<&Probe::read, int, int>::binding(&p)));
    EXPECT_EQ(fileLocalProbeOfTheOtherFile(&callThrough), 1001) << "the other file's Probe, read with its own layout";
}
