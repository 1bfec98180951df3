#include "bindings/python/src/bridge.hpp"

#include <atomic>
#include <exception>
#include <memory>
#include <unordered_map>
#include <utility>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <nanobind/stl/string.h>

#include "bindings/python/src/runtime_py.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-core/src/utils/runtime.hpp"
#include "qz-core/src/utils/sync/event.hpp"

namespace maranthex_py::bridge {

using qz_core::utils::sync::event::Event;

namespace {

constexpr const char* kTarget = "maranthex::runtime";
// Period of the tick that runs while work is in flight: it fires handler cut-offs and lets
// timers of the run's own context expire while the loop is otherwise idle.
constexpr double kTick = 0.1;

// Per-context state, touched only with the GIL held.
struct CtxState {
  nb::object loop;
  nb::object reader;
  nb::object tasks;  // a set keeping handed-over tasks alive until they end
  // Futures made by `spawn` on this context whose bodies are still running.
  std::unordered_map<PyObject*, std::shared_ptr<Event>> ours;
  bool ticking = false;
  // Waits with a cut-off: checked by the tick, so a wait costs no timer of its own.
  struct Deadline {
    std::chrono::steady_clock::time_point at;
    std::weak_ptr<Event> wake;
    std::shared_ptr<bool> fired;
  };
  std::vector<Deadline> deadlines;
};

std::unordered_map<LoopContext*, CtxState>& states() {
  static auto* m = new std::unordered_map<LoopContext*, CtxState>();  // used until exit
  return *m;
}

CtxState& state(LoopContext* ctx) { return states()[ctx]; }

// async def _drive(coro, first): continues a coroutine that already yielded `first`.
nb::object& drive_fn() {
  static nb::object* fn = nullptr;
  if (!fn) {
    const char* src = R"PY(
import types as _types

@_types.coroutine
def _resume(coro, first):
    y = first
    while True:
        try:
            sent = yield y
        except BaseException as e:
            try:
                y = coro.throw(e)
            except StopIteration as s:
                return s.value
        else:
            try:
                y = coro.send(sent)
            except StopIteration as s:
                return s.value

async def _drive(coro, first):
    return await _resume(coro, first)
)PY";
    nb::dict ns;
    ns["__builtins__"] = nb::module_::import_("builtins");
    nb::object r = nb::steal(PyRun_String(src, Py_file_input, ns.ptr(), ns.ptr()));
    if (!r.is_valid()) throw nb::python_error();
    fn = new nb::object(ns["_drive"]);
  }
  return *fn;
}

// asyncio's look-up of the running loop (`asyncio._get_running_loop`).
PyObject* get_running_loop() {
  static PyObject* get = nb::object(nb::module_::import_("asyncio").attr("_get_running_loop")).release().ptr();
  return get;
}

// The running loop of this thread while it drives a context from a callback of that loop,
// looked up at the first call of the drive that needs it: asyncio's look-up makes a system call
// (Python 3.11 checks the process id), which every StrategyTrader call of the drive would pay
// again. A callback of a loop cannot change the running loop of its thread (asyncio refuses to
// run another loop within it), so the one looked up stays the running one until the callback
// ends, unless the process forks meanwhile (the child has no running loop).
struct LoopOfDrive {
  nb::object loop;
  std::uint64_t forks = 0;
  LoopOfDrive* outer;
  LoopOfDrive();
  ~LoopOfDrive();
  LoopOfDrive(const LoopOfDrive&) = delete;
  LoopOfDrive& operator=(const LoopOfDrive&) = delete;
};

thread_local LoopOfDrive* t_drive = nullptr;

LoopOfDrive::LoopOfDrive() : outer(t_drive) { t_drive = this; }
LoopOfDrive::~LoopOfDrive() { t_drive = outer; }

void drive(LoopContext* ctx) {
  LoopOfDrive running;
  bool more = false;
  try {
    more = ctx->drive(std::chrono::milliseconds(2));
  } catch (nb::python_error& e) {
    e.discard_as_unraisable("maranthex runtime");
    more = true;
  } catch (std::exception& e) {
    QZ_ERROR(kTarget, "Unexpected failure in the runtime: {}", e.what());
    more = true;
  }
  if (more) ctx->wake();
}

// Fires the cut-offs that have passed; drops the entries of waits that ended.
void expire(CtxState& st) {
  if (st.deadlines.empty()) return;
  auto now = std::chrono::steady_clock::now();
  std::vector<CtxState::Deadline> keep;
  std::vector<std::shared_ptr<Event>> fire;
  for (auto& d : st.deadlines) {
    auto w = d.wake.lock();
    if (!w || w->is_set()) continue;
    if (d.at <= now) {
      *d.fired = true;
      fire.push_back(std::move(w));
    } else {
      keep.push_back(std::move(d));
    }
  }
  st.deadlines = std::move(keep);
  for (auto& w : fire) w->set();
}

void tick(LoopContext* ctx) {
  auto& st = state(ctx);
  expire(st);
  if ((ctx->pending.load() <= 0 && st.deadlines.empty()) || !st.loop.is_valid()) {
    st.ticking = false;
    return;
  }
  ctx->wake();
  try {
    st.loop.attr("call_later")(kTick, nb::cpp_function([ctx] { tick(ctx); }));
  } catch (nb::python_error& e) {
    st.ticking = false;
    e.discard_as_unraisable("maranthex runtime");
  }
}

void ensure_tick(LoopContext* ctx) {
  auto& st = state(ctx);
  if (st.ticking || !st.loop.is_valid()) return;
  st.ticking = true;
  st.loop.attr("call_later")(kTick, nb::cpp_function([ctx] { tick(ctx); }));
}

enum class Kind : std::uint8_t {
  Plain,       // an asyncio Future
  Returnable,  // a ReturnableFuture (see `returnable_future_type`)
  Settled,     // a SettledFuture (see `settled_future_type`)
};

struct SpawnState {
  LoopContext* ctx = nullptr;
  nb::object fut;
  nb::object loop;  // the Future's
  std::shared_ptr<Event> done;
  maranthex::runtime::loop_context::Spawned body;
  bool finished = false;
  Kind kind = Kind::Plain;
  // A SettledFuture's cancellation asked for (with its message), done once the body has ended,
  // and how its body is asked to end.
  bool cancel_asked = false;
  nb::object cancel_message;
  std::function<void()> stop;
  // Dropped without the GIL only when the run time is torn down at exit: leak the objects then.
  ~SpawnState() {
    if (!Py_IsInitialized() || !PyGILState_Check()) {
      fut.release();
      loop.release();
      cancel_message.release();
    }
  }
};

// Resolves `fut` with the body's outcome; false when it was done already (cancelled), and the
// outcome is not delivered.
bool set_outcome(nb::handle fut, std::exception_ptr ep, const PyResult& r) {
  if (nb::cast<bool>(fut.attr("done")())) return false;
  if (ep) {
    try {
      std::rethrow_exception(ep);
    } catch (nb::python_error& e) {
      fut.attr("set_exception")(e.value());
    } catch (std::exception& e) {
      fut.attr("set_exception")(make_exception(e.what()));
    } catch (...) {
      fut.attr("set_exception")(make_exception("unknown failure"));
    }
    return true;
  }
  if (r.exception.is_valid()) {
    fut.attr("set_exception")(r.exception);
  } else {
    fut.attr("set_result")(r.value.is_valid() ? r.value : nb::none());
  }
  return true;
}

// Bodies in flight by their Future, for the one shared done-callback (GIL held).
std::unordered_map<PyObject*, std::weak_ptr<SpawnState>>& spawns() {
  static auto* m = new std::unordered_map<PyObject*, std::weak_ptr<SpawnState>>();
  return *m;
}

// A Future cancelled from Python cancels its body (at the body's next cancellable wait), unless
// the body has ended by the time the cancellation is posted or runs.
nb::object& done_callback() {
  static nb::object* cb = new nb::object(nb::cpp_function([](nb::handle f) {
    auto it = spawns().find(f.ptr());
    if (it == spawns().end()) return;
    auto s = it->second.lock();
    spawns().erase(it);
    if (!s || s->finished) return;
    if (nb::cast<bool>(f.attr("cancelled")())) s->ctx->post([s] { s->body.cancel(); });
  }));
  return *cb;
}

std::uint64_t given_back = 0;  // results given back to their source (loop threads, GIL held)

// Defines the Python class `name` from its source, in a namespace of its own; kept for the
// process's life.
PyObject* class_from_source(const char* src, const char* name) {
  nb::dict ns;
  ns["__builtins__"] = nb::module_::import_("builtins");
  ns["__name__"] = "maranthex";
  nb::object r = nb::steal(PyRun_String(src, Py_file_input, ns.ptr(), ns.ptr()));
  if (!r.is_valid()) throw nb::python_error();
  return nb::object(ns[name]).release().ptr();
}

// The Future class of the bodies whose result may be given back. asyncio sets a Future's result
// and wakes the task awaiting it in a later callback; a task cancelled in between (the deadline
// of `asyncio.timeout()`, of `wait_for` on Python 3.12, a cancellation at shutdown) gets
// CancelledError thrown into its await in place of the result, which no one would read. Its
// `__await__` sees that throw: the result goes back to its source through `_give_back` (set
// with the result), and the Future reads as cancelled from then on (`cancelled()`, `result()`
// and `exception()` agree).
nb::handle returnable_future_type() {
  static PyObject* type = [] {
    const char* src = R"PY(
import asyncio as _asyncio

class ReturnableFuture(_asyncio.Future):
    _give_back = None
    _given_back = False

    def cancelled(self):
        return self._given_back or super().cancelled()

    def exception(self):
        if self._given_back:
            raise _asyncio.CancelledError()
        return super().exception()

    def result(self):
        if self._given_back:
            raise _asyncio.CancelledError()
        return super().result()

    def __await__(self):
        if not self.done():
            self._asyncio_future_blocking = True
            try:
                yield self
            except _asyncio.CancelledError:
                give, self._give_back = self._give_back, None
                if give is not None:
                    self._given_back = True
                    give()
                raise
            if not self.done():
                raise RuntimeError("await wasn't used with future")
        self._give_back = None
        return self.result()

    __iter__ = __await__
)PY";
    return class_from_source(src, "ReturnableFuture");
  }();
  return type;
}

