// Bounded text scanning of PJL replies: every search stays inside the view.
#pragma once
#include <cstddef>
#include <string_view>

namespace pjl {

constexpr size_t npos = std::string_view::npos;

// Where the value of name starts (after optional blanks, "=", optional
// blanks), or npos.
size_t value_of(std::string_view r, std::string_view name, size_t from = 0);
// The decimal number at pos (leading blanks and a sign allowed); fallback
// when there is none.
int number_at(std::string_view r, size_t pos, int fallback = 0);
// The text from pos up to CR, LF or the end.
std::string_view line_at(std::string_view r, size_t pos);
// The text behind the first line end, or empty.
std::string_view after_line(std::string_view r);
// Line row (from 0) of a list, without the tabs before it.
std::string_view list_line(std::string_view list, size_t row);
bool starts_with(std::string_view r, std::string_view prefix);
bool equals_nocase(std::string_view a, std::string_view b);
// A text that may stand inside a quoted PJL value: a quote, a line end, ESC
// or any other control character could end the value and smuggle commands
// to the printer.
bool quotable(std::string_view text);

}  // namespace pjl
