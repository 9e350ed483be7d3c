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
  const initCustom = CustomEvent.prototype.initCustomEvent;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const getPrototype = Object.getPrototypeOf;
  const objectPrototype = Object.prototype;
  const ownKeys = Object.keys;
  const ownProperty = Object.getOwnPropertyDescriptor;
  const nullObject = () => Object.create(null);
  const isWellFormed = String.prototype.isWellFormed;
  // Brand checks that a page cannot fool: the typed array's own tag, the buffer's own length.
  const typedTag = ownProperty(getPrototype(Uint8Array.prototype), Symbol.toStringTag).get;
  const bufferLength = ownProperty(ArrayBuffer.prototype, 'byteLength').get;
  const U8 = Uint8Array;
  const u8slice = Uint8Array.prototype.slice;
  const transferBuffer = ArrayBuffer.prototype.transfer;
  const MEMBER_MIN = 65536;  // a string member this long travels on its own
  const REST_MAX = 4096;     // ... when the other members' JSON text is at most this long
  const pending = new Map();
  const handlers = new Map();  // handler id -> { name, fn }
  let nextCall = 1;
  let nextHandler = 1;

  // A reply is one string: the call's id, "\n", "1" and the result's JSON text, or "0" and
  // the error text.
  const settle = (id, answer) => {
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    // The answer of most commands that return nothing.
    if (answer === '1null') {
      p.resolve(null);
      return;
    }
    const text = answer.slice(1);
    if (answer[0] !== '1') {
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
  };
  // The answers of calls sent together come as one string: "*", then for each the call's id,
  // "\n", the answer's length, "\n" and the answer.
  const onReply = (event) => {
    const d = event.detail;
    if (typeof d !== 'string') return;
    if (d[0] !== '*') {
      const nl = d.indexOf('\n');
      settle(+d.slice(0, nl), d.slice(nl + 1));
      return;
    }
    for (let at = 1; at < d.length;) {
      const nl = d.indexOf('\n', at);
      const nl2 = d.indexOf('\n', nl + 1);
      if (nl < 0 || nl2 < 0) return;
      const end = nl2 + 1 + +d.slice(nl + 1, nl2);
      if (!(end <= d.length)) return;
      settle(+d.slice(at, nl), d.slice(nl2 + 1, end));
      at = end;
    }
  };

  // An event is one string: the name's length, "\n", the name and the payload's JSON text.
  const onEvent = (event) => {
    const d = event.detail;
    if (typeof d !== 'string') return;
    const nl = d.indexOf('\n');
    const end = nl + 1 + +d.slice(0, nl);
    if (nl < 1 || !(end <= d.length)) return;
    const name = d.slice(nl + 1, end);
    let payload;
    try {
      payload = parse(d.slice(end));
    } catch (e) {
      return;
    }
    for (const [id, h] of handlers) {
      if (h.name !== name) continue;
      try {
        h.fn({ event: name, id, payload });
      } catch (e) {
        setTimeout(() => { throw e; });
      }
    }
  };

  // The host's script world hands over its port, the node through which calls, replies and
  // events travel (host/gtk/scripts/channel.js), at document start, whether that world's
  // script runs before this one or after; the port stays for the document's life,
  // document.open() or not.
  let port = null;
  const removeListener = EventTarget.prototype.removeEventListener;
  // Frames go to the host's world in one event object, initialised afresh for each (a new
  // event costs its making and a wrapper in each world); a new one only when the last is
  // still being dispatched.
  const callEvent = new Custom('__quelt_call');
  let calling = false;
  const sendCall = (detail) => {
    if (calling) {
      dispatch.call(port, new Custom('__quelt_call', { detail }));
      return;
    }
    calling = true;
    try {
      initCustom.call(callEvent, '__quelt_call', false, false, detail);
      dispatch.call(port, callEvent);
    } finally {
      calling = false;
    }
  };
  const take = (event) => {
    if (port !== null || !event.relatedTarget) return;
    port = event.relatedTarget;
    removeListener.call(doc, '__quelt_port', take);
    addListener.call(port, '__quelt_reply', onReply);
    addListener.call(port, '__quelt_event', onEvent);
  };
  addListener.call(doc, '__quelt_port', take);
  dispatch.call(doc, new Event('__quelt_hello'));

  // A large call whose arguments are a plain object of data members with one long string
  // among them is sent as that string and the other members, which the host joins back into
  // the same object, so the long string is never written into JSON text
  // and read out again. Only a shape whose JSON text is sure to be the same takes this way:
  // an ordinary or null-prototype object with no toJSON, only data members (no getters,
  // which could see or change anything), the other members plain values, and the long
  // string free of lone surrogates (which JSON text would escape). Anything else returns
  // null and goes as JSON text whole; nothing here runs page code.
  const splitMember = (args) => {
    if (typeof args !== 'object' || args === null || isWellFormed === undefined) return null;
    const proto = getPrototype(args);
    if ((proto !== objectPrototype && proto !== null) || 'toJSON' in args) return null;
    const keys = ownKeys(args);
    if (keys.length === 0) return null;
    let key = null;
    let value;
    const rest = nullObject();
    for (const k of keys) {
      const d = ownProperty(args, k);
      if (d === undefined || !('value' in d) || k === '__proto__') return null;
      const v = d.value;
      const t = typeof v;
      if (t === 'string' && v.length >= MEMBER_MIN) {
        if (key !== null) return null;
        key = k;
        value = v;
      } else if (t === 'string' || t === 'number' || t === 'boolean' || t === 'undefined' || v === null) {
        rest[k] = v;
      } else {
        return null;
      }
    }
    if (key === null || !isWellFormed.call(value)) return null;
    if (stringify(rest).length > REST_MAX) return null;
    return { member: { key, rest }, value };
  };

  // The frames of the calls made in one task cross to the host's world together, once the
  // task's script has run: one string, "*\n", then the frames, each on two lines (the head's
  // and the body's JSON texts hold no raw line break). A large frame, and one whose body is a
  // member's value as it is, goes alone, after the ones made before it.
  // They stay in one message: the host keeps a call made after a slow one behind it, which it
  // can tell only within a message.
  const BATCH_MAX = 65536;
  const defer = window.queueMicrotask.bind(window);
  let outgoing = [];
  const sendQueued = () => {
    const frames = outgoing;
    outgoing = [];
    if (frames.length === 0) return;
    const detail = frames.length === 1 ? frames[0] : '*\n' + frames.join('\n');
    sendCall(detail);
  };

  // A call is a frame, one string: its head's JSON text, {id, cmd, member?}, "\n" and its
  // body, the arguments' JSON text or the long member's value (host/gtk/scripts/channel.js).
  // The bytes of `data` when args is a plain object whose only member, data, is a Uint8Array
  // or an ArrayBuffer (of quelt_update_chunk, which also takes them as base64 text), with
  // whether they are a copy made here: they are when the array shows only part of its
  // buffer, which would otherwise cross whole.
  const bytesArg = (args) => {
    if (typeof args !== 'object' || args === null) return null;
    const proto = getPrototype(args);
    if ((proto !== objectPrototype && proto !== null) || ownKeys(args).length !== 1) return null;
    const d = ownProperty(args, 'data');
    if (d === undefined || !('value' in d) || typeof d.value !== 'object' || d.value === null) return null;
    const v = d.value;
    if (typedTag.call(v) === 'Uint8Array') {
      const whole = v.byteOffset === 0 && v.byteLength === bufferLength.call(v.buffer);
      return whole ? { bytes: v, copy: false } : { bytes: u8slice.call(v), copy: true };
    }
    try {
      bufferLength.call(v);
    } catch (e) {
      return null;
    }
    return { bytes: new U8(v), copy: false };
  };

  const invoke = (command, args) => new Promise((resolve, reject) => {
    const cmd = String(command);
    const given = cmd === 'quelt_update_chunk' ? bytesArg(args) : null;
    if (given !== null) {
      const bytes = given.bytes;
      if (port === null) {
        reject('no call channel');
        return;
      }
      const id = nextCall++;
      pending.set(id, { resolve, reject });
      // The bytes go on their own beside the frame's head, after the calls made before them.
      sendQueued();
      const head = stringify({ id, cmd: 'quelt_update_chunk', member: { key: 'data', rest: {}, bytes: true } });
      dispatch.call(port, new Custom('__quelt_bytes', { detail: { head, bytes } }));
      // The host's world has made its own copy by now. A copy made here for a part of a
      // buffer gives its memory back at once, for the next chunk's copy to use.
      if (given.copy && typeof transferBuffer === 'function') transferBuffer.call(bytes.buffer, 0);
      return;
    }
    const split = args === undefined ? null : splitMember(args);
    let body;
    if (args === undefined) {
      body = '{}';
    } else if (split === null) {
      try {
        body = stringify(args);
      } catch (e) {
        reject('arguments are not serialisable: ' + (e && e.message));
        return;
      }
      if (body === undefined) body = 'null';
    } else {
      body = split.value;
    }
    if (port === null) {
      reject('no call channel');
      return;
    }
    const id = nextCall++;
    // The head's JSON text, {id, cmd} written out for the usual call without a member.
    const head = split === null ? '{"id":' + id + ',"cmd":' + stringify(cmd) + '}' : stringify({ id, cmd, member: split.member });
    pending.set(id, { resolve, reject });
    // A large call goes alone, its head and then its body, so the body is never joined to
    // anything.
    if (split !== null || head.length + 1 + body.length >= BATCH_MAX) {
      sendQueued();
      dispatch.call(port, new Custom('__quelt_head', { detail: head }));
      dispatch.call(port, new Custom('__quelt_body', { detail: body }));
      return;
    }
    if (outgoing.length === 0) defer(sendQueued);
    outgoing.push(head + '\n' + body);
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

  // The host's built-in groups, each a few functions over invoke. Window and web view
  // functions act on the calling window unless given another label.
  const on = (label, args) => (label === undefined ? args : Object.assign({ label: String(label) }, args));
  const query = (cmd) => (label) => invoke(cmd, on(label, {}));
  const bytes = (b) => Array.from(b instanceof ArrayBuffer ? new Uint8Array(b) : b);
  const group = (o) => Object.freeze(o);

  const app = group({
    name: () => invoke('app_name'),
    version: () => invoke('app_version'),
    identifier: () => invoke('app_identifier'),
    hostVersion: () => invoke('app_host_version'),
    bundleType: () => invoke('app_bundle_type'),
    supportsMultipleWindows: () => invoke('app_supports_multiple_windows'),
    // Application-level events ('theme-changed'); resolves to an unlisten function.
    listen: async (name, fn) => {
      if (typeof fn !== 'function') throw 'listen needs a handler function';
      const id = nextHandler++;
      await invoke('app_listen', { event: String(name), handler: id });
      handlers.set(id, { name: 'quelt://app/' + String(name), fn });
      return () => {
        if (!handlers.delete(id)) return Promise.resolve(null);
        return invoke('app_unlisten', { event: String(name), handler: id });
      };
    },
  });

  const windowApi = {};
  for (const [fn, cmd] of [
    ['scaleFactor', 'window_scale_factor'], ['innerPosition', 'window_inner_position'],
    ['outerPosition', 'window_outer_position'], ['innerSize', 'window_inner_size'],
    ['outerSize', 'window_outer_size'], ['isFullscreen', 'window_is_fullscreen'],
    ['isMinimized', 'window_is_minimized'], ['isMaximized', 'window_is_maximized'],
    ['isFocused', 'window_is_focused'], ['isDecorated', 'window_is_decorated'],
    ['isResizable', 'window_is_resizable'], ['isMaximizable', 'window_is_maximizable'],
    ['isMinimizable', 'window_is_minimizable'], ['isClosable', 'window_is_closable'],
    ['isVisible', 'window_is_visible'], ['isEnabled', 'window_is_enabled'],
    ['isAlwaysOnTop', 'window_is_always_on_top'], ['title', 'window_title'], ['theme', 'window_theme'],
    ['currentMonitor', 'window_current_monitor'], ['activityName', 'window_activity_name'],
    ['sceneIdentifier', 'window_scene_identifier'], ['toggleMaximize', 'window_internal_toggle_maximize'],
  ]) windowApi[fn] = query(cmd);
  windowApi.list = () => invoke('window_list');
  windowApi.primaryMonitor = () => invoke('window_primary_monitor');
  windowApi.availableMonitors = () => invoke('window_available_monitors');
  windowApi.monitorFromPoint = (x, y) => invoke('window_monitor_from_point', { x, y });
  windowApi.cursorPosition = () => invoke('window_cursor_position');

  const webview = group({
    list: () => invoke('webview_list'),
    position: query('webview_position'),
    size: query('webview_size'),
    toggleDevtools: query('webview_internal_toggle_devtools'),
  });

  const path = group({
    resolveDirectory: (directory, rel) => invoke('path_resolve_directory', { directory, path: rel }),
    resolve: (...paths) => invoke('path_resolve', { paths }),
    normalize: (p) => invoke('path_normalize', { path: p }),
    join: (...paths) => invoke('path_join', { paths }),
    dirname: (p) => invoke('path_dirname', { path: p }),
    extname: (p) => invoke('path_extname', { path: p }),
    basename: (p, ext) => invoke('path_basename', { path: p, ext }),
    isAbsolute: (p) => invoke('path_is_absolute', { path: p }),
  });

  const image = group({
    fromRgba: (rgba, width, height) => invoke('image_new', { rgba: bytes(rgba), width, height }),
    fromBytes: (b) => invoke('image_from_bytes', { bytes: bytes(b) }),
    fromPath: (p) => invoke('image_from_path', { path: p }),
    rgba: (rid) => invoke('image_rgba', { rid }).then((a) => new Uint8Array(a)),
    size: (rid) => invoke('image_size', { rid }),
  });

  const resource = group({ close: (rid) => invoke('resource_close', { rid }) });

  const menu = group({
    // items: [{ text, id?, enabled?, checked?, accelerator?, icon?, items? } | { item: 'Separator' } | { rid }]
    create: (items, id) => invoke('menu_new', { items, id }),
    createDefault: () => invoke('menu_create_default'),
    append: (rid, items) => invoke('menu_append', { rid, items }),
    prepend: (rid, items) => invoke('menu_prepend', { rid, items }),
    insert: (rid, items, position) => invoke('menu_insert', { rid, items, position }),
    remove: (rid, item) => invoke('menu_remove', { rid, item }),
    removeAt: (rid, position) => invoke('menu_remove_at', { rid, position }),
    items: (rid) => invoke('menu_items', { rid }),
    get: (rid, id) => invoke('menu_get', { rid, id }),
    popup: (rid, at, label) => invoke('menu_popup', on(label, { rid, at })),
    setAsWindowMenu: (rid, label) => invoke('menu_set_as_window_menu', on(label, { rid })),
    setAsAppMenu: (rid) => invoke('menu_set_as_app_menu', { rid }),
    text: (rid) => invoke('menu_text', { rid }),
    setText: (rid, text) => invoke('menu_set_text', { rid, text }),
    isEnabled: (rid) => invoke('menu_is_enabled', { rid }),
    setEnabled: (rid, enabled) => invoke('menu_set_enabled', { rid, enabled }),
    isChecked: (rid) => invoke('menu_is_checked', { rid }),
    setChecked: (rid, checked) => invoke('menu_set_checked', { rid, checked }),
    setAccelerator: (rid, accelerator) => invoke('menu_set_accelerator', { rid, accelerator }),
    setIcon: (rid, icon) => invoke('menu_set_icon', { rid, icon }),
    // Clicks on items: fn(itemId). Resolves to an unlisten function.
    onClick: (fn) => listen('quelt://menu-event', (e) => fn(e.payload && e.payload.id)),
  });

  const tray = group({
    // options: { id?, icon?, menu?, title?, tooltip?, menuOnLeftClick?, tempDirPath? }
    create: (options) => invoke('tray_new', options || {}),
    getById: (id) => invoke('tray_get_by_id', { id }),
    removeById: (id) => invoke('tray_remove_by_id', { id }),
    setIcon: (rid, icon) => invoke('tray_set_icon', { rid, icon }),
    setIconAsTemplate: (rid, asTemplate) => invoke('tray_set_icon_as_template', { rid, asTemplate }),
    setMenu: (rid, menuRid) => invoke('tray_set_menu', { rid, menu: menuRid }),
    setShowMenuOnLeftClick: (rid, onLeft) => invoke('tray_set_show_menu_on_left_click', { rid, onLeft }),
    setTempDirPath: (rid, p) => invoke('tray_set_temp_dir_path', { rid, path: p }),
    setTitle: (rid, title) => invoke('tray_set_title', { rid, title }),
    setTooltip: (rid, tooltip) => invoke('tray_set_tooltip', { rid, tooltip }),
    setVisible: (rid, visible) => invoke('tray_set_visible', { rid, visible }),
    // Clicks on tray icons: fn({ id, type, button, position }).
    onClick: (fn) => listen('quelt://tray-event', (e) => fn(e.payload)),
  });

  Object.defineProperty(window, '__QUELT__', {
    value: Object.freeze({
      invoke, listen, emit, emitTo,
      app, window: group(windowApi), webview, path, image, resource, menu, tray,
    }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