// The Future class of the bodies whose end matters to the caller's next step (a run's teardown):
// `cancel()` asks the body to end through `_on_cancel` and returns True, as an asyncio Task's does
// while its coroutine unwinds; the Future reads as cancelled once the body has ended (see
// `finish`). A task awaiting it resumes only then.
nb::handle settled_future_type() {
  static PyObject* type = [] {
    const char* src = R"PY(
import asyncio as _asyncio

class SettledFuture(_asyncio.Future):
    _on_cancel = None
    _cancel_asked = False

    def cancel(self, msg=None):
        if self.done():
            return False
        if not self._cancel_asked:
            self._cancel_asked = True
            hook, self._on_cancel = self._on_cancel, None
            if hook is not None:
                hook(msg)
        return True
)PY";
    return class_from_source(src, "SettledFuture");
  }();
  return type;
}

// Whether the loop of a body's Future has closed (the body outlived its `asyncio.run`). The loop
// driving the context is running, so only another one is asked.
bool loop_closed(const SpawnState& s) {
  if (state(s.ctx).loop.is(s.loop)) return false;
  return nb::cast<bool>(s.loop.attr("is_closed")());
}

// A Future its body's outcome could not be set on (the setting itself failed) reads as cancelled
// rather than waiting for ever; one of a loop that has closed is left.
void settle_anyway(const SpawnState& s) {
  try {
    if (loop_closed(s) || nb::cast<bool>(s.fut.attr("done")())) return;
    static PyObject* base_cancel =
        nb::object(nb::module_::import_("asyncio").attr("Future").attr("cancel")).release().ptr();
    nb::handle{base_cancel}(s.fut);
  } catch (nb::python_error& e) {
    e.discard_as_unraisable("maranthex runtime");
  }
}

