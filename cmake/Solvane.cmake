# Helpers shared by every folder's CMakeLists.txt.

# The face-training sources the tests read: one folder for every build tree, filled by
# scripts/fetch-test-data.sh before the tests run (no test downloads anything). The variable
# SOLVANE_TEST_DATA of the configuring shell names it; else ~/.cache/solvane-facedata.
if(NOT "$ENV{SOLVANE_TEST_DATA}" STREQUAL "")
  set(SOLVANE_TEST_DATA "$ENV{SOLVANE_TEST_DATA}" CACHE PATH "Face-training sources the tests read" FORCE)
else()
  set(SOLVANE_TEST_DATA "$ENV{HOME}/.cache/solvane-facedata" CACHE PATH "Face-training sources the tests read")
endif()

# Environment every test runs in: no display, software rendering, a web engine that may run as root.
set(SOLVANE_TEST_ENVIRONMENT
  QT_QPA_PLATFORM=offscreen
  QT_QUICK_BACKEND=software
  QTWEBENGINE_DISABLE_SANDBOX=1
  "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu --no-sandbox --disable-background-networking"
  SOLVANE_SOURCE_DIR=${CMAKE_SOURCE_DIR}
  SOLVANE_BINARY_DIR=${CMAKE_BINARY_DIR}
  SOLVANE_TEST_DATA=${SOLVANE_TEST_DATA}
  SOLVANE_FACE_DATA=${SOLVANE_TEST_DATA})

# Sanitizer builds: every report ends the process with a failure; leaks count at exit. Reports
# that start wholly inside the system's libraries are listed, with the reason, in the
# suppression files of cmake/sanitizers.
set(SOLVANE_SANITIZER_DIR ${CMAKE_SOURCE_DIR}/cmake/sanitizers)
if(SOLVANE_SANITIZE STREQUAL "address")
  list(APPEND SOLVANE_TEST_ENVIRONMENT
    ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    LSAN_OPTIONS=suppressions=${SOLVANE_SANITIZER_DIR}/lsan.supp:print_suppressions=0)
elseif(SOLVANE_SANITIZE STREQUAL "thread")
  list(APPEND SOLVANE_TEST_ENVIRONMENT
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${SOLVANE_SANITIZER_DIR}/tsan.supp)
endif()

# How many times slower a sanitizer tree runs the tests than a Release tree. The tests' CTest
# timeouts scale by it, and so do the bounds of their waits for events (testing/patience.h reads
# it as SOLVANE_TEST_SLOWDOWN).
if(SOLVANE_SANITIZE)
  set(SOLVANE_TEST_SLOWDOWN 5)
else()
  set(SOLVANE_TEST_SLOWDOWN 1)
endif()

# solvane_add_tests(<target> SOURCES <files...> LIBS <libs...> [LABELS <labels...>])
# One test executable per folder; GoogleTest cases are registered with CTest one by one.
# Discovery runs when the tests run, so building never starts a test binary. In a sanitizer tree
# each executable is one test instead (or a few shards of it, SOLVANE_SANITIZER_SHARDS): every
# process start there costs the sanitizer's set-up.
# The label "threads" marks an executable whose tests start threads (the worker pool, single
# workers, the platform's workers, row bands): the ThreadSanitizer run selects them by it, and the
# target "threaded_tests" builds just them.
# The test files of an executable are compiled eight to a unit, which parses GoogleTest's and
# the libraries' headers once for eight files (SOLVANE_FAST_TEST_BUILDS); executables whose files
# share names of local helpers are listed in SOLVANE_SEPARATE_TEST_FILES and compile file by file.
option(SOLVANE_FAST_TEST_BUILDS "Compile test files eight to a unit" ON)
# Executables whose cases need a process each in a sanitizer tree too: a fixture there makes a
# QApplication per case, and the web engine starts only once in a process.
set(SOLVANE_TESTS_PROCESS_PER_CASE manager_app_tests)
# The long executables of a sanitizer tree, "<target>:<shards>": their cases take minutes there,
# and one process on one processor would keep the run waiting for it alone. Each shard runs every
# n-th case (GoogleTest's GTEST_SHARD_INDEX), and CTest starts these before the short executables,
# so the processors share the long ones. GoogleTest deals the cases out in turn, whatever their
# length: the effect tests' count is the one of 4 to 9 whose longest shard was shortest on
# measured times, and wants measuring again when those cases change much. One shard starts the
# executable whole, ahead of the shards: the made-face tests of facedetect load the face bank
# once in their process (two and a half minutes under AddressSanitizer), face training's other
# cases share one bank too, and the beautify and landmark-training tests, two minutes each, were
# otherwise started last and kept the run waiting.
set(SOLVANE_SANITIZER_SHARDS
  facesdk_effects_tests:7 facesdk_engine_tests:3 manager_ui_tests:2 tools_facetrain_tests:1
  tools_facedetect_tests:1 tools_beautify_tests:1 tools_landmarktrain_tests:1)
