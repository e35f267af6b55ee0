// Space and backspace pressed where they edit no text belong to the host (its play and stop, its
// delete): once the page has the keyboard the host never sees them, so the page hands them on and
// keeps its own use of them (scrolling, going back) from running. Keys with a modifier stay the page's.
const hostKeyFunctions = { ' ': '__sendSpaceKeyEvent__', Backspace: '__sendBackspaceKeyEvent__' };

function editsText(element) {
  return !!element && (element.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(element.tagName));
}

export function handKeysToHost() {
  document.addEventListener('keydown', (event) => {
    const name = hostKeyFunctions[event.key];
    if (!name || event.ctrlKey || event.altKey || event.metaKey || event.shiftKey || editsText(document.activeElement))
      return;
    event.preventDefault();
    window[name]().catch(() => {});   // refused only while no editor shows the page: nothing to hand on to
  });
}
