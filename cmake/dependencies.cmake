find_package(Threads REQUIRED)

# nlohmann/json is header-only. Debian installs it under /usr/include, which a cross
# compiler must not see as a whole, so the cross build gets a folder holding only it.
find_path(MORROWDESK_JSON_ROOT nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
add_library(morrowdesk_json INTERFACE)
if(CMAKE_CROSSCOMPILING)
  set(json_stage "${CMAKE_BINARY_DIR}/third_party/include")
  file(MAKE_DIRECTORY "${json_stage}")
  file(CREATE_LINK "${MORROWDESK_JSON_ROOT}/nlohmann" "${json_stage}/nlohmann" SYMBOLIC)
  target_include_directories(morrowdesk_json SYSTEM INTERFACE "${json_stage}")
else()
  target_include_directories(morrowdesk_json SYSTEM INTERFACE "${MORROWDESK_JSON_ROOT}")
endif()

if(MORROWDESK_BUILD_TESTS)
  if(CMAKE_CROSSCOMPILING)
    # Debian ships GoogleTest's sources; build them with the cross compiler.
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
    # The test framework needs no heavy optimisation, and gtest-all at -O3 is the slowest
    # file of the whole cross build.
    foreach(lib IN ITEMS gtest gtest_main gmock gmock_main)
      target_compile_options(${lib} PRIVATE -O1)
    endforeach()
    # GoogleTest 1.11 and later name its targets GTest::* itself; older sources do not.
    foreach(lib IN ITEMS gtest gtest_main gmock gmock_main)
      if(NOT TARGET GTest::${lib})
        add_library(GTest::${lib} ALIAS ${lib})
      endif()
    endforeach()
  else()
    find_package(GTest REQUIRED)
  endif()
  include(GoogleTest)
endif()
