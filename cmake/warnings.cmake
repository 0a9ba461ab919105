# Project-wide compile options, applied to our own targets through morrowdesk_options.
add_library(morrowdesk_options INTERFACE)
target_compile_options(morrowdesk_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wnon-virtual-dtor
  -Wold-style-cast -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough
  # Designated initializers leave members at their defaults on purpose.
  -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # GCC 12 reports impossible overlaps inside libstdc++'s own std::string code at -O2 and
  # above (for example "[" + std::to_string(n)); GCC bug 105651, fixed in GCC 13.
  target_compile_options(morrowdesk_options INTERFACE -Wno-restrict)
endif()
if(MORROWDESK_WERROR)
  target_compile_options(morrowdesk_options INTERFACE -Werror)
endif()
if(MORROWDESK_SANITIZE)
  target_compile_options(morrowdesk_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(morrowdesk_options INTERFACE -fsanitize=address,undefined)
endif()
# ThreadSanitizer (the tsan preset): every long action runs on a thread of its own. Not
# together with the address sanitizer, which the compilers refuse.
option(MORROWDESK_SANITIZE_THREAD "Build with ThreadSanitizer" OFF)
if(MORROWDESK_SANITIZE_THREAD)
  if(MORROWDESK_SANITIZE)
    message(FATAL_ERROR "MORROWDESK_SANITIZE_THREAD and MORROWDESK_SANITIZE exclude each other")
  endif()
  target_compile_options(morrowdesk_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(morrowdesk_options INTERFACE -fsanitize=thread)
endif()
if(WIN32)
  target_compile_definitions(morrowdesk_options INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
  target_link_options(morrowdesk_options INTERFACE -static -static-libgcc -static-libstdc++)
endif()
if(MORROWDESK_SHIP)
  # The same sources give the same file, wherever they were checked out and built: no
  # source or build folder in it, and no link time in the PE header (scripts/release.sh also
  # sets SOURCE_DATE_EPOCH from the commit).
  target_compile_options(morrowdesk_options INTERFACE -ffunction-sections -fdata-sections
    "-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=" "-ffile-prefix-map=${CMAKE_BINARY_DIR}/=")
  target_link_options(morrowdesk_options INTERFACE -Wl,--gc-sections -s)
  if(WIN32)
    target_link_options(morrowdesk_options INTERFACE -Wl,--no-insert-timestamp)
  endif()
endif()
