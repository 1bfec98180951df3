// The handlers' data maps as Python sees them.
//
// Every row reaches Python as a plain dict made once, when its row arrives, and shared by the
// calls whose window holds it. What one call does to the objects it was given never reaches a
// later call: before each call, every shared row is checked against the version the
// interpreter gave it when it was made (a dict's version changes with every change of it), and
// a changed row is replaced by a fresh one. The list of a call's rows and the dict around it
// are fresh objects for the handler, except that the list and dict handed out last are reused
// when nobody but the runtime holds them any more and they still hold exactly what was handed
// out; likewise the dict of a row that leaves the window takes the texts of the row that
// enters it when nobody but the runtime holds it and it is as it was made. In such a dict a
// str that nobody else can see (one reference, no hash taken) takes the entering row's text in
// place; in a new dict a price repeated from row to row is one str, shared (strs are immutable
// to everyone who can see them).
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

// The list still holds what was handed out, and nobody but the mirror and its dict holds
// either of them.
bool untouched(const Mirror& m) {
  if (!m.map || !m.list || Py_REFCNT(m.map) != 1 || Py_REFCNT(m.list) != 2) return false;
  if (PyDict_GET_SIZE(m.map) != 1) return false;
  Py_ssize_t pos = 0;
  PyObject *k = nullptr, *v = nullptr;
  if (!PyDict_Next(m.map, &pos, &k, &v) || k != m.key || v != m.list) return false;
  const std::size_t n = m.ring.size();
  if (static_cast<std::size_t>(PyList_GET_SIZE(m.list)) != n) return false;
  PyObject** items = reinterpret_cast<PyListObject*>(m.list)->ob_item;
  const std::size_t tail = n - m.head;  // the ring from its oldest row to its end, then from 0
  return std::memcmp(items, m.ring.data() + m.head, tail * sizeof(PyObject*)) == 0 &&
         std::memcmp(items + tail, m.ring.data(), m.head * sizeof(PyObject*)) == 0;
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

}  // namespace

nb::object make_row(const datasource::rows::Row& row, std::vector<PyObject*>& values) {
  Shape& shape = shape_of(row);
  nb::object d = nb::steal(PyDict_Copy(shape.templ.ptr()));
  if (!d.is_valid()) throw nb::python_error();
  fill_row(d.ptr(), shape, row, values, false);
  return d;
}

Mirror::~Mirror() {
  for (PyObject* o : ring) release(o);
  release(list);
  release(map);
  release(key);
}

nb::object data_map(const runtime::handler::DataMap& data, Mirror& m, nb::handle key) {
  const std::size_t n = data.rows ? data.rows->size() : 0;
  bool reusable = untouched(m) && m.key == key.ptr();
  bool dropped = false;
  if (m.version + 1 == data.version && n > 0 && (m.ring.size() == n || m.ring.size() + 1 == n)) {
    // One row was pushed since the last call (the oldest dropped when the buffer was full).
    const datasource::rows::Row& newest = data.rows->back();
    const std::shared_ptr<const Schema>& schema = newest.shared_schema();
    if (m.ring.size() == n) {
      PyObject*& oldest = m.ring[m.head];
      // Held by the ring and, when the list handed out last is untouched, by that list alone.
      const Py_ssize_t own = reusable ? 2 : 1;
      if (Py_REFCNT(oldest) == own && version_of(oldest) == m.versions[m.head] && m.shapes[m.head] == schema) {
        fill_row(oldest, shape_of(newest), newest, m.values[m.head], true);
      } else {
        PyObject* fresh = make_row(newest, m.values[m.head]).release().ptr();
        Py_DECREF(std::exchange(oldest, fresh));
      }
      m.versions[m.head] = version_of(oldest);
      if (m.shapes[m.head] != schema) m.shapes[m.head] = schema;  // a copy costs two atomic counts
      m.head = (m.head + 1) % n;
      dropped = true;
    } else {
      nb::object fresh = make_row(newest, m.values.emplace_back());
      m.versions.push_back(version_of(fresh.ptr()));
      m.shapes.push_back(schema);
      m.ring.push_back(fresh.release().ptr());  // not full yet: the ring has not turned
    }
  } else if (m.version != data.version || m.ring.size() != n) {
    for (PyObject* o : m.ring) Py_DECREF(o);
    m.ring.clear();
    m.versions.clear();
    m.values.clear();
    m.shapes.clear();
    m.head = 0;
    for (std::size_t i = 0; i < n; ++i) {
      nb::object fresh = make_row((*data.rows)[i], m.values.emplace_back());
      m.versions.push_back(version_of(fresh.ptr()));
      m.shapes.push_back((*data.rows)[i].shared_schema());
      m.ring.push_back(fresh.release().ptr());
    }
    reset(m.list, nullptr);
  }
  m.version = data.version;
  // A row changed since it was made (by an earlier call) is made again from its texts.
  for (std::size_t i = 0; i < m.ring.size(); ++i) {
    if (version_of(m.ring[i]) == m.versions[i]) continue;
    const std::size_t logical = (i + m.ring.size() - m.head) % m.ring.size();
    nb::object fresh = make_row((*data.rows)[logical], m.values[i]);
    m.versions[i] = version_of(fresh.ptr());
    reset(m.ring[i], fresh.release().ptr());
    reusable = false;
  }

  if (reusable && m.list && n == 0) return nb::borrow(m.map);
  if (reusable && m.list) {
    PyObject* newest = m.ring[(m.head + n - 1) % n];
    if (dropped) {
      // The same length: shift the items down by one and put the newest row last.
      PyObject** items = reinterpret_cast<PyListObject*>(m.list)->ob_item;
      PyObject* oldest = items[0];
      std::memmove(items, items + 1, (n - 1) * sizeof(PyObject*));
      Py_INCREF(newest);
      items[n - 1] = newest;
      Py_DECREF(oldest);
    } else if (PyList_GET_SIZE(m.list) < static_cast<Py_ssize_t>(n) && PyList_Append(m.list, newest) < 0) {
      throw nb::python_error();
    }
    return nb::borrow(m.map);
  }
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(n));
  if (!list) throw nb::python_error();
  for (std::size_t i = 0; i < n; ++i) {
    PyObject* row = m.ring[(m.head + i) % n];
    Py_INCREF(row);
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), row);
  }
  reset(m.list, list);
  PyObject* map = PyDict_New();
  if (!map) throw nb::python_error();
  reset(m.map, map);
  if (PyDict_SetItem(map, key.ptr(), list) < 0) throw nb::python_error();
  Py_INCREF(key.ptr());
  reset(m.key, key.ptr());
  return nb::borrow(map);
}

}  // namespace maranthex_py::rows_py
