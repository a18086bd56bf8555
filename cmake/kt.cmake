# Shared build rules: warnings, sanitizers, and the helpers every area uses to declare
# libraries, tests, fuzz targets and benchmarks.

add_compile_options(-Wall -Wextra -Wno-unused-parameter)
# Warnings stop CI's build and a developer's who asks (-DKT_WERROR=ON); a user's build (./run.sh)
# never fails on a warning a newer compiler brings.
option(KT_WERROR "Treat compiler warnings as errors" OFF)
if(KT_WERROR)
  add_compile_options(-Werror)
endif()
# g++ gives inline functions' statics of the standard library (std::to_string's digit table)
# unique binding, which pins every module that uses them in memory; clang never does.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fno-gnu-unique>)
endif()

# Fuzz targets need clang's libFuzzer; they come with the sanitizer build.
set(KT_FUZZ OFF)
if(KT_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(KT_FUZZ ON)
endif()

if(KT_SANITIZE)
  # Line tables are all a sanitizer report needs; full debug information made the build tree
  # several gigabytes, more than a CI machine's free disk.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer -gline-tables-only)
  add_link_options(-fsanitize=address,undefined)
  # Some 230 test and fuzz programs each hold the instrumented libraries: without position
  # independence and with compressed line tables a program is a third smaller.
  string(APPEND CMAKE_EXE_LINKER_FLAGS " -no-pie -Wl,--compress-debug-sections=zlib")
  # The libraries the fuzz targets drive carry the edge counters their coverage is guided by.
  # Not the comparison and indirect-call tracing the fuzzer's own option adds as well: that put a
  # call in every comparison and virtual call of code every test runs, and the heaviest tests took
  # twice as long for it. Each fuzz target's own sources still get the whole set.
  if(KT_FUZZ)
    add_compile_options(-fsanitize-coverage=inline-8bit-counters,pc-table)
  endif()
endif()

# ThreadSanitizer cannot follow the SystemC kernel's coroutines: its configuration runs only the
# stress tests, which never start the kernel.
if(KT_TSAN)
  if(KT_SANITIZE)
    message(FATAL_ERROR "KT_TSAN and KT_SANITIZE exclude each other")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# lld links the large sanitizer programs in a fraction of the default linker's time.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld KT_HAVE_LLD)
  if(KT_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# Relative relocations packed into a bitmap: the loader no longer reads a table of some 70,000
# entries (1.8 MB resident) before main. The default linker takes the option; lld 14 ignores it.
if(NOT KT_HAVE_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -Wl,-z,pack-relative-relocs KT_HAVE_PACKED_RELOCS)
  if(KT_HAVE_PACKED_RELOCS)
    add_link_options(-Wl,-z,pack-relative-relocs)
  endif()
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(SYSTEMC REQUIRED IMPORTED_TARGET systemc)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
if(KT_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(KT_BENCH)
  find_package(benchmark REQUIRED)
endif()

include_directories(${PROJECT_SOURCE_DIR})

# kt_test(<name> LABEL <subsystem folder> SOURCES ... [DEPS ...])
# One GoogleTest executable. Its tests run one process per suite; the tests that run the SystemC
# kernel, which cannot be restarted within a process, run one process each.
function(kt_test name)
  _kt_gtest(${name} ${ARGN})
  # Under ThreadSanitizer the target exists for the rules that name it, but is neither built
  # nor run.
  if(KT_TSAN)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
endfunction()

# kt_stress_test(<name> LABEL <subsystem folder> SOURCES ... [DEPS ...])
# Tests of state shared between threads (two real threads, thousands of rounds): built and run
# in every configuration, and the only tests of the ThreadSanitizer one (target stress_tests).
add_custom_target(stress_tests)
function(kt_stress_test name)
  set(KT_STRESS_TARGETS ${name})
  _kt_gtest(${name} ${ARGN})
  add_dependencies(stress_tests ${name})
endfunction()

# True in ${out} when one of the targets, or what they link, is the library ${wanted}.
function(_kt_links out wanted)
  set(pending ${ARGN})
  set(seen)
  while(pending)
    list(POP_FRONT pending t)
    if(t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    if(t STREQUAL wanted)
      set(${out} ON PARENT_SCOPE)
      return()
    endif()
    if(TARGET ${t})
      get_target_property(type ${t} TYPE)
      get_target_property(more ${t} INTERFACE_LINK_LIBRARIES)
      if(more)
        list(APPEND pending ${more})
      endif()
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(more ${t} LINK_LIBRARIES)
        if(more)
          list(APPEND pending ${more})
        endif()
      endif()
    endif()
  endwhile()
  set(${out} OFF PARENT_SCOPE)
endfunction()

function(_kt_links_systemc out)
  _kt_links(found PkgConfig::SYSTEMC ${ARGN})
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# GoogleTest (and SystemC where the program links it) parsed once per test program instead of
# once per source. The compiler cache keeps such compiles when the precompiled header carries
# no time stamp and it is told to trust the header's macros.
function(_kt_test_precompiled_headers name)
  cmake_parse_arguments(B "" "" "DEPS;SOURCES" ${ARGN})
  set(headers ${PROJECT_SOURCE_DIR}/cmake/test_precompiled.h)
  _kt_links_systemc(systemc ${B_DEPS})
  if(systemc)
    list(APPEND headers ${PROJECT_SOURCE_DIR}/cmake/test_precompiled_systemc.h)
  endif()
  _kt_links(qt Qt6::Core ${B_DEPS})
  if(qt AND KT_PCH)
    list(APPEND headers ${PROJECT_SOURCE_DIR}/cmake/qt_precompiled.h)
  endif()
  target_precompile_headers(${name} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${headers}>")
  # The helpers beside the tests compile as they are, with options of their own where they have
  # them (a precompiled header must be built with the options of every source that uses it).
  foreach(source IN LISTS B_SOURCES)
    if(NOT source MATCHES "_test\\.cpp$")
      set_source_files_properties(${source} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${name} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-Xclang -fno-pch-timestamp>")
  endif()
  if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
    set_target_properties(${name} PROPERTIES CXX_COMPILER_LAUNCHER
      "env;CCACHE_SLOPPINESS=pch_defines,time_macros;${CMAKE_CXX_COMPILER_LAUNCHER}")
  endif()
endfunction()

function(_kt_gtest name)
  cmake_parse_arguments(T "" "LABEL" "SOURCES;DEPS" ${ARGN})
  if(NOT T_LABEL)
    message(FATAL_ERROR "kt_test(${name}): LABEL is required")
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  _kt_test_precompiled_headers(${name} DEPS ${T_DEPS} SOURCES ${T_SOURCES})
  # The trees are compiled in: a discovered test's property list cannot carry two variables.
  target_compile_definitions(${name} PRIVATE KT_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                             KT_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(KT_TSAN AND NOT name IN_LIST KT_STRESS_TARGETS)
    return()
  endif()
  # The entries are listed when ctest starts, from the built program (cmake/gtest_groups.py:
  # one process per suite, one per test for the tests that run the SystemC kernel), and listed
  # again only when the program or the script changed.
  set(program $<TARGET_FILE:${name}>)
  set(script ${PROJECT_SOURCE_DIR}/cmake/gtest_groups.py)
  set(entries ${CMAKE_CURRENT_BINARY_DIR}/${name}_entries.cmake)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake)
  file(GENERATE OUTPUT ${include_file} CONTENT "\
if(NOT EXISTS \"${program}\")
  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)
  set_tests_properties(${name}_NOT_BUILT PROPERTIES LABELS ${T_LABEL})
  return()
endif()
if(NOT EXISTS \"${entries}\" OR \"${program}\" IS_NEWER_THAN \"${entries}\"
   OR \"${script}\" IS_NEWER_THAN \"${entries}\")
  execute_process(COMMAND \"${Python3_EXECUTABLE}\" \"${script}\" \"${program}\" ${T_LABEL}
                          \"${CMAKE_CURRENT_BINARY_DIR}\" \"${entries}\" \"${PROJECT_BINARY_DIR}\"
                  RESULT_VARIABLE listed)
  if(NOT listed EQUAL 0)
    file(REMOVE \"${entries}\")
    add_test(${name}_NOT_LISTED ${name}_NOT_LISTED)
    set_tests_properties(${name}_NOT_LISTED PROPERTIES LABELS ${T_LABEL})
    return()
  endif()
endif()
include(\"${entries}\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# kt_script_test(<name> LABEL <label> COMMAND ...): a ctest entry running a command.
function(kt_script_test name)
  cmake_parse_arguments(T "" "LABEL" "COMMAND" ${ARGN})
  add_test(NAME ${name} COMMAND ${T_COMMAND})
  set_tests_properties(${name} PROPERTIES LABELS ${T_LABEL}
    ENVIRONMENT "KT_SOURCE_DIR=${PROJECT_SOURCE_DIR};KT_BINARY_DIR=${PROJECT_BINARY_DIR}")
  # Under ThreadSanitizer only the stress tests run; the entry stays for the rules that name it.
  if(KT_TSAN)
    set_tests_properties(${name} PROPERTIES DISABLED TRUE)
  endif()
endfunction()

# kt_hold_zumo_ports(<name>...): entries that use the debug server's ports take turns. They add
# up to some eight minutes under the sanitizers, much of it waiting on windows and simulators: a
# high cost starts the first of them at once and each next one as the one before ends, beside
# the others, instead of all of them one after another at the end of the run.
function(kt_hold_zumo_ports)
  set_tests_properties(${ARGN} PROPERTIES RESOURCE_LOCK zumo_ports COST 250)
endfunction()

# kt_fuzz(<name> LABEL <label> SOURCES ... DEPS ... CORPUS <dir> [RUNS n] [OPTIONS libFuzzer flags...])
# A libFuzzer target; ctest runs it for a fixed number of runs over its seed corpus: RUNS, at
# most KT_FUZZ_RUNS, so the whole suite stays short (the slowest targets do about 45 inputs a
# second under the sanitizers). -DKT_FUZZ_RUNS=20000 gives longer runs by hand; the 60 s limit
# only guards against a target that hangs. OPTIONS are further libFuzzer flags of the target.
set(KT_FUZZ_RUNS 1000 CACHE STRING "Most inputs a fuzz target runs under ctest")
function(kt_fuzz name)
  cmake_parse_arguments(F "" "LABEL;CORPUS;RUNS" "SOURCES;DEPS;OPTIONS" ${ARGN})
  if(NOT KT_FUZZ)
    return()
  endif()
  if(NOT F_RUNS OR F_RUNS GREATER KT_FUZZ_RUNS)
    set(F_RUNS ${KT_FUZZ_RUNS})
  endif()
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_DEPS})
  # New inputs go to a scratch folder in the build tree, never into the committed seeds. It is
  # emptied before each run and the random seed is fixed, so every run does the same work: the
  # seeds, then the same mutations, whatever earlier runs found.
  set(scratch ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  add_test(NAME ${name}
    COMMAND sh -c "rm -rf \"$1\" && mkdir -p \"$1\" && exec \"$0\" -seed=1 -runs=${F_RUNS} -max_total_time=60 -rss_limit_mb=4096 \"$@\""
      $<TARGET_FILE:${name}> ${scratch} ${F_OPTIONS} ${F_CORPUS})
  set_tests_properties(${name} PROPERTIES LABELS "${F_LABEL};fuzz")
endfunction()

# kt_bench(<name> SOURCES ... DEPS ...): a Google Benchmark program, release builds only.
function(kt_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_DEPS} benchmark::benchmark Threads::Threads)
endfunction()

# The targets made in a folder and the folders below it.
function(_kt_directory_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _kt_directory_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# kt_precompile_std_headers(<folder>...): cmake/std_precompiled.h compiled once per program and
# library made in the folders, for their C++ sources, with cmake/qt_precompiled.h where the
# target links Qt. Sources with compile options of their own
# compile as they are (a precompiled header must be built with the options of every source that
# uses it). KT_PCH switches it off; it is off by default in release builds.
function(kt_precompile_std_headers)
  if(NOT KT_PCH)
    return()
  endif()
  foreach(dir IN LISTS ARGN)
    if(NOT EXISTS ${dir}/CMakeLists.txt)
      continue()
    endif()
    _kt_directory_targets(${dir} targets)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      get_target_property(imported ${target} IMPORTED)
      get_target_property(own ${target} PRECOMPILE_HEADERS)
      if(imported OR own OR NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
        continue()
      endif()
      set(headers ${PROJECT_SOURCE_DIR}/cmake/std_precompiled.h)
      _kt_links(qt Qt6::Core ${target})
      if(qt)
        list(APPEND headers ${PROJECT_SOURCE_DIR}/cmake/qt_precompiled.h)
      endif()
      target_precompile_headers(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${headers}>")
      get_target_property(sources ${target} SOURCES)
      foreach(source IN LISTS sources)
        get_source_file_property(options ${source} COMPILE_OPTIONS)
        get_source_file_property(flags ${source} COMPILE_FLAGS)
        get_source_file_property(defs ${source} COMPILE_DEFINITIONS)
        if(options OR flags OR defs)
          set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
        endif()
      endforeach()
      if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-Xclang -fno-pch-timestamp>")
      endif()
      if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
        set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
          "env;CCACHE_SLOPPINESS=pch_defines,time_macros;${CMAKE_CXX_COMPILER_LAUNCHER}")
      endif()
    endforeach()
  endforeach()
endfunction()

# kt_area_library(<name> [DIRS dir...] [DEPS ...]): the library of one area, built from every
# .cpp file in the current folder and the sub-folders named in DIRS, so adding a source file
# needs no edit here. An area with no sources yet is an interface library.
function(kt_area_library name)
  cmake_parse_arguments(L "" "" "DIRS;DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(d IN LISTS L_DIRS)
    file(GLOB more CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp)
    list(APPEND sources ${more})
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC ${L_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${L_DEPS})
  endif()
endfunction()

# kt_area_tests(<label> [DEPS ...]): one test program per tests/ folder, from its *_test.cpp files.
function(kt_area_tests label)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(sources)
    kt_test(test_${label} LABEL ${label} SOURCES ${sources} DEPS ${A_DEPS})
  endif()
endfunction()

# kt_unity_groups(<folder>): the C++ sources of every program and library made in the folder
# and below compiled in batches (KT_UNITY), each batch of sources that share no file-local name
# (cmake/unity_groups.py). A source with compile options of its own compiles alone; the sources
# a target compiles without its precompiled header are batched among themselves. A target whose
# KT_FILE_BY_FILE property is set compiles file by file.
set(KT_UNITY_LIBRARY_BATCH 8 CACHE STRING "Most sources of a library compiled in one batch")
set(KT_UNITY_PROGRAM_BATCH 8 CACHE STRING "Most sources of a program compiled in one batch")
function(kt_unity_groups dir)
  if(NOT KT_UNITY)
    return()
  endif()
  _kt_directory_targets(${dir} targets)
  set(rows "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(imported ${target} IMPORTED)
    if(imported OR NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(file_by_file ${target} KT_FILE_BY_FILE)
    if(file_by_file)
      continue()
    endif()
    if(type STREQUAL "EXECUTABLE")
      set(size ${KT_UNITY_PROGRAM_BATCH})
    else()
      set(size ${KT_UNITY_LIBRARY_BATCH})
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(shared)
    set(own)
    foreach(source IN LISTS sources)
      if(source MATCHES "[$]<" OR NOT source MATCHES "\\.(cpp|cc|cxx)$")
        continue()
      endif()
      get_source_file_property(options ${source} TARGET_DIRECTORY ${target} COMPILE_OPTIONS)
      get_source_file_property(flags ${source} TARGET_DIRECTORY ${target} COMPILE_FLAGS)
      get_source_file_property(defs ${source} TARGET_DIRECTORY ${target} COMPILE_DEFINITIONS)
      get_source_file_property(skip ${source} TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
      get_source_file_property(no_pch ${source} TARGET_DIRECTORY ${target} SKIP_PRECOMPILE_HEADERS)
      if(options OR flags OR defs OR skip)
        continue()
      elseif(no_pch)
        list(APPEND own ${source})
      else()
        list(APPEND shared ${source})
      endif()
    endforeach()
    if(shared)
      list(JOIN shared "|" joined)
      string(APPEND rows "${target}\t${target}\t${source_dir}\t${size}\t${joined}\n")
    endif()
    if(own)
      list(JOIN own "|" joined)
      string(APPEND rows "${target}\t${target}_own\t${source_dir}\t${size}\t${joined}\n")
    endif()
    if(shared OR own)
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
    endif()
  endforeach()
  set(list_file ${PROJECT_BINARY_DIR}/unity_sources.txt)
  set(groups_file ${PROJECT_BINARY_DIR}/unity_groups.cmake)
  file(WRITE ${list_file} "${rows}")
  execute_process(COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/unity_groups.py
                          ${list_file} ${groups_file} ${PROJECT_SOURCE_DIR}
                  RESULT_VARIABLE grouped)
  if(NOT grouped EQUAL 0)
    message(FATAL_ERROR "cmake/unity_groups.py failed")
  endif()
  include(${groups_file})
endfunction()