// Runs in the body's last step (see `spawn_cancellable`): a result whose Future was cancelled
// meanwhile, or whose Future's loop has closed, is given back to where the body took it
// (`PyResult::give_back`), before any other work of the context runs. A result set on a
// ReturnableFuture carries its give-back, for a task cancelled before it resumed with it. A
// SettledFuture whose cancellation was asked for is cancelled now that its body has ended.
void finish(const std::shared_ptr<SpawnState>& s, std::exception_ptr ep, PyResult r) {
  s->finished = true;
  s->ctx->pending.fetch_sub(1);
  state(s->ctx).ours.erase(s->fut.ptr());
  // Whatever fails below, the native side waiting on the body goes on.
  struct Done {
    std::shared_ptr<Event> done;
    ~Done() { done->set(); }
  } done{s->done};
  bool delivered = true;
  try {
    if (loop_closed(*s)) {
      delivered = false;  // nobody can read it: setting it would only fail on the closed loop
    } else if (s->cancel_asked) {
      delivered = false;
      static PyObject* base_cancel =
          nb::object(nb::module_::import_("asyncio").attr("Future").attr("cancel")).release().ptr();
      nb::handle cancel_it{base_cancel};
      cancel_it(s->fut, s->cancel_message.is_valid() ? s->cancel_message : nb::none());
    } else {
      delivered = set_outcome(s->fut, ep, r);
    }
    if (delivered && !ep && r.give_back && s->kind == Kind::Returnable) {
      auto give = std::make_shared<std::move_only_function<void()>>(std::move(r.give_back));
      s->fut.attr("_give_back") = nb::cpp_function([give] {
        if (!*give) return;
        auto once = std::exchange(*give, nullptr);
        once();
        ++given_back;
      });
    }
  } catch (nb::python_error& e) {
    e.discard_as_unraisable("maranthex runtime");
    settle_anyway(*s);
  } catch (std::exception& e) {
    QZ_ERROR(kTarget, "Unexpected failure in the runtime: {}", e.what());
    settle_anyway(*s);
  }
  if (!delivered && !ep && r.give_back) {
    r.give_back();
    ++given_back;
  }
}

