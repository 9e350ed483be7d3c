// Tells the shell, from the shell's own script world of a top-level document, when that
// document receives a trusted press of a button or a key, and when it has been parsed. The
// engine does not say which frame acts on a press; a press that reaches a frame never reaches
// this document, so the shell counts it for the frame. A page cannot send these messages: the
// message handler exists in this world only, and a script cannot make a trusted event.
(() => {
  const post = (what) => {
    try {
      window.webkit.messageHandlers.quelt_presses.postMessage(what);
    } catch (e) {
      // no handler: nothing to tell
    }
  };
  for (const type of ['pointerdown', 'mousedown', 'keydown', 'touchstart']) {
    addEventListener(type, (e) => {
      if (e.isTrusted) post('press');
    }, true);
  }
  document.addEventListener('DOMContentLoaded', () => post('parsed'), {once: true});
})();
