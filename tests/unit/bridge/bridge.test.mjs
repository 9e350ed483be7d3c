// Behaviour of the desktop bridge script, run in a fake page with "quelt.io" as the service
// domain.
import { test, afterEach } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import vm from "node:vm";
import { FakePage, PLACEHOLDER, compileBridge, flush, otherWindow } from "./harness.mjs";

const template = readFileSync(new URL("../../../bridge/bridge.js", import.meta.url), "utf8");
const script = compileBridge(template, "quelt.io");

const PING = { type: "quelt.tts.ping" };
const STOP = { type: "quelt.tts.stop" };
const speak = (fields) => ({ type: "quelt.tts.speak", ...fields });

const pages = [];
function newPage(options) {
  const page = new FakePage(options);
  pages.push(page);
  return page;
}

// Nothing the bridge does may reach the console.
afterEach(() => {
  for (const page of pages.splice(0)) {
    assert.deepEqual(page.logs, [], "the bridge wrote to the console");
  }
});

function installed(options) {
  return newPage(options).run(script);
}

// A page whose probe has found native speech, with the records of getting there cleared.
async function availablePage(options) {
  const page = installed(options);
  page.send(PING);
  page.probes[0].resolve(true);
  await flush();
  assert.equal(page.posted.length, 1);
  page.calls.length = 0;
  page.posted.length = 0;
  page.delivered.length = 0;
  return page;
}

async function spokenArgs(message) {
  const page = await availablePage();
  page.send(message);
  await flush();
  const speaks = page.calls.filter((c) => c.cmd === "tts_speak");
  assert.ok(speaks.length <= 1);
  return speaks.length === 1 ? speaks[0].args : null;
}

test("the script text holds the service domain placeholder exactly once", () => {
  assert.equal(template.split(PLACEHOLDER).length, 2);
});

test("installation sets both flags, adds one bubbling message listener and nothing else", () => {
  const page = newPage();
  const before = new Set(Reflect.ownKeys(page.window));
  page.run(script);
  const added = Reflect.ownKeys(page.window).filter((n) => !before.has(n)).map(String);
  assert.deepEqual(added.sort(), ["__QUELT_DESKTOP_BRIDGE_INSTALLED__", "__QUELT_DESKTOP__"]);
  assert.equal(page.window.__QUELT_DESKTOP_BRIDGE_INSTALLED__, true);
  assert.equal(page.window.__QUELT_DESKTOP__, true);
  assert.equal(page.listeners.length, 1);
  assert.equal(page.listeners[0].type, "message");
  assert.ok(!page.listeners[0].options, "the listener must not capture");
  for (const name of ["MAX_TEXT", "invoke", "isTrustedOrigin", "probeNativeTts", "SERVICE_DOMAIN"]) {
    assert.equal(vm.runInContext(`typeof ${name}`, page.context), "undefined", name);
  }
  assert.deepEqual(page.calls, [], "installing must not probe");
});

test("a second run in the same document changes nothing", async () => {
  const page = installed();
  page.run(script);
  assert.equal(page.messageListeners().length, 1);
  page.send(PING);
  page.probes[0].resolve(true);
  await flush();
  assert.deepEqual(page.commands(), ["tts_available"]);
  assert.equal(page.posted.length, 1);
});

test("a run after document.open() erased the listeners installs nothing: the bridge is gone from that document", async () => {
  const page = installed();
  page.eraseListeners();
  page.run(script);
  assert.equal(page.listeners.length, 0);
  page.send(PING);
  page.send(speak({ text: "after open" }));
  await flush();
  assert.deepEqual(page.calls, []);
  assert.deepEqual(page.posted, []);
});

test("a document already marked as installed gets no listener and no desktop flag", () => {
  const page = newPage();
  page.window.__QUELT_DESKTOP_BRIDGE_INSTALLED__ = 1;
  page.run(script);
  assert.equal(page.listeners.length, 0);
  assert.equal(page.window.__QUELT_DESKTOP__, undefined);
});