# The longest cases of a sanitizer tree, "<target>:<Suite.Case>", two to four minutes each: each
# runs as a test of its own, first of all, and the rest of its executable leaves it out. In shards
# two of them could fall to one shard, which then kept the run waiting for it alone.
set(SOLVANE_SANITIZER_LONG_CASES
  tools_facetrain_tests:TrainedDetector.FindsMadeFacesAtEveryRollAndBothTurnsOfEachSide
  tools_facetrain_tests:TrainedDetector.ThumbnailsOfPhotographsWithoutPeopleShowFewFaces
  facesdk_engine_tests:Engine.EveryAllocationFailureIsCleanedUp)
set(SOLVANE_SEPARATE_TEST_FILES
  facesdk_effects_tests facesdk_engine_tests facesdk_landmark_tests manager_app_tests manager_catalog_tests
  manager_operations_tests modules_correction_tests vizoruv_adjust_tests vizoruv_io_tests vizoruv_platform_tests)

# solvane_add_sanitizer_tests(<target> <timeout> <labels>): the tests of one executable in a
# sanitizer tree. Its long cases (SOLVANE_SANITIZER_LONG_CASES) run one a test, started before
# all others; its other cases run as one test, or in shards (SOLVANE_SANITIZER_SHARDS) started
# before the unsharded executables.
function(solvane_add_sanitizer_tests target timeout labels)
  set(shards 0)
  foreach(entry IN LISTS SOLVANE_SANITIZER_SHARDS)
    if(entry MATCHES "^${target}:([0-9]+)$")
      set(shards ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(long_cases "")
  foreach(entry IN LISTS SOLVANE_SANITIZER_LONG_CASES)
    if(entry MATCHES "^${target}:(.+)$")
      list(APPEND long_cases ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(rest "")
  if(long_cases)
    list(JOIN long_cases ":" filter)
    set(rest "GTEST_FILTER=-${filter}")
  endif()
  foreach(case IN LISTS long_cases)
    add_test(NAME ${target}.${case} COMMAND ${target})
    # A case renamed away from its entry would run nothing here and pass: it fails instead.
    set_tests_properties(${target}.${case} PROPERTIES TIMEOUT ${timeout} LABELS "${labels}" COST 3000
      ENVIRONMENT "GTEST_FILTER=${case}" FAIL_REGULAR_EXPRESSION "Running 0 tests")
  endforeach()
  if(shards GREATER 1)
    math(EXPR last "${shards} - 1")
    foreach(shard RANGE ${last})
      set(environment GTEST_TOTAL_SHARDS=${shards} GTEST_SHARD_INDEX=${shard} ${rest})
      add_test(NAME ${target}.shard${shard} COMMAND ${target})
      set_tests_properties(${target}.shard${shard} PROPERTIES TIMEOUT ${timeout} LABELS "${labels}" COST 1000
        ENVIRONMENT "${environment}")
    endforeach()
  else()
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES TIMEOUT ${timeout} LABELS "${labels}")
    if(rest)
      set_tests_properties(${target} PROPERTIES ENVIRONMENT "${rest}")
    endif()
    if(shards EQUAL 1)
      # Ahead of the shards too: it takes longer than any of them.
      set_tests_properties(${target} PROPERTIES COST 2000)
    endif()
  endif()
endfunction()

function(solvane_add_tests target)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT BUILD_TESTING)
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${target} PRIVATE SOLVANE_TEST_SLOWDOWN=${SOLVANE_TEST_SLOWDOWN})
  # The test files themselves are compiled at -O1 (as in the sanitizer trees): their cases'
  # bodies are long and run once, and -O3 took a third more compile time over them. The
  # libraries they test keep the build type's optimisation.
  target_compile_options(${target} PRIVATE $<$<CONFIG:Release,RelWithDebInfo>:-O1>)
  if(SOLVANE_FAST_TEST_BUILDS AND NOT target IN_LIST SOLVANE_SEPARATE_TEST_FILES)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    # gcc takes the test files of a unit for headers, and warns of every fixture in a file's
    # anonymous namespace as if a header used it.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
  # gtest_discover_tests flattens list-valued PROPERTIES (an ENVIRONMENT list would keep only its
  # first entry), so the test environment is applied through `env` in front of every test command.
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "env;${SOLVANE_TEST_ENVIRONMENT}")
  # Instrumented code runs several times slower, most of all the allocation-failure sweeps.
  math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * ${SOLVANE_TEST_SLOWDOWN}")
  if(SOLVANE_SANITIZE AND NOT target IN_LIST SOLVANE_TESTS_PROCESS_PER_CASE)
    # The executable's cases run one after another in its one process.
    list(LENGTH ARG_SOURCES files)
    math(EXPR whole "${ARG_TIMEOUT} * (${files} + 1)")
    if(whole GREATER 3600)
      set(whole 3600)
    endif()
    solvane_add_sanitizer_tests(${target} ${whole} "${ARG_LABELS}")
  else()
    gtest_discover_tests(${target}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}")
  endif()
  if("threads" IN_LIST ARG_LABELS)
    if(NOT TARGET threaded_tests)
      add_custom_target(threaded_tests)
    endif()
    add_dependencies(threaded_tests ${target})
  endif()
