#pragma once
// The framework's TStringList: an ordered list of ANSI texts with the
// framework's text forms: Text (each line ended by CR LF), CommaText
// (items separated by commas, quoted when needed) and name=value pairs.
//
// Names compare without regard to ASCII case, as the framework's list does
// by default. Not thread-safe; one thread uses a list at a time.

#include <string>
#include <vector>

#include "platform/AnsiCase.h"
#include "platform/Exception.h"

namespace platform {

class TStringList {
 public:
  TStringList() = default;

  int Count() const { return static_cast<int>(items_.size()); }
  const AnsiString& operator[](int index) const { return At(index); }
  const AnsiString& Strings(int index) const { return At(index); }
  void SetStrings(int index, const AnsiString& s);

  int Add(const AnsiString& s);
  void Insert(int index, const AnsiString& s);
  void Delete(int index);
  void Clear() { items_.clear(); }
  int IndexOf(const AnsiString& s) const;
  // Sorts without regard to ASCII case; equal items keep their order.
  void Sort();

  // Lines joined by CR LF, the last one included. Setting splits on CR LF, LF
  // or CR; a final line break does not add an empty item.
  AnsiString Text() const;
  void SetText(const AnsiString& text);

  // Items joined by commas; an item holding a blank, a control character, a
  // comma or a double quote is put in double quotes with inner quotes doubled.
  // Setting also splits at blanks outside quotes, as the framework does.
  AnsiString CommaText() const;
  void SetCommaText(const AnsiString& text);

  // name=value items.
  AnsiString Names(int index) const;
  AnsiString ValueFromIndex(int index) const;
  int IndexOfName(const AnsiString& name) const;
  AnsiString Values(const AnsiString& name) const;
  // An empty value removes the item, as in the framework.
  void SetValues(const AnsiString& name, const AnsiString& value);

  // Raise EStreamError when the file cannot be read or written.
  void LoadFromFile(const AnsiString& fileName);
  void SaveToFile(const AnsiString& fileName) const;

  const std::vector<AnsiString>& Items() const { return items_; }

 private:
  const AnsiString& At(int index) const;

  std::vector<AnsiString> items_;
};

}  // namespace platform
