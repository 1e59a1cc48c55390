// The format list and the converters of the lines object's files.
#include "richedit/Conversion.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <cctype>
#include <stdexcept>

#include "platform/CodePage.h"
#include "platform/tests/TestSupport.h"
#include "richedit/RichEdit.h"
#include "richedit/RichEditStrings.h"

namespace richedit {
namespace {

// Writes letters in upper case and reads them back in lower case, so the
// file shows that it went through the converter both ways.
class TCaseConversion : public TConversion {
 public:
  // The read is passed straight to the stream, and only the `got` bytes actually read are lowered.
  // Returning `got` rather than `count` lets the caller see a short read or the end of the stream.
  std::int64_t ConvertReadStream(platform::TStream& stream, char* buffer,
                                 std::int64_t count) override {
    const std::int64_t got = stream.Read(buffer, count);
    // Each char is cast to unsigned char before tolower, because a negative char value is
    // undefined for it.
    for (std::int64_t i = 0; i < got; ++i)
      buffer[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(buffer[i])));
    return got;
  }
  std::int64_t ConvertWriteStream(platform::TStream& stream, const char* buffer,
                                  std::int64_t count) override {
    // The buffer is const, so the bytes are copied before being upper-cased. The result is
    // whatever stream.Write answers.
    std::string upper(buffer, static_cast<size_t>(count));
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return stream.Write(upper.data(), count);
  }
};

// The built-in text and RTF formats stay last. Lookup ignores case and a leading dot, and
// registering an unusable extension or a null factory throws.
TEST(ConversionFormatsTest, TheListEndsWithTextAndRichText) {
  const std::vector<TRichConversionFormat> formats = ConversionFormats();
  ASSERT_GE(formats.size(), 2u);
  // Registrations go in front, so the two built-in formats stay last.
  const TRichConversionFormat& txt = formats[formats.size() - 2];
  const TRichConversionFormat& rtf = formats.back();
  EXPECT_EQ(txt.Extension, "txt");
  EXPECT_TRUE(txt.PlainText);
  EXPECT_EQ(rtf.Extension, "rtf");
  EXPECT_FALSE(rtf.PlainText);
  TRichConversionFormat found;
  // "txt", ".TXT" and "Txt" all find the plain-text format.
  for (const char* name : {"txt", ".TXT", "Txt"}) {
    ASSERT_TRUE(FindConversionFormat(name, found)) << name;
    EXPECT_TRUE(found.PlainText);
  }
  // An extension with no registration is not found, and the call answers false.
  EXPECT_FALSE(FindConversionFormat("doc", found));
  // Both an empty extension and one that is empty once the dot is taken throw.
  EXPECT_THROW(RegisterConversionFormat("", [] { return std::make_unique<TConversion>(); }, true),
               std::invalid_argument);
  EXPECT_THROW(RegisterConversionFormat(".", [] { return std::make_unique<TConversion>(); }, true),
               std::invalid_argument);
  // A null factory is refused even when the extension is usable.
  EXPECT_THROW(RegisterConversionFormat("x", nullptr, true), std::invalid_argument);
}

TEST(ConversionFormatsTest, ARegisteredFormatsConverterServesItsFiles) {
  platform::testing::TempDir dir;
  // The third argument becomes the format's PlainText flag; this one is registered as plain text.
  RegisterConversionFormat(".QCASE", [] { return std::make_unique<TCaseConversion>(); }, true);
  TRichConversionFormat found;
  ASSERT_TRUE(FindConversionFormat("qcase", found));
  // ".QCASE" is stored as "qcase", in front of the list.
  EXPECT_EQ(ConversionFormats().front().Extension, "qcase");

  TRichEdit20 edit;
  edit.SetAllText(u"Hello world");
  const std::string file = dir / "note.qcase";
  // The file's extension picks the registered converter, so the saved bytes come out upper-cased.
  edit.Lines().SaveToFile(file);
  EXPECT_EQ(platform::testing::ReadFile(file), "HELLO WORLD") << "plain text, through the converter";
  EXPECT_NE(edit.Lines().converter, nullptr) << "the converter stays after success";
  // The stream format returns to sfDefault once the save is done, while the converter itself
  // stays.
  EXPECT_EQ(edit.Lines().format, sfDefault) << "the stream format only for the operation";

  TRichEdit20 reader;
  // Loading passes through ConvertReadStream, which lowers the letters again.
  reader.Lines().LoadFromFile(file);
  EXPECT_EQ(platform::WideToUtf8(reader.GetAllText()), "hello world");

  // A failed operation drops the converter.
  EXPECT_ANY_THROW(reader.Lines().LoadFromFile(dir / "missing.qcase"));
  // The converter set for the failed load is dropped, not kept.
  EXPECT_EQ(reader.Lines().converter, nullptr);

  // A newer registration of the extension wins.
  RegisterConversionFormat("qcase", [] { return std::make_unique<TConversion>(); }, false);
  // Re-registering "qcase" with PlainText false changes what the lookup finds.
  ASSERT_TRUE(FindConversionFormat("qcase", found));
  EXPECT_FALSE(found.PlainText);
}

TEST(ConversionFormatsTest, TheOemConverterPassesCodePage936TextUnchanged) {
  // The Chinese characters make the bytes multi-byte in the ANSI code page.
  const std::string text = platform::Utf8ToAnsi("中文 text");
  platform::TMemoryStream in;
  in.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
  in.SetPosition(0);
  TOEMConversion oem;
  std::string read(text.size() + 4, '\0');
  // A read of 3 bytes may stop inside a character and still return 3.
  EXPECT_EQ(oem.ConvertReadStream(in, read.data(), 3), 3);
  // This read asks for more than remains, so it answers only the text.size() - 3 bytes left.
  const std::int64_t rest = oem.ConvertReadStream(in, read.data() + 3, 100);
  EXPECT_EQ(rest, static_cast<std::int64_t>(text.size()) - 3);
  EXPECT_EQ(read.substr(0, text.size()), text);
  // At the end of the stream a read answers 0.
  EXPECT_EQ(oem.ConvertReadStream(in, read.data(), 10), 0);
  platform::TMemoryStream out;
  // Writing reports every byte written and leaves the bytes as they were.
  EXPECT_EQ(oem.ConvertWriteStream(out, text.data(), static_cast<std::int64_t>(text.size())),
            static_cast<std::int64_t>(text.size()));
  EXPECT_EQ(std::string(out.Memory(), static_cast<size_t>(out.Size())), text);
}

}  // namespace
}  // namespace richedit