test("messages without the protocol prefix are ignored before their origin is looked at", async () => {
  const cases = [
    null,
    undefined,
    0,
    42,
    "",
    "quelt.tts.ping",
    {},
    { type: 5 },
    { type: null },
    { type: ["quelt.tts.ping"] },
    { type: "QUELT.TTS.PING" },
    { type: "Quelt.tts.ping" },
    { type: "QUELT.TTS.SPEAK", text: "salam" },
    { type: " quelt.tts.ping" },
    { type: "quelt.ttsping" },
  ];
  for (const data of cases) {
    const page = installed();
    page.send(data, { origin: "https://www.quelt.io" });
    await flush();
    const label = `data ${JSON.stringify(data)}`;
    assert.equal(page.urlParses, 0, label);
    assert.equal(page.apiReads, 0, label);
    assert.deepEqual(page.posted, [], label);
  }
});

test("prefixed types other than speak, stop and ping are ignored", async () => {
  const types = ["quelt.tts.PING", "quelt.tts.ping ", "quelt.tts.Speak", "quelt.tts.pong", "quelt.tts.", "quelt.tts.available"];
  for (const type of types) {
    const page = installed();
    page.send({ type, text: "salam" });
    await flush();
    assert.equal(page.apiReads, 0, type);
    assert.deepEqual(page.posted, [], type);
  }
});

test("origins are trusted by host name: the service domain, its subdomains and loopback", async () => {
  const cases = [
    ["https://app.quelt.io", true],
    ["https://quelt.io", true],
    ["http://quelt.io:8080", true],
    ["https://a.b.quelt.io:4443", true],
    ["ftp://sub.quelt.io", true],
    ["https://QUELT.IO", true],
    ["http://localhost:5173", true],
    ["https://localhost", true],
    ["ws://localhost:1", true],
    ["http://127.0.0.1:9", true],
    ["https://127.0.0.1", true],
    ["https://evilquelt.io", false],
    ["https://quelt.io.evil.com", false],
    ["https://quelt.iox", false],
    ["https://evil.com", false],
    ["https://localhost.evil.com", false],
    ["http://127.0.0.2", false],
    ["http://[::1]:80", false],
    ["null", false],
    ["", false],
    ["quelt.io", false],
    ["localhost", false],
  ];
  for (const [origin, trusted] of cases) {
    const page = installed();
    page.send(PING, { origin });
    await flush();
    assert.deepEqual(page.commands(), trusted ? ["tts_available"] : [], `origin ${JSON.stringify(origin)}`);
  }
});

test("the document's own origin is trusted as written, whatever its host", async () => {
  const cases = [
    ["https://other.example", true],
    ["https://other.example:444", false],
    ["http://other.example", false],
  ];
  for (const [origin, trusted] of cases) {
    const page = installed({ origin: "https://other.example" });
    page.send(PING, { origin });
    await flush();
    assert.deepEqual(page.commands(), trusted ? ["tts_available"] : [], `origin ${origin}`);
  }
});

test("an opaque sender is trusted only by an opaque document, and its pong goes to any origin", async () => {
  const refused = installed();
  refused.send(PING, { origin: "null" });
  await flush();
  assert.deepEqual(refused.calls, []);

  const page = installed({ origin: "null" });
  const sender = otherWindow();
  page.send(PING, { origin: "null", source: sender });
  page.probes[0].resolve(true);
  await flush();
  assert.deepEqual(sender.posted, [{ data: { type: "quelt.tts.pong" }, targetOrigin: "*" }]);

  const untrusted = installed({ origin: "null" });
  untrusted.send(PING, { origin: "https://evil.com" });
  await flush();
  assert.deepEqual(untrusted.calls, []);
});

test("a ping is answered with a pong to its source, addressed to the sender's origin", async () => {
  const page = installed();
  const sender = otherWindow();
  page.send(PING, { origin: "https://x.quelt.io:8443", source: sender });
  assert.deepEqual(page.calls, [{ cmd: "tts_available", args: {} }]);
  page.probes[0].resolve(true);
  await flush();
  assert.deepEqual(sender.posted, [{ data: { type: "quelt.tts.pong" }, targetOrigin: "https://x.quelt.io:8443" }]);
  assert.deepEqual(page.posted, []);

  // Later pings are answered from the first answer, without asking again.
  page.send(PING, { origin: "http://localhost:3000", source: sender });
  await flush();
  assert.equal(sender.posted.length, 2);
  assert.equal(sender.posted[1].targetOrigin, "http://localhost:3000");
  assert.deepEqual(page.commands(), ["tts_available"]);
});

