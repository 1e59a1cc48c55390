#pragma once
// The attachment container: the one text in which the server keeps all files
// attached to a node, and which the client keeps in a local file while the
// node is open.
//
// Layout (other clients edit it line by line, so the writer keeps it exactly):
// an XML document with root XMLROOT, CR LF line ends, every start tag, end
// tag and CDATA section on a line of its own:
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <XMLROOT>
//     <ADJCOUNT>2</ADJCOUNT>        highest entry number used so far
//     <ADJ1>                         one element per attachment, numbers never reused
//       <NAME>
//         <![CDATA[base64 of the file name (code page 936), 76-column lines]]>
//       </NAME>
//       <TYPE>
//         <![CDATA[1 for a page file of an HTML node, else 0]]>
//       </TYPE>
//       <SIZE>
//         <![CDATA[size in bytes (its low 32 bits)]]>
//       </SIZE>
//       <BINARYSTREAM>base64 of the bytes, 76-column lines</BINARYSTREAM>
//     </ADJ1>
//   </XMLROOT>
//
// Entries are found by their tags, not by parsing XML: entry n is the first
// "<ADJn>" of the text (any letter case), and its fields are the first NAME,
// TYPE, SIZE and BINARYSTREAM between that tag and the entry's end tag. One
// pass over the text indexes every entry; the text is searched again only
// after it changes.
//
// Names read from a container come from other users: nothing here creates a
// file, but every name that leaves through List()/Find() is to be passed
// through SafeAdjunctFileName before it becomes part of a path.
//
// Not thread-safe: one thread uses a container at a time.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Exception.h"

namespace client {

using platform::AnsiString;

// One attachment as the lists show it.
struct TAdjunctInfo {
  int Number = 0;
  AnsiString Name;      // decoded file name, code page 936, as stored
  AnsiString TypeText;  // "1" for a page file of an HTML node
  AnsiString SizeText;  // the SIZE text as stored
  bool IsPageFile() const { return TypeText == "1"; }
};

class TAdjunctContainer {
 public:
  // The largest file an entry can carry: the SIZE field keeps 32 bits.
  static constexpr std::uint64_t kMaxFileSize = 0xFFFFFFFFull;

  // An empty container (no ADJCOUNT: count 0).
  TAdjunctContainer();
  // A container over text as it came from the server or a local file.
  explicit TAdjunctContainer(std::string text);

  // Reads the whole file; false (the container empty) when it cannot be read.
  bool LoadFromFile(const AnsiString& path);
  // Writes the text through a new file renamed over the old one, so a
  // failed save leaves the old file whole.
  bool SaveToFile(const AnsiString& path) const;

  const std::string& Text() const { return text_; }

  // ADJCOUNT: the highest entry number given out; 0 when absent or not a number.
  int Count() const { return count_; }
  // Entries 1..Count that the text holds, in number order.
  std::vector<TAdjunctInfo> List() const;
  std::optional<TAdjunctInfo> Find(int number) const;
  // The first entry whose name equals name without regard to letter case.
  std::optional<TAdjunctInfo> FindByName(const AnsiString& name) const;
  // The entry's file bytes into data; false when there is no such entry.
  bool ReadData(int number, std::string& data) const;

  // Appends an entry numbered Count() + 1 and raises ADJCOUNT to it. The
  // name is made a valid file name first; when another entry already has it
  // (in any letter case) the new one is stored as "<number>_<name>". Answers
  // the number, or 0 with the text unchanged and error set when the name
  // holds nothing usable, the data is too large, or the text has no root
  // element to add to. storedName receives the name as stored.
  int Add(const AnsiString& fileName, std::string_view data, bool pageFile,
          AnsiString* storedName = nullptr, AnsiString* error = nullptr);
  // Puts new bytes in place of entry number: the entry is removed and added
  // again as the last one (number Count() + 1), with its own name and type,
  // even where another entry's name differs from it only in letter case.
  // Answers the new number, or 0 with the text unchanged.
  int Replace(int number, std::string_view data, AnsiString* error = nullptr);
  // Deletes the lines from the one holding "<ADJn>" to the one holding
  // "</ADJn>"; ADJCOUNT stays. False, text unchanged, when the entry or its
  // end tag is missing.
  bool Remove(int number);
  // Replaces the entry's NAME (its lines from the entry's start tag to
  // "</NAME>") by the new name, made a valid file name. False, text
  // unchanged, when the entry or its "</NAME>" is missing, when nothing
  // usable remains of the name, or when another entry has that name in any
  // letter case.
  bool Rename(int number, const AnsiString& newName, AnsiString* error = nullptr);

 private:
  struct Span {
    std::size_t start = 0;      // offset of "<ADJn>"
    std::size_t bodyStart = 0;  // just after it
    std::size_t end = 0;        // offset of "</ADJn>", or npos when missing
  };
  void Reindex();
  int Append(const AnsiString& fileName, std::string_view data, bool pageFile, bool uniqueName,
             AnsiString* storedName, AnsiString* error);
  std::optional<TAdjunctInfo> InfoAt(int number, const Span& span) const;
  // The raw text of the first <tag>...</tag> in [from, to); false when missing.
  bool FieldText(const Span& span, std::string_view tag, std::string_view& value) const;
  bool NameTaken(const AnsiString& name, int except) const;

  std::string text_;
  std::map<int, Span> index_;
  int count_ = 0;
};

// What the client does with an attachment it runs: pictures and pages of a
// rich-text node are shown in the HTML read view, everything else is opened
// with its own program.
enum class TAdjunctKind { kOther, kPicture, kPage };
// By the file name's extension, whole and without regard to letter case:
// .JPG .JPEG .ICO .GIF .PNG are pictures, .HTML .HTM .MHT .SHTML pages.
TAdjunctKind ClassifyAdjunct(const AnsiString& fileName);

// Whether exporting a node's attachments to the HTML page folder writes this
// entry: mode 1 (opening an HTML node) writes the pictures that are not page
// files, mode 2 (the slide show) every picture, any other mode every entry.
bool ExportsToPageFolder(int mode, const TAdjunctInfo& entry);

// The name as it may become a file in one of the client's folders or in a
// folder the user chose: characters a file name cannot hold (separators
// among them) become '_', blanks around it go; "" when nothing usable is
// left ("", "." and ".." included). Callers skip or refuse an entry then.
AnsiString SafeAdjunctFileName(const AnsiString& name);

// Names equal without regard to the letter case of ASCII letters, two-byte
// characters compared whole (the rule by which entries' names clash).
bool SameAdjunctName(std::string_view a, std::string_view b);

}  // namespace client
