// A window's kept picture of its page (snapshot.hpp): made when the window hides and when the
// program quits, if the page says it shows what a start draws, and shown over the web view at the
// next start, before the web process is up, until the page has drawn its own first screen.
//
// The picture is read and decoded on a thread of its own, so neither the window nor the web view
// waits for it; it is drawn only while the view is the size, scale and theme it was made for.
// What it shows is not live: a click on it is held, and reaches the page once the page has drawn
// the very same pixels (so it lands on what the user clicked), and nothing otherwise. Keys go to
// the web view, which keeps the focus throughout, as they would without a picture.

#include <cairo.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/framework/internal.hpp"
#include "platform/framework/snapshot.hpp"

namespace platform::framework::detail {

// Pointer buttons pressed and released on the picture, in order, the view's own coordinates.
struct HeldClicks {
  std::vector<GdkEvent*> events;
  HeldClicks() = default;
  HeldClicks(const HeldClicks&) = delete;
  HeldClicks& operator=(const HeldClicks&) = delete;
  ~HeldClicks() { clear(); }
  void clear() {
    for (GdkEvent* e : events) gdk_event_free(e);
    events.clear();
  }
};

struct SnapshotShow : std::enable_shared_from_this<SnapshotShow> {
  GtkWidget* area = nullptr;  // over the view, in the window's tree; none once the window has gone
  GtkWidget* view = nullptr;  // under it (the window holds it)
  cairo_surface_t* picture = nullptr;
  SnapshotFacts facts;
  bool over = false;  // handed over, timed out, or the picture did not fit: never shown again
  guint timer = 0;
  guint tick = 0;
  int frames = 0;  // of the window's, since the page said it has drawn
  HeldClicks held;
  SnapshotShow() = default;
  SnapshotShow(const SnapshotShow&) = delete;
  SnapshotShow& operator=(const SnapshotShow&) = delete;
  ~SnapshotShow() {
    if (timer) g_source_remove(timer);
    if (picture) cairo_surface_destroy(picture);
  }
};

namespace {

// A few clicks: a user who clicked more while waiting is not answered by a burst of them.
constexpr std::size_t kHeldEventsMost = 6;

// The page's frames reach this process a moment after the page says it drew them: the picture
// goes after this many of the window's frames more.
constexpr int kHandOverFrames = 2;

void end_show(SnapshotShow& show) {
  if (show.over) return;
  show.over = true;
  // Clicks not handed to the page by now are not for it: the picture went without its page.
  show.held.clear();
  if (show.timer) {
    g_source_remove(show.timer);
    show.timer = 0;
  }
  if (show.area) gtk_widget_hide(show.area);
  if (show.picture) {
    cairo_surface_destroy(show.picture);
    show.picture = nullptr;
  }
}

std::string theme_now() { return dark_preferred() ? "dark" : "light"; }

bool fits(const SnapshotShow& show, GtkWidget* area) {
  const SnapshotFacts now{.key = show.facts.key,
                          .width = gtk_widget_get_allocated_width(area),
                          .height = gtk_widget_get_allocated_height(area),
                          .scale = gtk_widget_get_scale_factor(area),
                          .theme = theme_now()};
  return snapshot_fits(show.facts, now);
}

gboolean draw_picture(GtkWidget* area, cairo_t* cr, gpointer data) {
  auto* show = static_cast<SnapshotShow*>(data);
  if (!show->picture || show->over) return TRUE;
  if (!fits(*show, area)) {
    // Drawn for another size (the window manager chose one), scale or theme: not shown at all.
    post_main([weak = show->weak_from_this()] {
      if (auto s = weak.lock()) end_show(*s);
    });
    return TRUE;
  }
  cairo_set_source_surface(cr, show->picture, 0, 0);
  cairo_paint(cr);
  return TRUE;
}

void area_gone(GtkWidget*, gpointer data) {
  auto* show = static_cast<SnapshotShow*>(data);
  show->area = nullptr;
  show->tick = 0;
  end_show(*show);
}

// What a pointer does on the picture reaches nothing now; a button pressed or released is held
// for the page (SnapshotShow::held).
gboolean swallow(GtkWidget* area, GdkEvent* event, gpointer data) {
  auto* show = static_cast<SnapshotShow*>(data);
  const GdkEventType type = gdk_event_get_event_type(event);
  const bool button =
      type == GDK_BUTTON_PRESS || type == GDK_2BUTTON_PRESS || type == GDK_3BUTTON_PRESS || type == GDK_BUTTON_RELEASE;
  if (!button || show->over || !show->view) return TRUE;
  // Past the bound only the release of a held press is taken: the page never sees a button that
  // stays down.
  if (show->held.events.size() >= kHeldEventsMost &&
      (type != GDK_BUTTON_RELEASE || gdk_event_get_event_type(show->held.events.back()) == GDK_BUTTON_RELEASE))
    return TRUE;
  // The area lies over the view: the same point, in the view's coordinates.
  int dx = 0, dy = 0;
  if (!gtk_widget_translate_coordinates(area, show->view, 0, 0, &dx, &dy)) return TRUE;
  GdkEvent* copy = gdk_event_copy(event);
  copy->button.x += dx;
  copy->button.y += dy;
  show->held.events.push_back(copy);
  return TRUE;
}

// Whether two pictures hold the same pixels. Either may come without alpha (a PNG read back, or
// WebKit's picture of an opaque view): the colours are compared, and an alpha that is kept must
// be opaque, as the view is.
bool same_pixels(cairo_surface_t* a, cairo_surface_t* b) {
  if (!a || !b || cairo_surface_get_type(a) != CAIRO_SURFACE_TYPE_IMAGE ||
      cairo_surface_get_type(b) != CAIRO_SURFACE_TYPE_IMAGE)
    return false;
  cairo_surface_flush(a);
  cairo_surface_flush(b);
  const int w = cairo_image_surface_get_width(a), h = cairo_image_surface_get_height(a);
  if (w != cairo_image_surface_get_width(b) || h != cairo_image_surface_get_height(b)) return false;
  auto known = [](cairo_format_t f) { return f == CAIRO_FORMAT_ARGB32 || f == CAIRO_FORMAT_RGB24; };
  const cairo_format_t fa = cairo_image_surface_get_format(a), fb = cairo_image_surface_get_format(b);
  if (!known(fa) || !known(fb)) return false;
  const unsigned char* pa = cairo_image_surface_get_data(a);
  const unsigned char* pb = cairo_image_surface_get_data(b);
  if (!pa || !pb) return false;
  const std::uint32_t alpha_a = fa == CAIRO_FORMAT_ARGB32 ? 0xff000000u : 0;
  const std::uint32_t alpha_b = fb == CAIRO_FORMAT_ARGB32 ? 0xff000000u : 0;
  const int sa = cairo_image_surface_get_stride(a), sb = cairo_image_surface_get_stride(b);
  for (int y = 0; y < h; ++y) {
    const unsigned char* ra = pa + static_cast<std::ptrdiff_t>(y) * sa;
    const unsigned char* rb = pb + static_cast<std::ptrdiff_t>(y) * sb;
    if (fa == fb && fa == CAIRO_FORMAT_ARGB32) {
      if (std::memcmp(ra, rb, static_cast<std::size_t>(w) * 4) != 0) return false;
      continue;
    }
    for (int x = 0; x < w; ++x) {
      std::uint32_t va = 0, vb = 0;
      std::memcpy(&va, ra + static_cast<std::ptrdiff_t>(x) * 4, 4);
      std::memcpy(&vb, rb + static_cast<std::ptrdiff_t>(x) * 4, 4);
      if ((va & 0x00ffffffu) != (vb & 0x00ffffffu) || (va & alpha_a) != alpha_a || (vb & alpha_b) != alpha_b)
        return false;
    }
  }
  return true;
}

struct SurfaceRelease {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};

// The clicks held on a picture, waiting for a picture of what the page has drawn since.
struct ClicksForPage {
  std::unique_ptr<cairo_surface_t, SurfaceRelease> picture;  // what the clicks were made on
  HeldClicks held;
};

// The page's pixels: where they are the picture's, the held clicks go to the view as they came;
// otherwise they would land on something else than the user clicked, and are dropped.
void on_page_pixels(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ClicksForPage> clicks(static_cast<ClicksForPage*>(data));
  GError* error = nullptr;
  cairo_surface_t* now = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (error) g_error_free(error);
  const bool same = same_pixels(clicks->picture.get(), now);
  if (now) cairo_surface_destroy(now);
  GtkWidget* view = GTK_WIDGET(source);
  GdkWindow* window = gtk_widget_get_window(view);
  if (!same || !window) return;
  for (GdkEvent* e : clicks->held.events) {
    if (e->button.window) g_object_unref(e->button.window);
    e->button.window = GDK_WINDOW(g_object_ref(window));
    e->button.send_event = TRUE;
    gtk_widget_event(view, e);
  }
}

cairo_status_t read_png(void* closure, unsigned char* data, unsigned int length) {
  auto* rest = static_cast<std::string_view*>(closure);
  if (rest->size() < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, rest->data(), length);
  rest->remove_prefix(length);
  return CAIRO_STATUS_SUCCESS;
}

cairo_status_t write_png(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<std::string*>(closure);
  try {
    out->append(reinterpret_cast<const char*>(data), length);
  } catch (...) {
    return CAIRO_STATUS_WRITE_ERROR;
  }
  return CAIRO_STATUS_SUCCESS;
}

// The file's picture, decoded, when it was made for `wanted` (its size is checked where it is
// drawn); none otherwise. Any thread.
cairo_surface_t* load_picture(const std::string& file, const SnapshotFacts& wanted, SnapshotFacts& facts) {
  auto bytes = read_snapshot_bytes(file);
  if (!bytes) return nullptr;
  auto read = read_snapshot(*bytes);
  if (!read || !snapshot_fits(read->facts, wanted)) return nullptr;
  // Only a picture of the size the header named is decoded: the facts bound the memory it takes.
  std::string_view rest = read->png;
  cairo_surface_t* s = cairo_image_surface_create_from_png_stream(read_png, &rest);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS ||
      cairo_image_surface_get_width(s) != read->facts.width * read->facts.scale ||
      cairo_image_surface_get_height(s) != read->facts.height * read->facts.scale) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  cairo_surface_set_device_scale(s, read->facts.scale, read->facts.scale);
  facts = read->facts;
  return s;
}

void start_loading(const std::shared_ptr<SnapshotShow>& show, std::string file, SnapshotFacts wanted) {
  std::weak_ptr<SnapshotShow> weak = show;
  auto load = [weak, file = std::move(file), wanted = std::move(wanted)] {
    SnapshotFacts facts;
    cairo_surface_t* picture = nullptr;
    try {
      picture = load_picture(file, wanted, facts);
    } catch (...) {
      picture = nullptr;
    }
    if (!picture) return;
    post_main([weak, picture, facts] {
      auto show = weak.lock();
      if (!show || show->over || !show->area) {
        cairo_surface_destroy(picture);
        return;
      }
      show->picture = picture;
      show->facts = facts;
      gtk_widget_show(show->area);
    });
  };
  try {
    std::thread(std::move(load)).detach();
  } catch (const std::system_error&) {
    // The window starts as it would without a picture.
    std::fprintf(stderr, "[framework] no thread to read the window's picture\n");
  }
}

// The page's answer and the view's picture, asked for together, so that both are of the screen the
// view showed then (a window that hides has hidden before either arrives). Main thread only.
struct SnapshotJob {
  SnapshotFacts facts;
  std::function<void(std::string, std::function<void()>)> keep;
  std::function<void()> done;
  int waiting = 2;
  // What the page answered: nothing yet (it cannot tell before its interface is up), or whether
  // its screen is what a start draws.
  std::optional<bool> start_like;
  cairo_surface_t* picture = nullptr;
  SnapshotJob() = default;
  SnapshotJob(const SnapshotJob&) = delete;
  SnapshotJob& operator=(const SnapshotJob&) = delete;
  ~SnapshotJob() {
    if (picture) cairo_surface_destroy(picture);
  }
};

// Hands `bytes` to the keeper; no bytes drop the kept picture.
void hand_over(const std::shared_ptr<SnapshotJob>& job, std::string bytes) {
  try {
    job->keep(std::move(bytes), job->done);
  } catch (...) {
    job->done();
  }
}

// Both have arrived: a picture of a start-like screen is stored, and otherwise none is left that
// could stand for this one. A page that could not tell leaves the kept picture as it was: it
// has not drawn a screen of its own since that picture was shown.
void both_arrived(std::shared_ptr<SnapshotJob> job) {
  const std::optional<bool> start_like = job->start_like;
  if (!start_like.has_value()) return job->done();
  if (!start_like.value() || !job->picture) return hand_over(job, std::string());
  // Writing the PNG takes some tens of milliseconds: not on the main thread.
  cairo_surface_t* s = std::exchange(job->picture, nullptr);
  auto encode = [s, job] {
    std::string png;
    const bool ok = cairo_surface_write_to_png_stream(s, write_png, &png) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    hand_over(job, ok ? snapshot_file(job->facts, png) : std::string());
  };
  try {
    std::thread(encode).detach();
  } catch (const std::system_error&) {
    cairo_surface_destroy(s);
    hand_over(job, std::string());
  }
}

// The job an asynchronous call was handed (a heap copy of its pointer), taken back.
std::shared_ptr<SnapshotJob> job_of(gpointer data) {
  std::unique_ptr<std::shared_ptr<SnapshotJob>> held(static_cast<std::shared_ptr<SnapshotJob>*>(data));
  return std::move(*held);
}

void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
  auto job = job_of(data);
  GError* error = nullptr;
  cairo_surface_t* s = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (error) g_error_free(error);
  const int w = job->facts.width * job->facts.scale, h = job->facts.height * job->facts.scale;
  if (s && (cairo_surface_get_type(s) != CAIRO_SURFACE_TYPE_IMAGE || cairo_image_surface_get_width(s) != w ||
            cairo_image_surface_get_height(s) != h)) {
    cairo_surface_destroy(s);
    s = nullptr;
  }
  job->picture = s;
  if (--job->waiting == 0) both_arrived(std::move(job));
}

