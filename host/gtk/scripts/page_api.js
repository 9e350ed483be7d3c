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

  addListener.call(doc, '__quelt_reply', (event) => {
    const d = event.detail;
    if (!d) return;
    const p = pending.get(d.id);
    if (!p) return;
    pending.delete(d.id);
    if (!d.ok) {
      p.reject(d.value);
      return;
    }
    let value;
    try {
      value = parse(d.value);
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
    dispatch.call(doc, new Custom('__quelt_invoke', { detail: { id, cmd: String(command), args: json } }));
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
