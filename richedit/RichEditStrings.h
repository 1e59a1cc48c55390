#pragma once
// TRichEditStrings: the control's document as a list of lines (paragraphs,
// in the ANSI code page 936) and its streaming object.
//
// A line is a paragraph: Qt lays out wrapped lines itself, and the callers
// (word under the mouse, saving as text) want whole paragraphs. Get answers
// the paragraph's characters and, when a paragraph follows, the CR that
// ends it; lines are never cut, whatever their length.
//
// Streams are read whole: bytes are taken as they are (NUL bytes and \bin
// data included, no line-end rewriting, no chunk boundaries). Loading
// rich text that is not RTF over the whole content falls back to plain text,
// as bodies stored as plain text need; loading it into the selection
// (smSelection) fails with EOutOfResources "Failed to Load Stream" and
// changes nothing.
//
// GUI thread only; owned by its control.

#include <memory>
#include <string>
#include <vector>

#include "platform/Streams.h"
#include "richedit/Conversion.h"
#include "richedit/RichEditTypes.h"

namespace richedit {

class TCustomRichEdit20;

class TRichEditStrings {
 public:
  explicit TRichEditStrings(TCustomRichEdit20& owner) : owner_(owner) {}

  TRichStreamFormat format = sfDefault;
  TRichStreamModes modes;
  // The converter streams pass through; none: the bytes as they are.
  // LoadFromFile and SaveToFile give it the converter of the file's format
  // when it has none yet, and drop it when the operation fails.
  std::unique_ptr<TConversion> converter;

  int GetCount() const;
  platform::AnsiString Get(int index) const;
  void Put(int index, const platform::AnsiString& text);
  void Insert(int index, const platform::AnsiString& text);
  void Add(const platform::AnsiString& text) { Insert(GetCount(), text); }
  void Delete(int index);
  void Clear();
  void AddStrings(const std::vector<platform::AnsiString>& lines);
  // The whole text as lines joined by CR LF, and back.
  platform::AnsiString GetTextStr() const;
  void SetTextStr(const platform::AnsiString& text);
  void SetUpdateState(bool updating);

  void LoadFromStream(platform::TStream& stream);
  void SaveToStream(platform::TStream& stream) const;
  // The file's extension picks the format from the format list
  // (Conversion.h: "txt" plain, "rtf" rich, and what was registered) for the
  // operation; other extensions use the stream format.
  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName) const;

  // The bytes SaveToStream would write.
  std::string SaveToBytes() const;
  void LoadFromBytes(const std::string& bytes);

 private:
  bool Rich() const;
  TCustomRichEdit20& owner_;
};

}  // namespace richedit
