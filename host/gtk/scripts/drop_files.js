// Gives the page's drop event the files the user dropped from another program. The engine
// hands them to a file input only; for any other drop zone the host reads them and, just
// before the engine delivers the drop, calls __quelt_dropped_files with their contents. The
// trusted drop event that follows then shows them in dataTransfer.files, .items and .types.
// The host calls it before every drop, with no files when there are none, so files reach that
// one event only; a drag that enters anew forgets them too.
(() => {
  const proto = DataTransfer.prototype;
  const native = (name) => Object.getOwnPropertyDescriptor(proto, name).get;
  const files = native('files');
  const items = native('items');
  const types = native('types');
  let pending = null;  // a DataTransfer holding the files for the next drop
  let current = null;  // {event's DataTransfer, holder}
  Object.defineProperty(window, '__quelt_dropped_files', {
    value: (list) => {
      const holder = new DataTransfer();
      for (const f of list) {
        const text = atob(f.data);
        const bytes = new Uint8Array(text.length);
        for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
        holder.items.add(new File([bytes], f.name, {type: f.type, lastModified: f.lastModified}));
      }
      pending = holder;
    },
  });
  addEventListener('dragenter', (e) => {
    if (e.isTrusted) pending = current = null;
  }, true);
  addEventListener('drop', (e) => {
    if (!e.isTrusted) return;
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
