// Two small GObject types: a pollable input stream that reads the server through a MessageMeter,
// and the GIOStream that pairs it with the connection's own output.
#include "chat/metered_stream.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "chat/message_meter.hpp"

namespace orvane::chat {

namespace {

// How many reads of the server one read of ours makes at most when the meter lets nothing
// through (a header in pieces, or the frames of a message past the cap): a server that floods
// such frames must not keep the connection's main loop in one read.
constexpr int kEmptyReadsPerCall = 16;
constexpr std::size_t kReadSize = 16 * 1024;

struct InputState {
  InputState(GInputStream* base_input, std::string_view already_read, std::uint64_t cap,
             std::function<void()> callback)
      : base(G_INPUT_STREAM(g_object_ref(base_input))), meter(cap), on_cap(std::move(callback)) {
    meter.take(already_read, pending);
  }
  ~InputState() { g_object_unref(base); }
  InputState(const InputState&) = delete;
  InputState& operator=(const InputState&) = delete;

  // Hands out what the meter let through, up to `count` bytes; 0 when nothing waits.
  gsize give(void* buffer, gsize count) {
    const gsize n = std::min<gsize>(count, pending.size() - offset);
    std::memcpy(buffer, pending.data() + offset, n);
    offset += n;
    if (offset == pending.size()) {
      pending.clear();
      offset = 0;
    }
    return n;
  }
  bool waiting() const { return offset < pending.size(); }

  void meter_in(const char* data, gsize size) {
    meter.take(std::string_view(data, size), pending);
    if (meter.passed_cap() && !reported) {
      reported = true;
      if (on_cap) on_cap();
    }
  }

  GInputStream* base;
  MessageMeter meter;
  std::string pending;  // let through, not yet read
  std::size_t offset = 0;
  std::function<void()> on_cap;
  bool reported = false;
};

}  // namespace

}  // namespace orvane::chat

extern "C" {

struct OrvaneMeteredInput {
  GInputStream parent_instance;
  // Made in the instance's init, filled by new_metered_stream, ended in its finalize.
  std::optional<orvane::chat::InputState> state;
};
struct OrvaneMeteredInputClass {
  GInputStreamClass parent_class;
};

struct OrvaneMeteredStream {
  GIOStream parent_instance;
  GIOStream* base;
  GInputStream* input;
};
struct OrvaneMeteredStreamClass {
  GIOStreamClass parent_class;
};

static void orvane_metered_input_pollable_init(GPollableInputStreamInterface* iface);

G_DEFINE_TYPE_WITH_CODE(OrvaneMeteredInput, orvane_metered_input, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM,
                                              orvane_metered_input_pollable_init))
G_DEFINE_TYPE(OrvaneMeteredStream, orvane_metered_stream, G_TYPE_IO_STREAM)

}  // extern "C"

namespace orvane::chat {

namespace {

InputState& state_of(gpointer stream) {
  return *reinterpret_cast<OrvaneMeteredInput*>(stream)->state;  // filled at creation
}

gssize read_blocking(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                     GError** error) {
  InputState& s = state_of(stream);
  char chunk[kReadSize];
  while (!s.waiting()) {
    const gssize got = g_input_stream_read(s.base, chunk, sizeof chunk, cancellable, error);
    if (got <= 0) return got;
    s.meter_in(chunk, static_cast<gsize>(got));
  }
  return static_cast<gssize>(s.give(buffer, count));
}

gssize read_nonblocking(GPollableInputStream* stream, void* buffer, gsize count, GError** error) {
  InputState& s = state_of(stream);
  auto* base = G_POLLABLE_INPUT_STREAM(s.base);
  char chunk[kReadSize];
  for (int round = 0; !s.waiting(); ++round) {
    if (round == kEmptyReadsPerCall) {
      // The server still has bytes: the reader's source fires again at once.
      g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK, "Operation would block");
      return -1;
    }
    const gssize got =
        g_pollable_input_stream_read_nonblocking(base, chunk, sizeof chunk, nullptr, error);
    if (got <= 0) return got;
    s.meter_in(chunk, static_cast<gsize>(got));
  }
  return static_cast<gssize>(s.give(buffer, count));
}

gboolean can_poll(GPollableInputStream* stream) {
  return g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(state_of(stream).base));
}

gboolean is_readable(GPollableInputStream* stream) {
  InputState& s = state_of(stream);
  return s.waiting() || g_pollable_input_stream_is_readable(G_POLLABLE_INPUT_STREAM(s.base));
}

