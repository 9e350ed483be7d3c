// Desktop bridge: answers the panel's "quelt.tts.*" window messages with the shell's native
// speech commands, and marks the page as running in the desktop shell.
//
// Injected into every top-level document at document start. Everything in here fails
// silently: no reply, no log line, no exception reaches the page.
(function () {
  "use strict";

  // Name of the global object through which the host lets pages call native commands.
  const PAGE_API = "__QUELT__";
  // The service's registered domain; its host and subdomains are trusted senders.
  const SERVICE_DOMAIN = @QUELT_SERVICE_DOMAIN_JSON@;

  const MAX_TEXT = 400;
  const MESSAGE_PREFIX = "quelt.tts.";
  const DEFAULT_LANG = "fa-IR";
  const DEFAULT_RATE = 1.0;
  const MAX_RATE = 2;

  // Once per document. document.open() takes every listener off the window but keeps its
  // properties, and the engine then runs this script again in the same document: that run
  // installs nothing, so the bridge stays gone from a document that was opened anew.
  if (window.__QUELT_DESKTOP_BRIDGE_INSTALLED__) {
    return;
  }
  window.__QUELT_DESKTOP_BRIDGE_INSTALLED__ = true;
  window.__QUELT_DESKTOP__ = true;

  let nativeTtsProbed = false;
  let nativeTtsAvailable = false;

  // Calls a native command through the page API, looked up afresh on every call. Returns
  // the host's promise, or null when there is no way to call native code.
  function invoke(cmd, args) {
    try {
      const api = window[PAGE_API];
      if (!api) {
        return null;
      }
      const pageInvoke = api.invoke;
      if (typeof pageInvoke !== "function") {
        return null;
      }
      return pageInvoke.call(api, cmd, args);
    } catch (e) {
      return null;
    }
  }

  function isThenable(value) {
    try {
      return value !== null &&
        (typeof value === "object" || typeof value === "function") &&
        typeof value.then === "function";
    } catch (e) {
      return false;
    }
  }

  function isTrustedOrigin(o) {
    if (typeof o !== "string") {
      return false;
    }
    if (o === window.location.origin) {
      return true;
    }
    let h;
    try {
      h = new URL(o).hostname;
    } catch (e) {
      return false;
    }
    return h === SERVICE_DOMAIN ||
      h.endsWith("." + SERVICE_DOMAIN) ||
      h === "localhost" ||
      h === "127.0.0.1";
  }

  // Asks the host once per document whether native speech exists. Callers that come while
  // that question is open, or after it was answered, get the current answer at once.
  function probeNativeTts() {
    if (nativeTtsProbed) {
      return Promise.resolve(nativeTtsAvailable);
    }
    nativeTtsProbed = true;

    const answer = invoke("tts_available", {});
    if (!isThenable(answer)) {
      nativeTtsAvailable = false;
      return Promise.resolve(false);
    }
    return new Promise(function (resolve) {
      let settled = false;
      function settle(value) {
        if (settled) {
          return;
        }
        settled = true;
        nativeTtsAvailable = !!value;
        resolve(nativeTtsAvailable);
      }
      try {
        answer.then(settle, function () { settle(false); });
      } catch (e) {
        settle(false);
      }
    });
  }

  function handleSpeak(data) {
    const text = typeof data.text === "string" ? data.text.slice(0, MAX_TEXT).trim() : "";
    if (!text) {
      return;
    }
    const lang = typeof data.lang === "string" ? data.lang : DEFAULT_LANG;
    const rate = typeof data.rate === "number" && data.rate > 0 && data.rate <= MAX_RATE
      ? data.rate
      : DEFAULT_RATE;
    probeNativeTts().then(function (available) {
      if (available) {
        invoke("tts_speak", { text: text, lang: lang, rate: rate });
      }
    });
  }

  function handleStop() {
    if (nativeTtsAvailable) {
      invoke("tts_stop", {});
    }
  }

  function handlePing(event) {
    const source = event.source;
    const origin = event.origin;
    probeNativeTts().then(function (available) {
      if (!available) {
        return;
      }
      try {
        const target = source || window;
        target.postMessage({ type: "quelt.tts.pong" }, origin === "null" ? "*" : origin);
      } catch (e) {
        // The sender may be gone or unreachable; it simply gets no answer.
      }
    });
  }

  function onMessage(event) {
    try {
      const data = event.data;
      if (!data || typeof data.type !== "string" || !data.type.startsWith(MESSAGE_PREFIX)) {
        return;
      }
      if (!isTrustedOrigin(event.origin)) {
        return;
      }
      switch (data.type) {
        case "quelt.tts.speak":
          handleSpeak(data);
          break;
        case "quelt.tts.stop":
          handleStop();
          break;
        case "quelt.tts.ping":
          handlePing(event);
          break;
        default:
          break;
      }
    } catch (e) {
      // A malformed event is dropped like any other unanswerable message.
    }
  }

  window.addEventListener("message", onMessage, false);
})();
