#include "app/windows.hpp"

#include <chrono>
#include <thread>

#include "platform/framework/native.hpp"

namespace app {

namespace fw = platform::framework;

void on_window_event(fw::Window& window, fw::WindowEvent& event) {
  const std::string& label = window.label();
  if (label.size() >= 8 && label.starts_with("compose-")) {
    if (event.kind == fw::WindowEvent::Kind::Destroyed) fw::App::get().emit_to("main", "compose-closed", label);
    return;
  }
  if (label == "main" && event.kind == fw::WindowEvent::Kind::CloseRequested) {
    event.prevent_close();
    if (window.is_fullscreen()) {
      window.unfullscreen();
      // Hiding a window that is still leaving full screen leaves an empty full-screen space
      // behind on some desktops, so the hide waits until the transition is over.
      std::thread(hide_after_fullscreen, window.shared_from_this()).detach();
      return;
    }
    window.hide();
  }
}

void hide_after_fullscreen(std::shared_ptr<fw::Window> window) {
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  fw::post_main([window = std::move(window)] { window->hide(); });
}

}  // namespace app
