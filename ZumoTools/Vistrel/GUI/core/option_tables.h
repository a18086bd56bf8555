// The option tables of the model programs: the shared model table (of which the debugger
// copies what it uses), the batch runner's table and the debugger's own table. Each ends
// with an all-zero record.
#pragma once

#include "ZumoTools/Vistrel/GUI/core/getopt.h"

extern const QoGetOptOption QoSharedModelOptions[];
extern const QoGetOptOption QoRunnerOptions[];
extern const QoGetOptOption QoDebuggerOptions[];

// Option codes of the options without a short form.
enum QoOptionCode {
    QO_OPT_CPULIMIT = 0,
    QO_OPT_CYCLELIMIT = 1,
    QO_OPT_LIST_INSTANCES = 2,
    QO_OPT_LIST_MEMORY = 3,
    QO_OPT_DATA = 4,
    QO_OPT_DUMP = 5,
    QO_OPT_STAT = 6,
    QO_OPT_START = 7,
    QO_OPT_LIST_REGS = 8,
    QO_OPT_PLUGIN = 9,
    QO_OPT_CHECK_REGS = 10,
    QO_OPT_TRACE_PLUGIN = 11,
    QO_OPT_SKIP_VALUE_CHECK = 12,
    QO_OPT_DUMP_PARAMS = 14,
    QO_OPT_FAST_RAM = 15,
    QO_OPT_VANTOR_CONNECT = 18,
    QO_OPT_LIST_SET_PARAMS = 19,
    QO_OPT_HHELP = 129,
    QO_OPT_LIST_CONNECTIONS = 130,
    QO_OPT_DEBUG_CORVANE = 131,
    QO_OPT_DEBUG_SYSC = 132,
    QO_OPT_CONFIG_MP_STEP = 133,
    QO_OPT_LOAD_FULL_DWARF = 134,
    QO_OPT_DEBUG = 135
};
