// Gives the page's drop event the files the user dropped from another program. The engine
// hands them to a file input only; for any other drop zone the host reads them and, just
// before the engine delivers the drop, hands their contents to its own script world, which
// gives them to this script in a "__quelt_drop" event on the port, the node that world hands
// over at document start (host/gtk/scripts/channel.js), so nothing of this script is left on
// the page's globals. This script asks for them when the trusted drop event comes, and that
// event then shows them in dataTransfer.files, .items and .types. The host sends them before
// every drop, with no files when there are none, so files reach that one event only; a drag
// that enters anew forgets them too.
//
// After document.open(), which takes the listeners off the window, the engine runs this script
// again in the same document: that run wraps the getters the first run left, which then fall
// through to the engine's own, and listens anew.
(() => {
  const doc = document;
  const addListener = EventTarget.prototype.addEventListener;
  const removeListener = EventTarget.prototype.removeEventListener;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const proto = DataTransfer.prototype;
  const native = (name) => Object.getOwnPropertyDescriptor(proto, name).get;
  const files = native('files');
  const items = native('items');
  const types = native('types');
  let pending = null;  // a DataTransfer holding the files for the next drop
  let current = null;  // {event's DataTransfer, holder}
  const received = (event) => {
    const list = event.detail;
    if (!Array.isArray(list)) return;
    const holder = new DataTransfer();
    for (const f of list) {
      const text = atob(f.data);
      const bytes = new Uint8Array(text.length);
      for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
      holder.items.add(new File([bytes], f.name, {type: f.type, lastModified: f.lastModified}));
    }
    pending = holder;
  };
  let port = null;
  const take = (event) => {
    if (port !== null || !event.relatedTarget) return;
    port = event.relatedTarget;
    removeListener.call(doc, '__quelt_port', take);
    addListener.call(port, '__quelt_drop', received);
  };
  addListener.call(doc, '__quelt_port', take);
  dispatch.call(doc, new Event('__quelt_hello'));
  addEventListener('dragenter', (e) => {
    if (e.isTrusted) pending = current = null;
  }, true);
  addEventListener('drop', (e) => {
    if (!e.isTrusted) return;
    pending = null;
    if (port !== null) dispatch.call(port, new Event('__quelt_drop_ask'));
    current = pending ? {dt: e.dataTransfer, holder: pending} : null;
    pending = null;
  }, true);
  // Only where the engine gave the event no files of its own.
  const ours = (dt) => current !== null && current.dt === dt && files.call(dt).length === 0;
  const define = (name, get) => Object.defineProperty(proto, name, {configurable: true, enumerable: true, get});
  define('files', function () { return ours(this) ? files.call(current.holder) : files.call(this); });
  define('items', function () { return ours(this) ? items.call(current.holder) : items.call(this); });
  define('types', function () {
    const list = types.call(this);
    return ours(this) && !list.includes('Files') ? Object.freeze([...list, 'Files']) : list;
  });
})();