// The page says whether what it shows is what a start draws.
void on_page_answer(GObject* source, GAsyncResult* result, gpointer data) {
  auto job = job_of(data);
  GError* error = nullptr;
  JSCValue* answer = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (error) g_error_free(error);
  if (answer && jsc_value_is_boolean(answer)) job->start_like = jsc_value_to_boolean(answer) != 0;
  if (answer) g_object_unref(answer);
  if (--job->waiting == 0) both_arrived(std::move(job));
}

}  // namespace

GtkWidget* GtkWebWindow::view_under_snapshot() {
  GtkWidget* view = GTK_WIDGET(view_);
  if (!builder_.snapshot) return view;
  snapshot_ = std::make_shared<SnapshotShow>();
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), view);
  GtkWidget* area = gtk_drawing_area_new();
  gtk_widget_add_events(area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                  GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK | GDK_TOUCH_MASK);
  g_signal_connect(area, "draw", G_CALLBACK(draw_picture), snapshot_.get());
  g_signal_connect(area, "destroy", G_CALLBACK(area_gone), snapshot_.get());
  for (const char* signal :
       {"button-press-event", "button-release-event", "motion-notify-event", "scroll-event", "touch-event"})
    g_signal_connect(area, signal, G_CALLBACK(swallow), snapshot_.get());
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), area);
  snapshot_->area = area;
  snapshot_->view = view;
  // Room for every click it may hold: the list never allocates inside GTK's handler.
  snapshot_->held.events.reserve(kHeldEventsMost + 1);
  gtk_widget_show(overlay);
  // The area is shown once a picture that fits has been read.
  snapshot_->timer = g_timeout_add(
      kSnapshotLongestMs,
      [](gpointer data) -> gboolean {
        auto* show = static_cast<SnapshotShow*>(data);
        show->timer = 0;
        end_show(*show);
        return G_SOURCE_REMOVE;
      },
      snapshot_.get());
  SnapshotFacts wanted{
      .key = builder_.snapshot->key, .scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_)), .theme = theme_now()};
  start_loading(snapshot_, builder_.snapshot->file.string(), std::move(wanted));
  return overlay;
}

