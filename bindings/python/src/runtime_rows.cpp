// The handlers' data maps as Python sees them.
//
// Every row reaches Python as a plain dict made once, when its row arrives, and shared by the
// calls whose window holds it. The rows of a call come in a `Rows`, a sequence that reads the
// runtime's own ring of row dicts in place (nothing is copied for a call, whatever the window's
// length) and notes every row it hands to Python. What one call does to the objects it was given
// never reaches a later call: before each call, the rows handed out since they were last found
// unchanged are checked against the version the interpreter gave each dict when it was made (a
// dict's version changes with every change of it), and a changed row is replaced by a fresh one;
// a row nobody else holds any more is unchanged from then on until it is handed out again. The
// `Rows` and the dict around it are handed out again while nobody but the runtime holds them
// and the dict is unchanged; a `Rows` somebody kept goes on reading the rows of its own call,
// copying nothing (the rows that left the window since are kept for it), until it is changed,
// a row it reads is made again, or the window has moved on by more than its length: then it
// takes a list of its own holding the rows it was handed. The dict of a row that leaves the
// window takes the texts of the row that enters it when nobody but the runtime holds it, no kept
// `Rows` reads it and it is as it was made. In such a dict a str that nobody else can see (one
// reference, no hash taken) takes the entering row's text in place; in a new dict a price
// repeated from row to row is one str, shared (strs are immutable to everyone who can see them).
#include "bindings/python/src/runtime_rows.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>
#include <utility>

namespace maranthex_py::rows_py {

namespace {

// The characters an ASCII str of a row holds room for at least: the interpreter's allocator
// gives a str of up to this many the same block as an empty one, so a shorter text costs no
// memory, and a later text of another length can take its place (see `rewritable`).
constexpr std::size_t kStrRoom = 64 - sizeof(PyASCIIObject) - 1;

// The rows that a kept `Rows` can read after they left the window, at least: one kept longer
// than this many calls (or its window's length, when longer) takes a list of its own.
constexpr std::uint64_t kRetiredRows = 64;

// Sets the length of an ASCII str made with room for more.
void set_length(PyObject* o, std::size_t n) {
  reinterpret_cast<PyASCIIObject*>(o)->length = static_cast<Py_ssize_t>(n);
  static_cast<char*>(PyUnicode_DATA(o))[n] = '\0';
}

// A str of a text: ASCII texts (nearly all) are copied straight in, into a str with room for
// `kStrRoom` characters.
PyObject* str_of(std::string_view s) {
  bool ascii = true;
  for (unsigned char c : s) ascii &= c < 0x80;
  if (!ascii) return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
  PyObject* o = PyUnicode_New(static_cast<Py_ssize_t>(std::max(s.size(), kStrRoom)), 127);
  if (!o) return nullptr;
  if (!s.empty()) std::memcpy(PyUnicode_DATA(o), s.data(), s.size());
  set_length(o, s.size());
  return o;
}

// Short texts with their strs, in a small table of slots picked by a hash of the text (a slot
// keeps the text seen last). Candle prices repeat from row to row, and a str is immutable: one
// object serves every row that holds its text. Touched with the GIL held; kept until the
// process ends.
class TextCache {
 public:
  // A new reference to a str of `s`.
  PyObject* get(std::string_view s) {
    const std::size_t n = s.size();
    if (n > 16 || n == 0) return str_of(s);
    // The text as two words: its first and its last bytes (overlapping when short), which with
    // its length name it exactly.
    const char* p = s.data();
    std::uint64_t w[2] = {0, 0};
    if (n >= 8) {
      std::memcpy(&w[0], p, 8);
      std::memcpy(&w[1], p + n - 8, 8);
    } else if (n >= 4) {
      std::uint32_t a, b;
      std::memcpy(&a, p, 4);
      std::memcpy(&b, p + n - 4, 4);
      w[0] = a;
      w[1] = b;
    } else {
      w[0] = static_cast<unsigned char>(p[0]) | static_cast<unsigned>(static_cast<unsigned char>(p[n / 2])) << 8 |
             static_cast<unsigned>(static_cast<unsigned char>(p[n - 1])) << 16;
    }
    const std::uint64_t h = (w[0] * 0x9E3779B97F4A7C15ull) ^ (w[1] * 0xC2B2AE3D27D4EB4Full) ^ n;
    Entry& e = slots_[h >> (64 - kBits)];
    if (e.str && e.size == n && e.text[0] == w[0] && e.text[1] == w[1]) {
      Py_INCREF(e.str);
      return e.str;
    }
    PyObject* o = str_of(s);
    if (!o) return nullptr;
    Py_INCREF(o);
    PyObject* old = std::exchange(e.str, o);
    e.text[0] = w[0];
    e.text[1] = w[1];
    e.size = static_cast<std::uint32_t>(n);
    Py_XDECREF(old);
    return o;
  }

