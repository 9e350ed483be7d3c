// The host's side of the call channel. It runs in the host's own script world, in the
// top-level document only, so neither the page's scripts nor any frame can reach the
// message handler it holds. It forwards the page API's calls, with the document's real
// location, and hands replies and events back through DOM events, whose detail is copied
// between the two worlds.
//
// A call travels as one string: "c\n" URL "\n" COMMAND-AS-JSON-STRING "\n" ARGS-JSON; the
// URL comes first and from this world, so nothing the page sends can change it. Calls with
// large arguments go as the body of a POST to the host's private scheme instead, which moves
// bulk data faster than a script message; such a request carries a secret that the host
// hands out for the current document only through this world's message handler, so no page
// or frame can make one. Calls are answered in the order they were made: a large call waits
// for the answers to every earlier call, and later calls wait for its answer.
(() => {
  'use strict';
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quelt;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const doc = document;
  const location = window.location;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const Custom = CustomEvent;
  const fetch_ = window.fetch.bind(window);
  const parse = JSON.parse;
  const BULK_MIN = 65536;
  const BULK_URL = 'quelt-ipc://localhost/call';

  const reply = (id, ok, value) => {
    dispatch.call(doc, new Custom('__quelt_reply', { detail: id + '\n' + (ok ? '1' : '0') + value }));
  };
  const errorText = (e) => (e && typeof e.message === 'string' ? e.message : String(e));

  // Calls sent and not answered yet, and who waits for that number to reach zero.
  let unanswered = 0;
  let idleWaiters = [];
  const answered = () => {
    if (--unanswered === 0) {
      const w = idleWaiters;
      idleWaiters = [];
      for (const f of w) f();
    }
  };
  const idle = () => (unanswered === 0 ? Promise.resolve() : new Promise((r) => idleWaiters.push(r)));
  // Settles when the last large call made so far has been answered; null when none is open.
  let barrier = null;

  const viaMessage = (id, rest) => {
    let sent;
    try {
      sent = post('c\n' + location.href + '\n' + rest);
    } catch (e) {
      reply(id, false, errorText(e));
      return;
    }
    unanswered++;
    sent.then((json) => { answered(); reply(id, true, json); },
              (e) => { answered(); reply(id, false, errorText(e)); });
  };

  // The document's secret for the bulk route, asked for once; null when the host refuses it.
  let token = null;
  const getToken = () => {
    if (!token) token = post('t\n' + location.href).then((t) => (typeof t === 'string' && t ? t : null), () => null);
    return token;
  };

  const viaBulk = async (id, rest) => {
    const secret = await getToken();
    if (!secret) {
      viaMessage(id, rest);
      return;
    }
    unanswered++;
    try {
      const response = await fetch_(BULK_URL, {
        method: 'POST', body: rest, cache: 'no-store', credentials: 'omit', redirect: 'error',
        headers: { 'Content-Type': 'text/plain', 'X-Quelt-Token': secret, 'X-Quelt-Url': location.href },
      });
      const text = await response.text();
      if (response.status === 200) reply(id, true, text);
      else if (response.status === 403) reply(id, false, 'Command ' + parse(rest.slice(0, rest.indexOf('\n'))) + ' not allowed by ACL');
      else reply(id, false, text);
    } catch (e) {
      reply(id, false, errorText(e));
    } finally {
      answered();
    }
  };

  EventTarget.prototype.addEventListener.call(doc, '__quelt_invoke', (event) => {
    const d = event.detail;
    if (typeof d !== 'string') return;
    const nl = d.indexOf('\n');
    if (nl < 1) return;
    const id = d.slice(0, nl);
    const rest = d.slice(nl + 1);
    if (rest.length >= BULK_MIN) {
      const before = barrier;
      const mine = (async () => {
        if (before) await before;
        await idle();
        await viaBulk(id, rest);
      })();
      barrier = mine;
      mine.then(() => { if (barrier === mine) barrier = null; });
    } else if (barrier) {
      barrier.then(() => viaMessage(id, rest));
    } else {
      viaMessage(id, rest);
    }
  });

  // Called by the host to deliver an event to the page.
  window.__quelt_emit = (name, payload) => {
    dispatch.call(doc, new Custom('__quelt_event', { detail: { name, payload } }));
  };
})();