void GtkWebWindow::page_painted() {
  if (!snapshot_ || snapshot_->over || snapshot_->tick || !snapshot_->area) return;
  if (!snapshot_->picture) return end_show(*snapshot_);
  if (!snapshot_->held.events.empty()) {
    // The page is ready for the clicks held on the picture if it shows what the picture showed.
    auto clicks = std::make_unique<ClicksForPage>();
    clicks->picture.reset(cairo_surface_reference(snapshot_->picture));
    std::swap(clicks->held.events, snapshot_->held.events);
    webkit_web_view_get_snapshot(view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                 on_page_pixels, clicks.release());
  }
  // Counts the window's frames from now; the picture goes once the page's have had time to arrive.
  snapshot_->tick = gtk_widget_add_tick_callback(
      snapshot_->area,
      [](GtkWidget*, GdkFrameClock*, gpointer data) -> gboolean {
        auto* show = static_cast<SnapshotShow*>(data);
        if (++show->frames < kHandOverFrames) return G_SOURCE_CONTINUE;
        end_show(*show);
        return G_SOURCE_REMOVE;
      },
      snapshot_.get(), nullptr);
}

bool GtkWebWindow::shows_picture() const {
  const SnapshotShow* show = snapshot_.get();
  return show && !show->over && show->picture && show->area && gtk_widget_get_visible(show->area) &&
         fits(*show, show->area);
}