 private:
  static constexpr int kBits = 8;  // 8 KB: stays in the nearest cache
  struct Entry {
    std::uint64_t text[2] = {0, 0};
    std::uint32_t size = 0;
    PyObject* str = nullptr;
  };
  std::array<Entry, std::size_t{1} << kBits> slots_{};
};

TextCache& text_cache() {
  static auto* cache = new TextCache();  // touched with the GIL held
  return *cache;
}

// The column names of one row shape as Python texts, and a dict of them (values None) that new
// rows are copied from, so a row's table of keys is made by one copy.
struct Shape {
  std::shared_ptr<const Schema> schema;
  std::vector<nb::object> keys;
  nb::object templ;
  std::vector<std::uint8_t> repeats;  // per column: its texts go through the cache (all but "start" and "volume")
};

Shape& shape_of(const datasource::rows::Row& row) {
  static auto* shapes = new std::unordered_map<const Schema*, Shape>();  // touched with the GIL held
  static Shape* last = nullptr;
  const Schema* s = &row.schema();
  if (last && last->schema.get() == s) return *last;
  auto it = shapes->find(s);
  if (it == shapes->end()) {
    if (shapes->size() >= 256) {
      shapes->clear();
      last = nullptr;
    }
    Shape shape;
    shape.schema = row.shared_schema();
    shape.templ = nb::steal(PyDict_New());
    if (!shape.templ.is_valid()) throw nb::python_error();
    for (const auto& name : s->names) {
      PyObject* raw = str_of(name);
      if (!raw) throw nb::python_error();
      PyUnicode_InternInPlace(&raw);  // hashed once, compared by identity
      nb::object k = nb::steal(raw);
      if (PyDict_SetItem(shape.templ.ptr(), k.ptr(), Py_None) < 0) throw nb::python_error();
      shape.keys.push_back(std::move(k));
      shape.repeats.push_back(name != "start" && name != "volume");  // a time and an amount seldom repeat
    }
    it = shapes->emplace(s, std::move(shape)).first;
  }
  last = &it->second;
  return *last;
}

std::uint64_t version_of(PyObject* dict) { return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag; }

// Owned references, released without the GIL only at process exit (then leaked).
void release(PyObject* o) {
  if (Py_IsInitialized() && PyGILState_Check()) Py_XDECREF(o);
}

void reset(PyObject*& slot, PyObject* value) {
  PyObject* old = slot;
  slot = value;
  Py_XDECREF(old);
}

// Copies the first and the last `sizeof(Word)` bytes of `n` (overlapping when `n` is short)
// when they are all ASCII; `false`, with nothing written, when one is not.
template <class Word>
bool copy_ascii_ends(char* to, const char* from, std::size_t n) {
  Word a, b;
  std::memcpy(&a, from, sizeof a);
  std::memcpy(&b, from + n - sizeof b, sizeof b);
  if ((a | b) & static_cast<Word>(0x8080808080808080ull)) return false;
  std::memcpy(to, &a, sizeof a);
  std::memcpy(to + n - sizeof b, &b, sizeof b);
  return true;
}

// Copies an ASCII text of a row into a str of its length; `false`, with nothing written, when
// the text is not ASCII. Row texts are short: up to 16 bytes move as two overlapping words (a
// string move instruction costs more than the copy itself at these sizes).
bool copy_ascii(char* to, std::string_view t) {
  const std::size_t n = t.size();
  if (n >= 8 && n <= 16) return copy_ascii_ends<std::uint64_t>(to, t.data(), n);
  if (n >= 4 && n < 8) return copy_ascii_ends<std::uint32_t>(to, t.data(), n);
  for (unsigned char c : t)
    if (c >= 0x80) return false;
  std::memcpy(to, t.data(), n);
  return true;
}

// Whether `s` holds exactly the ASCII text `t`.
bool holds(PyObject* s, std::string_view t) {
  return PyUnicode_CheckExact(s) && PyUnicode_IS_COMPACT_ASCII(s) &&
         static_cast<std::size_t>(PyUnicode_GET_LENGTH(s)) == t.size() &&
         std::memcmp(PyUnicode_DATA(s), t.data(), t.size()) == 0;
}

// Whether the str `s` may take another text of `n` characters in place: nobody but its one
// holder can see it (the rules CPython itself follows before it changes a str in place: one
// reference, no hash taken, not interned, no wide copy cached), it is plain ASCII, and it has
// room for them. Every str of a row dict was made by `str_of` (a dict changed since is made
// again), so it has room for `kStrRoom` characters, or for as many as it held when made.
bool rewritable(PyObject* s, std::size_t n) {
  if (!PyUnicode_CheckExact(s) || Py_REFCNT(s) != 1 || !PyUnicode_IS_COMPACT_ASCII(s) ||
      PyUnicode_CHECK_INTERNED(s))
    return false;
  const auto* a = reinterpret_cast<PyASCIIObject*>(s);
#if PY_VERSION_HEX < 0x030C0000
  if (a->wstr) return false;
#endif
  return a->hash == -1 && n <= std::max(kStrRoom, static_cast<std::size_t>(a->length));
}

// Sets the row's columns in `d` and their values in `values` (borrowed, in column order): in a
// fresh copy of the shape's template, or (`reused`) in a dict this function filled before,
// still of the same shape and unchanged since (its values are then those in `values`), held by
// the runtime alone. In a reused dict a str that only that dict holds takes the new text in
// place when the length is the same, and a shared one that already holds the text stays, so a
// row that replaces another makes no new str unless a text's length changed or the strategy
// kept the str.
void fill_row(PyObject* d, const Shape& shape, const datasource::rows::Row& row, std::vector<PyObject*>& values,
              bool reused) {
  std::array<std::string_view, 16> few;
  std::vector<std::string_view> many;
  std::string_view* texts = few.data();
  const std::size_t n = shape.keys.size();
  if (n > few.size()) {
    many.resize(n);
    texts = many.data();
  }
  row.texts(texts);
  if (!reused) values.assign(n, nullptr);
  TextCache& cache = text_cache();
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view t = texts[i];
    if (reused) {
      PyObject* v = values[i];
      if (rewritable(v, t.size()) && copy_ascii(static_cast<char*>(PyUnicode_DATA(v)), t)) {
        set_length(v, t.size());
        continue;
      }
      if (holds(v, t)) continue;
    }
    // A refilled dict gets a str of its own, which the next refill can take in place; a new
    // dict shares the strs of repeated prices.
    nb::object v = nb::steal(shape.repeats[i] && !reused ? cache.get(t) : str_of(t));
    if (!v.is_valid() || PyDict_SetItem(d, shape.keys[i].ptr(), v.ptr()) < 0) throw nb::python_error();
    values[i] = v.ptr();
  }
}

// ---- Rows: the sequence of rows a data map holds ----------------------------------------------
//
// While attached to its mirror, a `Rows` reads the rows of its call in the mirror: nothing is
// copied for a call, and every row of the ring it gives out (an item, a slice, an iteration, a
// comparison) is noted in the mirror as lent. A `Rows` that somebody still holds when the next
// call's data map is made stays attached, reading its own call's rows: those still in the window
// in the ring, those that left it since in the mirror's `retired`. It is detached (it takes a
// list of its own holding the rows it was handed) before a row it reads is made again, once the
// window has moved on by more than its length, and when the mirror goes. A change to the
// sequence itself (an append, a sort, an item set) detaches it too, so the change stays in that
// `Rows` alone. Reads behave as a list's do (a slice, `copy()`, `+` and `*` give lists; a copy or
// a pickle of it is a list); iterations, searches and comparisons read the rows in place.

struct RowsObject {
  PyObject_HEAD
  Mirror* mirror;       // attached: reads the mirror's rows numbered `first` on
  PyObject* list;       // detached: its own list (null reads as empty)
  std::uint64_t first;  // attached: the number of its oldest row
  Py_ssize_t size;      // attached: its rows
};

RowsObject* as_rows(PyObject* o) { return reinterpret_cast<RowsObject*>(o); }

std::size_t slot_of(const Mirror& m, std::size_t i) {
  const std::size_t s = m.head + i;
  return s < m.ring.size() ? s : s - m.ring.size();
}

// The row in `slot`, noted as having reached Python (borrowed).
PyObject* lend(Mirror& m, std::size_t slot) {
  if (!m.lent[slot]) {
    m.lent[slot] = 1;
    m.lent_slots.push_back(static_cast<std::uint32_t>(slot));
  }
  return m.ring[slot];
}

// The row numbered `n` (borrowed): in the ring, noted as lent, or among the retired rows.
PyObject* row_at(Mirror& m, std::uint64_t n) {
  if (n >= m.first) return lend(m, slot_of(m, static_cast<std::size_t>(n - m.first)));
  return m.retired[static_cast<std::size_t>(n - m.retired_first)];
}

// A new list of `count` rows of an attached `Rows` from position `start` on, every `step`-th.
PyObject* window_list(const RowsObject* r, Py_ssize_t start, Py_ssize_t step, Py_ssize_t count) {
  PyObject* list = PyList_New(count);
  if (!list) return nullptr;
  for (Py_ssize_t k = 0; k < count; ++k) {
    PyObject* row = row_at(*r->mirror, r->first + static_cast<std::uint64_t>(start + k * step));
    Py_INCREF(row);
    PyList_SET_ITEM(list, k, row);
  }
  return list;
}

Py_ssize_t rows_length(PyObject* self) {
  const RowsObject* r = as_rows(self);
  if (r->mirror) return r->size;
  return r->list ? PyList_GET_SIZE(r->list) : 0;
}

// The rows as a list (a new reference): a new list while attached, else its own.
PyObject* rows_list(PyObject* self) {
  RowsObject* r = as_rows(self);
  if (r->mirror) return window_list(r, 0, 1, r->size);
  if (!r->list && !(r->list = PyList_New(0))) return nullptr;
  Py_INCREF(r->list);
  return r->list;
}

// Takes a kept `Rows` off its mirror's list.
void unkeep(Mirror& m, PyObject* rows) {
  auto it = std::find(m.kept.rbegin(), m.kept.rend(), rows);
  if (it != m.kept.rend()) m.kept.erase(std::next(it).base());
}

// Its own list (borrowed), taken from the mirror first while attached; it ends detached even
// when the list cannot be made (then reading as empty).
PyObject* own_list(PyObject* self) {
  RowsObject* r = as_rows(self);
  if (r->mirror) {
    PyObject* list = window_list(r, 0, 1, r->size);
    unkeep(*r->mirror, self);
    r->mirror = nullptr;
    r->list = list;
    return list;
  }
  if (!r->list) r->list = PyList_New(0);
  return r->list;
}

PyObject* rows_item(PyObject* self, Py_ssize_t i) {
  RowsObject* r = as_rows(self);
  if (i < 0 || i >= rows_length(self)) {
    PyErr_SetString(PyExc_IndexError, "list index out of range");
    return nullptr;
  }
  PyObject* row =
      r->mirror ? row_at(*r->mirror, r->first + static_cast<std::uint64_t>(i)) : PyList_GET_ITEM(r->list, i);
  Py_INCREF(row);
  return row;
}

PyObject* rows_subscript(PyObject* self, PyObject* key) {
  RowsObject* r = as_rows(self);
  if (!r->mirror) {
    PyObject* list = rows_list(self);
    if (!list) return nullptr;
    PyObject* out = PyObject_GetItem(list, key);
    Py_DECREF(list);
    return out;
  }
  const Py_ssize_t n = rows_length(self);
  if (PyIndex_Check(key)) {
    Py_ssize_t i = PyNumber_AsSsize_t(key, PyExc_IndexError);
    if (i == -1 && PyErr_Occurred()) return nullptr;
    return rows_item(self, i < 0 ? i + n : i);
  }
  if (PySlice_Check(key)) {
    Py_ssize_t start = 0, stop = 0, step = 0;
    if (PySlice_Unpack(key, &start, &stop, &step) < 0) return nullptr;
    const Py_ssize_t count = PySlice_AdjustIndices(n, &start, &stop, step);
    return window_list(r, start, step, count);
  }
  PyErr_Format(PyExc_TypeError, "list indices must be integers or slices, not %.200s", Py_TYPE(key)->tp_name);
  return nullptr;
}

int rows_ass_subscript(PyObject* self, PyObject* key, PyObject* value) {
  PyObject* list = own_list(self);
  if (!list) return -1;
  return value ? PyObject_SetItem(list, key, value) : PyObject_DelItem(list, key);
}

int rows_ass_item(PyObject* self, Py_ssize_t i, PyObject* value) {
  PyObject* list = own_list(self);
  if (!list) return -1;
  return value ? PySequence_SetItem(list, i, value) : PySequence_DelItem(list, i);
}

bool is_rows(PyObject* o);

// The searches and comparisons read the rows in place, as a list's do its items: one at a time,
// each looked up again after a comparison (which may run code that changes the sequence).

int rows_contains(PyObject* self, PyObject* value) {
  int found = 0;
  for (Py_ssize_t i = 0; found == 0 && i < rows_length(self); ++i) {
    PyObject* row = rows_item(self, i);
    if (!row) return -1;
    found = PyObject_RichCompareBool(row, value, Py_EQ);
    Py_DECREF(row);
  }
  return found;
}

PyObject* rows_count(PyObject* self, PyObject* value) {
  Py_ssize_t count = 0;
  for (Py_ssize_t i = 0; i < rows_length(self); ++i) {
    PyObject* row = rows_item(self, i);
    if (!row) return nullptr;
    const int same = row == value ? 1 : PyObject_RichCompareBool(row, value, Py_EQ);
    Py_DECREF(row);
    if (same < 0) return nullptr;
    count += same;
  }
  return PyLong_FromSsize_t(count);
}

// A bound of `index`, as a list reads it.
bool slice_bound(PyObject* v, Py_ssize_t* out) {
  if (!PyIndex_Check(v)) {
    PyErr_SetString(PyExc_TypeError, "slice indices must be integers or have an __index__ method");
    return false;
  }
  const Py_ssize_t x = PyNumber_AsSsize_t(v, nullptr);
  if (x == -1 && PyErr_Occurred()) return false;
  *out = x;
  return true;
}

PyObject* rows_index(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (kwnames && PyTuple_GET_SIZE(kwnames) > 0) {
    PyErr_SetString(PyExc_TypeError, "Rows.index() takes no keyword arguments");
    return nullptr;
  }
  if (nargs < 1 || nargs > 3) {
    PyErr_Format(PyExc_TypeError, nargs < 1 ? "index expected at least 1 argument, got %zd"
                                            : "index expected at most 3 arguments, got %zd",
                 nargs);
    return nullptr;
  }
  Py_ssize_t start = 0, stop = PY_SSIZE_T_MAX;
  if (nargs > 1 && !slice_bound(args[1], &start)) return nullptr;
  if (nargs > 2 && !slice_bound(args[2], &stop)) return nullptr;
  const Py_ssize_t n = rows_length(self);
  if (start < 0) start = std::max<Py_ssize_t>(start + n, 0);
  if (stop < 0) stop = std::max<Py_ssize_t>(stop + n, 0);
  for (Py_ssize_t i = start; i < stop && i < rows_length(self); ++i) {
    PyObject* row = rows_item(self, i);
    if (!row) return nullptr;
    const int same = PyObject_RichCompareBool(row, args[0], Py_EQ);
    Py_DECREF(row);
    if (same > 0) return PyLong_FromSsize_t(i);
    if (same < 0) return nullptr;
  }
  PyErr_Format(PyExc_ValueError, "%R is not in list", args[0]);
  return nullptr;
}

// `a + b` with either of them a `Rows`: as the lists they hold.
PyObject* rows_add(PyObject* a, PyObject* b) {
  PyObject* la = is_rows(a) ? rows_list(a) : (Py_INCREF(a), a);
  if (!la) return nullptr;
  PyObject* lb = is_rows(b) ? rows_list(b) : (Py_INCREF(b), b);
  if (!lb) {
    Py_DECREF(la);
    return nullptr;
  }
  PyObject* out = PyNumber_Add(la, lb);
  Py_DECREF(la);
  Py_DECREF(lb);
  return out;
}

PyObject* rows_repeat(PyObject* self, Py_ssize_t count) {
  PyObject* list = rows_list(self);
  if (!list) return nullptr;
  PyObject* out = PySequence_Repeat(list, count);
  Py_DECREF(list);
  return out;
}

PyObject* rows_inplace_add(PyObject* self, PyObject* other) {
  PyObject* list = own_list(self);
  if (!list) return nullptr;
  PyObject* out = PySequence_InPlaceConcat(list, other);
  if (!out) return nullptr;
  Py_DECREF(out);
  Py_INCREF(self);
  return self;
}

PyObject* rows_inplace_repeat(PyObject* self, Py_ssize_t count) {
  PyObject* list = own_list(self);
  if (!list) return nullptr;
  PyObject* out = PySequence_InPlaceRepeat(list, count);
  if (!out) return nullptr;
  Py_DECREF(out);
  Py_INCREF(self);
  return self;
}

// The length and the item `i` (a new reference) of a `Rows` or a list.
Py_ssize_t size_of(PyObject* seq) { return is_rows(seq) ? rows_length(seq) : PyList_GET_SIZE(seq); }
PyObject* item_of(PyObject* seq, Py_ssize_t i) {
  if (is_rows(seq)) return rows_item(seq, i);
  PyObject* item = PyList_GET_ITEM(seq, i);
  Py_INCREF(item);
  return item;
}

// As a list compares with a list: item by item up to the first that differs.
PyObject* rows_richcompare(PyObject* self, PyObject* other, int op) {
  if (!is_rows(other) && !PyList_Check(other)) Py_RETURN_NOTIMPLEMENTED;
  if (size_of(self) != size_of(other) && (op == Py_EQ || op == Py_NE)) return PyBool_FromLong(op == Py_NE);
  Py_ssize_t i = 0;
  for (; i < size_of(self) && i < size_of(other); ++i) {
    PyObject* a = item_of(self, i);
    if (!a) return nullptr;
    PyObject* b = item_of(other, i);
    if (!b) {
      Py_DECREF(a);
      return nullptr;
    }
    const int same = a == b ? 1 : PyObject_RichCompareBool(a, b, Py_EQ);
    Py_DECREF(a);
    Py_DECREF(b);
    if (same < 0) return nullptr;
    if (!same) break;
  }
  const Py_ssize_t size = size_of(self), other_size = size_of(other);
  if (i >= size || i >= other_size) Py_RETURN_RICHCOMPARE(size, other_size, op);
  if (op == Py_EQ) Py_RETURN_FALSE;
  if (op == Py_NE) Py_RETURN_TRUE;
  PyObject* a = item_of(self, i);
  if (!a) return nullptr;
  PyObject* b = item_of(other, i);
  if (!b) {
    Py_DECREF(a);
    return nullptr;
  }
  PyObject* out = PyObject_RichCompare(a, b, op);
  Py_DECREF(a);
  Py_DECREF(b);
  return out;
}

PyObject* rows_repr(PyObject* self) {
  PyObject* list = rows_list(self);
  if (!list) return nullptr;
  PyObject* out = PyObject_Repr(list);
  Py_DECREF(list);
  return out;
}

int rows_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(as_rows(self)->list);
  Py_VISIT(Py_TYPE(self));
  return 0;
}

