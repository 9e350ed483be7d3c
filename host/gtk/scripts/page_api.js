// The global page API: window.__QUELT__. Page code calls native commands with
// invoke(command, args), which returns a promise of the command's result, and listens for
// events emitted by the host with listen(name, handler).
(() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__QUELT__')) return;
  const doc = document;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const addListener = EventTarget.prototype.addEventListener;
  const Custom = CustomEvent;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const pending = new Map();
  const handlers = new Map();  // handler id -> { name, fn }
  let nextCall = 1;
  let nextHandler = 1;

  // A reply is one string: the call's id, "\n", "1" and the result's JSON text, or "0" and
  // the error text.
  addListener.call(doc, '__quelt_reply', (event) => {
    const d = event.detail;
    if (typeof d !== 'string') return;
    const nl = d.indexOf('\n');
    const id = +d.slice(0, nl);
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    const text = d.slice(nl + 2);
    if (d[nl + 1] !== '1') {
      p.reject(text);
      return;
    }
    let value;
    try {
      value = parse(text);
    } catch (e) {
      p.reject('malformed result');
      return;
    }
    p.resolve(value);
  });

  addListener.call(doc, '__quelt_event', (event) => {
    const d = event.detail;
    if (!d || typeof d.name !== 'string') return;
    let payload;
    try {
      payload = parse(d.payload);
    } catch (e) {
      return;
    }
    for (const [id, h] of handlers) {
      if (h.name !== d.name) continue;
      try {
        h.fn({ event: d.name, id, payload });
      } catch (e) {
        setTimeout(() => { throw e; });
      }
    }
  });

  const invoke = (command, args) => new Promise((resolve, reject) => {
    let json;
    try {
      json = stringify(args === undefined ? {} : args);
    } catch (e) {
      reject('arguments are not serialisable: ' + (e && e.message));
      return;
    }
    if (json === undefined) json = 'null';
    const id = nextCall++;
    pending.set(id, { resolve, reject });
    // One string crosses to the host's world: the id, the command name as a JSON string and
    // the arguments' JSON text, joined by "\n" (JSON text of a string holds no raw "\n").
    dispatch.call(doc, new Custom('__quelt_invoke', { detail: id + '\n' + stringify(String(command)) + '\n' + json }));
  });

  const listen = async (name, fn) => {
    if (typeof fn !== 'function') throw 'listen needs a handler function';
    const id = nextHandler++;
    await invoke('event_listen', { event: String(name), handler: id });
    handlers.set(id, { name: String(name), fn });
    return () => {
      if (!handlers.delete(id)) return Promise.resolve(null);
      return invoke('event_unlisten', { event: String(name), handler: id });
    };
  };

  const emit = (name, payload) => invoke('event_emit', { event: String(name), payload });
  const emitTo = (target, name, payload) =>
    invoke('event_emit_to', { target: String(target), event: String(name), payload });

  Object.defineProperty(window, '__QUELT__', {
    value: Object.freeze({ invoke, listen, emit, emitTo }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