enum class Wait { Done, Timeout, Cancelled };

asio::awaitable<Wait> wait_for(LoopContext* ctx, std::shared_ptr<Event> ev,
                               std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (ev->is_set()) co_return Wait::Done;
  if (!deadline) {
    bool set = co_await ev->wait();
    co_return set ? Wait::Done : Wait::Cancelled;
  }
  if (std::chrono::steady_clock::now() >= *deadline) co_return Wait::Timeout;
  auto wake = Event::make();
  auto fired = std::make_shared<bool>(false);
  ev->on_set([w = std::weak_ptr<Event>(wake)] {
    if (auto x = w.lock()) x->set();
  });
  auto& st = state(ctx);
  st.deadlines.push_back(CtxState::Deadline{*deadline, wake, fired});
  ensure_tick(ctx);
  (void)co_await wake->wait();
  if (ev->is_set()) co_return Wait::Done;
  if (*fired) co_return Wait::Timeout;
  co_return Wait::Cancelled;
}

// Lets an asyncio Task run the rest of a coroutine that has yielded `first`.
nb::object hand_over(LoopContext* ctx, nb::handle it, nb::handle first) {
  auto& st = state(ctx);
  nb::object task = st.loop.attr("create_task")(drive_fn()(it, first));
  if (!st.tasks.is_valid()) st.tasks = nb::steal(PySet_New(nullptr));
  PySet_Add(st.tasks.ptr(), task.ptr());
  task.attr("add_done_callback")(st.tasks.attr("discard"));
  return task;
}

}  // namespace

nb::object running_loop() {
  LoopOfDrive* drive = t_drive;
  if (drive && drive->loop.is_valid() && drive->forks == forks_counted()) return drive->loop;
  nb::object loop = nb::steal(PyObject_CallNoArgs(get_running_loop()));
  if (!loop.is_valid()) throw nb::python_error();
  if (loop.is_none()) {
    PyErr_SetString(PyExc_RuntimeError, "no running event loop");
    throw nb::python_error();
  }
  if (drive) {
    drive->loop = loop;
    drive->forks = forks_counted();
  }
  return loop;
}

void attach(LoopContext* ctx, nb::handle loop) {
  if (!context_of_this_process(ctx)) {
    // Its work, its connections and the loop it wakes are the parent's.
    PyErr_SetString(PyExc_RuntimeError,
                    "this object was made before the process forked and belongs to the parent process; make a new "
                    "one here");
    throw nb::python_error();
  }
  auto& st = state(ctx);
  if (st.loop.is_valid() && st.loop.is(loop)) return;
  if (st.loop.is_valid()) {
    try {
      if (!nb::cast<bool>(st.loop.attr("is_closed")())) st.loop.attr("remove_reader")(ctx->wake_fd());
    } catch (nb::python_error& e) {
      e.discard_as_unraisable("maranthex runtime");
    }
  }
  if (!st.reader.is_valid()) st.reader = nb::cpp_function([ctx] { drive(ctx); });
  st.loop = nb::borrow(loop);
  st.ticking = false;
  st.loop.attr("add_reader")(ctx->wake_fd(), st.reader);
  ctx->wake();
}

nb::object attached_loop(LoopContext* ctx) {
  auto& st = state(ctx);
  return st.loop.is_valid() ? st.loop : nb::none();
}

nb::object make_exception(std::string_view text) {
  nb::str msg(text.data(), text.size());
  return nb::steal(PyObject_CallOneArg(PyExc_Exception, msg.ptr()));
}

