// X11 access for the window tests, kept apart from them: Xlib's macros clash
// with GoogleTest's names.
#include "x11_window.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <thread>

namespace zv::test {
namespace {

// Windows come and go while the tests look at them (menus, dialogs, GDK's
// helper windows): a request about a window that just vanished must not end
// the test process, which is what Xlib's default error handler does.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// The error handler is process-wide, so it is installed before each connection opens and stays in
// force after the display closes, for every connection.
Display* open_display() {
  XSetErrorHandler(ignore_x_error);
  return XOpenDisplay(nullptr);
}

}  // namespace

// Sends WM_DELETE_WINDOW to the top-level window titled `title`.
bool request_close(const std::string& title) {
  // XQueryTree lists only the root's direct children, the top-level windows, and overwrites `root`
  // with the root it reports. Every viewable window with the title gets the message, so `sent`
  // reflects the last XSendEvent.
  Display* display = open_display();
  if (display == nullptr) return false;
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned count = 0;
  bool sent = false;
  if (XQueryTree(display, root, &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      char* name = nullptr;
      if (XFetchName(display, children[i], &name) && name != nullptr) {
        XWindowAttributes attributes{};
        // GDK's client-leader window carries the title too but is never mapped.
        if (title == name && XGetWindowAttributes(display, children[i], &attributes) &&
            attributes.map_state == IsViewable) {
          XEvent event{};
          event.xclient.type = ClientMessage;
          event.xclient.window = children[i];
          // WM_PROTOCOLS messages name the protocol in data.l[0]; format 32 is required because
          // the data is carried as longs.
          event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
          event.xclient.format = 32;
          event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
          event.xclient.data.l[1] = CurrentTime;
          // With an empty event mask the event goes to the client that created the window, which
          // is the application rather than a window manager.
          sent = XSendEvent(display, children[i], False, NoEventMask, &event) != 0;
        }
        XFree(name);
      }
    }
    if (children != nullptr) XFree(children);
  }
  XFlush(display);
  XCloseDisplay(display);
  return sent;
}

// Only the first viewable match is described, because the loop stops once `facts` is set. Minimum
// and icon sizes stay 0 when the hints do not supply them.
std::optional<WindowFacts> window_facts(const std::string& title) {
  Display* display = open_display();
  if (display == nullptr) return std::nullopt;
  std::optional<WindowFacts> facts;
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, root, &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count && !facts; ++i) {
      char* name = nullptr;
      XWindowAttributes attributes{};
      // Unnamed windows are skipped, and the name is freed before the match is used so no path
      // leaks it.
      if (!XFetchName(display, children[i], &name) || name == nullptr) continue;
      bool match = title == name && XGetWindowAttributes(display, children[i], &attributes) &&
                   attributes.map_state == IsViewable;
      XFree(name);
      if (!match) continue;
      WindowFacts found;
      found.width = attributes.width;
      found.height = attributes.height;
      XSizeHints hints{};
      long supplied = 0;
      // Without PMinSize the hint values are meaningless, so min_width and min_height stay 0.
      if (XGetWMNormalHints(display, children[i], &hints, &supplied) && (hints.flags & PMinSize)) {
        found.min_width = hints.min_width;
        found.min_height = hints.min_height;
      }
      // Without a window manager GDK hands the icon over as the WM_HINTS pixmap.
      if (XWMHints* wm_hints = XGetWMHints(display, children[i])) {
        if ((wm_hints->flags & IconPixmapHint) && wm_hints->icon_pixmap != 0) {
          Window geometry_root = 0;
          int x = 0, y = 0;
          unsigned w = 0, h = 0, border = 0, depth = 0;
          // On a pixmap XGetGeometry reports its size; the position, border and depth are not
          // used.
          if (XGetGeometry(display, wm_hints->icon_pixmap, &geometry_root, &x, &y, &w, &h, &border, &depth)) {
            found.icon_width = static_cast<int>(w);
            found.icon_height = static_cast<int>(h);
          }
        }
        XFree(wm_hints);
      }
      facts = found;
    }
    if (children != nullptr) XFree(children);
  }
  XCloseDisplay(display);
  return facts;
}

