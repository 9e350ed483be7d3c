// The demo panel: drives the shell the way the real panel does. Speech goes through the
// "quelt.tts.*" window messages that the desktop bridge answers; the update is streamed to
// the shell with the update commands; the application's identity and the window's size come
// from the host's built-in commands where this build of the host has them.
(function () {
  "use strict";

  const UPDATE_FILE = "QueltDemoUpdate.AppImage";
  // Bytes per chunk: a multiple of 3, so that every chunk but the last encodes to base64
  // without padding. Small on purpose, so that the tiny demo installer arrives in several
  // chunks and the progress bar has something to show; a real panel would send up to 1 MiB.
  const CHUNK_BYTES = 3 * 1024;
  const PONG_WAIT_MS = 3000;

  const $ = (id) => document.getElementById(id);

  function setState(el, state, text) {
    el.dataset.state = state;
    el.textContent = text;
  }

  function api() {
    return window.__QUELT__ && typeof window.__QUELT__.invoke === "function" ? window.__QUELT__ : null;
  }

  // A command's error arrives as a plain string; anything else is turned into one.
  function errorText(e) {
    if (typeof e === "string") return e;
    if (e && typeof e.message === "string") return e.message;
    return String(e);
  }

  // ---- Application facts -----------------------------------------------------------------

  // Shows what a built-in command answers, or "unavailable" when this host rejects it
  // (for instance "Command app_name not found", or a refusal by the permission table).
  async function showFact(el, command, args, format) {
    const host = api();
    if (!host) {
      setState(el, "unavailable", "unavailable");
      el.title = "no page API: not running in the desktop shell";
      return;
    }
    try {
      const value = await host.invoke(command, args);
      setState(el, "ok", format(value));
      el.title = command;
    } catch (e) {
      setState(el, "unavailable", "unavailable");
      el.title = command + ": " + errorText(e);
    }
  }

  function formatSize(value) {
    if (value && typeof value === "object" && "width" in value && "height" in value) {
      return value.width + " × " + value.height;
    }
    return JSON.stringify(value);
  }

  function showFacts() {
    const text = (v) => (typeof v === "string" ? v : JSON.stringify(v));
    showFact($("info-name"), "app_name", {}, text);
    showFact($("info-version"), "app_version", {}, text);
    showFact($("info-identifier"), "app_identifier", {}, text);
    showWindowSize();
    $("desktop-flag").textContent = "window.__QUELT_DESKTOP__ = " + String(window.__QUELT_DESKTOP__);
  }

  function showWindowSize() {
    return showFact($("info-size"), "window_inner_size", {}, formatSize);
  }

  // ---- Speech ----------------------------------------------------------------------------

  function post(message) {
    window.postMessage(message, "*");
  }

  function rate() {
    return Number($("speak-rate").value);
  }

  function speak() {
    const text = $("speak-text").value;
    const lang = $("speak-lang").value.trim();
    const message = { type: "quelt.tts.speak", text: text, rate: rate() };
    if (lang) message.lang = lang;
    post(message);
    setState($("tts-status"), "sent",
      "asked to speak " + text.trim().length + " characters (" + (lang || "default language") +
      ", rate " + rate().toFixed(1) + ")");
  }

  function stop() {
    post({ type: "quelt.tts.stop" });
    setState($("tts-status"), "stopped", "asked to stop");
  }

  let pongWaiter = null;

  function ping() {
    const status = $("pong-status");
    setState(status, "waiting", "waiting for an answer…");
    if (pongWaiter) clearTimeout(pongWaiter.timer);
    const started = performance.now();
    pongWaiter = {
      started: started,
      timer: setTimeout(() => {
        pongWaiter = null;
        setState(status, "none", "no quelt.tts.pong within " + PONG_WAIT_MS / 1000 +
          " s: native speech is not available");
      }, PONG_WAIT_MS),
    };
    post({ type: "quelt.tts.ping" });
  }

  function onMessage(event) {
    const data = event.data;
    if (!data || data.type !== "quelt.tts.pong" || !pongWaiter) return;
    clearTimeout(pongWaiter.timer);
    const ms = Math.round(performance.now() - pongWaiter.started);
    pongWaiter = null;
    setState($("pong-status"), "pong", "quelt.tts.pong came back after " + ms + " ms");
  }

  // ---- Update ----------------------------------------------------------------------------

  function toBase64(bytes) {
    let binary = "";
    for (let i = 0; i < bytes.length; i += 0x8000) {
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(binary);
  }

  function showProgress(received, total, percent) {
    const shown = percent >= 0 ? percent : 0;
    $("update-bar").style.width = shown + "%";
    $("update-bar").parentElement.setAttribute("aria-valuenow", String(shown));
    $("update-bar").parentElement.dataset.percent = String(percent);
    setState($("update-status"), "downloading",
      "received " + received + " of " + total + " bytes (" + percent + " %)");
  }

  async function fetchAsset(path, kind) {
    const response = await fetch(path);
    if (!response.ok) throw "cannot load " + path + " (" + response.status + ")";
    return kind === "text" ? response.text() : new Uint8Array(await response.arrayBuffer());
  }

  async function update() {
    const host = api();
    const status = $("update-status");
    const button = $("btn-update");
    if (!host) {
      setState(status, "failed", "not running in the desktop shell");
      return;
    }
    button.disabled = true;
    let unlisten = null;
    try {
      setState(status, "loading", "loading the bundled installer…");
      const bytes = await fetchAsset("/" + UPDATE_FILE, "bytes");
      const signature = await fetchAsset("/" + UPDATE_FILE + ".minisig", "text");

      unlisten = await host.listen("quelt://update-progress", (event) => {
        const p = event.payload;
        showProgress(p.received, p.total, p.percent);
      });
      await host.invoke("quelt_update_begin", { filename: UPDATE_FILE, total: bytes.length, signature: signature });
      for (let offset = 0; offset < bytes.length; offset += CHUNK_BYTES) {
        await host.invoke("quelt_update_chunk", { data: toBase64(bytes.subarray(offset, offset + CHUNK_BYTES)) });
      }
      setState(status, "installing", "checking the signature and starting the installer…");
      const path = await host.invoke("quelt_update_install", {});
      setState(status, "started", "started " + path + "; the shell closes in a moment");
    } catch (e) {
      setState(status, "failed", "update failed: " + errorText(e));
      button.disabled = false;
    } finally {
      if (unlisten) unlisten();
    }
  }

  // ---- Wiring ----------------------------------------------------------------------------

  function init() {
    $("speak-rate").addEventListener("input", () => {
      $("speak-rate-value").textContent = rate().toFixed(1);
    });
    $("btn-speak").addEventListener("click", speak);
    $("btn-stop").addEventListener("click", stop);
    $("btn-ping").addEventListener("click", ping);
    $("btn-update").addEventListener("click", update);
    window.addEventListener("message", onMessage);
    let resizeTimer = null;
    window.addEventListener("resize", () => {
      clearTimeout(resizeTimer);
      resizeTimer = setTimeout(showWindowSize, 150);
    });
    showFacts();
  }

  init();
})();
