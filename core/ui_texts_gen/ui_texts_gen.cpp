// Build-time generator of the text table: reads core/ui_texts.tsv and writes
// the C++ definition of ui_texts and the header of named text ids.
//
// Input format: UTF-8, lines ending in "\n". The first line is "id", "name"
// and the language codes, one column per language. Every further line is one
// text id (0, 1, 2, ... in order), its name or nothing, and its text in each
// language, all fields separated by a tab. A name is "kText" followed by a
// capital letter and letters or digits, and names no other id; code refers
// to a text by its name. Inside a text, "\t" stands for a tab, "\n" for a
// line feed and "\\" for a backslash; no other backslash sequence is allowed.
// The English column (the first language) must not be empty; an empty text in
// another column means that the English text is shown.
//
// Usage: ui_texts_gen INPUT.tsv OUTPUT.cpp OUTPUT.h. Any fault in the input
// is reported as "INPUT:LINE: reason" and fails the build.
#include <cctype>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr size_t kNameColumn = 1;       // column 0 holds the id
constexpr size_t kFirstTextColumn = 2;
constexpr char kNamePrefix[] = "kText";

struct Input {
  const char* path;
  int line = 0;
};

bool fail(const Input& in, const std::string& reason) {
  std::fprintf(stderr, "%s:%d: %s\n", in.path, in.line, reason.c_str());
  return false;
}

void read_all(FILE* f, std::string* out) {
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out->append(chunk, n);
  std::fclose(f);
}

bool read_file(const char* path, std::string* out) {
  FILE* f = std::fopen(path, "rb");
  if (!f) {
    std::perror(path);
    return false;
  }
  read_all(f, out);
  return true;
}

// True when path exists and holds exactly data.
bool file_holds(const char* path, const std::string& data) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  std::string old;
  read_all(f, &old);
  return old == data;
}

std::vector<std::string> split(const std::string& line, char sep) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t end = line.find(sep, start);
    fields.push_back(line.substr(start, end - start));
    if (end == std::string::npos) return fields;
    start = end + 1;
  }
}

// Length of the well-formed UTF-8 sequence at s[i], or 0.
size_t utf8_length(const std::string& s, size_t i) {
  auto byte = [&](size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
  unsigned c = byte(i);
  if (c < 0x80) return 1;
  size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (len == 0) return 0;
  for (size_t k = 1; k < len; ++k)
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  unsigned second = byte(i + 1);
  if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second > 0x9F) ||
      (c == 0xF0 && second < 0x90) || (c == 0xF4 && second > 0x8F))
    return 0;  // overlong, surrogate or beyond U+10FFFF
  return len;
}

// Undoes the field escapes and checks the text is clean UTF-8.
bool decode_text(const Input& in, const std::string& field, std::string* text) {
  for (size_t i = 0; i < field.size();) {
    unsigned char c = static_cast<unsigned char>(field[i]);
    if (c == '\\') {
      char next = i + 1 < field.size() ? field[i + 1] : '\0';
      if (next == 't') *text += '\t';
      else if (next == 'n') *text += '\n';
      else if (next == '\\') *text += '\\';
      else return fail(in, "unknown escape in \"" + field + "\"");
      i += 2;
      continue;
    }
    if (c < 0x20 || c == 0x7F) return fail(in, "control character in \"" + field + "\"");
    size_t len = utf8_length(field, i);
    if (len == 0) return fail(in, "invalid UTF-8 in \"" + field + "\"");
    text->append(field, i, len);
    i += len;
  }
  return true;
}