int rows_clear(PyObject* self) {
  Py_CLEAR(as_rows(self)->list);
  return 0;
}

void rows_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  if (as_rows(self)->mirror) unkeep(*as_rows(self)->mirror, self);
  Py_CLEAR(as_rows(self)->list);
  PyObject_GC_Del(self);
  Py_DECREF(type);
}

// The list methods, called on the list the `Rows` holds: its own list for those that change
// it, the rows as a list for `copy`.
constexpr const char* kMethods[] = {"append", "extend", "insert", "pop", "remove", "clear", "sort", "reverse",
                                    "copy"};
constexpr int kChanging = 8;  // the first eight change the list

// The methods' docstrings: each begins with the method's signature, that of the list method of the
// same name (which Python reads as its `__text_signature__`: `inspect.signature`, `help()`).
#define ROWS_CHANGED_ONLY_HERE "The change stays in this sequence: later calls get their rows as downloaded."
constexpr const char* kMethodDocs[] = {
    "append($self, object, /)\n--\n\nAppend object to the end of the rows.\n\n" ROWS_CHANGED_ONLY_HERE,
    "extend($self, iterable, /)\n--\n\nExtend the rows by appending elements from the iterable.\n\n" ROWS_CHANGED_ONLY_HERE,
    "insert($self, index, object, /)\n--\n\nInsert object before index.\n\n" ROWS_CHANGED_ONLY_HERE,
    "pop($self, index=-1, /)\n--\n\nRemove and return the row at index (default last).\n\nRaises IndexError if the "
    "rows are empty or index is out of range. " ROWS_CHANGED_ONLY_HERE,
    "remove($self, value, /)\n--\n\nRemove the first occurrence of value.\n\nRaises ValueError if the value is not "
    "present. " ROWS_CHANGED_ONLY_HERE,
    "clear($self, /)\n--\n\nRemove all rows.\n\n" ROWS_CHANGED_ONLY_HERE,
    "sort($self, /, *, key=None, reverse=False)\n--\n\nSort the rows in ascending order and return None.\n\nThe "
    "sort is in place and stable. A row is a dict, which has no order of its own: give a key, a function applied "
    "once to each row (key=lambda row: float(row['close'])). The reverse flag sorts in descending order. "
    ROWS_CHANGED_ONLY_HERE,
    "reverse($self, /)\n--\n\nReverse the rows in place.\n\n" ROWS_CHANGED_ONLY_HERE,
    "copy($self, /)\n--\n\nReturn a shallow copy of the rows, as a list."};
