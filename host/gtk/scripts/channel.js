// The host's side of the call channel. It runs in the host's own script world, in the
// top-level document only, so neither the page's scripts nor any frame can reach the
// message handlers it holds. It forwards the page API's calls with the document's real
// location, and hands replies and events back.
//
// The two worlds talk through DOM events on a node of their own, the port: a node outside
// the document's tree, which the page's document.open() and document.write() leave alone
// (they take the listeners off the document and the window). The port is handed over once,
// at document start, before any of the page's scripts run: this world offers it in a
// "__quelt_port" event on the document whose relatedTarget it is, at once and again whenever
// the page API, which may start before or after this script, asks with "__quelt_hello".
// Event details cross between the worlds; a string one does so without being copied.
//
// A call is a frame: a head and a body, one string: the head's JSON text, "\n", the body.
// The page API's head is {id, cmd, member?}; the body is the arguments' JSON text, or the one
// long string member that the page API sent as it is ("member" then names it and holds the
// other members). The page API sends the frames of one task together ("*\n", then each frame
// on two lines), and this world posts them to the host as they are, as one script message:
// the window's key, "\n", the document's location as this world read it (so nothing the page
// sends can change it), "\n" and the page's text. The host answers them as one string in the
// form the page API reads, which goes on as it is; a short answer comes as the message of
// the error the post is rejected with, marked by a leading "\x01" (an error reply costs the
// engine less than a value reply), and any other rejection is a failure.
// A large call comes from the page API as two events, its head and then its body, and goes
// as a POST to the host's private scheme instead, which moves bulk data faster: a head of
// this world's, {cmd, url, member?}, percent-encoded, in its X-Quelt-Call header, so the
// host judges the call before it reads the body, which is the request's body.
// Such a request carries a secret that the host hands out for the current document only,
// through this world's second message handler, so no page or frame can make one. Calls are
// answered in the order they were made: a large call waits for the answers to every earlier
// call, and later calls wait for its answer.
(() => {
  'use strict';
  // document.open() runs this script again in the same document and world: the first run's
  // port, listeners and state stay in charge. It took that run's listener off the document,
  // so the port is offered again to the page world's scripts that run anew.
  if (Object.prototype.hasOwnProperty.call(window, '__quelt_emit')) {
    window.__quelt_offer_port();
    return;
  }
  const handlers = window.webkit && window.webkit.messageHandlers;
  const calls = handlers && handlers.quelt;
  const tokens = handlers && handlers.quelt_bulk;
  const events = handlers && handlers.quelt_events;
  const later = handlers && handlers.quelt_answers;
  if (!calls || !tokens || !events || !later) return;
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
    for (const [handler, make, resolve, reject] of waiting) handler.postMessage(make(key)).then(resolve, reject);
  };
  // make(key) builds the message: a string that starts with the key and "\n", or an array
  // whose first element is the key.
  const keyed = (handler) => (make) => (key !== null ? handler.postMessage(make(key))
    : new Promise((resolve, reject) => held.push([handler, make, resolve, reject])));
  const post = keyed(calls);
  const askToken = keyed(tokens);
  const askEvents = keyed(events);
  const askAnswers = keyed(later);
  const doc = document;
  const location = window.location;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const addListener = EventTarget.prototype.addEventListener;
  const Custom = CustomEvent;
  const Mouse = MouseEvent;
  const initCustom = CustomEvent.prototype.initCustomEvent;
  // Dispatches a CustomEvent of type on target with the given detail: one event object,
  // initialised afresh for each message (a new event costs its making and a wrapper in each
  // world); a new one only when the last is still being dispatched.
  const sender = (target, type) => {
    const event = new Custom(type);
    let busy = false;
    return (detail) => {
      if (busy) {
        dispatch.call(target, new Custom(type, { detail }));
        return;
      }
      busy = true;
      try {
        initCustom.call(event, type, false, false, detail);
        dispatch.call(target, event);
      } finally {
        busy = false;
      }
    };
  };
  const fetch_ = window.fetch.bind(window);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const encode = encodeURIComponent;
  const U8 = Uint8Array;
  const setFromBase64 = U8.prototype.setFromBase64;
  // Gives an array buffer's memory back at once (the engine's transfer to a length of 0)
  // instead of at some later collection.
  const transferBuffer = ArrayBuffer.prototype.transfer;
  const release = (view) => {
    if (typeof transferBuffer !== 'function') return;
    try {
      transferBuffer.call(view.buffer, 0);
    } catch (e) {
      // already detached: nothing to give back
    }
  };
  const BULK_MIN = 65536;  // a body this long goes by the bulk route ...
  const HEAD_MAX = 8192;   // ... when its head is at most this long
  const BULK_URL = 'quelt-ipc://localhost/call';

  // The document's location, read once: within one document it changes only to URLs of the
  // same origin (history.pushState, document.open()), which is all the host compares for a
  // call that does not carry the committed URL itself.
  const docUrl = location.href;

  const port = doc.createElement('div');
  const offer = () => dispatch.call(doc, new Mouse('__quelt_port', { relatedTarget: port }));
  window.__quelt_offer_port = () => {
    addListener.call(doc, '__quelt_hello', offer);
    offer();
  };
  window.__quelt_offer_port();

  // A reply is one string: the call's id, "\n", "1" and the result's JSON text, or "0" and
  // the error text; or the replies of a batch (call/frame.hpp).
  const reply = sender(port, '__quelt_reply');
  const failed = (e) => '0' + (e && typeof e.message === 'string' ? e.message : String(e));

  // Calls sent and not answered yet, and who waits for that number to reach zero.
  let unanswered = 0;
  let idleWaiters = [];
  // Never below zero: answers of a message that an earlier document sent reach no count here.
  const answered = () => {
    if (unanswered > 0 && --unanswered === 0) {
      const w = idleWaiters;
      idleWaiters = [];
      for (const f of w) f();
    }
  };
  const idle = () => (unanswered === 0 ? Promise.resolve() : new Promise((r) => idleWaiters.push(r)));
  // Settles when the last large call made so far has been answered; null when none is open.
  let barrier = null;

  // The call numbers of the frames in a message, read only when the host could not answer it.
  const idsOf = (d) => {
    const lines = d[0] === '*' ? d.split('\n').filter((_, i) => i % 2 === 1) : [d.slice(0, d.indexOf('\n'))];
    const ids = [];
    for (const line of lines) {
      try {
        const h = parse(line);
        if (h !== null && typeof h === 'object' && typeof h.id === 'number') ids.push(h.id);
      } catch (e) {
        // a forged head: nothing to answer
      }
    }
    return ids;
  };
  // One message of the page: a frame, or the frames of one task. When some of a batch's
  // answers went ahead of a slow call, the reply holds those, marked with "+" in place of the
  // batch's "*" (a lone "+" when all of them come later), and the others come as the answer
  // to a request that always stands, the last of them marked: not as script the host runs
  // here, which the engine would run as the user's gesture.
  const got = (answer) => {
    if (typeof answer === 'string' && answer[0] === '+') {
      if (answer.length > 1) reply('*' + answer.slice(1));
      return;
    }
    answered();
    if (typeof answer === 'string' && answer !== '') reply(answer);
  };
  const waitForAnswers = () => {
    askAnswers((k) => k + '\n' + docUrl).then((text) => {
      for (const [answers, last] of parse(text)) {
        if (last) answered();
        if (answers !== '') reply(answers);
      }
      waitForAnswers();
    }, () => {});
  };
  waitForAnswers();
  const viaMessage = (d) => {
    unanswered++;
    const fail = (e) => {
      // A short answer comes as the message of an error, marked with a leading \x01.
      const m = e !== null && typeof e === 'object' ? e.message : undefined;
      if (typeof m === 'string' && m[0] === '\x01') {
        got(m.slice(1));
        return;
      }
      answered();
      for (const id of idsOf(d)) reply(id + '\n' + failed(e));
    };
    let sent;
    try {
      sent = post((k) => k + '\n' + docUrl + '\n' + d);
    } catch (e) {
      fail(e);
      return;
    }
    sent.then(got, fail);
  };

  // The document's secret for the bulk route, asked for once; null when the host refuses it.
  let token = null;
  const getToken = () => {
    if (!token) token = askToken((k) => k + '\n' + location.href).then((t) => (typeof t === 'string' && t ? t : null), () => null);
    return token;
  };

  // A request without the current secret is refused before the host reads anything of it:
  // then the frame goes as a message, and the host answers it as it answers any call.
  // frame: the page's frame, or for a body of bytes a function that makes the same call as a
  // frame of text.
  const viaBulk = async (id, head, body, frame) => {
    const secret = await getToken();
    const byMessage = () => viaMessage(typeof frame === 'function' ? frame() : frame);
    if (!secret) {
      byMessage();
      return;
    }
    unanswered++;
    let answer = null;
    try {
      const response = await fetch_(BULK_URL, {
        method: 'POST', body, cache: 'no-store', credentials: 'omit', redirect: 'error',
        headers: { 'Content-Type': 'text/plain', 'X-Quelt-Token': secret, 'X-Quelt-Call': encode(head) },
      });
      const text = await response.text();
      if (response.status === 200) {
        // A line of the events the call emitted for this document, then its answer, which
        // stands whatever became of the events.
        const nl = text.indexOf('\n');
        try {
          if (nl > 0) deliverEvents(text.slice(0, nl));
        } catch (e) {
          // not events: the answer follows all the same
        }
        answer = id + '\n' + text.slice(nl + 1);
      } else if (response.status === 403) byMessage();
      else answer = id + '\n0' + text;
    } catch (e) {
      answer = id + '\n' + failed(e);
    }
    if (answer !== null) reply(answer);
    answered();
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

  // A large base64 chunk of quelt_update_chunk ({data} and maybe other members, the page
  // API's member form) is decoded here, by the engine's own decoder, and goes to the host as
  // bytes, which the host appends as they are: a third fewer bytes to move, no UTF-8 to make
  // of the text and none to check. Only text that the engine decodes to exactly the bytes the
  // host's decoder would make takes this way: nothing but the alphabet and white space, a
  // symbol count that leaves no lone symbol, right padding at the end and nothing after it
  // (a form feed, which the engine skips and the host refuses, keeps the text as it is).
  // Anything else goes as text, so the host's own rules and errors ("bad base64") stand.
  // The bytes land in one buffer kept from chunk to chunk: large calls go one at a time, each
  // once every earlier one has been answered, so the last request's body has been read by
  // then.
  let scratch = new U8(0);
  const chunkBytes = (h, body) => {
    const m = h.member;
    if (h.cmd !== 'quelt_update_chunk' || typeof setFromBase64 !== 'function' || m === null || typeof m !== 'object' ||
        Object.keys(m).length !== 2 || m.key !== 'data' || m.rest === null || typeof m.rest !== 'object' ||
        Array.isArray(m.rest) || body.indexOf('\f') >= 0) {
      return null;
    }
    const most = ((body.length + 3) >> 2) * 3 + 3;
    if (scratch.length < most) scratch = new U8(most);
    let done;
    try {
      done = setFromBase64.call(scratch, body);
    } catch (e) {
      return null;
    }
    if (done.read !== body.length) return null;
    return { head: stringify({ cmd: h.cmd, url: docUrl, member: { key: 'data', rest: m.rest, bytes: true } }),
             bytes: scratch.subarray(0, done.written) };
  };

  // A large call, the page's head and body: by the bulk route when its body is large and its
  // head is not.
  const onLarge = (headText, body) => {
    const frame = () => headText + '\n' + body;
    let h;
    try {
      h = parse(headText);
    } catch (e) {
      return;
    }
    if (h === null || typeof h !== 'object' || typeof h.id !== 'number') return;
    const head = stringify({ cmd: h.cmd, url: docUrl, member: h.member });
    if (body.length >= BULK_MIN && head.length <= HEAD_MAX) {
      inOrder(true, () => {
        const chunk = chunkBytes(h, body);
        return chunk === null ? viaBulk(h.id, head, body, frame) : viaBulk(h.id, chunk.head, chunk.bytes, frame);
      });
    } else {
      inOrder(false, () => viaMessage(frame()));
    }
  };
  // A large call comes as its head, then its body, each an event of its own: the body string
  // stays the page's own, never joined to the head and copied out again.
  let largeHead = null;
  addListener.call(port, '__quelt_head', (event) => {
    largeHead = typeof event.detail === 'string' ? event.detail : null;
  });
  addListener.call(port, '__quelt_body', (event) => {
    const headText = largeHead;
    largeHead = null;
    if (headText !== null && typeof event.detail === 'string') onLarge(headText, event.detail);
  });
  // A call whose member is bytes (a quelt_update_chunk given a Uint8Array): its head, and the
  // bytes, which the host's world receives as a copy of its own. They go as the body of a
  // bulk request as they are; without the secret, as base64 text in a message like any call.
  // Once the call has been answered the copy is given back at once: chunks come one after
  // another, each about as large as the last, so the next one's copy then lands in memory
  // already in use, where fresh pages cost more than the copying itself.
  addListener.call(port, '__quelt_bytes', (event) => {
    const d = event.detail;
    if (d === null || typeof d !== 'object' || typeof d.head !== 'string' || !(d.bytes instanceof Uint8Array)) return;
    let h;
    try {
      h = parse(d.head);
    } catch (e) {
      return;
    }
    if (h === null || typeof h !== 'object' || typeof h.id !== 'number') return;
    const id = h.id;
    const bytes = d.bytes;
    const head = stringify({ cmd: 'quelt_update_chunk', url: docUrl, member: { key: 'data', rest: {}, bytes: true } });
    const asText = () => {
      let bin = '';
      for (let i = 0; i < bytes.length; i += 32768) bin += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768));
      return stringify({ id, cmd: 'quelt_update_chunk' }) + '\n' + stringify({ data: btoa(bin) });
    };
    inOrder(true, async () => {
      await viaBulk(id, head, bytes, asText);
      release(bytes);
    });
  });

  // One frame, or the frames of one task of the page: "*\n", then each frame on two lines.
  addListener.call(port, '__quelt_call', (event) => {
    const d = event.detail;
    if (typeof d !== 'string') return;
    if (d[0] !== '*' && d.length >= BULK_MIN) {
      const nl = d.indexOf('\n');
      if (nl >= 0) onLarge(d.slice(0, nl), d.slice(nl + 1));
    } else {
      inOrder(false, () => viaMessage(d));
    }
  });

  // Called by the host just before the engine delivers a drop to the top-level document: the
  // files the user dropped, [{name, type, lastModified, data (base64)}], for the page world's
  // drop script (host/gtk/scripts/drop_files.js), which takes the port as the page API does.
  // They are only kept here: the engine runs the host's script as the user's gesture, so no
  // script of the page's world may run within it. The drop script asks for them from within
  // the engine's drop event with "__quelt_drop_ask", and gets them in a "__quelt_drop" event,
  // a fresh one each time: the page's world reads its own copy of the detail.
  let dropped = null;
  window.__quelt_drop_files = (list) => {
    dropped = list;
  };
  addListener.call(port, '__quelt_drop_ask', () => {
    const list = dropped;
    dropped = null;
    if (list !== null) dispatch.call(port, new Custom('__quelt_drop', { detail: list }));
  });

  // Called by the host to deliver an event to the page, as one string: the name's length,
  // "\n", the name and the payload's JSON text.
  const sendEvent = sender(port, '__quelt_event');
  window.__quelt_emit = (name, payload) => {
    sendEvent(name.length + '\n' + name + payload);
  };
  // Events as the host sends them, [[name, payload text], ...], to the page in order.
  const deliverEvents = (text) => {
    for (const [name, payload] of parse(text)) window.__quelt_emit(name, payload);
  };
  // The host's events come as the answer to a request that always stands: [[name, payload
  // text], ...], the next ones as the answer to the next request. Not as script the host runs
  // here, which the engine would run as the user's gesture.
  const waitForEvents = () => {
    askEvents((k) => k + '\n' + docUrl).then((text) => {
      deliverEvents(text);
      waitForEvents();
    }, () => {});
  };
  waitForEvents();
})();