test("a ping without a source is answered on the page's own window, and the pong coming back is ignored", async () => {
  const page = installed();
  page.send(PING);
  page.probes[0].resolve(true);
  await flush();
  assert.deepEqual(page.posted, [{ data: { type: "quelt.tts.pong" }, targetOrigin: "https://app.quelt.io" }]);
  assert.deepEqual(page.delivered, [{ type: "quelt.tts.pong" }], "the pong should come back to the listener");
  assert.equal(page.posted.length, 1);
  assert.deepEqual(page.commands(), ["tts_available"]);
});

test("a pong that cannot be posted is dropped quietly", async () => {
  const page = installed();
  page.send(PING, { source: otherWindow({ throws: true }) });
  page.probes[0].resolve(true);
  await flush();
  const sender = otherWindow();
  page.send(PING, { source: sender });
  await flush();
  assert.equal(sender.posted.length, 1);
});

test("the probe's answer decides by truthiness and holds for the document", async () => {
  const cases = [
    [(p) => p.resolve(true), true],
    [(p) => p.resolve(1), true],
    [(p) => p.resolve("yes"), true],
    [(p) => p.resolve(false), false],
    [(p) => p.resolve(0), false],
    [(p) => p.resolve(""), false],
    [(p) => p.resolve(null), false],
    [(p) => p.resolve(undefined), false],
    [(p) => p.reject("no tts backend"), false],
  ];
  for (const [settle, available] of cases) {
    const page = installed();
    const sender = otherWindow();
    page.send(PING, { source: sender });
    settle(page.probes[0]);
    await flush();
    page.send(PING, { source: sender });
    page.send(speak({ text: "salam" }));
    await flush();
    page.send(STOP);
    await flush();
    const label = `probe settled by ${settle}`;
    assert.equal(sender.posted.length, available ? 2 : 0, label);
    assert.deepEqual(page.commands(), available ? ["tts_available", "tts_speak", "tts_stop"] : ["tts_available"], label);
  }
});

test("without a usable page invoke there is no answer and no second probe", async () => {
  const pendingForever = new Promise(() => {});
  const cases = {
    "no page API": () => undefined,
    "a null page API": () => null,
    "a page API without invoke": () => ({}),
    "an invoke that is not a function": () => ({ invoke: "tts_available" }),
    "an invoke that throws": () => ({
      invoke() {
        throw new Error("boom");
      },
    }),
    "an invoke returning null": () => ({ invoke: () => null }),
    "an invoke returning a number": () => ({ invoke: () => 42 }),
    "an invoke returning a non-callable then": () => ({ invoke: () => ({ then: true }) }),
    "an invoke returning a then that throws": () => ({
      invoke: () => ({
        then() {
          throw new Error("boom");
        },
      }),
    }),
    "a page API whose invoke getter throws": () => ({
      get invoke() {
        throw new Error("boom");
      },
    }),
  };
  for (const [label, makeApi] of Object.entries(cases)) {
    const page = newPage();
    page.api = makeApi();
    page.run(script);
    const sender = otherWindow();
    page.send(PING, { source: sender });
    await flush();
    assert.equal(page.apiReads, 1, label);

    // A working page API arriving later is not asked: the document stays without speech.
    page.api = { invoke: () => pendingForever };
    page.send(PING, { source: sender });
    page.send(speak({ text: "salam" }));
    page.send(STOP);
    await flush();
    assert.equal(page.apiReads, 1, label);
    assert.deepEqual(sender.posted, [], label);
    assert.deepEqual(page.posted, [], label);
  }
});

test("a page API object that cannot be read at all counts as no native speech", async () => {
  const page = newPage();
  Object.defineProperty(page.window, "__QUELT__", {
    get() {
      throw new Error("boom");
    },
  });
  page.run(script);
  const sender = otherWindow();
  page.send(PING, { source: sender });
  await flush();
  assert.deepEqual(sender.posted, []);
});

