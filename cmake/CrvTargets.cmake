# Library of one subsystem folder: every .cpp that is neither a test nor a main.
function(crv_add_library dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
  list(FILTER srcs EXCLUDE REGEX "_main\\.cpp$")
  if(NOT srcs)
    set(stub ${CMAKE_BINARY_DIR}/stub_${dir}.cpp)
    file(WRITE ${stub} "// ${dir}: nothing here yet\n")
    set(srcs ${stub})
  endif()
  add_library(${dir} STATIC ${srcs})
  target_include_directories(${dir} PUBLIC ${CMAKE_SOURCE_DIR})
endfunction()

# Links every object of the library with nothing but what its own link line names: a reference to
# a layer above is an undefined symbol here even where the programs happen to pull it in anyway.
function(crv_add_layer_check dir)
  add_executable(layer_check_${dir} ${CMAKE_SOURCE_DIR}/cmake/layer_check_main.cpp)
  target_link_libraries(layer_check_${dir} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${dir}>")
  set_target_properties(layer_check_${dir} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/layer_check)
endfunction()

# A program; the caller names the libraries it links.
function(crv_add_program name)
  add_executable(${name} ${ARGN})
endfunction()

# One test program per folder: its *_test.cpp files plus the shared fixtures of tests/.
function(crv_add_tests dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*_test.cpp)
  if(NOT srcs)
    return()
  endif()
  file(GLOB fixtures CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*.cpp)
  add_executable(${dir}_tests ${srcs} ${fixtures})
  target_link_libraries(${dir}_tests PRIVATE ${CRV_ALL_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${dir}_tests PRIVATE
    CRV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" CRV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # Cases are named by their tables; the dump of a case's bytes would only pad every line of the
  # output to its width.
  gtest_discover_tests(${dir}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
    PROPERTIES TIMEOUT 300)
endfunction()

# The fuzz targets of fuzz/ (name_fuzz.cpp, each defining LLVMFuzzerTestOneInput) over the shared
# support of fuzz/ and the installation fixture of tests/. With CRV_FUZZ each becomes a libFuzzer
# program name_fuzz; with the tests each also becomes name_replay, which feeds every file of
# fuzz/corpus/name to the same entry once, so that an input that once crashed stays harmless.
function(crv_add_fuzz_targets)
  file(GLOB targets CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*_fuzz.cpp)
  if(NOT targets OR (NOT CRV_FUZZ AND NOT CRV_TESTS))
    return()
  endif()
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*.cpp)
  list(FILTER support EXCLUDE REGEX "_fuzz\\.cpp$")
  list(FILTER support EXCLUDE REGEX "replay_main\\.cpp$")
  list(FILTER support EXCLUDE REGEX "make_corpus\\.cpp$")
  add_library(fuzzsupport STATIC ${support}
    ${CMAKE_SOURCE_DIR}/tests/installation.cpp ${CMAKE_SOURCE_DIR}/tests/msgbase_testutil.cpp
    ${CMAKE_SOURCE_DIR}/tests/rfcfeed.cpp)
  target_link_libraries(fuzzsupport PUBLIC ${CRV_ALL_LIBS})
  target_compile_definitions(fuzzsupport PUBLIC CRV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(CRV_TESTS)
    add_executable(fuzz_make_corpus ${CMAKE_SOURCE_DIR}/fuzz/make_corpus.cpp ${CMAKE_SOURCE_DIR}/tests/pktgen.cpp)
    target_link_libraries(fuzz_make_corpus PRIVATE fuzzsupport)
  endif()
  foreach(src ${targets})
    get_filename_component(name ${src} NAME_WE)
    string(REGEX REPLACE "_fuzz$" "" base ${name})
    if(CRV_FUZZ)
      add_executable(${name} ${src})
      target_link_libraries(${name} PRIVATE fuzzsupport)
      target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    endif()
    if(CRV_TESTS)
      add_executable(${base}_replay ${src} ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
      target_link_libraries(${base}_replay PRIVATE fuzzsupport)
      add_test(NAME fuzz_replay.${base} COMMAND ${base}_replay ${CMAKE_SOURCE_DIR}/fuzz/corpus/${base})
      set_tests_properties(fuzz_replay.${base} PROPERTIES TIMEOUT 300)
    endif()
  endforeach()
endfunction()