namespace {

// One top-level window as seen by mapped_windows, which press_key and click filter by title and
// kind.
struct Mapped {
  Window id;
  std::string title;
  bool dialog;
};

// The mapped top-level windows with a title; a dialog is transient for another window.
std::vector<Mapped> mapped_windows(Display* display) {
  std::vector<Mapped> found;
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return found;
  for (unsigned i = 0; i < count; ++i) {
    char* name = nullptr;
    XWindowAttributes attributes{};
    if (!XFetchName(display, children[i], &name) || name == nullptr) continue;
    std::string title = name;
    XFree(name);
    // The title is copied before XFree, so it survives the freed buffer; unmapped or vanished
    // windows are dropped here.
    if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
    Window owner = 0;
    // A window counts as a dialog only when WM_TRANSIENT_FOR names a nonzero window.
    bool dialog = XGetTransientForHint(display, children[i], &owner) && owner != 0;
    found.push_back({children[i], title, dialog});
  }
  if (children != nullptr) XFree(children);
  return found;
}

}  // namespace

// Returns an empty list both when there is no display and when no dialog is mapped.
std::vector<std::string> dialog_titles() {
  Display* display = open_display();
  if (display == nullptr) return {};
  std::vector<std::string> titles;
  for (const auto& window : mapped_windows(display)) {
    if (window.dialog) titles.push_back(window.title);
  }
  XCloseDisplay(display);
  return titles;
}

// Acts on the first window whose title and kind match. Modifier names other than "ctrl" and "alt"
// are ignored; for example, {"ctrl", "shift"} holds only Control_L.
bool press_key(const std::string& title, bool dialog, const std::string& key,
               const std::vector<std::string>& modifiers) {
  Display* display = open_display();
  if (display == nullptr) return false;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  bool pressed = false;
  // Without the XTEST extension nothing is typed and false is returned.
  if (XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    for (const auto& window : mapped_windows(display)) {
      if (window.title != title || window.dialog != dialog) continue;
      XRaiseWindow(display, window.id);
      XSetInputFocus(display, window.id, RevertToParent, CurrentTime);
      // XSync makes the raise and focus reach the server before the pause, so the pause measures
      // from when they took effect.
      XSync(display, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(250));  // the toolkit sees the focus first
      std::vector<KeyCode> held;
      for (const auto& modifier : modifiers) {
        KeySym sym = modifier == "ctrl" ? XK_Control_L : modifier == "alt" ? XK_Alt_L : NoSymbol;
        if (sym != NoSymbol) held.push_back(XKeysymToKeycode(display, sym));
      }
      KeyCode code = XKeysymToKeycode(display, XStringToKeysym(key.c_str()));
      // A keycode of 0 means the name is not a keysym or has no key in the current keymap; the
      // loop ends and false is returned.
      if (code == 0) break;
      for (KeyCode modifier : held) XTestFakeKeyEvent(display, modifier, True, CurrentTime);
      XTestFakeKeyEvent(display, code, True, CurrentTime);
      XTestFakeKeyEvent(display, code, False, CurrentTime);
      // Modifiers are released in the reverse order of pressing, as a person lifting fingers
      // would.
      for (auto it = held.rbegin(); it != held.rend(); ++it) XTestFakeKeyEvent(display, *it, False, CurrentTime);
      XSync(display, False);
      pressed = true;
      break;
    }
  }
  XCloseDisplay(display);
  return pressed;
}

// Only non-dialog windows are clicked. (x, y) are relative to the window and are translated into
// root coordinates, so (10, 20) in a window at (100, 50) moves the pointer to (110, 70).
bool click(const std::string& title, int x, int y, int button) {
  Display* display = open_display();
  if (display == nullptr) return false;
  bool clicked = false;
  for (const auto& window : mapped_windows(display)) {
    if (window.title != title || window.dialog) continue;
    int root_x = 0, root_y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window.id, DefaultRootWindow(display), x, y, &root_x, &root_y, &child);
    // Screen -1 tells XTEST to use the current screen. The pause after XSync lets the toolkit see
    // the pointer arrive before the press.
    XTestFakeMotionEvent(display, -1, root_x, root_y, CurrentTime);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    XTestFakeButtonEvent(display, static_cast<unsigned>(button), True, CurrentTime);
    XTestFakeButtonEvent(display, static_cast<unsigned>(button), False, CurrentTime);
    XSync(display, False);
    clicked = true;
    break;
  }
  XCloseDisplay(display);
  return clicked;
}

// Counts every viewable top-level window, titled or not; -1 means no display could be opened.
int mapped_window_count() {
  Display* display = open_display();
  if (display == nullptr) return -1;
  int mapped = 0;
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, root, &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable) ++mapped;
    }
    if (children != nullptr) XFree(children);
  }
  XCloseDisplay(display);
  return mapped;
}

}  // namespace zv::test
