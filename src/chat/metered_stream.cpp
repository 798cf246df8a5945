// Three small GObject types: a pollable input stream that reads the server through a
// MessageMeter, a pollable output stream that counts what the connection takes, and the GIOStream
// that pairs them.
#include "chat/metered_stream.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chat/message_meter.hpp"

namespace orvane::chat {

namespace {

// How many reads of the server one read of ours makes at most when the meter lets nothing
// through (a header in pieces, or the frames of a message past the cap): a server that floods
// such frames must not keep the connection's main loop in one read.
constexpr int kEmptyReadsPerCall = 16;
constexpr std::size_t kReadSize = 16 * 1024;
// How many reads in a row hand something out before one says it would block: the websocket
// layer reads for as long as there is something to read, and a server that never stops sending
// must not keep the connection's timers and wake-ups from running.
constexpr int kReadsPerTurn = 64;

// The output owed to the server and what of it went: shared by the two halves.
struct Outflow {
  explicit Outflow(std::uint64_t max) : max_unsent(max) {}

  void queue(std::uint64_t bytes) {
    queued += bytes;
    if (!reported && queued > written && queued - written > max_unsent) {
      reported = true;
      if (on_backlog) on_backlog();
    }
  }

  std::uint64_t max_unsent;
  std::uint64_t queued = 0;
  std::uint64_t written = 0;
  std::function<void()> on_backlog;
  bool reported = false;
};

// A source of the input that the websocket layer waits on: ready when the connection's own
// source is, which it holds as its child while the input is not paused, or when made ready on
// resuming.
struct Gate {
  GSource* gate;
  GSource* child;  // the connection's source; none while paused
};

gboolean dispatch_gate(GSource* source, GSourceFunc, gpointer) {
  g_source_set_ready_time(source, -1);
  return G_SOURCE_CONTINUE;
}

GSourceFuncs gate_funcs{nullptr, nullptr, &dispatch_gate, nullptr, nullptr, nullptr};

struct InputState {
  InputState(GInputStream* base_input, std::string_view already_read, std::uint64_t cap,
             std::shared_ptr<Outflow> flow, std::function<void()> callback)
      : base(G_INPUT_STREAM(g_object_ref(base_input))),
        meter(cap),
        outflow(std::move(flow)),
        on_cap(std::move(callback)) {
    meter_in(already_read.data(), already_read.size());
  }
  ~InputState() {
    for (Gate& g : gates) drop(g);
    g_object_unref(base);
  }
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
    const std::uint64_t pongs = meter.pong_bytes();
    outflow->queue(pongs - pongs_counted);
    pongs_counted = pongs;
  }

  void attach(Gate& g) {
    g.child = g_pollable_input_stream_create_source(G_POLLABLE_INPUT_STREAM(base), nullptr);
    g_source_set_dummy_callback(g.child);
    g_source_add_child_source(g.gate, g.child);
  }
  void detach(Gate& g) {
    if (g.child == nullptr) return;
    if (!g_source_is_destroyed(g.gate)) g_source_remove_child_source(g.gate, g.child);
    g_source_unref(g.child);
    g.child = nullptr;
  }
  static void drop(Gate& g) {
    if (g.child != nullptr) g_source_unref(g.child);
    g_source_unref(g.gate);
  }

  // A new gate for the websocket layer's source; those it has let go of are let go here too.
  GSource* new_gate() {
    std::erase_if(gates, [](Gate& g) {
      if (!g_source_is_destroyed(g.gate)) return false;
      drop(g);
      return true;
    });
    Gate g{g_source_new(&gate_funcs, sizeof(GSource)), nullptr};
    if (!paused) {
      attach(g);
      // What the meter let through already waits here, not on the socket.
      if (waiting()) g_source_set_ready_time(g.gate, 0);
    }
    gates.push_back(g);
    return g_source_ref(g.gate);
  }

  // Makes the websocket layer's source fire again at the next turn of the main loop.
  void again() {
    for (Gate& g : gates) {
      if (!g_source_is_destroyed(g.gate)) g_source_set_ready_time(g.gate, 0);
    }
  }

  void pause(bool on) {
    if (paused == on) return;
    paused = on;
    for (Gate& g : gates) {
      if (g_source_is_destroyed(g.gate)) continue;
      if (on) {
        detach(g);
      } else {
        attach(g);
        // What the meter let through before the pause waits in `pending`, not on the socket.
        g_source_set_ready_time(g.gate, 0);
      }
    }
  }

