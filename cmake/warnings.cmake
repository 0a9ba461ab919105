# Project-wide compile options, applied to our own targets through morrowdesk_options.
add_library(morrowdesk_options INTERFACE)
target_compile_options(morrowdesk_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wnon-virtual-dtor
  -Wold-style-cast -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough)
if(MORROWDESK_WERROR)
  target_compile_options(morrowdesk_options INTERFACE -Werror)
endif()
if(MORROWDESK_SANITIZE)
  target_compile_options(morrowdesk_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(morrowdesk_options INTERFACE -fsanitize=address,undefined)
endif()
if(WIN32)
  target_compile_definitions(morrowdesk_options INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
  target_link_options(morrowdesk_options INTERFACE -static -static-libgcc -static-libstdc++)
endif()
