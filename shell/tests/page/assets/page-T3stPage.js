// A stand-in page for the shell's tests: shows that the module script ran and
// keeps every menu event it hears.
const root = document.getElementById("root");
root.textContent = "Velmor test page";
root.dataset.ready = "yes";
window.heardMenu = [];
if (window.__VELMOR__) {
  window.__VELMOR__.listen("menu", (payload) => window.heardMenu.push(payload)).then(() => {
    root.dataset.listening = "yes";
  });
}
