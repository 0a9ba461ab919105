// The Task Scheduler 2.0 of Windows, as launch at login uses it: one logon task of the
// current user that starts the copy of the program with the user's highest rights.
#include <windows.h>
#include <oleauto.h>
#include <taskschd.h>

#include <functional>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/win32/win32_autostart.hpp"
#include "platform/win32/win32_com.hpp"
#include "platform/win32/win32_text.hpp"

namespace md::win32 {
namespace {

// MinGW's taskschd.h lacks the logon trigger's interface; this is its documented shape (an
// ITrigger with a delay and the user whose logon starts the task).
// COM interfaces end in Release, never in a delete through them: no virtual destructor.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
struct LogonTriggerInterface : public ITrigger {  // NOLINT(cppcoreguidelines-virtual-class-destructor)
  // COM calls a method by its place in the table, so these four must stay in this order directly
  // after ITrigger's own methods. Swapping two would compile and then call the wrong one.
  virtual HRESULT STDMETHODCALLTYPE get_Delay(BSTR* delay) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Delay(BSTR delay) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_UserId(BSTR* user) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_UserId(BSTR user) = 0;
};
#pragma GCC diagnostic pop
constexpr IID kIidLogonTrigger = {0x72DADE38, 0xFAE4, 0x4B3E, {0xBA, 0xF4, 0x5D, 0x00, 0x9A, 0xF0, 0x2B, 0x1C}};

// `what` is a verb phrase that completes the sentence: "cannot be reached" gives "the Task
// Scheduler cannot be reached: ", then the system's message and the code in hex.
std::string failure(const char* what, HRESULT result) {
  return std::string("the Task Scheduler ") + what + ": " + hresult_failure_text(result);
}

// Absence is an answer here, not a failure: read turns it into an empty optional and remove counts
// it as done.
bool is_not_found(HRESULT result) {
  return result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || result == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
}

// The variant only points at the caller's string, so that string must outlive the call that takes
// the variant. Clearing the variant would free a string that it does not own.
VARIANT text_variant(BSTR text) {
  VARIANT variant;
  ::VariantInit(&variant);
  variant.vt = VT_BSTR;
  variant.bstrVal = text;  // borrowed: not cleared
  return variant;
}

// VT_EMPTY stands for an argument left out: for Connect that means the local computer and the
// caller's own account, for the registration it means no password.
VARIANT empty_variant() {
  VARIANT variant;
  ::VariantInit(&variant);
  return variant;
}

// Runs `body` on a thread of its own, in a multithreaded apartment: the caller may be the UI
// thread (a single-threaded apartment) or a worker without COM.
template <typename T>
Result<T> on_com_thread(const std::function<Result<T>(ITaskService&, ITaskFolder&)>& body) {
  // Starts empty and is filled on each path through the thread below, so it holds a value once the
  // join has returned.
  std::optional<Result<T>> result;
  try {
    // Joined at once, so the caller blocks until the work is done and the captured references stay
    // valid. An exception leaving the lambda would end the process, so `body` has to report
    // failure through its Result.
    std::thread([&] {
      // A fresh thread has no apartment yet, so this cannot clash with a mode chosen earlier. A
      // failed call must not be balanced with CoUninitialize, hence the early return.
      const HRESULT com = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      if (FAILED(com)) {
        result.emplace(fail(failure("cannot be reached", com)));
        return;
      }
      {
        // The inner block ends the life of both interface pointers before CoUninitialize;
        // releasing them after it would call into COM that is already torn down.
        Ref<ITaskService> service;
        HRESULT hr = ::CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService,
                                        service.out_void());
        // The service answers nothing until it is connected, so this comes before GetFolder.
        if (SUCCEEDED(hr)) hr = service->Connect(empty_variant(), empty_variant(), empty_variant(), empty_variant());
        Ref<ITaskFolder> root;
        const Bstr slash(L"\\");
        // Task names passed to `body`'s folder are looked up from this root folder.
        if (SUCCEEDED(hr)) hr = service->GetFolder(slash.get(), root.out());
        if (FAILED(hr)) {
          result.emplace(fail(failure("cannot be reached", hr)));
        } else {
          result.emplace(body(*service.get(), *root.get()));
        }
      }
      ::CoUninitialize();
    }).join();
  } catch (const std::system_error& error) {
    // Reached when the system cannot start another thread; `result` is still empty then.
    return fail(std::string("the Task Scheduler cannot be reached: ") + error.what());
  }
  return std::move(*result);
}

// Reads as much as it can: a property that cannot be read leaves its field at the default of
// RegisteredTask, and no error reaches the caller.
RegisteredTask describe(IRegisteredTask& task) {
  RegisteredTask out;
  VARIANT_BOOL enabled = VARIANT_FALSE;
  if (SUCCEEDED(task.get_Enabled(&enabled))) out.enabled = enabled != VARIANT_FALSE;
  Bstr security;
  // Asks for owner and access list only; the audit list would need a privilege of its own.
  if (SUCCEEDED(task.GetSecurityDescriptor(OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, security.out()))) {
    out.security = security.value();
  }
  Ref<ITaskDefinition> definition;
  // All that follows hangs off the definition, so without it only the enabled state and the
  // security text are filled in.
  if (FAILED(task.get_Definition(definition.out()))) return out;

  Ref<ITaskSettings> settings;
  INT priority = 0;
  if (SUCCEEDED(definition->get_Settings(settings.out())) && SUCCEEDED(settings->get_Priority(&priority))) {
    out.priority = priority;
  }

  Ref<IPrincipal> principal;
  TASK_RUNLEVEL_TYPE level = TASK_RUNLEVEL_LUA;
  if (SUCCEEDED(definition->get_Principal(principal.out())) && SUCCEEDED(principal->get_RunLevel(&level))) {
    out.highest = level == TASK_RUNLEVEL_HIGHEST;
  }

  Ref<ITriggerCollection> triggers;
  LONG count = 0;
  if (SUCCEEDED(definition->get_Triggers(triggers.out())) && SUCCEEDED(triggers->get_Count(&count))) {
    // The first enabled logon trigger wins. With a time trigger, a disabled logon trigger and an
    // enabled one, rounds 1 and 2 continue, round 3 fills the fields and the loop ends.
    for (LONG i = 1; i <= count && !out.logon_trigger; ++i) {  // the collection counts from 1
      Ref<ITrigger> trigger;
      TASK_TRIGGER_TYPE2 type = TASK_TRIGGER_EVENT;
      if (FAILED(triggers->get_Item(i, trigger.out())) || FAILED(trigger->get_Type(&type)) ||
          type != TASK_TRIGGER_LOGON) {
        continue;
      }
      // Starts as true, so a trigger whose state cannot be read counts as enabled.
      VARIANT_BOOL trigger_enabled = VARIANT_TRUE;
      trigger->get_Enabled(&trigger_enabled);
      if (trigger_enabled == VARIANT_FALSE) continue;
      out.logon_trigger = true;
      Ref<LogonTriggerInterface> logon;
      // If the trigger refuses this interface, logon_trigger stays true while user and delay keep
      // their defaults.
      if (SUCCEEDED(trigger->QueryInterface(kIidLogonTrigger, logon.out_void()))) {
        Bstr user;
        Bstr delay;
        if (SUCCEEDED(logon->get_UserId(user.out()))) out.trigger_user = user.value();
        if (SUCCEEDED(logon->get_Delay(delay.out()))) out.trigger_delay = delay.value();
      }
    }
  }

  Ref<IActionCollection> actions;
  Ref<IAction> action;
  TASK_ACTION_TYPE type = TASK_ACTION_COM_HANDLER;
  Ref<IExecAction> exec;
  // Only the first action is described. The chain stops at the first failure, so each pointer is
  // used only after the call that filled it; an action that starts no program leaves both texts at
  // their defaults.
  if (SUCCEEDED(definition->get_Actions(actions.out())) && SUCCEEDED(actions->get_Item(1, action.out())) &&
      SUCCEEDED(action->get_Type(&type)) && type == TASK_ACTION_EXEC &&
      SUCCEEDED(action->QueryInterface(IID_IExecAction, exec.out_void()))) {
    Bstr path;
    Bstr arguments;
    if (SUCCEEDED(exec->get_Path(path.out()))) out.program = path.value();
    if (SUCCEEDED(exec->get_Arguments(arguments.out()))) out.arguments = arguments.value();
  }
  return out;
}

// Keeps no state: each method opens a connection of its own through on_com_thread and drops it
// before returning.
class SystemTaskScheduler final : public TaskScheduler {
 public:
  Result<std::optional<RegisteredTask>> read(const std::wstring& name) override {
    return on_com_thread<std::optional<RegisteredTask>>(
        [&](ITaskService&, ITaskFolder& root) -> Result<std::optional<RegisteredTask>> {
          Ref<IRegisteredTask> task;
          const Bstr path(name);
          const HRESULT hr = root.GetTask(path.get(), task.out());
          // Success with an empty optional, so a caller can tell "no such task" from "could not
          // ask".
          if (is_not_found(hr)) return std::optional<RegisteredTask>();
          if (FAILED(hr)) return fail(failure("cannot read the logon task", hr));
          return std::optional<RegisteredTask>(describe(*task.get()));
        });
  }

