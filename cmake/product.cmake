# The product's version and identifier, written once: the version is the project's
# (project() in the top-level CMakeLists.txt), the identifier is set here. The C++ code and
# the resource script read both from the generated core/context/product.h; the files that
# cannot include it are checked here, so a configure stops when one of them disagrees.
set(MORROWDESK_APP_ID "com.morrowdesk.installer")

function(morrowdesk_expect_in_file file pattern what)
  file(READ "${PROJECT_SOURCE_DIR}/${file}" text)
  string(FIND "${text}" "${pattern}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${file}: ${what} must read ${pattern}")
  endif()
endfunction()

morrowdesk_expect_in_file(program/win32/morrowdesk.manifest
  "name=\"${MORROWDESK_APP_ID}\" version=\"${PROJECT_VERSION}.0\""
  "the assembly identity (the product identifier and the project version)")

file(READ "${PROJECT_SOURCE_DIR}/ui/package.json" morrowdesk_package)
string(JSON morrowdesk_page_version GET "${morrowdesk_package}" version)
if(NOT morrowdesk_page_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "ui/package.json: version ${morrowdesk_page_version}, the project is ${PROJECT_VERSION}")
endif()
file(READ "${PROJECT_SOURCE_DIR}/ui/package-lock.json" morrowdesk_lock)
string(JSON morrowdesk_lock_version GET "${morrowdesk_lock}" packages "" version)
if(NOT morrowdesk_lock_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "ui/package-lock.json: version ${morrowdesk_lock_version}, the project is ${PROJECT_VERSION}"
    " (run npm install in ui/ after changing ui/package.json)")
endif()
