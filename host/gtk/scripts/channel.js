// The host's side of the call channel. It runs in the host's own script world, in the
// top-level document only, so neither the page's scripts nor any frame can reach the
// message handler it holds. It forwards the page API's calls, with the document's real
// location, and hands replies and events back through DOM events, whose detail is copied
// between the two worlds.
(() => {
  'use strict';
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quelt;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const doc = document;
  const location = window.location;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const Custom = CustomEvent;

  const reply = (id, ok, value) => {
    dispatch.call(doc, new Custom('__quelt_reply', { detail: { id, ok, value } }));
  };

  EventTarget.prototype.addEventListener.call(doc, '__quelt_invoke', (event) => {
    const d = event.detail;
    if (!d || typeof d.id !== 'number' || typeof d.cmd !== 'string' || typeof d.args !== 'string') return;
    let sent;
    try {
      sent = post({ c: d.cmd, a: d.args, u: location.href });
    } catch (e) {
      reply(d.id, false, String(e && e.message));
      return;
    }
    sent.then((json) => reply(d.id, true, json),
              (e) => reply(d.id, false, e && typeof e.message === 'string' ? e.message : String(e)));
  });

  // Called by the host to deliver an event to the page.
  window.__quelt_emit = (name, payload) => {
    dispatch.call(doc, new Custom('__quelt_event', { detail: { name, payload } }));
  };
})();
