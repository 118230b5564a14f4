# Shared build rules for every Kelm target.
include(KelmVersion)

set(KELM_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
    -Woverloaded-virtual -Wformat=2 -Wno-unused-parameter)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12's optimiser reports impossible sizes inside the standard library's own copies at -O2/-O3
  # (known false positives); they say nothing about our code.
  list(APPEND KELM_WARNINGS -Wno-restrict -Wno-stringop-overflow -Wno-stringop-overread
       $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-Wno-array-bounds>)
endif()
if(KELM_WERROR)
  list(APPEND KELM_WARNINGS -Werror)
endif()

set(KELM_SAN_FLAGS)
if(KELM_SANITIZE)
  set(KELM_SAN_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
endif()
if(KELM_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "KELM_FUZZ needs clang (configure with CC=clang CXX=clang++)")
  endif()
  # Every object is instrumented for coverage; only fuzz targets link the libFuzzer main.
  list(APPEND KELM_SAN_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
endif()
add_compile_options(${KELM_SAN_FLAGS})
add_link_options(${KELM_SAN_FLAGS})

# Hardened as Debian builds its packages: stack protector and clash protection, control-flow
# protection, read-only relocations bound at start-up and the fortified C library calls. Builds
# with the sanitizers (which replace the checked functions and are never packaged for use) keep
# their own flags. Programs are position independent (CMAKE_POSITION_INDEPENDENT_CODE with -pie).
if(NOT KELM_SANITIZE AND NOT KELM_FUZZ)
  add_compile_options(-fstack-protector-strong -fstack-clash-protection)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|i.86")
    add_compile_options(-fcf-protection)
  endif()
  add_link_options(-Wl,-z,relro -Wl,-z,now)
  add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
endif()
# Installed (and so packaged) files are stripped as Debian strips them: the symbols, and the
# compiler's .comment and .note sections. The install rules of every directory take this strip.
if(CMAKE_STRIP AND NOT CMAKE_STRIP MATCHES "package_strip$")
  set(KELM_REAL_STRIP ${CMAKE_STRIP})
  configure_file(${CMAKE_SOURCE_DIR}/setup/packaging/package_strip.in ${CMAKE_BINARY_DIR}/package_strip
    @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CMAKE_STRIP ${CMAKE_BINARY_DIR}/package_strip)
endif()
include(CheckPIESupported)
check_pie_supported()

# Applies our warnings and include root to a target of our own.
function(kelm_target_defaults target)
  target_compile_options(${target} PRIVATE ${KELM_WARNINGS})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  if(COMMAND kelm_embed_version)
    kelm_embed_version(${target})
  endif()
endfunction()

# kelm_library(name STATIC|SHARED SOURCES ... [LIBS ...])
function(kelm_library name kind)
  cmake_parse_arguments(K "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} ${kind} ${K_SOURCES})
  kelm_target_defaults(${name})
  if(K_LIBS)
    target_link_libraries(${name} PUBLIC ${K_LIBS})
  endif()
endfunction()

# kelm_executable(name SOURCES ... [LIBS ...])
function(kelm_executable name)
  cmake_parse_arguments(K "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${K_SOURCES})
  kelm_target_defaults(${name})
  if(K_LIBS)
    target_link_libraries(${name} PRIVATE ${K_LIBS})
  endif()
endfunction()

# Whether a test starts real programs (the agent, a simulator daemon, the message server, a mail
# server, an X server) and so must carry the label "system": one of its files lies under
# tests/system/ or includes a header from there or one of the helpers that start them (every such
# helper is named *_process.h), or its command runs an X server (with_xvfb.sh, xvfb-run) or a script
# that names a program it starts (halvorn, pellwick, kelmsim, Xvfb).
function(kelm_starts_real_programs out)
  set(result FALSE)
  foreach(item IN LISTS ARGN)
    if(item MATCHES "with_xvfb\\.sh|xvfb-run")
      set(result TRUE)
      break()
    endif()
    if(item MATCHES "^\\$<" OR item MATCHES "^-")
      continue()
    endif()
    get_filename_component(file "${item}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
      continue()
    endif()
    file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${file}")
    if(rel MATCHES "^tests/system/")
      set(result TRUE)
      break()
    endif()
    if(file MATCHES "\\.(sh|py)$")
      # A script names the programs it starts.
      file(STRINGS "${file}" starts REGEX "(^|[^A-Za-z0-9_-])(halvorn|pellwick|kelmsim|Xvfb|xvfb-run)([^A-Za-z0-9_-]|$)")
      if(starts)
        set(result TRUE)
        break()
      endif()
    elseif(file MATCHES "\\.(c|cc|cpp|h|hpp)$")
      file(STRINGS "${file}" helpers REGEX "^[ \t]*#[ \t]*include[ \t]*\"(tests/system/[^\"]*|[^\"]*_process\\.h)\"")
      if(helpers)
        set(result TRUE)
        break()
      endif()
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Gives a test its labels. A test that starts real programs must carry "system" (configuring fails
# otherwise); tests of real processes wait on each other in real time, so a "system" test runs
# alone, not beside the whole parallel suite. `files` are the test's sources or command words.
function(kelm_label_test name labels files)
  kelm_starts_real_programs(real ${files})
  if(real AND NOT "system" IN_LIST labels)
    message(FATAL_ERROR "test ${name} starts real programs but its labels (${labels}) lack \"system\"")
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${labels}")
  if("system" IN_LIST labels)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
  set_property(GLOBAL APPEND PROPERTY KELM_LABELLED_TESTS ${name})
endfunction()

# kelm_test(name LABEL area... SOURCES ... [LIBS ...] [ENV VAR=VALUE ...])
# One GoogleTest program; ctest runs it as one test carrying the areas' labels.
function(kelm_test name)
  cmake_parse_arguments(K "" "" "LABEL;SOURCES;LIBS;ENV" ${ARGN})
  if(NOT K_LABEL)
    message(FATAL_ERROR "kelm_test(${name}) needs a LABEL")
  endif()
  add_executable(${name} ${K_SOURCES})
  kelm_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${K_LIBS} kelmtestsupport GTest::gtest GTest::gtest_main GTest::gmock
                        Threads::Threads)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600
    ENVIRONMENT "KELM_TEST_BIN=${CMAKE_BINARY_DIR}/bin;KELM_TEST_LIB=${CMAKE_BINARY_DIR}/lib;${K_ENV}")
  kelm_label_test(${name} "${K_LABEL}" "${K_SOURCES}")
endfunction()

# kelm_command_test(name LABEL area... COMMAND word... [SOURCES file...])
# A test run by a command line (a script, or a program under a wrapper); SOURCES names the files of
# a program the command runs, so that its labels are checked like a kelm_test's. Other properties
# are set by the caller. The words pass as a list: a ";" inside one splits it (write a shell
# script's lines with "\n").
function(kelm_command_test name)
  cmake_parse_arguments(K "" "" "LABEL;COMMAND;SOURCES" ${ARGN})
  if(NOT K_LABEL OR NOT K_COMMAND)
    message(FATAL_ERROR "kelm_command_test(${name}) needs a LABEL and a COMMAND")
  endif()
  add_test(NAME ${name} COMMAND ${K_COMMAND})
  kelm_label_test(${name} "${K_LABEL}" "${K_COMMAND};${K_SOURCES}")
endfunction()

# Fails configuring when a test was added without its labels being checked (a bare add_test).
function(kelm_check_test_labels dir)
  get_property(tests DIRECTORY "${dir}" PROPERTY TESTS)
  get_property(labelled GLOBAL PROPERTY KELM_LABELLED_TESTS)
  foreach(test IN LISTS tests)
    if(NOT test IN_LIST labelled)
      message(FATAL_ERROR "test ${test} (in ${dir}) was added with add_test: declare it with kelm_test, "
        "kelm_command_test or kelm_fuzzer so its labels are checked")
    endif()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    kelm_check_test_labels("${sub}")
  endforeach()
endfunction()

# kelm_fuzzer(name SOURCES ... [LIBS ...] [CORPUS dir]): with KELM_FUZZ a libFuzzer program; otherwise
# the same entry function with a small driver of our own that runs each file of the corpus once,
# registered with ctest under the label "fuzz". The corpus defaults to corpus/<name> beside the
# CMakeLists.txt that declares the target.
function(kelm_fuzzer name)
  cmake_parse_arguments(K "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT K_CORPUS)
    set(K_CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  endif()
  if(KELM_FUZZ)
    add_executable(${name} ${K_SOURCES})
    kelm_target_defaults(${name})
    target_link_libraries(${name} PRIVATE ${K_LIBS} kelmtestsupport)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(${name} ${K_SOURCES} ${CMAKE_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
    kelm_target_defaults(${name})
    target_link_libraries(${name} PRIVATE ${K_LIBS} kelmtestsupport)
    add_test(NAME ${name} COMMAND ${name} ${K_CORPUS})
    kelm_label_test(${name} fuzz "${K_SOURCES}")
    set_tests_properties(${name} PROPERTIES TIMEOUT 600
      ENVIRONMENT "KELM_TEST_BIN=${CMAKE_BINARY_DIR}/bin;KELM_TEST_LIB=${CMAKE_BINARY_DIR}/lib")
  endif()
  set_property(GLOBAL APPEND PROPERTY KELM_FUZZ_TARGETS "${name}=${K_CORPUS}")
endfunction()

# kelm_benchmark(name SOURCES ... [LIBS ...]): a benchmark program, never run by ctest.
function(kelm_benchmark name)
  if(NOT KELM_BENCH)
    return()
  endif()
  cmake_parse_arguments(K "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${K_SOURCES})
  kelm_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${K_LIBS} kelmtestsupport Threads::Threads)
endfunction()