GSource* create_source(GPollableInputStream* stream, GCancellable* cancellable) {
  GSource* base = g_pollable_input_stream_create_source(
      G_POLLABLE_INPUT_STREAM(state_of(stream).base), nullptr);
  GSource* source = g_pollable_source_new_full(stream, base, cancellable);
  g_source_unref(base);
  return source;
}

// The input is only a view of the connection's: the stream that pairs it closes the connection.
gboolean close_input(GInputStream*, GCancellable*, GError**) {
  return TRUE;
}

void finalize_input(GObject* object) {
  std::destroy_at(&reinterpret_cast<OrvaneMeteredInput*>(object)->state);
  G_OBJECT_CLASS(orvane_metered_input_parent_class)->finalize(object);
}

OrvaneMeteredStream* stream_of(gpointer stream) {
  return reinterpret_cast<OrvaneMeteredStream*>(stream);
}

GInputStream* input_of(GIOStream* stream) {
  return stream_of(stream)->input;
}

GOutputStream* output_of(GIOStream* stream) {
  return g_io_stream_get_output_stream(stream_of(stream)->base);
}

gboolean close_stream(GIOStream* stream, GCancellable* cancellable, GError** error) {
  return g_io_stream_close(stream_of(stream)->base, cancellable, error);
}

void base_closed(GObject* base, GAsyncResult* result, gpointer data) {
  GTask* task = static_cast<GTask*>(data);
  GError* error = nullptr;
  if (g_io_stream_close_finish(G_IO_STREAM(base), result, &error)) {
    g_task_return_boolean(task, TRUE);
  } else {
    g_task_return_error(task, error);
  }
  g_object_unref(task);
}

// Closed on the caller's main context, as the connection's own streams do, not on a thread.
void close_stream_async(GIOStream* stream, int priority, GCancellable* cancellable,
                        GAsyncReadyCallback callback, gpointer data) {
  GTask* task = g_task_new(stream, cancellable, callback, data);
  g_io_stream_close_async(stream_of(stream)->base, priority, cancellable, &base_closed, task);
}

gboolean close_stream_finish(GIOStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_boolean(G_TASK(result), error);
}

void dispose_stream(GObject* object) {
  OrvaneMeteredStream* self = stream_of(object);
  g_clear_object(&self->input);
  g_clear_object(&self->base);
  G_OBJECT_CLASS(orvane_metered_stream_parent_class)->dispose(object);
}

}  // namespace

}  // namespace orvane::chat

extern "C" {

static void orvane_metered_input_class_init(OrvaneMeteredInputClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = &orvane::chat::finalize_input;
  G_INPUT_STREAM_CLASS(klass)->read_fn = &orvane::chat::read_blocking;
  G_INPUT_STREAM_CLASS(klass)->close_fn = &orvane::chat::close_input;
}

static void orvane_metered_input_init(OrvaneMeteredInput* self) {
  std::construct_at(&self->state);
}

static void orvane_metered_input_pollable_init(GPollableInputStreamInterface* iface) {
  iface->can_poll = &orvane::chat::can_poll;
  iface->is_readable = &orvane::chat::is_readable;
  iface->create_source = &orvane::chat::create_source;
  iface->read_nonblocking = &orvane::chat::read_nonblocking;
}

static void orvane_metered_stream_class_init(OrvaneMeteredStreamClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = &orvane::chat::dispose_stream;
  GIOStreamClass* io = G_IO_STREAM_CLASS(klass);
  io->get_input_stream = &orvane::chat::input_of;
  io->get_output_stream = &orvane::chat::output_of;
  io->close_fn = &orvane::chat::close_stream;
  io->close_async = &orvane::chat::close_stream_async;
  io->close_finish = &orvane::chat::close_stream_finish;
}

static void orvane_metered_stream_init(OrvaneMeteredStream* self) {
  self->base = nullptr;
  self->input = nullptr;
}

}  // extern "C"

namespace orvane::chat {

GIOStream* new_metered_stream(GIOStream* base, std::string_view already_read, std::uint64_t cap,
                              std::function<void()> on_cap) {
  auto* input =
      static_cast<OrvaneMeteredInput*>(g_object_new(orvane_metered_input_get_type(), nullptr));
  input->state.emplace(g_io_stream_get_input_stream(base), already_read, cap, std::move(on_cap));
  auto* stream =
      static_cast<OrvaneMeteredStream*>(g_object_new(orvane_metered_stream_get_type(), nullptr));
  stream->base = G_IO_STREAM(g_object_ref(base));
  stream->input = G_INPUT_STREAM(input);
  return G_IO_STREAM(stream);
}

void forget_metered_stream_callback(GIOStream* metered) {
  state_of(stream_of(metered)->input).on_cap = nullptr;
}

}  // namespace orvane::chat