  GInputStream* base;
  MessageMeter meter;
  std::string pending;  // let through, not yet read
  std::size_t offset = 0;
  std::shared_ptr<Outflow> outflow;
  std::uint64_t pongs_counted = 0;
  std::function<void()> on_cap;
  bool reported = false;
  bool paused = false;
  int reads_this_turn = 0;
  std::vector<Gate> gates;
};

struct OutputState {
  OutputState(GOutputStream* base_output, std::shared_ptr<Outflow> flow)
      : base(G_OUTPUT_STREAM(g_object_ref(base_output))), outflow(std::move(flow)) {}
  ~OutputState() { g_object_unref(base); }
  OutputState(const OutputState&) = delete;
  OutputState& operator=(const OutputState&) = delete;

  gssize wrote(gssize n) {
    if (n > 0) outflow->written += static_cast<std::uint64_t>(n);
    return n;
  }

  GOutputStream* base;
  std::shared_ptr<Outflow> outflow;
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

struct OrvaneMeteredOutput {
  GOutputStream parent_instance;
  std::optional<orvane::chat::OutputState> state;
};
struct OrvaneMeteredOutputClass {
  GOutputStreamClass parent_class;
};

struct OrvaneMeteredStream {
  GIOStream parent_instance;
  GIOStream* base;
  GInputStream* input;
  GOutputStream* output;
};
struct OrvaneMeteredStreamClass {
  GIOStreamClass parent_class;
};

static void orvane_metered_input_pollable_init(GPollableInputStreamInterface* iface);

G_DEFINE_TYPE_WITH_CODE(OrvaneMeteredInput, orvane_metered_input, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM,
                                              orvane_metered_input_pollable_init))
static void orvane_metered_output_pollable_init(GPollableOutputStreamInterface* iface);

G_DEFINE_TYPE_WITH_CODE(OrvaneMeteredOutput, orvane_metered_output, G_TYPE_OUTPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_OUTPUT_STREAM,
                                              orvane_metered_output_pollable_init))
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
  if (s.paused || s.reads_this_turn == kReadsPerTurn) {
    if (!s.paused) s.again();
    s.reads_this_turn = 0;
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK, "Operation would block");
    return -1;
  }
  ++s.reads_this_turn;
  auto* base = G_POLLABLE_INPUT_STREAM(s.base);
  char chunk[kReadSize];
  for (int round = 0; !s.waiting(); ++round) {
    if (round == kEmptyReadsPerCall) {
      // The server still has bytes: the reader's source fires again at once.
      s.reads_this_turn = 0;
      g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK, "Operation would block");
      return -1;
    }
    const gssize got =
        g_pollable_input_stream_read_nonblocking(base, chunk, sizeof chunk, nullptr, error);
    if (got <= 0) {
      s.reads_this_turn = 0;
      return got;
    }
    s.meter_in(chunk, static_cast<gsize>(got));
  }
  return static_cast<gssize>(s.give(buffer, count));
}

gboolean can_poll(GPollableInputStream* stream) {
  return g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(state_of(stream).base));
}

gboolean is_readable(GPollableInputStream* stream) {
  InputState& s = state_of(stream);
  if (s.paused) return FALSE;
  return s.waiting() || g_pollable_input_stream_is_readable(G_POLLABLE_INPUT_STREAM(s.base));
}

GSource* create_source(GPollableInputStream* stream, GCancellable* cancellable) {
  GSource* source = g_pollable_source_new_full(stream, nullptr, cancellable);
  // A child without a callback of its own: its dispatch only clears its readiness.
  GSource* gate = state_of(stream).new_gate();
  g_source_add_child_source(source, gate);
  g_source_unref(gate);
  return source;
}

OutputState& output_state_of(gpointer stream) {
  return *reinterpret_cast<OrvaneMeteredOutput*>(stream)->state;  // filled at creation
}

gssize write_blocking(GOutputStream* stream, const void* buffer, gsize count,
                      GCancellable* cancellable, GError** error) {
  OutputState& s = output_state_of(stream);
  return s.wrote(g_output_stream_write(s.base, buffer, count, cancellable, error));
}

