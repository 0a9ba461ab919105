# The WebView2 SDK for the Windows shell: only its headers are used (the program finds and
# loads the installed WebView2 Runtime itself, see shell/win32/webview2_runtime.cpp), so the
# build needs WebView2.h and nothing else of the package.
#
# scripts/install-deps.sh restores the package below with the machine's .NET client into the
# NuGet package folder ($NUGET_PACKAGES, else ~/.nuget/packages); this file finds it there.
# MORROWDESK_WEBVIEW2_INCLUDE_DIR names another folder holding WebView2.h.
set(MORROWDESK_WEBVIEW2_VERSION "1.0.3719.77")  # as in scripts/nuget/webview2-sdk.csproj

set(webview2_hints "")
if(DEFINED ENV{NUGET_PACKAGES})
  list(APPEND webview2_hints "$ENV{NUGET_PACKAGES}/microsoft.web.webview2/${MORROWDESK_WEBVIEW2_VERSION}/build/native/include")
endif()
if(DEFINED ENV{HOME})
  list(APPEND webview2_hints "$ENV{HOME}/.nuget/packages/microsoft.web.webview2/${MORROWDESK_WEBVIEW2_VERSION}/build/native/include")
endif()
find_path(MORROWDESK_WEBVIEW2_INCLUDE_DIR WebView2.h
  HINTS ${webview2_hints}
  DOC "Folder holding the WebView2 SDK header WebView2.h"
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT MORROWDESK_WEBVIEW2_INCLUDE_DIR)
  message(FATAL_ERROR
    "The WebView2 SDK (NuGet package Microsoft.Web.WebView2 ${MORROWDESK_WEBVIEW2_VERSION}) was not found, and "
    "the Windows program cannot be built without it: its window shows the installer page in WebView2.\n"
    "Restore it with the .NET client: bash scripts/install-deps.sh (or: dotnet restore "
    "scripts/nuget/webview2-sdk.csproj), then configure again. Looked in: ${webview2_hints}. "
    "Or set MORROWDESK_WEBVIEW2_INCLUDE_DIR to a folder holding WebView2.h.")
endif()
message(STATUS "WebView2 SDK headers: ${MORROWDESK_WEBVIEW2_INCLUDE_DIR}")

# The runtime version the SDK was made for, the web view's TargetCompatibleBrowserVersion. Its
# header (WebView2EnvironmentOptions.h) needs a library MinGW does not have, so the value is
# read from it here.
file(STRINGS "${MORROWDESK_WEBVIEW2_INCLUDE_DIR}/WebView2EnvironmentOptions.h" webview2_target_line
  REGEX "^#define CORE_WEBVIEW_TARGET_PRODUCT_VERSION L\"[0-9.]+\"")
if(NOT webview2_target_line MATCHES "L\"([0-9.]+)\"")
  message(FATAL_ERROR "No CORE_WEBVIEW_TARGET_PRODUCT_VERSION in ${MORROWDESK_WEBVIEW2_INCLUDE_DIR}/WebView2EnvironmentOptions.h")
endif()
set(MORROWDESK_WEBVIEW2_TARGET_VERSION "${CMAKE_MATCH_1}")

# The SDK's headers as a library to link: MinGW names the event token header in lower case,
# and the SDK's own headers draw warnings we do not control.
add_library(morrowdesk_webview2_sdk INTERFACE)
target_include_directories(morrowdesk_webview2_sdk SYSTEM INTERFACE
  "${MORROWDESK_WEBVIEW2_INCLUDE_DIR}" "${PROJECT_SOURCE_DIR}/shell/win32/compat")
target_compile_definitions(morrowdesk_webview2_sdk INTERFACE
  "MORROWDESK_WEBVIEW2_TARGET_VERSION=L\"${MORROWDESK_WEBVIEW2_TARGET_VERSION}\"")
