// The host's side of the call channel. It runs in the host's own script world, in the
// top-level document only, so neither the page's scripts nor any frame can reach the
// message handler it holds. It forwards the page API's calls, with the document's real
// location, and hands replies and events back through DOM events, whose detail is copied
// between the two worlds.
//
// A call travels as one string: KEY "\n" "c\n" URL "\n" COMMAND-AS-JSON-STRING "\n" ARGS-JSON; the
// URL comes first and from this world, so nothing the page sends can change it. Calls with
// large arguments go as the body of a POST to the host's private scheme instead, which moves
// bulk data faster than a script message; such a request carries a secret that the host
// hands out for the current document only through this world's message handler, so no page
// or frame can make one. Its X-Quelt-Call header holds the command name, so the host judges
// the call before it reads the body, which is the arguments' JSON text, or for a call whose
// one long string member the page API sent on its own, that string as it is (the header then
// also names the member and holds the other members' JSON text). Calls are answered in the
// order they were made: a large call waits for the answers to every earlier call, and later
// calls wait for its answer.
(() => {
  'use strict';
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quelt;
  if (!handler) return;
  const postNow = handler.postMessage.bind(handler);
  // Every message starts with the key of this document's window, which the host gives to
  // this world alone once the engine has committed the document (before this script ran, or
  // after: then through __quelt_window_key). The engine lets a popup share its opener's
  // content manager, so messages of both windows reach one handler; the key tells them
  // apart. Messages wait until the key is known.
  let key = typeof window.__quelt_pending_key === 'string' ? window.__quelt_pending_key : null;
  let held = [];
  window.__quelt_window_key = (k) => {
    if (key !== null || typeof k !== 'string') return;
    key = k;
    const waiting = held;
    held = [];
    for (const [text, resolve, reject] of waiting) postNow(key + '\n' + text).then(resolve, reject);
  };
  const post = (text) => (key !== null ? postNow(key + '\n' + text)
                                       : new Promise((resolve, reject) => held.push([text, resolve, reject])));
  const doc = document;
  const location = window.location;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const Custom = CustomEvent;
  const fetch_ = window.fetch.bind(window);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const encode = encodeURIComponent;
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

  // head: the command name as a JSON string, and for a member call the rest of its head;
  // body: the request's body; asText: the call's text for the message channel.
  const viaBulk = async (id, head, body, asText) => {
    const secret = await getToken();
    if (!secret) {
      viaMessage(id, asText());
      return;
    }
    unanswered++;
    try {
      const response = await fetch_(BULK_URL, {
        method: 'POST', body, cache: 'no-store', credentials: 'omit', redirect: 'error',
        headers: {
          'Content-Type': 'text/plain', 'X-Quelt-Token': secret, 'X-Quelt-Url': location.href,
          'X-Quelt-Call': encode(head),
        },
      });
      const text = await response.text();
      if (response.status === 200) reply(id, true, text);
      else if (response.status === 403) reply(id, false, 'Command ' + parse(head.slice(0, (head + '\n').indexOf('\n'))) + ' not allowed by ACL');
      else reply(id, false, text);
    } catch (e) {
      reply(id, false, errorText(e));
    } finally {
      answered();
    }
  };

  // Runs send now, or once the calls it must wait for have been answered.
  const inOrder = (large, send) => {
    if (large) {
      const before = barrier;
      const mine = (async () => {
        if (before) await before;
        await idle();
        await send();
      })();
      barrier = mine;
      mine.then(() => { if (barrier === mine) barrier = null; });
    } else if (barrier) {
      barrier.then(send);
    } else {
      send();
    }
  };

  const addListener = EventTarget.prototype.addEventListener;
  const listen = (name, fn) => addListener.call(doc, name, fn);

  listen('__quelt_invoke', (event) => {
    const d = event.detail;
    if (typeof d !== 'string') return;
    const nl = d.indexOf('\n');
    if (nl < 1) return;
    const id = d.slice(0, nl);
    const rest = d.slice(nl + 1);
    if (rest.length >= BULK_MIN) {
      inOrder(true, () => {
        const cut = rest.indexOf('\n');
        return viaBulk(id, rest.slice(0, cut), rest.slice(cut + 1), () => rest);
      });
    } else {
      inOrder(false, () => viaMessage(id, rest));
    }
  });

  // A member call: its long string comes first, then "ID\nCOMMAND\nKEY\nREST-JSON".
  let member = null;
  listen('__quelt_member', (event) => {
    member = typeof event.detail === 'string' ? event.detail : null;
  });
  listen('__quelt_invoke_member', (event) => {
    const d = event.detail;
    const value = member;
    member = null;
    if (typeof d !== 'string') return;
    const nl = d.indexOf('\n');
    if (nl < 1) return;
    const id = d.slice(0, nl);
    const head = d.slice(nl + 1);
    const parts = head.split('\n');
    if (value === null || parts.length !== 3) {
      reply(id, false, 'malformed call');
      return;
    }
    // The same call as JSON text, for the message channel: the member first, then the others.
    const asText = () => {
      const restJson = parts[2];
      const member = parts[1] + ':' + stringify(value);
      return parts[0] + '\n{' + member + (restJson === '{}' ? '}' : ',' + restJson.slice(1));
    };
    inOrder(true, () => viaBulk(id, head, value, asText));
  });

  // Called by the host to deliver an event to the page, as one string (which, unlike an
  // object, reaches the page's world without being copied): the name's length, "\n", the
  // name and the payload's JSON text.
  window.__quelt_emit = (name, payload) => {
    dispatch.call(doc, new Custom('__quelt_event', { detail: name.length + '\n' + name + payload }));
  };
})();
