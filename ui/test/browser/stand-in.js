// A scripted stand-in for the native side, injected before the page's own script. It records
// every command, answers them by per-command rules that a test can change at any time, and
// lets the test emit native events. Rules: {value} answers, {error} fails with that text,
// {hold: true} keeps the command pending until the test releases it.
(() => {
  const init = window.__STAND_INIT__ || {};
  const listeners = new Map();
  const calls = [];
  const held = [];
  const rules = Object.assign(
    {
      get_initial_state: { hold: true },
      get_server_status: { value: false },
      check_network: { value: true },
      probe_script_url: { value: true },
      read_server_log: {
        value: {
          filename: "kestro-20240101.log",
          filepath: "\\\\wsl.localhost\\Ubuntu\\root\\.kestro\\logger\\kestro-20240101.log",
          content: "server line 1\nserver line 2\nserver ready",
        },
      },
    },
    init.rules || {},
  );
  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));

  window.__stand = {
    calls,
    rules,
    held,
    emit(event, payload) {
      for (const handler of [...(listeners.get(event) || [])]) handler(payload);
    },
    listenerCount(event) {
      return (listeners.get(event) || new Set()).size;
    },
    /** Answers the oldest held call of cmd: {value} or {error}. */
    release(cmd, outcome) {
      const i = held.findIndex((h) => h.cmd === cmd);
      if (i < 0) throw new Error("no held call of " + cmd);
      const [h] = held.splice(i, 1);
      if ("error" in outcome) h.reject(outcome.error);
      else h.resolve(outcome.value);
    },
  };

  window.__MORROWDESK__ = {
    config: { helpDocsUrl: "https://www.morrowdesk.invalid/docs/faq-windows-installation" },
    invoke(cmd, args) {
      calls.push({ cmd, args: clone(args) });
      const rule = rules[cmd] || { value: null };
      if (rule.hold) return new Promise((resolve, reject) => held.push({ cmd, resolve, reject }));
      if ("error" in rule) return Promise.reject(rule.error);
      return Promise.resolve(clone(rule.value));
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return () => listeners.get(event).delete(handler);
    },
  };
})();