void GtkWebWindow::leave_view() {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(view_));
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(view_)));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!window || !pointer) return;
  GdkEvent* leave = gdk_event_new(GDK_LEAVE_NOTIFY);
  leave->crossing.window = GDK_WINDOW(g_object_ref(window));
  leave->crossing.send_event = TRUE;
  leave->crossing.time = GDK_CURRENT_TIME;
  leave->crossing.x = -1;
  leave->crossing.y = -1;
  leave->crossing.mode = GDK_CROSSING_NORMAL;
  leave->crossing.detail = GDK_NOTIFY_ANCESTOR;
  gdk_event_set_device(leave, pointer);
  gtk_widget_event(GTK_WIDGET(view_), leave);
  gdk_event_free(leave);
}

void GtkWebWindow::take_snapshot(std::function<void()> done) {
  if (!builder_.snapshot || !builder_.snapshot->keep || !gtk_widget_get_realized(GTK_WIDGET(view_))) return done();
  auto job = std::make_shared<SnapshotJob>();
  job->facts = SnapshotFacts{.key = builder_.snapshot->key,
                             .width = gtk_widget_get_allocated_width(GTK_WIDGET(view_)),
                             .height = gtk_widget_get_allocated_height(GTK_WIDGET(view_)),
                             .scale = gtk_widget_get_scale_factor(GTK_WIDGET(view_)),
                             .theme = theme_now()};
  job->keep = builder_.snapshot->keep;
  job->done = std::move(done);
  // The pointer is leaving the view with the window: what it rests on is no longer drawn as under
  // it, in the page's answer nor in the picture, as it is not at the next start.
  leave_view();
  // The web process answers the two in the order asked, before the window hides.
  const std::string& when = builder_.snapshot->when;
  webkit_web_view_evaluate_javascript(view_, when.c_str(), static_cast<gssize>(when.size()), nullptr, nullptr, nullptr,
                                      on_page_answer, new std::shared_ptr<SnapshotJob>(job));
  webkit_web_view_get_snapshot(view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                               on_snapshot, new std::shared_ptr<SnapshotJob>(job));
}

}  // namespace platform::framework::detail