#undef ROWS_CHANGED_ONLY_HERE

template <int K>
PyObject* rows_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static PyObject* name = PyUnicode_InternFromString(kMethods[K]);
  if (!name) return nullptr;
  PyObject* list = K < kChanging ? own_list(self) : rows_list(self);
  if (!list) return nullptr;
  if (K < kChanging) Py_INCREF(list);
  const Py_ssize_t given = nargs + (kwnames ? PyTuple_GET_SIZE(kwnames) : 0);
  std::array<PyObject*, 8> few;
  std::vector<PyObject*> many;
  PyObject** argv = few.data();
  if (static_cast<std::size_t>(given) + 1 > few.size()) {
    many.resize(static_cast<std::size_t>(given) + 1);
    argv = many.data();
  }
  argv[0] = list;
  for (Py_ssize_t i = 0; i < given; ++i) argv[i + 1] = args[i];
  PyObject* out = PyObject_VectorcallMethod(name, argv, static_cast<std::size_t>(nargs) + 1, kwnames);
  Py_DECREF(list);
  return out;
}

// A copy or a pickle of a `Rows` is a list.
PyObject* rows_reduce(PyObject* self, PyObject*) {
  PyObject* list = rows_list(self);
  if (!list) return nullptr;
  return Py_BuildValue("O(N)", reinterpret_cast<PyObject*>(&PyList_Type), list);
}

