# kvt_library(NAME DEPS...): one static library per subsystem folder, from every
# *.cc in it except the tests, and one GoogleTest program from its *_test.cc files.
# Test files ending in _threaded_test.cc get the label "threaded" so the
# ThreadSanitizer pass can pick them out. Tests link kvt_globals, which defines
# the process-wide objects.
function(kvt_library name)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  file(GLOB threaded CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_threaded_test.cc)
  if(tests)
    list(REMOVE_ITEM srcs ${tests})
  endif()
  if(threaded)
    list(REMOVE_ITEM tests ${threaded})
  endif()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
  if(tests)
    add_executable(${name}_tests ${tests})
    target_link_libraries(${name}_tests PRIVATE ${name} kvt_globals kvt_testing GTest::gtest_main GTest::gmock)
    gtest_discover_tests(${name}_tests
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
      PROPERTIES ENVIRONMENT "KVT_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
      DISCOVERY_TIMEOUT 60)
  endif()
  if(threaded)
    add_executable(${name}_threaded_tests ${threaded})
    target_link_libraries(${name}_threaded_tests PRIVATE ${name} kvt_globals kvt_testing GTest::gtest_main GTest::gmock)
    gtest_discover_tests(${name}_threaded_tests
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
      PROPERTIES LABELS threaded ENVIRONMENT "KVT_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
      DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
