// The standard headers most sources of the tree include, parsed once per target rather than
// once per source (about a second of each source's compile time). Release builds go without it,
// so a source that forgets one of these includes still fails to build there.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>
