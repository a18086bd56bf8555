// The library's only exports: both give the one factory.
#include "plugins/trace/pimbrel.h"

#define PIMBREL_EXPORT extern "C" __attribute__((visibility("default")))

PIMBREL_EXPORT rezoza::CAInterface* GetCAInterface() { return &pimbrel::factory(); }
PIMBREL_EXPORT rezoza::CAInterface* Pimbrel_GetCAInterface() { return &pimbrel::factory(); }