std::string error_text(nb::handle exc) {
  try {
    std::string name = nb::cast<std::string>(nb::handle((PyObject*)Py_TYPE(exc.ptr())).attr("__qualname__"));
    std::string msg = nb::cast<std::string>(nb::str(exc));
    return name + ": " + msg;
  } catch (nb::python_error& e) {
    return "Exception: <unprintable exception>";
  }
}

namespace {

nb::object spawn_as(LoopContext* ctx, nb::handle loop, asio::awaitable<PyResult> body, Kind kind,
                    std::function<void()> stop = {}) {
  attach(ctx, loop);
  auto s = std::make_shared<SpawnState>();
  s->ctx = ctx;
  s->kind = kind;
  s->stop = std::move(stop);
  s->loop = nb::borrow(loop);
  if (kind != Kind::Plain) {
    nb::dict kw;
    kw["loop"] = loop;
    nb::handle type = kind == Kind::Returnable ? returnable_future_type() : settled_future_type();
    s->fut = nb::steal(PyObject_Call(type.ptr(), nb::tuple().ptr(), kw.ptr()));
    if (!s->fut.is_valid()) throw nb::python_error();
  } else {
    s->fut = loop.attr("create_future")();
  }
  std::weak_ptr<SpawnState> weak = s;
  if (kind == Kind::Settled) {
    s->fut.attr("_on_cancel") = nb::cpp_function(
        [weak](nb::handle msg) {
          auto held = weak.lock();
          if (!held || held->finished) return;
          held->cancel_asked = true;
          held->cancel_message = nb::borrow(msg);
          // One that has not begun never begins; one under way is asked to end by its own means.
          if (!held->body.started()) held->body.cancel();
          else if (held->stop) held->stop();
        },
        nb::arg("msg").none());
  }
  s->done = Event::make();
  state(ctx).ours[s->fut.ptr()] = s->done;
  ctx->pending.fetch_add(1);
  ensure_tick(ctx);
  spawns()[s->fut.ptr()] = s;
  s->fut.attr("add_done_callback")(done_callback());
  // A Future cancelled before its body's turn came (`fut = trader.place_order(...); fut.cancel()`,
  // `wait_for(call, 0)`) keeps the body from running at all, whichever of the cancellation's
  // callback and the body's first step the loop runs first: an order cancelled so is never sent.
  auto wanted = [weak] {
    auto held = weak.lock();
    if (!held) return false;
    if (held->cancel_asked) return false;
    try {
      return !nb::cast<bool>(held->fut.attr("done")());
    } catch (nb::python_error& e) {
      e.discard_as_unraisable("maranthex runtime");
      return true;
    }
  };
  s->body = maranthex::runtime::loop_context::spawn_cancellable(
      ctx, std::move(body), [s](std::exception_ptr ep, PyResult r) { finish(s, ep, std::move(r)); },
      std::move(wanted));
  return s->fut;
}

}  // namespace

nb::object spawn(LoopContext* ctx, nb::handle loop, asio::awaitable<PyResult> body, bool returnable) {
  return spawn_as(ctx, loop, std::move(body), returnable ? Kind::Returnable : Kind::Plain);
}

nb::object spawn_settled(LoopContext* ctx, nb::handle loop, asio::awaitable<PyResult> body,
                         std::function<void()> stop) {
  return spawn_as(ctx, loop, std::move(body), Kind::Settled, std::move(stop));
}

std::uint64_t results_given_back() { return given_back; }

nb::object resolved(nb::handle loop, PyResult outcome) {
  static PyObject* future_type = nb::object(nb::module_::import_("asyncio").attr("Future")).release().ptr();
  static PyObject* loop_kw = [] {
    PyObject* names = PyTuple_New(1);
    PyTuple_SET_ITEM(names, 0, PyUnicode_InternFromString("loop"));
    return names;
  }();
  static PyObject* set_result = PyUnicode_InternFromString("set_result");
  static PyObject* set_exception = PyUnicode_InternFromString("set_exception");
  PyObject* args[] = {loop.ptr()};
  nb::object fut = nb::steal(PyObject_Vectorcall(future_type, args, 0, loop_kw));
  if (!fut.is_valid()) throw nb::python_error();
  const bool failed = outcome.exception.is_valid();
  PyObject* value = failed ? outcome.exception.ptr() : (outcome.value.is_valid() ? outcome.value.ptr() : Py_None);
  nb::object done = nb::steal(PyObject_CallMethodOneArg(fut.ptr(), failed ? set_exception : set_result, value));
  if (!done.is_valid()) throw nb::python_error();
  return fut;
}