gboolean flush_output(GOutputStream* stream, GCancellable* cancellable, GError** error) {
  return g_output_stream_flush(output_state_of(stream).base, cancellable, error);
}

gssize write_nonblocking(GPollableOutputStream* stream, const void* buffer, gsize count,
                         GError** error) {
  OutputState& s = output_state_of(stream);
  return s.wrote(g_pollable_output_stream_write_nonblocking(G_POLLABLE_OUTPUT_STREAM(s.base),
                                                            buffer, count, nullptr, error));
}

gboolean can_poll_output(GPollableOutputStream* stream) {
  return g_pollable_output_stream_can_poll(G_POLLABLE_OUTPUT_STREAM(output_state_of(stream).base));
}

gboolean is_writable(GPollableOutputStream* stream) {
  return g_pollable_output_stream_is_writable(
      G_POLLABLE_OUTPUT_STREAM(output_state_of(stream).base));
}

GSource* create_output_source(GPollableOutputStream* stream, GCancellable* cancellable) {
  GSource* base = g_pollable_output_stream_create_source(
      G_POLLABLE_OUTPUT_STREAM(output_state_of(stream).base), nullptr);
  GSource* source = g_pollable_source_new_full(stream, base, cancellable);
  g_source_unref(base);
  return source;
}

// Like the input, the output is a view of the connection's.
gboolean close_output(GOutputStream*, GCancellable*, GError**) {
  return TRUE;
}

void finalize_output(GObject* object) {
  std::destroy_at(&reinterpret_cast<OrvaneMeteredOutput*>(object)->state);
  G_OBJECT_CLASS(orvane_metered_output_parent_class)->finalize(object);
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
  return stream_of(stream)->output;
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
  g_clear_object(&self->output);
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

static void orvane_metered_output_class_init(OrvaneMeteredOutputClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = &orvane::chat::finalize_output;
  G_OUTPUT_STREAM_CLASS(klass)->write_fn = &orvane::chat::write_blocking;
  G_OUTPUT_STREAM_CLASS(klass)->flush = &orvane::chat::flush_output;
  G_OUTPUT_STREAM_CLASS(klass)->close_fn = &orvane::chat::close_output;
}

static void orvane_metered_output_init(OrvaneMeteredOutput* self) {
  std::construct_at(&self->state);
}

static void orvane_metered_output_pollable_init(GPollableOutputStreamInterface* iface) {
  iface->can_poll = &orvane::chat::can_poll_output;
  iface->is_writable = &orvane::chat::is_writable;
  iface->create_source = &orvane::chat::create_output_source;
  iface->write_nonblocking = &orvane::chat::write_nonblocking;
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
  self->output = nullptr;
}

}  // extern "C"

namespace orvane::chat {

GIOStream* new_metered_stream(GIOStream* base, std::string_view already_read, std::uint64_t cap,
                              std::uint64_t max_unsent, MeteredStreamHooks hooks) {
  auto flow = std::make_shared<Outflow>(max_unsent);
  flow->on_backlog = std::move(hooks.on_backlog);
  auto* input =
      static_cast<OrvaneMeteredInput*>(g_object_new(orvane_metered_input_get_type(), nullptr));
  input->state.emplace(g_io_stream_get_input_stream(base), already_read, cap, flow,
                       std::move(hooks.on_cap));
  auto* output =
      static_cast<OrvaneMeteredOutput*>(g_object_new(orvane_metered_output_get_type(), nullptr));
  output->state.emplace(g_io_stream_get_output_stream(base), flow);
  auto* stream =
      static_cast<OrvaneMeteredStream*>(g_object_new(orvane_metered_stream_get_type(), nullptr));
  stream->base = G_IO_STREAM(g_object_ref(base));
  stream->input = G_INPUT_STREAM(input);
  stream->output = G_OUTPUT_STREAM(output);
  return G_IO_STREAM(stream);
}

void forget_metered_stream_callbacks(GIOStream* metered) {
  InputState& s = state_of(stream_of(metered)->input);
  s.on_cap = nullptr;
  s.outflow->on_backlog = nullptr;
}

void pause_metered_stream(GIOStream* metered, bool paused) {
  state_of(stream_of(metered)->input).pause(paused);
}

void count_metered_output(GIOStream* metered, std::uint64_t bytes) {
  state_of(stream_of(metered)->input).outflow->queue(bytes);
}

}  // namespace orvane::chat