test("the page invoke is looked up again on every call", async () => {
  const page = await availablePage();
  const calls = [];
  page.api = { invoke: (cmd, args) => (calls.push(cmd), Promise.resolve(null)) };
  page.send(speak({ text: "salam" }));
  await flush();
  page.send(STOP);
  await flush();
  assert.deepEqual(calls, ["tts_speak", "tts_stop"]);

  page.api = undefined;
  page.send(speak({ text: "salam" }));
  page.send(STOP);
  await flush();
  assert.deepEqual(calls, ["tts_speak", "tts_stop"]);
});

test("only the message that starts the probe is served; others while it is pending are dropped", async () => {
  const page = installed();
  const first = otherWindow();
  const second = otherWindow();
  page.send(PING, { source: first });
  page.send(PING, { source: second });
  page.send(speak({ text: "dropped" }));
  page.send(STOP);
  await flush();
  assert.deepEqual(page.commands(), ["tts_available"]);
  page.probes[0].resolve(true);
  await flush();
  assert.equal(first.posted.length, 1);
  assert.deepEqual(second.posted, []);
  assert.deepEqual(page.commands(), ["tts_available"]);

  const speaker = installed();
  speaker.send(speak({ text: "first" }));
  speaker.send(speak({ text: "second" }));
  speaker.probes[0].resolve(true);
  await flush();
  assert.deepEqual(speaker.calls, [
    { cmd: "tts_available", args: {} },
    { cmd: "tts_speak", args: { text: "first", lang: "fa-IR", rate: 1 } },
  ]);
});

test("a speak that finds no native speech says nothing", async () => {
  const page = installed();
  page.send(speak({ text: "salam" }));
  page.probes[0].resolve(false);
  await flush();
  assert.deepEqual(page.commands(), ["tts_available"]);
  assert.deepEqual(page.posted, []);
});

test("a stop never probes and calls tts_stop only once speech is known to be there", async () => {
  const fresh = installed();
  fresh.send(STOP);
  await flush();
  assert.deepEqual(fresh.calls, []);
  assert.equal(fresh.apiReads, 0);

  const page = await availablePage();
  page.send(STOP);
  await flush();
  assert.deepEqual(page.calls, [{ cmd: "tts_stop", args: {} }]);
  assert.deepEqual(page.posted, []);
});

test("speak text is cut to 400 UTF-16 code units, then trimmed, and dropped when empty", async () => {
  const cases = [
    ["x".repeat(1000), "x".repeat(400)],
    ["  salam \n", "salam"],
    ["\t\r\n\u00a0\u2028\ufeff hi \u3000", "hi"],
    [" ".repeat(10) + "b".repeat(395), "b".repeat(390)],
    ["a".repeat(399) + "\u{1F600}tail", "a".repeat(399) + "\ud83d"],
    [" ".repeat(400) + "later words", null],
    ["\n".repeat(399) + "\u{1F600}", "\ud83d"],
    ["   ", null],
    ["", null],
    [5, null],
    [undefined, null],
    [["salam"], null],
  ];
  for (const [text, spoken] of cases) {
    const args = await spokenArgs(speak({ text }));
    assert.equal(args === null ? null : args.text, spoken, `text ${JSON.stringify(text)?.slice(0, 40)}`);
  }
});

test("speak sends text, lang and rate, with fa-IR and 1.0 standing in for unusable values", async () => {
  const langs = [
    [undefined, "fa-IR"],
    [5, "fa-IR"],
    [null, "fa-IR"],
    ["", ""],
    ["en-US", "en-US"],
    [" de ", " de "],
  ];
  for (const [lang, sent] of langs) {
    assert.deepEqual(await spokenArgs(speak({ text: "salam", lang })), { text: "salam", lang: sent, rate: 1 }, `lang ${lang}`);
  }
  const rates = [
    [2, 2],
    [2.01, 1],
    [2.5, 1],
    [0, 1],
    [-0.5, 1],
    [0.01, 0.01],
    [1.5, 1.5],
    ["1.5", 1],
    [null, 1],
    [undefined, 1],
    [NaN, 1],
    [Infinity, 1],
    [-Infinity, 1],
  ];
  for (const [rate, sent] of rates) {
    const args = await spokenArgs(speak({ text: "salam", rate }));
    assert.deepEqual(Object.keys(args).sort(), ["lang", "rate", "text"]);
    assert.equal(args.rate, sent, `rate ${rate}`);
  }
});