namespace {

CallOutcome failed(nb::handle exc) {
  CallOutcome out{false, error_text(exc)};
  out.exception = nb::borrow(exc);
  return out;
}

}  // namespace

FirstStep start_python(nb::object aw) {
  FirstStep f;
  if (PyCoro_CheckExact(aw.ptr()) || PyGen_CheckExact(aw.ptr())) {
    f.it = std::move(aw);
  } else if (nb::hasattr(aw, "__await__")) {
    try {
      f.it = aw.attr("__await__")();
    } catch (nb::python_error& e) {
      f.done = true;
      f.outcome = failed(e.value());
      return f;
    }
  } else {
    std::string tname = nb::cast<std::string>(nb::handle((PyObject*)Py_TYPE(aw.ptr())).attr("__name__"));
    f.done = true;
    f.outcome = CallOutcome{false, "TypeError: object " + tname + " can't be used in 'await' expression"};
    return f;
  }
  PyObject* out = nullptr;
  PySendResult r = PyIter_Send(f.it.ptr(), Py_None, &out);
  if (r == PYGEN_RETURN) {
    Py_XDECREF(out);
    f.done = true;
  } else if (r == PYGEN_ERROR) {
    nb::python_error e;
    f.done = true;
    f.outcome = failed(e.value());
  } else {
    f.yielded = nb::steal(out);
  }
  return f;
}

asio::awaitable<CallOutcome> await_python(LoopContext* ctx, nb::object aw,
                                          std::optional<std::chrono::nanoseconds> cutoff) {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (cutoff)
    deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(*cutoff);
  FirstStep f = start_python(std::move(aw));
  if (f.done) co_return std::move(f.outcome);
  co_return co_await resume_python(ctx, std::move(f), deadline);
}

asio::awaitable<CallOutcome> resume_python(LoopContext* ctx, FirstStep first,
                                           std::optional<std::chrono::steady_clock::time_point> deadline) {
  nb::object it = std::move(first.it);
  PyObject* out = first.yielded.release().ptr();
  PySendResult r = PYGEN_NEXT;
  for (;;) {
    if (r == PYGEN_RETURN) {
      Py_XDECREF(out);
      co_return CallOutcome{};
    }
    if (r == PYGEN_ERROR) {
      nb::python_error e;
      co_return failed(e.value());
    }
    nb::object y = nb::steal(out);
    out = nullptr;
    auto& st = state(ctx);
    auto found = st.ours.find(y.ptr());
    if (found != st.ours.end()) {
      // A StrategyTrader call of this run: resume natively when its body ends.
      auto ev = found->second;
      Wait w = co_await wait_for(ctx, ev, deadline);
      if (w != Wait::Done) {
        hand_over(ctx, it, y);
        co_return CallOutcome{false, {}, w == Wait::Timeout, w == Wait::Cancelled};
      }
      y.attr("_asyncio_future_blocking") = false;
      r = PyIter_Send(it.ptr(), Py_None, &out);
      continue;
    }
    nb::object task;
    try {
      task = hand_over(ctx, it, y);
    } catch (nb::python_error& e) {
      co_return failed(e.value());
    }
    auto ev = Event::make();
    task.attr("add_done_callback")(nb::cpp_function([ctx, ev](nb::handle) {
      // On the loop thread between drives: resume the waiting native side right here.
      LoopOfDrive running;
      bool more = false;
      try {
        more = ctx->run_then_drive([&] { ev->set(); }, std::chrono::milliseconds(2));
      } catch (std::exception& e) {
        QZ_ERROR(kTarget, "Unexpected failure in the runtime: {}", e.what());
        more = true;
      }
      if (more) ctx->wake();
    }));
    Wait w = co_await wait_for(ctx, ev, deadline);
    if (w != Wait::Done) co_return CallOutcome{false, {}, w == Wait::Timeout, w == Wait::Cancelled};
    if (nb::cast<bool>(task.attr("cancelled")())) {
      // Interrupted (the loop's end cancels what still runs at a Ctrl-C): no failure of its own.
      nb::object ce = nb::module_::import_("asyncio").attr("CancelledError")();
      co_return CallOutcome{false, error_text(ce), false, true};
    }
    nb::object exc = task.attr("exception")();
    if (!exc.is_none()) co_return failed(exc);
    co_return CallOutcome{};
  }
}

}  // namespace maranthex_py::bridge