template <int K>
constexpr PyMethodDef method_def() {
  return {kMethods[K], reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&rows_method<K>)),
          METH_FASTCALL | METH_KEYWORDS, kMethodDocs[K]};
}

PyObject* rows_reversed(PyObject* self, PyObject*);

PyMethodDef kRowsMethods[] = {
    method_def<0>(), method_def<1>(), method_def<2>(), method_def<3>(), method_def<4>(), method_def<5>(),
    method_def<6>(), method_def<7>(), method_def<8>(),
    {"index", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&rows_index)), METH_FASTCALL | METH_KEYWORDS,
     "index($self, value, start=0, stop=sys.maxsize, /)\n--\n\nReturn the first index of value.\n\nRaises ValueError "
     "if the value is not present."},
    {"count", &rows_count, METH_O, "count($self, value, /)\n--\n\nReturn the number of occurrences of value."},
    {"__reversed__", &rows_reversed, METH_NOARGS,
     "__reversed__($self, /)\n--\n\nReturn a reverse iterator over the rows."},
    {"__reduce__", &rows_reduce, METH_NOARGS, "__reduce__($self, /)\n--\n\nA copy or a pickle of the rows is a list."},
    {nullptr, nullptr, 0, nullptr}};

// An iteration over the rows in place, oldest first or (`reverse`) newest first, as a list's
// iterators go: each step reads the sequence as it is then.
struct RowsIterObject {
  PyObject_HEAD
  PyObject* rows;  // null once exhausted
  Py_ssize_t next;
  bool reverse;
};

