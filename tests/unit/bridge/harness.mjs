// A small fake page for running the bridge script in a vm context: a window with a message
// listener registry, recorded postMessage calls, a location origin, the URL constructor, a
// console that records anything written to it, and a page API whose invoke records calls and
// hands back promises the test settles.
import vm from "node:vm";

export const PLACEHOLDER = "@QUELT_SERVICE_DOMAIN_JSON@";

// Compiles the bridge script text with the placeholder replaced by the given domain.
export function compileBridge(template, domain) {
  const source = template.split(PLACEHOLDER).join(JSON.stringify(domain));
  return new vm.Script(source, { filename: "bridge.js" });
}

export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// Lets every pending promise job and queued message delivery run.
export async function flush() {
  for (let i = 0; i < 3; i++) {
    await new Promise((resolve) => setImmediate(resolve));
  }
}

// A window other than the page's own, as the source of a message.
export function otherWindow({ throws = false } = {}) {
  const posted = [];
  return {
    posted,
    postMessage(data, targetOrigin) {
      if (throws) {
        throw new Error("window is gone");
      }
      posted.push({ data: { ...data }, targetOrigin });
    },
  };
}

export class FakePage {
  constructor({ origin = "https://app.quelt.io", withApi = true } = {}) {
    this.origin = origin;
    this.listeners = [];
    this.posted = []; // postMessage calls on the page's own window
    this.delivered = []; // messages that came back to the page's own listeners
    this.calls = []; // page API invoke calls: { cmd, args }
    this.logs = [];
    this.apiReads = 0;
    this.probes = []; // one deferred per tts_available call
    // What invoke answers for each command; tts_available defaults to a pending promise.
    this.respond = (cmd) =>
      cmd === "tts_available" ? this.newProbe().promise : Promise.resolve(null);

    const page = this;
    this.api = withApi
      ? {
          invoke(cmd, args) {
            page.calls.push({ cmd, args: { ...args } });
            return page.respond(cmd, args);
          },
        }
      : undefined;

    this.urlParses = 0;
    // The page's URL constructor, counting how often the bridge parses an origin.
    class PageURL extends URL {
      constructor(...args) {
        page.urlParses++;
        super(...args);
      }
    }

    const record = (level) => (...args) => page.logs.push({ level, args });
    const win = {
      location: { origin },
      URL: PageURL,
      console: { log: record("log"), info: record("info"), warn: record("warn"), error: record("error"), debug: record("debug") },
      addEventListener(type, listener, options) {
        // As in a browser, the same listener for the same type and phase is added once.
        const capture = typeof options === "boolean" ? options : Boolean(options && options.capture);
        const same = (l) => l.type === type && l.listener === listener && l.capture === capture;
        if (!page.listeners.some(same)) page.listeners.push({ type, listener, options, capture });
      },
      postMessage(data, targetOrigin) {
        page.posted.push({ data: { ...data }, targetOrigin });
        // Like a browser: a message to one's own window arrives later, from one's own
        // origin, when the target origin allows it.
        if (targetOrigin === "*" || targetOrigin === origin) {
          setImmediate(() => {
            page.delivered.push({ ...data });
            page.dispatch({ data, origin, source: win });
          });
        }
      },
    };
    win.window = win;
    Object.defineProperty(win, "__QUELT__", {
      configurable: true,
      enumerable: true,
      get() {
        page.apiReads++;
        return page.api;
      },
    });
    this.window = win;
    this.context = vm.createContext(win);
  }

  newProbe() {
    const probe = deferred();
    this.probes.push(probe);
    return probe;
  }

  run(script) {
    script.runInContext(this.context);
    return this;
  }

  // What document.open() does to the window: every listener is gone, the properties stay.
  eraseListeners() {
    this.listeners.length = 0;
  }

  messageListeners() {
    return this.listeners.filter((l) => l.type === "message");
  }

  dispatch(event) {
    for (const { type, listener } of this.listeners) {
      if (type === "message") {
        listener.call(this.window, { type: "message", ...event });
      }
    }
  }

  // Sends a message as another window of the given origin would; source null means none.
  send(data, { origin = this.origin, source = null } = {}) {
    this.dispatch({ data, origin, source });
  }

  commands() {
    return this.calls.map((c) => c.cmd);
  }
}
