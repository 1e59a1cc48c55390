/*
 * Keeps the items in a vector of AnsiString, and every checked access goes through At, which
 * raises Exception on a bad index. Text/SetText and CommaText/SetCommaText turn the list into the
 * framework's text forms and back. The name=value members split an item at its first '='.
 * LoadFromFile reads the whole file into a memory stream and feeds it to SetText; SaveToFile
 * writes Text through a file stream opened with fmCreate.
 */
#include "platform/StringList.h"

#include <algorithm>

#include "platform/Streams.h"

namespace platform {
namespace {

// The message names the index, e.g. "List index out of bounds (5)".
[[noreturn]] void ThrowIndexError(int index) {
  throw Exception("List index out of bounds (" + std::to_string(index) + ")");
}

}  // namespace

const AnsiString& TStringList::At(int index) const {
  if (index < 0 || index >= Count()) ThrowIndexError(index);
  return items_[static_cast<size_t>(index)];
}

void TStringList::SetStrings(int index, const AnsiString& s) {
  // Called only for its bounds check; the reference it answers is ignored.
  At(index);
  items_[static_cast<size_t>(index)] = s;
}

int TStringList::Add(const AnsiString& s) {
  items_.push_back(s);
  return Count() - 1;
}

void TStringList::Insert(int index, const AnsiString& s) {
  // Index may equal Count, which appends: with 3 items, 0 to 3 are accepted.
  if (index < 0 || index > Count()) ThrowIndexError(index);
  items_.insert(items_.begin() + index, s);
}

void TStringList::Delete(int index) {
  At(index);
  items_.erase(items_.begin() + index);
}

int TStringList::IndexOf(const AnsiString& s) const {
  for (int i = 0; i < Count(); ++i)
    if (SameText(items_[static_cast<size_t>(i)], s)) return i;
  return -1;
}

void TStringList::Sort() {
  std::stable_sort(items_.begin(), items_.end(),
                   [](const AnsiString& a, const AnsiString& b) { return CompareText(a, b) < 0; });
}

AnsiString TStringList::Text() const {
  AnsiString out;
  size_t total = 0;
  // Sizes the result once: each item plus 2 bytes for CR LF.
  for (const auto& s : items_) total += s.size() + 2;
  out.reserve(total);
  for (const auto& s : items_) {
    out += s;
    out += "\r\n";
  }
  return out;
}

void TStringList::SetText(const AnsiString& text) {
  items_.clear();
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    while (i < text.size() && text[i] != '\r' && text[i] != '\n') ++i;
    items_.emplace_back(text, start, i - start);
    // CR, LF or CR LF each ends one line: "a\r\n\nb" gives "a", "", "b", while "a\r\n" gives only
    // "a".
    if (i < text.size() && text[i] == '\r') ++i;
    if (i < text.size() && text[i] == '\n') ++i;
  }
}

AnsiString TStringList::CommaText() const {
  // Without this, a lone empty item would come out as an empty string, which reads back as no
  // items.
  if (items_.size() == 1 && items_[0].empty()) return "\"\"";
  AnsiString out;
  for (size_t k = 0; k < items_.size(); ++k) {
    const AnsiString& s = items_[k];
    if (k) out += ',';
    bool quote = std::any_of(s.begin(), s.end(), [](char ch) {
      unsigned char c = static_cast<unsigned char>(ch);
      // Any byte at or below a space, so blanks and control characters too.
      return c <= ' ' || c == '"' || c == ',';
    });
    if (!quote) {
      out += s;
      continue;
    }
    out += '"';
    for (char c : s) {
      // Inner quotes are doubled: a"b is written "a""b".
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

void TStringList::SetCommaText(const AnsiString& text) {
  items_.clear();
  auto blank = [&](size_t i) {
    return i < text.size() && static_cast<unsigned char>(text[i]) <= ' ';
  };
  size_t i = 0;
  while (blank(i)) ++i;
  while (i < text.size()) {
    AnsiString item;
    // Inside quotes a doubled quote yields one quote; a quote never closed takes the rest of the
    // text.
    if (text[i] == '"') {
      ++i;
      while (i < text.size()) {
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            item += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += text[i++];
      }
    } else {
      size_t start = i;
      while (i < text.size() && static_cast<unsigned char>(text[i]) > ' ' && text[i] != ',') ++i;
      item.assign(text, start, i - start);
    }
    items_.push_back(item);
    while (blank(i)) ++i;
    if (i < text.size() && text[i] == ',') {
      // A comma that is the last byte adds a final empty item: "a," gives "a" and "".
      if (i + 1 == text.size()) items_.emplace_back();
      ++i;
      while (blank(i)) ++i;
    }
  }
}

AnsiString TStringList::Names(int index) const {
  const AnsiString& s = At(index);
  size_t p = s.find('=');
  return p == AnsiString::npos ? AnsiString() : s.substr(0, p);
}

AnsiString TStringList::ValueFromIndex(int index) const {
  const AnsiString& s = At(index);
  size_t p = s.find('=');
  return p == AnsiString::npos ? AnsiString() : s.substr(p + 1);
}

int TStringList::IndexOfName(const AnsiString& name) const {
  for (int i = 0; i < Count(); ++i) {
    const AnsiString& s = items_[static_cast<size_t>(i)];
    size_t p = s.find('=');
    // Only items holding '=' can match, and the part before it is compared without ASCII case.
    if (p != AnsiString::npos && SameText(std::string_view(s).substr(0, p), name)) return i;
  }
  return -1;
}

AnsiString TStringList::Values(const AnsiString& name) const {
  int i = IndexOfName(name);
  return i < 0 ? AnsiString() : ValueFromIndex(i);
}

void TStringList::SetValues(const AnsiString& name, const AnsiString& value) {
  int i = IndexOfName(name);
  if (value.empty()) {
    if (i >= 0) Delete(i);
  } else if (i >= 0) {
    // The item is rewritten with the caller's spelling of the name.
    items_[static_cast<size_t>(i)] = name + "=" + value;
  } else {
    Add(name + "=" + value);
  }
}

void TStringList::LoadFromFile(const AnsiString& fileName) {
  TMemoryStream m;
  m.LoadFromFile(fileName);
  // Memory is null for a stream that never grew (an empty file), so "" stands in for it.
  SetText(AnsiString(m.Memory() ? m.Memory() : "", static_cast<size_t>(m.Size())));
}

void TStringList::SaveToFile(const AnsiString& fileName) const {
  AnsiString text = Text();
  // fmCreate creates or empties the file; a short write raises from WriteBuffer.
  TFileStream f(fileName, fmCreate);
  f.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
}

}  // namespace platform
