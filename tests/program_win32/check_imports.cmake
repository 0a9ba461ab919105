# The Windows program is one file: every library it imports is part of Windows, and none is a
# loader or runtime that would have to be shipped beside it. More than that, each is one of
# the known DLLs, which Windows always loads from its own folder: an import of any other
# library would be looked for first beside the program (see program/main_win32.cpp).
#   cmake -DOBJDUMP=<x86_64-w64-mingw32-objdump> -DPROGRAM=<exe> -P check_imports.cmake
# Names in lower case: Windows compares library names without regard to case.
set(system_libraries
  advapi32.dll gdi32.dll kernel32.dll msvcrt.dll ole32.dll oleaut32.dll shell32.dll shlwapi.dll user32.dll ws2_32.dll)
execute_process(COMMAND "${OBJDUMP}" -p "${PROGRAM}" OUTPUT_VARIABLE headers RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${PROGRAM} failed (${result})")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" lines "${headers}")
if(NOT lines)
  message(FATAL_ERROR "${PROGRAM} imports no library at all: not the program's import table")
endif()
set(foreign "")
foreach(line IN LISTS lines)
  string(REPLACE "DLL Name: " "" library "${line}")
  string(STRIP "${library}" library)
  string(TOLOWER "${library}" name)
  list(FIND system_libraries "${name}" known)
  if(known EQUAL -1)
    list(APPEND foreign "${library}")
  endif()
  message(STATUS "imports ${library}")
endforeach()
if(foreign)
  message(FATAL_ERROR "${PROGRAM} imports libraries that are not known DLLs of Windows: ${foreign}")
endif()