PyObject* rows_iter_next(PyObject* self) {
  auto* it = reinterpret_cast<RowsIterObject*>(self);
  if (!it->rows) return nullptr;
  if (!it->reverse && it->next < rows_length(it->rows)) return rows_item(it->rows, it->next++);
  if (it->reverse && it->next >= 0 && it->next < rows_length(it->rows)) return rows_item(it->rows, it->next--);
  Py_CLEAR(it->rows);
  return nullptr;
}

PyObject* rows_iter_length_hint(PyObject* self, PyObject*) {
  auto* it = reinterpret_cast<RowsIterObject*>(self);
  Py_ssize_t left = 0;
  if (it->rows && !it->reverse) left = rows_length(it->rows) - it->next;
  if (it->rows && it->reverse && it->next < rows_length(it->rows)) left = it->next + 1;
  return PyLong_FromSsize_t(left > 0 ? left : 0);
}

int rows_iter_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(reinterpret_cast<RowsIterObject*>(self)->rows);
  Py_VISIT(Py_TYPE(self));
  return 0;
}

int rows_iter_clear(PyObject* self) {
  Py_CLEAR(reinterpret_cast<RowsIterObject*>(self)->rows);
  return 0;
}

void rows_iter_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  Py_CLEAR(reinterpret_cast<RowsIterObject*>(self)->rows);
  PyObject_GC_Del(self);
  Py_DECREF(type);
}

PyMethodDef kRowsIterMethods[] = {{"__length_hint__", &rows_iter_length_hint, METH_NOARGS,
                                   "__length_hint__($self, /)\n--\n\nThe number of rows still to come."},
                                  {nullptr, nullptr, 0, nullptr}};

PyTypeObject* g_rows_type = nullptr;
PyTypeObject* g_rows_iter_type = nullptr;

bool is_rows(PyObject* o) { return Py_TYPE(o) == g_rows_type; }

PyObject* new_iter(PyObject* self, bool reverse) {
  auto* it = PyObject_GC_New(RowsIterObject, g_rows_iter_type);
  if (!it) return nullptr;
  Py_INCREF(self);
  it->rows = self;
  it->next = reverse ? rows_length(self) - 1 : 0;
  it->reverse = reverse;
  PyObject_GC_Track(it);
  return reinterpret_cast<PyObject*>(it);
}

PyObject* rows_iter(PyObject* self) { return new_iter(self, false); }

PyObject* rows_reversed(PyObject* self, PyObject*) { return new_iter(self, true); }

