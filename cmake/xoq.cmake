# xoq_library(NAME <target> [DEPS ...] [EXCLUDE <file> ...] [SUBDIRS <dir> ...])
# Builds a static library from every .cpp of this folder (and the named sub-folders)
# except the *_test.cpp files.
function(xoq_library)
  cmake_parse_arguments(X "" "NAME" "DEPS;EXCLUDE;SUBDIRS" ${ARGN})
  set(globs ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(d ${X_SUBDIRS})
    list(APPEND globs ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp)
  endforeach()
  file(GLOB srcs CONFIGURE_DEPENDS ${globs})
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
  foreach(e ${X_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${e})
  endforeach()
  if(NOT srcs)
    message(FATAL_ERROR "xoq_library(${X_NAME}): no sources in ${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  add_library(${X_NAME} STATIC ${srcs})
  target_link_libraries(${X_NAME} PUBLIC ${X_DEPS} fmt::fmt Threads::Threads)
endfunction()

# The labels of one test file, by rule rather than by list:
#   concurrency  the test starts tasks or threads (itself or through a test
#                helper named ...Concurrently), or exercises code that does
#                (the runtime, the walker, the RPC client, the mount watcher,
#                the factory, the data copier): it also runs under
#                ThreadSanitizer in CI;
#   nfs          the test talks to the private NFS server (it reads the
#                fixture's environment and skips without it).
function(xoq_test_labels file out)
  file(READ ${file} text)
  set(labels unit)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${file})
  if(rel MATCHES "^pkgs/xoqcore/(common|walk|mounts|fsfactory|nfs/rpc)/" OR rel MATCHES "^pkgs/xoqcore/nfs/[^/]+$"
     OR rel MATCHES "^testsupport/nfs/" OR rel MATCHES "^cmd/"
     OR text MATCHES "Spawn\\(|StartService\\(|std::thread|std::jthread|NewWalkerBuilder|WaitGroup|WorkerGroup|Concurrently\\(|DataCopier")
    list(APPEND labels concurrency)
  endif()
  if(text MATCHES "XOQ_REQUIRE_NFS|NfsEnv|NfsTwin|XOQ_NFS_")
    list(APPEND labels nfs)
  endif()
  set(${out} ${labels} PARENT_SCOPE)
endfunction()

# xoq_add_test(<file> DEPS <libs...>): one test executable named after the file.
function(xoq_add_test file)
  cmake_parse_arguments(X "" "" "DEPS" ${ARGN})
  get_filename_component(name ${file} NAME_WE)
  add_executable(${name} ${file})
  target_link_libraries(${name} PRIVATE ${X_DEPS} xoq_testsupport_fixtures GTest::gtest GTest::gtest_main GTest::gmock)
  add_test(NAME ${name} COMMAND ${name})
  xoq_test_labels(${file} labels)
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT 600
    ENVIRONMENT "XOQ_BUILD_DIR=${CMAKE_BINARY_DIR};XOQ_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

# xoq_tests(DEPS <libs...> [SUBDIRS <dir> ...] [EXCLUDE <file> ...])
# One test executable per *_test.cpp of this folder (and the named sub-folders).
function(xoq_tests)
  cmake_parse_arguments(X "" "" "DEPS;SUBDIRS;EXCLUDE" ${ARGN})
  set(globs ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(d ${X_SUBDIRS})
    list(APPEND globs ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*_test.cpp)
  endforeach()
  file(GLOB tests CONFIGURE_DEPENDS ${globs})
  foreach(e ${X_EXCLUDE})
    list(REMOVE_ITEM tests ${CMAKE_CURRENT_SOURCE_DIR}/${e})
  endforeach()
  foreach(t ${tests})
    xoq_add_test(${t} DEPS ${X_DEPS})
  endforeach()
endfunction()

# xoq_program(NAME <program> [DEPS <libs...>] [TEST_DEPS <libs...>])
# A program folder under cmd/: its command library <program>_cmd (every .cpp
# but main.cpp and the tests), the binary from main.cpp, and one test per
# *_test.cpp, which may run the built binary (it is built first); the tests
# also link TEST_DEPS (test support such as the in-memory file system).
function(xoq_program)
  cmake_parse_arguments(X "" "NAME" "DEPS;TEST_DEPS" ${ARGN})
  xoq_library(NAME ${X_NAME}_cmd DEPS ${X_DEPS} xoq_fsfactory xoq_walk xoq_core EXCLUDE main.cpp)
  add_executable(${X_NAME} main.cpp)
  target_link_libraries(${X_NAME} PRIVATE ${X_NAME}_cmd)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(t ${tests})
    get_filename_component(name ${t} NAME_WE)
    xoq_add_test(${t} DEPS ${X_NAME}_cmd xoq_testsupport_e2e ${X_TEST_DEPS})
    add_dependencies(${name} ${X_NAME})
  endforeach()
endfunction()
