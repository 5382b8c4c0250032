// close_x_window TITLE_PREFIX [SECONDS]: waits for a shown top-level window whose title begins
// with TITLE_PREFIX and asks it to close, as its close box would (WM_DELETE_WINDOW), so the
// program runs its own shutdown. Exit 0 once asked, 1 when no such window showed in time.
// Works without a window manager, as under a bare Xvfb.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace {

std::optional<std::string> Title(Display* display, Window window) {
  const Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, net_wm_name, 0, 1024, False, utf8, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr) {
    std::string title(reinterpret_cast<char*>(data), count);
    XFree(data);
    return title;
  }
  char* name = nullptr;
  if (XFetchName(display, window, &name) != 0 && name != nullptr) {
    std::string title(name);
    XFree(name);
    return title;
  }
  return std::nullopt;
}

// The shown windows under `parent` (a window manager, if any, puts frames in between).
std::optional<Window> Find(Display* display, Window parent, const std::string& prefix,
                           std::set<std::string>& seen) {
  Window root_return = 0;
  Window parent_return = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, parent, &root_return, &parent_return, &children, &count) == 0) {
    return std::nullopt;
  }
  std::optional<Window> found;
  for (unsigned int i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, children[i], &attributes) == 0 ||
        attributes.map_state != IsViewable) {
      continue;
    }
    if (std::optional<std::string> title = Title(display, children[i])) {
      seen.insert(*title);
      if (title->compare(0, prefix.size(), prefix) == 0) {
        found = children[i];
        break;
      }
    }
    found = Find(display, children[i], prefix, seen);
  }
  if (children != nullptr) {
    XFree(children);
  }
  return found;
}

// A window that goes away between two requests is no error here.
int IgnoreErrors(Display*, XErrorEvent*) {
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: close_x_window TITLE_PREFIX [SECONDS]\n");
    return 2;
  }
  const std::string prefix = argv[1];
  const int seconds = argc == 3 ? std::atoi(argv[2]) : 30;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "close_x_window: no X display\n");
    return 2;
  }
  XSetErrorHandler(IgnoreErrors);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::set<std::string> seen;
  while (std::chrono::steady_clock::now() < deadline) {
    seen.clear();
    if (std::optional<Window> window = Find(display, DefaultRootWindow(display), prefix, seen)) {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = *window;
      event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
      event.xclient.data.l[1] = CurrentTime;
      XSendEvent(display, *window, False, NoEventMask, &event);
      XSync(display, False);
      XCloseDisplay(display);
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::fprintf(stderr,
               "close_x_window: no window titled \"%s...\" within %d s; shown:", prefix.c_str(),
               seconds);
  for (const std::string& title : seen) {
    std::fprintf(stderr, " \"%s\"", title.c_str());
  }
  std::fprintf(stderr, "\n");
  XCloseDisplay(display);
  return 1;
}
