// The other file of the file-local binders test: a Probe of another layout.

#include "framework/connect/typed_connector.h"

namespace {

struct Probe {
    long padding[64] = {};
    int value = 1000;
    int read(int add) { return value + add; }
};

} // namespace

int fileLocalProbeOfTheOtherFile(int (*call)(mn::SlaveConnector<int(int)>&))
{
    Probe p;
    mn::SlaveConnector<int(int)> c;
    c.bindBehaviour<&Probe::read>(&p);
    return call(c);
}