endfunction()

# solvane_add_benchmark(<target> SOURCES <files...> LIBS <libs...>)
# Benchmarks build only where Google Benchmark is installed; they are run by hand to measure, and
# once, briefly, by the test command's smoke pass (scripts/bench-smoke.sh), never by CTest.
function(solvane_add_benchmark target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT benchmark_FOUND)
    return()
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
  solvane_register_benchmark(${target})
endfunction()

# solvane_register_benchmark(<target>): a benchmark executable with a main of its own joins the
# list the smoke pass runs, bench_targets.txt of the build folder (written by the top
# CMakeLists.txt, one executable a line).
function(solvane_register_benchmark target)
  set_property(GLOBAL APPEND PROPERTY SOLVANE_BENCHMARK_TARGETS ${target})
endfunction()

# solvane_qt_target(<target>): Qt's moc, uic and rcc run over the target's sources. Only the Qt
# targets ask for it (QT of solvane_folder_library, or a call of their own); the others build
# without the generators.
function(solvane_qt_target target)
  set_target_properties(${target} PROPERTIES AUTOMOC ON AUTOUIC ON AUTORCC ON)
endfunction()

# solvane_folder_library(<target> [QT] [TYPE STATIC|SHARED|MODULE] [OUTPUT_NAME <name>]
#                        [EXCLUDE <files...>] [LIBS <libs...>] [TEST_LIBS <libs...>] [TEST_TIMEOUT <s>]
#                        [TEST_LABELS <labels...>])
# The folder's library is every *.c / *.cpp / *.ui / *.qrc directly in the folder except the
# *_test.cpp files and those in EXCLUDE; the *_test.cpp files make the folder's one test
# executable <target>_tests, linked against the library. New files join by being added: no
# CMakeLists edit is needed for them.
function(solvane_folder_library target)
  cmake_parse_arguments(ARG "QT" "TYPE;OUTPUT_NAME;TEST_TIMEOUT" "EXCLUDE;LIBS;TEST_LIBS;TEST_LABELS" ${ARGN})
  if(NOT ARG_TYPE)
    set(ARG_TYPE STATIC)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.c ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/*.ui ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(tests)
    list(REMOVE_ITEM sources ${tests})
  endif()
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  add_library(${target} ${ARG_TYPE} ${sources} ${headers})
  if(ARG_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT_NAME} PREFIX "")
  endif()
  if(ARG_QT)
    solvane_qt_target(${target})
  endif()
  target_link_libraries(${target} PUBLIC ${ARG_LIBS})
  if(tests)
    solvane_add_tests(${target}_tests SOURCES ${tests} LIBS ${target} ${ARG_TEST_LIBS} TIMEOUT ${ARG_TEST_TIMEOUT}
      LABELS ${ARG_TEST_LABELS})
    if(TARGET ${target}_tests AND ARG_QT)
      solvane_qt_target(${target}_tests)
    endif()
  endif()
endfunction()