// The two types, made at the first data map (the GIL held). `Rows` counts as a mutable sequence
// for `collections.abc`.
void make_types() {
  if (g_rows_type) return;
  static PyType_Slot iter_slots[] = {{Py_tp_dealloc, reinterpret_cast<void*>(&rows_iter_dealloc)},
                                     {Py_tp_traverse, reinterpret_cast<void*>(&rows_iter_traverse)},
                                     {Py_tp_clear, reinterpret_cast<void*>(&rows_iter_clear)},
                                     {Py_tp_iter, reinterpret_cast<void*>(&PyObject_SelfIter)},
                                     {Py_tp_iternext, reinterpret_cast<void*>(&rows_iter_next)},
                                     {Py_tp_methods, kRowsIterMethods},
                                     {0, nullptr}};
  static PyType_Spec iter_spec = {"maranthex.runtime.RowsIterator", sizeof(RowsIterObject), 0,
                                  Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION,
                                  iter_slots};
  static PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>("The rows of a data map, oldest first, read as a list is read (a slice, a copy, + "
                                    "and * give\nlists; list(rows) makes one). A collections.abc.MutableSequence "
                                    "rather than a list: check\nwith isinstance(rows, collections.abc.Sequence). Not "
                                    "constructible.")},
      {Py_tp_dealloc, reinterpret_cast<void*>(&rows_dealloc)},
      {Py_tp_traverse, reinterpret_cast<void*>(&rows_traverse)},
      {Py_tp_clear, reinterpret_cast<void*>(&rows_clear)},
      {Py_tp_repr, reinterpret_cast<void*>(&rows_repr)},
      {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
      {Py_tp_iter, reinterpret_cast<void*>(&rows_iter)},
      {Py_tp_richcompare, reinterpret_cast<void*>(&rows_richcompare)},
      {Py_tp_methods, kRowsMethods},
      {Py_sq_length, reinterpret_cast<void*>(&rows_length)},
      {Py_sq_item, reinterpret_cast<void*>(&rows_item)},
      {Py_sq_ass_item, reinterpret_cast<void*>(&rows_ass_item)},
      {Py_sq_contains, reinterpret_cast<void*>(&rows_contains)},
      {Py_sq_concat, reinterpret_cast<void*>(&rows_add)},
      {Py_sq_repeat, reinterpret_cast<void*>(&rows_repeat)},
      {Py_sq_inplace_concat, reinterpret_cast<void*>(&rows_inplace_add)},
      {Py_sq_inplace_repeat, reinterpret_cast<void*>(&rows_inplace_repeat)},
      {Py_mp_length, reinterpret_cast<void*>(&rows_length)},
      {Py_mp_subscript, reinterpret_cast<void*>(&rows_subscript)},
      {Py_mp_ass_subscript, reinterpret_cast<void*>(&rows_ass_subscript)},
      {Py_nb_add, reinterpret_cast<void*>(&rows_add)},
      {Py_nb_inplace_add, reinterpret_cast<void*>(&rows_inplace_add)},
      {0, nullptr}};
  static PyType_Spec rows_spec = {
      "maranthex.runtime.Rows", sizeof(RowsObject), 0,
      Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_SEQUENCE | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
  auto* iter_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&iter_spec));
  if (!iter_type) throw nb::python_error();
  auto* type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&rows_spec));
  if (!type) {
    Py_DECREF(iter_type);
    throw nb::python_error();
  }
  g_rows_iter_type = iter_type;  // both kept for the life of the process
  g_rows_type = type;
  nb::module_::import_("collections.abc").attr("MutableSequence").attr("register")(nb::handle(type));
}

// Lets go of the retired rows that no kept `Rows` reads (those before the oldest one's first).
void drop_retired(Mirror& m) {
  while (!m.retired.empty() &&
         m.retired_first < (m.kept.empty() ? m.first : std::min(m.first, as_rows(m.kept.front())->first))) {
    PyObject* row = m.retired.front();
    m.retired.pop_front();
    ++m.retired_first;
    Py_DECREF(row);  // (may run code, which finds the mirror as it should be)
  }
}

// A new `Rows` reading the mirror's ring.
PyObject* attached_rows(Mirror& m) {
  make_types();
  RowsObject* r = PyObject_GC_New(RowsObject, g_rows_type);
  if (!r) throw nb::python_error();
  r->mirror = &m;
  r->list = nullptr;
  r->first = m.first;
  r->size = static_cast<Py_ssize_t>(m.ring.size());
  PyObject_GC_Track(r);
  return reinterpret_cast<PyObject*>(r);
}

}  // namespace

nb::object rows_type() {
  make_types();
  return nb::borrow(reinterpret_cast<PyObject*>(g_rows_type));
}

nb::object make_row(const datasource::rows::Row& row, std::vector<PyObject*>& values) {
  Shape& shape = shape_of(row);
  nb::object d = nb::steal(PyDict_Copy(shape.templ.ptr()));
  if (!d.is_valid()) throw nb::python_error();
  fill_row(d.ptr(), shape, row, values, false);
  return d;
}

Mirror::~Mirror() {
  // Whoever still holds one of its `Rows` keeps the rows it reads, as a list of its own.
  const bool live = Py_IsInitialized() && PyGILState_Check();
  if (rows && as_rows(rows)->mirror == this) {
    if (live && Py_REFCNT(rows) > 1 && !own_list(rows)) PyErr_Clear();
    as_rows(rows)->mirror = nullptr;
  }
  while (!kept.empty()) {
    PyObject* r = kept.back();
    if (live) {
      if (!own_list(r)) PyErr_Clear();
    } else {
      as_rows(r)->mirror = nullptr;
      kept.pop_back();
    }
  }
  for (PyObject* o : ring) release(o);
  for (PyObject* o : retired) release(o);
  release(rows);
  release(map);
  release(key);
}