// A C++ string literal holding exactly the bytes of text.
std::string literal(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char octal[8];
      std::snprintf(octal, sizeof octal, "\\%03o", c);
      out += octal;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

struct Table {
  std::vector<std::string> codes;
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> names;  // per id, empty when unnamed
  std::set<std::string> used_names;
};

// "kText", a capital letter, then letters and digits.
bool valid_name(const std::string& name) {
  size_t prefix = sizeof kNamePrefix - 1;
  if (name.compare(0, prefix, kNamePrefix) != 0 || name.size() <= prefix ||
      !std::isupper(static_cast<unsigned char>(name[prefix])))
    return false;
  for (size_t i = prefix; i < name.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

bool add_name(Input& in, const std::string& name, Table* table) {
  if (!name.empty() && !valid_name(name))
    return fail(in, "name \"" + name + "\" is not kText followed by a capital letter and letters or digits");
  if (!name.empty() && !table->used_names.insert(name).second)
    return fail(in, "name \"" + name + "\" already names another id");
  table->names.push_back(name);
  return true;
}

bool parse_header(Input& in, const std::string& line, Table* table) {
  std::vector<std::string> fields = split(line, '\t');
  if (fields.size() <= kFirstTextColumn || fields[0] != "id" || fields[kNameColumn] != "name")
    return fail(in, "header must be \"id\", \"name\" and the language codes");
  table->codes.assign(fields.begin() + kFirstTextColumn, fields.end());
  return true;
}

bool parse_row(Input& in, const std::string& line, Table* table) {
  std::vector<std::string> fields = split(line, '\t');
  size_t want = table->codes.size() + kFirstTextColumn;
  if (fields.size() != want)
    return fail(in, "has " + std::to_string(fields.size()) + " columns, expected " +
                        std::to_string(want));
  if (fields[0] != std::to_string(table->rows.size()))
    return fail(in, "id \"" + fields[0] + "\" out of sequence, expected " +
                        std::to_string(table->rows.size()));
  std::vector<std::string> texts(table->codes.size());
  for (size_t col = 0; col < texts.size(); ++col)
    if (!decode_text(in, fields[col + kFirstTextColumn], &texts[col])) return false;
  if (texts[0].empty()) return fail(in, "English text is empty");
  if (!add_name(in, fields[kNameColumn], table)) return false;
  table->rows.push_back(std::move(texts));
  return true;
}

bool parse(Input& in, const std::string& data, Table* table) {
  if (data.empty() || data.back() != '\n') return fail(in, "file must end with a line feed");
  std::vector<std::string> lines = split(data.substr(0, data.size() - 1), '\n');
  for (const std::string& line : lines) {
    ++in.line;
    bool ok = in.line == 1 ? parse_header(in, line, table) : parse_row(in, line, table);
    if (!ok) return false;
  }
  if (table->rows.empty()) return fail(in, "no texts");
  return true;
}

std::string generate_ids(const Table& table) {
  std::string out =
      "// Generated from core/ui_texts.tsv by ui_texts_gen; edit the table, not this file.\n"
      "// The text ids that code refers to, in id order; pass them to ui_text().\n"
      "#pragma once\n\n";
  for (size_t id = 0; id < table.names.size(); ++id)
    if (!table.names[id].empty()) out += "constexpr int " + table.names[id] + " = " + std::to_string(id) + ";\n";
  return out;
}

std::string generate_table(const Table& table) {
  std::string out =
      "// Generated from core/ui_texts.tsv by ui_texts_gen; edit the table, not this file.\n"
      "#include <iterator>\n"
      "#include <string_view>\n\n"
      "#include \"core/lang.h\"\n"
      "#include \"core/ui_texts.h\"\n\n"
      "namespace {\n\n";
  out += "constexpr int kTableRows = " + std::to_string(table.rows.size()) + ";\n";
  out += "constexpr const char* kTableColumns[] = {";
  for (size_t i = 0; i < table.codes.size(); ++i)
    out += (i ? ", " : "") + literal(table.codes[i]);
  out +=
      "};\n\n"
      "constexpr bool columns_match_languages() {\n"
      "  for (int i = 0; i < kUiLanguageCount; ++i)\n"
      "    if (std::string_view(kTableColumns[i]) != ui_languages[i].code) return false;\n"
      "  return true;\n"
      "}\n\n"
      "static_assert(kTableRows == kUiTextCount, \"ui_texts.tsv: wrong number of text ids\");\n"
      "static_assert(std::size(kTableColumns) == kUiLanguageCount &&\n"
      "                  columns_match_languages(),\n"
      "              \"ui_texts.tsv: columns differ from ui_languages\");\n\n"
      "}  // namespace\n\n"
      "const char* const ui_texts[kUiTextCount * kUiLanguageCount] = {\n";
  for (size_t id = 0; id < table.rows.size(); ++id) {
    out += "    // " + std::to_string(id) + "\n";
    for (const std::string& text : table.rows[id]) out += "    " + literal(text) + ",\n";
  }
  return out + "};\n";
}

// Leaves an unchanged file alone, so a new translation does not rebuild
// every user of the id header.
bool write_file(const char* path, const std::string& data) {
  if (file_holds(path, data)) return true;
  FILE* f = std::fopen(path, "wb");
  if (!f) {
    std::perror(path);
    return false;
  }
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  ok = std::fclose(f) == 0 && ok;
  if (!ok) std::perror(path);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s INPUT.tsv OUTPUT.cpp OUTPUT.h\n", argv[0]);
    return 2;
  }
  Input in{argv[1]};
  std::string data;
  Table table;
  if (!read_file(argv[1], &data) || !parse(in, data, &table)) return 1;
  bool ok = write_file(argv[2], generate_table(table)) && write_file(argv[3], generate_ids(table));
  return ok ? 0 : 1;
}
