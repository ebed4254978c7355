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
  gtest_discover_tests(${dir}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
endfunction()