nb::object data_map(const runtime::handler::DataMap& data, Mirror& m, nb::handle key) {
  const std::size_t n = data.rows ? data.rows->size() : 0;
  // The dict handed out last is handed out again when nobody else holds it and it is as it was
  // made; otherwise it goes first (what a handler put in it may run code as it goes, while the
  // rows still read what was handed out).
  bool map_kept = m.map && Py_REFCNT(m.map) == 1 && version_of(m.map) == m.map_version && m.key == key.ptr();
  if (!map_kept) reset(m.map, nullptr);
  if (m.rows) {
    const bool attached = as_rows(m.rows)->mirror == &m;
    if (!attached || Py_REFCNT(m.rows) != (map_kept ? 2 : 1)) {
      // Held by somebody else: it goes on reading the rows it was handed, kept (a change to it
      // gave it a list of its own already).
      if (attached) m.kept.push_back(m.rows);
      if (map_kept) reset(m.map, nullptr);
      map_kept = false;
      reset(m.rows, nullptr);
    }
  }
  drop_retired(m);

  if (m.version + 1 == data.version && n > 0 && (m.ring.size() == n || m.ring.size() + 1 == n)) {
    // One row was pushed since the last call (the oldest dropped when the buffer was full).
    const datasource::rows::Row& newest = data.rows->back();
    const std::shared_ptr<const Schema>& schema = newest.shared_schema();
    if (m.ring.size() == n) {
      const std::size_t s = m.head;
      PyObject*& oldest = m.ring[s];
      if (!m.kept.empty() && as_rows(m.kept.front())->first <= m.first) {
        // A kept `Rows` may read it: it goes on among the retired rows.
        if (m.retired.empty()) m.retired_first = m.first;
        m.retired.push_back(std::exchange(oldest, make_row(newest, m.values[s]).release().ptr()));
      } else if (Py_REFCNT(oldest) == 1 && version_of(oldest) == m.versions[s] && m.shapes[s] == schema) {
        // The dict that leaves takes the new row's texts when nobody else holds it and it is as made.
        fill_row(oldest, shape_of(newest), newest, m.values[s], true);
      } else {
        PyObject* fresh = make_row(newest, m.values[s]).release().ptr();
        Py_DECREF(std::exchange(oldest, fresh));
      }
      m.versions[s] = version_of(oldest);
      m.lent[s] = 0;
      if (m.shapes[s] != schema) m.shapes[s] = schema;  // a copy costs two atomic counts
      m.head = s + 1 == n ? 0 : s + 1;
      ++m.first;
    } else {
      nb::object fresh = make_row(newest, m.values.emplace_back());
      m.versions.push_back(version_of(fresh.ptr()));
      m.shapes.push_back(schema);
      m.lent.push_back(0);
      m.ring.push_back(fresh.release().ptr());  // not full yet: the ring has not turned
    }
  } else if (m.version != data.version || m.ring.size() != n) {
    // The kept `Rows` take their own lists before the rows they read go.
    while (!m.kept.empty())
      if (!own_list(m.kept.front())) throw nb::python_error();
    drop_retired(m);
    for (PyObject* o : m.ring) Py_DECREF(o);
    m.ring.clear();
    m.versions.clear();
    m.values.clear();
    m.shapes.clear();
    m.lent.assign(n, 0);
    m.lent_slots.clear();
    m.head = 0;
    for (std::size_t i = 0; i < n; ++i) {
      nb::object fresh = make_row((*data.rows)[i], m.values.emplace_back());
      m.versions.push_back(version_of(fresh.ptr()));
      m.shapes.push_back((*data.rows)[i].shared_schema());
      m.ring.push_back(fresh.release().ptr());
    }
  }
  m.version = data.version;
  if (m.rows) {
    // Handed out again: it reads the window as it is now.
    as_rows(m.rows)->first = m.first;
    as_rows(m.rows)->size = static_cast<Py_ssize_t>(n);
  }

  // Only the rows that reached Python can have changed: one changed since it was made is made
  // again from its texts (a kept `Rows` that reads it takes its own list first, holding the dict
  // it was handed); one that nobody but the ring holds any more is as made and stays so until it
  // is lent again; one still held elsewhere is looked at again at the next call.
  auto number_of = [&](std::uint32_t s) { return m.first + (s >= m.head ? s - m.head : s + n - m.head); };
  if (!m.kept.empty()) {
    const std::size_t lent = m.lent_slots.size();  // (taking a list lends more rows, none of them changed)
    for (std::size_t k = 0; k < lent; ++k) {
      const std::uint32_t s = m.lent_slots[k];
      if (m.lent[s] != 1 || version_of(m.ring[s]) == m.versions[s]) continue;
      const std::uint64_t row = number_of(s);
      for (std::size_t j = 0; j < m.kept.size();) {
        const RowsObject* r = as_rows(m.kept[j]);
        if (r->first <= row && row < r->first + static_cast<std::uint64_t>(r->size)) {
          if (!own_list(m.kept[j])) throw nb::python_error();
        } else {
          ++j;
        }
      }
    }
  }
  std::size_t kept = 0;
  for (std::size_t k = 0; k < m.lent_slots.size(); ++k) {
    const std::uint32_t s = m.lent_slots[k];
    if (m.lent[s] != 1) continue;  // left the window or looked at already (2: kept in this pass)
    if (version_of(m.ring[s]) != m.versions[s]) {
      nb::object fresh = make_row((*data.rows)[number_of(s) - m.first], m.values[s]);
      m.versions[s] = version_of(fresh.ptr());
      reset(m.ring[s], fresh.release().ptr());
      m.lent[s] = 0;
    } else if (Py_REFCNT(m.ring[s]) == 1) {
      m.lent[s] = 0;
    } else {
      m.lent[s] = 2;
      m.lent_slots[kept++] = s;
    }
  }
  m.lent_slots.resize(kept);
  for (std::uint32_t s : m.lent_slots) m.lent[s] = 1;

  // A kept `Rows` whose first row left the window more than a window ago takes its own list, so
  // the rows kept for the others are never more than a window's (and a few).
  const std::uint64_t reach = std::max<std::uint64_t>(n, kRetiredRows);
  while (!m.kept.empty() && as_rows(m.kept.front())->first + reach < m.first)
    if (!own_list(m.kept.front())) throw nb::python_error();
  drop_retired(m);

  if (!m.rows) m.rows = attached_rows(m);
  if (map_kept) return nb::borrow(m.map);
  PyObject* map = PyDict_New();
  if (!map) throw nb::python_error();
  reset(m.map, map);
  if (PyDict_SetItem(map, key.ptr(), m.rows) < 0) throw nb::python_error();
  m.map_version = version_of(map);
  Py_INCREF(key.ptr());
  reset(m.key, key.ptr());
  return nb::borrow(map);
}

}  // namespace maranthex_py::rows_py
