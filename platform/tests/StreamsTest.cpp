/*
 * Checks the memory and file streams. It covers reading, writing, seeking and resizing a memory
 * buffer, copying between streams, and share modes that admit or refuse later openers of the same
 * file. It also checks that a full device and a refused read raise EStreamError instead of failing
 * silently, and that file names in a two-byte encoding reach the disk as UTF-8 bytes.
 */
#include <gtest/gtest.h>

#include "platform/Streams.h"
#include "platform/tests/TestSupport.h"

namespace platform {
namespace {

TEST(MemoryStream, WriteReadSeekAndGrow) {
  TMemoryStream m;
  EXPECT_EQ(m.Size(), 0);
  m.WriteBuffer("hello", 5);
  EXPECT_EQ(m.Position(), 5);
  m.SetPosition(1);
  char buf[8] = {};
  EXPECT_EQ(m.Read(buf, 8), 4);  // a short read answers the bytes there were
  EXPECT_STREQ(buf, "ello");
  // At the end Read answers 0. ReadBuffer, which requires the full count, raises instead.
  EXPECT_EQ(m.Read(buf, 8), 0);
  EXPECT_THROW(m.ReadBuffer(buf, 1), EStreamError);

  // Writing past the end fills the gap with zeros.
  m.Seek(2, soEnd);
  // Seeking 2 past the end of the 5-byte stream puts the write at offset 7. The size becomes 8,
  // with two zero bytes in between.
  m.WriteBuffer("!", 1);
  ASSERT_EQ(m.Size(), 8);
  EXPECT_EQ(std::string(m.Memory(), 8), std::string("hello\0\0!", 8));

  EXPECT_THROW(m.Seek(-1, soBeginning), EStreamError);
  // Shrinking below the position pulls the position back: it was 8 and becomes 2.
  m.SetSize(2);
  EXPECT_EQ(m.Position(), 2);
  m.Clear();
  EXPECT_EQ(m.Size(), 0);
  EXPECT_EQ(m.Position(), 0);
}

TEST(MemoryStream, LargeWritesStayIntact) {
  TMemoryStream m;
  std::string chunk(1000, 'a');
  // 3000 writes of 1000 bytes force the buffer to grow many times. Each chunk's first byte records
  // its index, so a misplaced copy would show. The last chunk starts at 2999000 and holds 2999 &
  // 0xFF, which is 183.
  for (int i = 0; i < 3000; ++i) {
    chunk[0] = static_cast<char>(i);
    m.WriteBuffer(chunk.data(), chunk.size());
  }
  ASSERT_EQ(m.Size(), 3000000);
  EXPECT_EQ(static_cast<unsigned char>(m.Memory()[2999 * 1000]), 2999 & 0xFF);
}

TEST(MemoryStream, CopyFromAndSwap) {
  TMemoryStream a, b;
  a.WriteBuffer("abcdef", 6);
  a.SetPosition(4);
  b.CopyFrom(a, 0);  // 0 copies everything from the start
  EXPECT_EQ(std::string(b.Memory(), 6), "abcdef");
  a.SetPosition(2);
  TMemoryStream c;
  // From position 2, a count of 3 copies "cde". A count of 5 from that position would run past the
  // 6 bytes and raises.
  c.CopyFrom(a, 3);
  EXPECT_EQ(std::string(c.Memory(), 3), "cde");
  EXPECT_THROW(c.CopyFrom(a, 5), EStreamError);
  // Swap exchanges the whole contents, so the sizes trade places.
  c.Swap(b);
  EXPECT_EQ(c.Size(), 6);
  EXPECT_EQ(b.Size(), 3);
}

TEST(FileStream, CreateWriteReopenAndShareModes) {
  testing::TempDir dir;
  std::string name = (dir / "a.dat");
  {
    TFileStream f(name, fmCreate);
    f.WriteBuffer("0123456789", 10);
    EXPECT_EQ(f.Size(), 10);
    f.SetSize(4);
    EXPECT_EQ(f.Size(), 4);
    // A created file is held exclusively while it is open.
    EXPECT_THROW(TFileStream(name, fmOpenReadWrite | fmShareDenyNone), EStreamError);
  }
  {
    TFileStream r1(name, fmOpenRead | fmShareDenyWrite);
    TFileStream r2(name, fmOpenRead | fmShareDenyWrite);  // readers may share
    char buf[4];
    r2.ReadBuffer(buf, 4);
    EXPECT_EQ(std::string(buf, 4), "0123");
    EXPECT_THROW(TFileStream(name, fmOpenWrite | fmShareDenyWrite), EStreamError);
  }
  EXPECT_THROW(TFileStream((dir / "missing"), fmOpenRead), EStreamError);

  TMemoryStream m;
  m.LoadFromFile(name);
  EXPECT_EQ(std::string(m.Memory(), 4), "0123");
  // LoadFromFile leaves the position at the start, ready for reading.
  EXPECT_EQ(m.Position(), 0);
}

TEST(FileStream, ShareModesAdmitOrRefuseTheNextOpener) {
  struct Case {
    unsigned held;
    unsigned next;
    bool admitted;
  } cases[] = {
      {fmCreate, fmOpenReadWrite | fmShareDenyNone, false},
      {fmCreate, fmOpenRead | fmShareDenyWrite, false},
      {fmCreate | fmShareDenyNone, fmOpenWrite | fmShareDenyNone, true},
      {fmOpenReadWrite | fmShareExclusive, fmOpenWrite | fmShareDenyNone, false},
      {fmOpenRead | fmShareCompat, fmOpenWrite | fmShareDenyNone, false},  // compat denies all
      {fmOpenRead | fmShareDenyWrite, fmOpenRead | fmShareDenyWrite, true},
      {fmOpenRead | fmShareDenyWrite, fmOpenWrite | fmShareDenyWrite, false},
      {fmOpenRead | fmShareDenyWrite, fmOpenReadWrite | fmShareExclusive, false},
      {fmOpenWrite | fmShareDenyNone, fmOpenWrite | fmShareDenyNone, true},
      {fmOpenReadWrite | fmShareDenyNone, fmOpenReadWrite | fmShareDenyNone, true},
      {fmOpenReadWrite | fmShareDenyNone, fmOpenRead | fmShareDenyNone, true},
      {fmOpenRead | fmShareDenyNone, fmOpenWrite | fmShareDenyNone, true},
      {fmOpenReadWrite | fmShareDenyNone, fmOpenReadWrite | fmShareExclusive, false},
      {fmOpenReadWrite | fmShareDenyNone, fmOpenWrite | fmShareDenyWrite, false},
      {fmOpenWrite | fmShareDenyWrite, fmOpenRead | fmShareDenyNone, true},
      {fmOpenWrite | fmShareDenyWrite, fmOpenWrite | fmShareDenyNone, false},
      {fmOpenRead | fmShareDenyRead, fmOpenRead | fmShareDenyWrite, false},
  };
  testing::TempDir dir;
  const std::string name = (dir / "shared.dat");
  TMemoryStream seed;
  seed.WriteBuffer("abcd", 4);
  // For each case the file is rewritten, held open in the first mode, and then opened in the
  // second. Once the holder closes, the second mode alone must succeed, so any refusal comes only
  // from the holder.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.held) + " then " + std::to_string(c.next));
    seed.SaveToFile(name);
    {
      TFileStream held(name, c.held);
      if (c.admitted) {
        EXPECT_NO_THROW(TFileStream(name, c.next));
      } else {
        EXPECT_THROW(TFileStream(name, c.next), EStreamError);
      }
    }
    EXPECT_NO_THROW(TFileStream(name, c.next));  // free again once the holder is gone
  }
}

TEST(FileStream, WritersThatDenyNothingWriteSideBySide) {
  testing::TempDir dir;
  const std::string name = (dir / "log.dat");
  // Both opens deny nothing, so the two writers coexist. b seeks past a's two bytes before
  // writing, and the file ends up 4 bytes long.
  TFileStream a(name, fmCreate | fmShareDenyNone);
  TFileStream b(name, fmOpenWrite | fmShareDenyNone);
  a.WriteBuffer("aa", 2);
  b.Seek(2, soBeginning);
  b.WriteBuffer("bb", 2);
  EXPECT_EQ(a.Size(), 4);
  // An opener that wants the file to itself is still kept out.
  EXPECT_THROW(TFileStream(name, fmOpenRead | fmShareExclusive), EStreamError);
  TMemoryStream back;
  {
    TFileStream r(name, fmOpenRead | fmShareDenyNone);
    back.LoadFromStream(r);
  }
  EXPECT_EQ(std::string(back.Memory(), 4), "aabb");
}

TEST(FileStream, AFullDiskShortensTheWrite) {
  const std::string bytes(100000, 'x');
  testing::TempDir dir;
  {
    TFileStream f((dir / "w.dat"), fmCreate);
    EXPECT_EQ(WriteFully(f.Handle(), bytes.data(), bytes.size()), bytes.size());
    EXPECT_EQ(f.Size(), static_cast<std::int64_t>(bytes.size()));
  }
  // /dev/full accepts the open but fails every write for lack of space. WriteFully and Write
  // answer 0, and WriteBuffer raises.
  TFileStream full("/dev/full", fmOpenWrite | fmShareDenyNone);
  EXPECT_EQ(WriteFully(full.Handle(), bytes.data(), bytes.size()), 0u);
  EXPECT_EQ(full.Write(bytes.data(), 10), 0);
  EXPECT_THROW(full.WriteBuffer(bytes.data(), 10), EStreamError);
}

TEST(FileStream, RefusedReadRaisesInsteadOfLookingLikeTheEnd) {
  testing::TempDir dir;
  // A folder opens for reading, but reading it fails. Read must raise instead of answering 0 as it
  // would at the end of a file.
  TFileStream folder(dir.path(), fmOpenRead | fmShareDenyNone);
  char buf[4];
  EXPECT_THROW(folder.Read(buf, sizeof buf), EStreamError);
}

TEST(FileStream, AnsiFileNamesBecomeUtf8OnDisk) {
  testing::TempDir dir;
  TMemoryStream m;
  m.WriteBuffer("x", 1);
  m.SaveToFile(dir.path() + "/\xD6\xD0.txt");
  TMemoryStream back;
  back.LoadFromFile(dir.path() + "/\xD6\xD0.txt");
  EXPECT_EQ(back.Size(), 1);
  // The name's bytes are converted to a different UTF-8 sequence on disk, while the stream calls
  // still accept the original form.
  EXPECT_TRUE(std::filesystem::exists(dir.path() + "/\xE4\xB8\xAD.txt"));
}

}  // namespace
}  // namespace platform
