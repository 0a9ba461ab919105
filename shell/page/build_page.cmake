# Builds the page (ui/) into ui/dist. Run with `cmake -DUI_DIR=... -DNPM=... -P build_page.cmake`.
# `npm ci` runs only when node_modules is missing or older than the lock file (npm writes
# node_modules/.package-lock.json at the end of every install).
cmake_minimum_required(VERSION 3.25)

set(lock "${UI_DIR}/package-lock.json")
set(installed "${UI_DIR}/node_modules/.package-lock.json")
set(need_install FALSE)
if(NOT EXISTS "${installed}")
  set(need_install TRUE)
else()
  file(TIMESTAMP "${lock}" lock_time "%s" UTC)
  file(TIMESTAMP "${installed}" installed_time "%s" UTC)
  if(lock_time GREATER installed_time)
    set(need_install TRUE)
  endif()
endif()

if(need_install)
  message(STATUS "page: npm ci (node_modules missing or older than package-lock.json)")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund
                  WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "page: npm ci failed (${rc})")
  endif()
endif()

execute_process(COMMAND "${NPM}" run build WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "page: npm run build failed (${rc})")
endif()
