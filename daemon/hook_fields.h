// Walks a hook struct field by field, so that the hook check sees every
// field there is rather than a hand-kept list of some. A hook struct is an
// aggregate of function pointers whose default-made value holds each
// field's stand-in (null or a function that answers nothing); a field
// differs from it once start-up wired it.
//
// The check names each struct's fields in order; a struct that gains a
// field the list does not name fails the build with "a hook struct has a
// field without its name in the hook check's list".
#pragma once
#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

namespace hook_fields {

// Converts to any field type, to count an aggregate's fields by the
// longest brace list that makes one.
struct AnyField {
  template <class T>
  constexpr operator T() const;  // never defined: used only unevaluated
};

template <class T, class... Fields>
constexpr size_t count() {
  if constexpr (requires { T{Fields{}..., AnyField{}}; }) {
    return count<T, Fields..., AnyField>();
  } else {
    return sizeof...(Fields);
  }
}

constexpr size_t kMaxFields = 16;

// References to every field of s, in order.
template <class T>
auto tie(const T& s) {
  constexpr size_t n = count<T>();
  static_assert(n >= 1 && n <= kMaxFields, "a hook struct has more fields than the hook check walks");
  if constexpr (n == 1) {
    const auto& [a] = s;
    return std::tie(a);
  } else if constexpr (n == 2) {
    const auto& [a, b] = s;
    return std::tie(a, b);
  } else if constexpr (n == 3) {
    const auto& [a, b, c] = s;
    return std::tie(a, b, c);
  } else if constexpr (n == 4) {
    const auto& [a, b, c, d] = s;
    return std::tie(a, b, c, d);
  } else if constexpr (n == 5) {
    const auto& [a, b, c, d, e] = s;
    return std::tie(a, b, c, d, e);
  } else if constexpr (n == 6) {
    const auto& [a, b, c, d, e, f] = s;
    return std::tie(a, b, c, d, e, f);
  } else if constexpr (n == 7) {
    const auto& [a, b, c, d, e, f, g] = s;
    return std::tie(a, b, c, d, e, f, g);
  } else if constexpr (n == 8) {
    const auto& [a, b, c, d, e, f, g, h] = s;
    return std::tie(a, b, c, d, e, f, g, h);
  } else if constexpr (n == 9) {
    const auto& [a, b, c, d, e, f, g, h, i] = s;
    return std::tie(a, b, c, d, e, f, g, h, i);
  } else if constexpr (n == 10) {
    const auto& [a, b, c, d, e, f, g, h, i, j] = s;
    return std::tie(a, b, c, d, e, f, g, h, i, j);
  } else if constexpr (n == 11) {
    const auto& [a, b, c, d, e, f, g, h, i, j, k] = s;
    return std::tie(a, b, c, d, e, f, g, h, i, j, k);
  } else if constexpr (n == 12) {
    const auto& [a, b, c, d, e, f, g, h, i, j, k, l] = s;
    return std::tie(a, b, c, d, e, f, g, h, i, j, k, l);
  } else if constexpr (n == 13) {
    const auto& [a, b, c, d, e, f, g, h, i, j, k, l, m] = s;
    return std::tie(a, b, c, d, e, f, g, h, i, j, k, l, m);
  } else if constexpr (n == 14) {
    const auto& [a, b, c, d, e, f, g, h, i, j, k, l, m, n] = s;
    return std::tie(a, b, c, d, e, f, g, h, i, j, k, l, m, n);
  } else if constexpr (n == 15) {
    const auto& [a, b, c, d, e, f, g, h, i, j, k, l, m, n, o] = s;
    return std::tie(a, b, c, d, e, f, g, h, i, j, k, l, m, n, o);
  } else if constexpr (n == 16) {
    const auto& [a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p] = s;
    return std::tie(a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p);
  }
}

// Calls f(index, wired) for each field of live: wired when the field
// differs from the same field of a default-made T.
template <class T, class F>
void each(const T& live, F&& f) {
  const T stand_in{};
  auto a = tie(live);
  auto b = tie(stand_in);
  [&]<size_t... I>(std::index_sequence<I...>) {
    (f(I, std::get<I>(a) != std::get<I>(b)), ...);
  }(std::make_index_sequence<std::tuple_size_v<decltype(a)>>{});
}

// A hook struct as the check walks it: row is called for each field with
// the struct's name, the field's name and whether start-up wired it.
using Row = void (*)(const char* hooks, const char* field, bool wired);
struct Struct {
  void (*walk)(Row row);
};

template <class T, size_t N>
constexpr bool names_every_field(const char* const (&)[N]) {
  return count<T>() == N;
}

}  // namespace hook_fields

// One row of the check: the live struct (an expression naming it, such as
// print_hooks) and the names of its fields in order. A field the names leave
// out (or a name too many) fails the build.
#define HOOK_STRUCT(live, ...)                                                                   \
  hook_fields::Struct {                                                                          \
    [](hook_fields::Row row) {                                                                   \
      static constexpr const char* kNames[] = {__VA_ARGS__};                                     \
      static_assert(hook_fields::names_every_field<std::remove_cvref_t<decltype(live)>>(kNames), \
                    "a hook struct has a field without its name in the hook check's list");      \
      hook_fields::each(live, [&](size_t i, bool wired) { row(#live, kNames[i], wired); });      \
    }                                                                                            \
  }
