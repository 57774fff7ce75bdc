// A UI Automation provider tree of our own for a test program's window, so that an automation
// client finds the window's controls through the provider interfaces (names, control types,
// rectangles, and the Value, Invoke and Toggle patterns) instead of through the system's proxies
// for Win32 controls. Wine's client builds a window's element from its HWND and walks no child
// window of it (its HWND provider does not navigate to children, and its MSAA proxy gets no child
// object from the client area), so without this tree a search below the window finds nothing;
// with it, the same search runs as it does on Windows against an app that serves its own tree.
//
// The window is subclassed: it answers WM_GETOBJECT for the root object id with the tree's root and
// passes every other message on. The providers may be called on any thread; they reach the
// controls only through messages, and the calls that act (invoke, toggle, focus) run on the
// window's own thread.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace tav::testing::win32 {

enum class UiaControlKind {
  Edit,      // control type Edit, Value pattern (the window's text)
  Button,    // control type Button, Invoke pattern (a click)
  CheckBox,  // control type CheckBox, Toggle pattern (BM_GETCHECK, a click)
  List,      // control type List; its list box items are ListItem children named by their text
  Text,      // control type Text
};

struct UiaControl {
  HWND window = nullptr;  // a child window of the exposed window
  UiaControlKind kind = UiaControlKind::Text;
  std::wstring name;  // empty: the control's window text
};

// Gives `window` a provider tree whose children are `controls`, in their order. False when the
// window cannot be subclassed (or is exposed already). The tree goes with the window.
bool expose_uia_tree(HWND window, std::vector<UiaControl> controls);

}  // namespace tav::testing::win32