  Status register_logon_task(const std::wstring& name, const LogonTask& task) override {
    // on_com_thread needs a value type, so the bool only marks success; the error text is what
    // gets passed on.
    auto done = on_com_thread<bool>([&](ITaskService& service, ITaskFolder& root) -> Result<bool> {
      const HRESULT hr = register_task(service, root, name, task);
      if (FAILED(hr)) return fail(failure("cannot register the logon task", hr));
      return true;
    });
    if (!done) return fail(done.error());
    return {};
  }

  Status remove(const std::wstring& name) override {
    auto done = on_com_thread<bool>([&](ITaskService&, ITaskFolder& root) -> Result<bool> {
      const Bstr path(name);
      const HRESULT hr = root.DeleteTask(path.get(), 0);
      // Removing a task that is not there succeeds, so the call can be repeated.
      if (FAILED(hr) && !is_not_found(hr)) return fail(failure("cannot delete the logon task", hr));
      return true;
    });
    if (!done) return fail(done.error());
    return {};
  }

 private:
  // Builds the definition in memory and hands it over in the last call, so an early return leaves
  // a task already registered under this name as it was.
  static HRESULT register_task(ITaskService& service, ITaskFolder& root, const std::wstring& name,
                               const LogonTask& task) {
    Ref<ITaskDefinition> definition;
    HRESULT hr = service.NewTask(0, definition.out());
    if (FAILED(hr)) return hr;

    const Bstr user(task.user);
    const Bstr delay(task.delay);
    Ref<IRegistrationInfo> info;
    // Author and description are only for display, so failing to set them does not stop the
    // registration.
    if (SUCCEEDED(definition->get_RegistrationInfo(info.out()))) {
      const Bstr author(L"Morrowdesk");
      const Bstr description(L"Starts Morrowdesk when you sign in, so the Morrowdesk server keeps running.");
      info->put_Author(author.get());
      info->put_Description(description.get());
    }

    // The user's own session, with the user's highest (administrator) rights: no password
    // is stored.
    Ref<IPrincipal> principal;
    hr = definition->get_Principal(principal.out());
    if (SUCCEEDED(hr)) hr = principal->put_UserId(user.get());
    if (SUCCEEDED(hr)) hr = principal->put_LogonType(TASK_LOGON_INTERACTIVE_TOKEN);
    if (SUCCEEDED(hr)) hr = principal->put_RunLevel(TASK_RUNLEVEL_HIGHEST);
    if (FAILED(hr)) return hr;

    // Runs for as long as the user is signed in, on battery too, one copy at a time, at the
    // priority asked for (the program and what it starts would otherwise run below normal).
    Ref<ITaskSettings> settings;
    hr = definition->get_Settings(settings.out());
    // The priority is required; the settings after it are requests whose refusal does not stop the
    // registration.
    if (SUCCEEDED(hr)) hr = settings->put_Priority(task.priority);
    if (FAILED(hr)) return hr;
    // A duration of zero means no limit; the scheduler would otherwise end the task after its
    // default of three days.
    const Bstr no_limit(L"PT0S");
    settings->put_ExecutionTimeLimit(no_limit.get());
    settings->put_DisallowStartIfOnBatteries(VARIANT_FALSE);
    settings->put_StopIfGoingOnBatteries(VARIANT_FALSE);
    settings->put_MultipleInstances(TASK_INSTANCES_IGNORE_NEW);
    settings->put_Enabled(VARIANT_TRUE);

    Ref<ITriggerCollection> triggers;
    Ref<ITrigger> trigger;
    Ref<LogonTriggerInterface> logon;
    hr = definition->get_Triggers(triggers.out());
    if (SUCCEEDED(hr)) hr = triggers->Create(TASK_TRIGGER_LOGON, trigger.out());
    // Create hands back the general trigger, which has no user or delay; those need the logon
    // interface.
    if (SUCCEEDED(hr)) hr = trigger->QueryInterface(kIidLogonTrigger, logon.out_void());
    // Without a user the trigger would fire when anyone signs in.
    if (SUCCEEDED(hr)) hr = logon->put_UserId(user.get());
    // An empty delay is not written, so the task starts right at logon.
    if (SUCCEEDED(hr) && !task.delay.empty()) hr = logon->put_Delay(delay.get());
    if (FAILED(hr)) return hr;

    Ref<IActionCollection> actions;
    Ref<IAction> action;
    Ref<IExecAction> exec;
    const Bstr program(task.program);
    const Bstr arguments(task.arguments);
    hr = definition->get_Actions(actions.out());
    if (SUCCEEDED(hr)) hr = actions->Create(TASK_ACTION_EXEC, action.out());
    if (SUCCEEDED(hr)) hr = action->QueryInterface(IID_IExecAction, exec.out_void());
    if (SUCCEEDED(hr)) hr = exec->put_Path(program.get());
    if (SUCCEEDED(hr) && !task.arguments.empty()) hr = exec->put_Arguments(arguments.get());
    if (FAILED(hr)) return hr;

    // The task's own rights: replacing a task of an earlier version replaces its rights too.
    const Bstr path(name);
    const Bstr security(task.security);
    Ref<IRegisteredTask> registered;
    // Creates the task or replaces one of the same name. The logon type repeats the principal's,
    // and the strings behind the borrowed variants live until this returns.
    return root.RegisterTaskDefinition(path.get(), definition.get(), TASK_CREATE_OR_UPDATE, text_variant(user.get()),
                                       empty_variant(), TASK_LOGON_INTERACTIVE_TOKEN, text_variant(security.get()),
                                       registered.out());
  }
};

}  // namespace

std::unique_ptr<TaskScheduler> make_system_task_scheduler() { return std::make_unique<SystemTaskScheduler>(); }

}  // namespace md::win32
