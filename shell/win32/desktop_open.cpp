// The address goes to Explorer's desktop folder view, whose shell application object starts
// the handler in Explorer's own process: the desktop window (IShellWindows, SWC_DESKTOP) ->
// its top-level browser (IServiceProvider, SID_STopLevelBrowser) -> the active view ->
// the view's background object (IShellFolderViewDual) -> its application (IShellDispatch2)
// -> ShellExecute.
#include "shell/win32/desktop_open.hpp"

#include <windows.h>
#include <exdisp.h>
#include <oleauto.h>
#include <servprov.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "platform/win32/win32_com.hpp"

namespace md::win32 {
// Walks from one COM interface to the next; the first step that fails returns false with nothing
// started. True means that the ShellExecute call was accepted, not that a browser window appeared.
bool open_through_desktop(const std::wstring& address) {
  Ref<IShellWindows> windows;
  if (FAILED(::CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_IShellWindows,
                                windows.out_void()))) {
    return false;
  }
  VARIANT location;
  ::VariantInit(&location);
  // The desktop is named by its folder number, not by a path; the second VARIANT stays VT_EMPTY.
  location.vt = VT_I4;
  location.lVal = CSIDL_DESKTOP;
  VARIANT empty;
  ::VariantInit(&empty);
  long desktop_window = 0;
  Ref<IDispatch> desktop;
  // Compared with S_OK because FAILED would let S_FALSE through, a success code that need not come
  // with a window.
  if (windows->FindWindowSW(&location, &empty, SWC_DESKTOP, &desktop_window, SWFO_NEEDDISPATCH, desktop.out()) !=
          S_OK ||
      !desktop) {
    return false;
  }
  Ref<IServiceProvider> services;
  Ref<IShellBrowser> browser;
  Ref<IShellView> view;
  Ref<IDispatch> background;
  Ref<IShellFolderViewDual> folder_view;
  Ref<IDispatch> application;
  Ref<IShellDispatch2> shell;
  // The order matters: each call uses a pointer filled by an earlier one, and || stops at the
  // first failure, before an unset pointer is used.
  if (FAILED(desktop->QueryInterface(IID_IServiceProvider, services.out_void())) ||
      FAILED(services->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, browser.out_void())) ||
      FAILED(browser->QueryActiveShellView(view.out())) ||
      FAILED(view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, background.out_void())) ||
      FAILED(background->QueryInterface(IID_IShellFolderViewDual, folder_view.out_void())) ||
      FAILED(folder_view->get_Application(application.out())) ||
      FAILED(application->QueryInterface(IID_IShellDispatch2, shell.out_void()))) {
    return false;
  }
  const Bstr file(address);
  const Bstr operation(L"open");
  VARIANT none;
  ::VariantInit(&none);
  VARIANT operation_arg;
  ::VariantInit(&operation_arg);
  // The VARIANT borrows the string that `operation` holds, so it gets no VariantClear, which would
  // free it.
  operation_arg.vt = VT_BSTR;
  operation_arg.bstrVal = operation.get();
  VARIANT show;
  ::VariantInit(&show);
  show.vt = VT_I4;
  show.lVal = SW_SHOWNORMAL;
  // The two empty VARIANTs stand for the arguments and the working directory.
  return SUCCEEDED(shell->ShellExecute(file.get(), none, none, operation_arg, show));
}

}  // namespace md::win32
