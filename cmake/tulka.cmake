include(GoogleTest)

# Writes the version block of a deliverable into its ELF section ".tulka.version".
# The block is a list of zero-terminated "path=value" entries, read back by the
# module layer the way version resources are queried.
function(tulka_version_block target description internal_name original_filename)
  set(TULKA_VI_DESCRIPTION "${description}")
  set(TULKA_VI_INTERNAL_NAME "${internal_name}")
  set(TULKA_VI_ORIGINAL_FILENAME "${original_filename}")
  set(TULKA_VI_FILE_VERSION "${PROJECT_VERSION}")
  if(ARGC GREATER 4)
    set(TULKA_VI_FILE_VERSION "${ARGV4}")
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.cpp)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.cpp.in ${out} @ONLY)
  target_sources(${target} PRIVATE ${out})
endfunction()

# Puts `folder` of the tree (and nothing else of it) on the include path of
# `target` and of whatever links it: a link to the folder's symlink in a
# staging tree of its own under the build tree, so that includes keep their
# "folder/..." form while a target sees only the folders of what it links.
function(tulka_include_folder target folder)
  set(stage ${CMAKE_BINARY_DIR}/include/${folder})
  get_filename_component(parent ${stage}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${stage}/${folder} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${stage})
endfunction()

# One test executable per folder; every case is its own CTest test.
function(tulka_tests name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT BUILD_TESTING OR NOT T_SOURCES)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} tulka-test-support GTest::gtest GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # The list's ";" must outlive the list expansions on the way through
  # gtest_discover_tests into the test file, or only the first variable is set.
  set(env "TULKA_HEADLESS=1" "TULKA_SOURCE_DIR=${PROJECT_SOURCE_DIR}" "TULKA_DIST_DIR=${TULKA_DIST_DIR}")
  string(REPLACE ";" "\\\\\\\\\\\\\\\\;" env "${env}")
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests
    PROPERTIES ENVIRONMENT "${env}"
    DISCOVERY_TIMEOUT 30)
endfunction()

# A library must resolve every symbol at link time, except under the
# sanitizers, whose runtime only the executables carry.
function(tulka_no_undefined target)
  if(NOT TULKA_SANITIZE)
    target_link_options(${target} PRIVATE -Wl,-z,defs)
  endif()
endfunction()

# Writes "<file>.sha256" beside an engine package once it is linked: the
# engine control refuses a package whose content is not that digest.
function(tulka_package_checksum target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DFILE=$<TARGET_FILE:${target}> -P ${PROJECT_SOURCE_DIR}/cmake/checksum.cmake
    VERBATIM)
endfunction()
