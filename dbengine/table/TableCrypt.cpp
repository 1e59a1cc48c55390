/*
 * Protects a record's field data: a CRC-32 check text of the plain data goes into a 13-byte slot,
 * and the data is enciphered in place with Rijndael under the table password.
 * ChangeBufferEncryption joins the steps: on write it computes the check text, then encodes; on
 * read it decodes, then checks. TTableCipher builds the cipher lazily from the password and resets
 * it before each buffer. Errors from the cipher or hash layers come back as platform::Exception
 * with the engine's fixed texts.
 */
#include "dbengine/table/TableCrypt.h"

#include <cstring>

#include "dbengine/storage/cipher/Checksum.h"
#include "dbengine/storage/cipher/CipherRijndael.h"
#include "dbengine/storage/cipher/StringFormat.h"

namespace dbengine {
namespace {

platform::AnsiString CheckText(const void* buffer, int32_t length) {
  return THash_CRC32::CalcBuffer(buffer, length, nullptr, fmtMIME64);
}

}  // namespace

void CountBufferCrc(const void* buffer, int32_t length, uint8_t* slot) {
  platform::AnsiString text;
  try {
    text = CheckText(buffer, length);
  } catch (const std::exception&) {
    throw platform::Exception(
        "Error in TVizuDataManager.CountBufferCrc - crc calc error, encoding");
  }
  // Twelve characters fit behind the length byte in the 13-byte slot.
  if (text.size() > 12) text.resize(12);
  // Zeroing first leaves a defined tail after a check text shorter than 12.
  std::memset(slot, 0, 13);
  slot[0] = static_cast<uint8_t>(text.size());
  std::memcpy(slot + 1, text.data(), text.size());
}

bool CheckBufferCrc(const void* buffer, int32_t length, const uint8_t* slot) {
  const uint8_t stored = slot[0];
  // A zeroed slot or an impossible length byte fails without hashing.
  if (stored == 0 || stored > 12) return false;
  platform::AnsiString text = CheckText(buffer, length);
  if (text.size() > 12) text.resize(12);
  // The whole text must match: a stored prefix of it would let about one
  // wrong password or damaged record in 64 through per missing character.
  return text.size() == stored && std::memcmp(text.data(), slot + 1, stored) == 0;
}

TTableCipher::TTableCipher() = default;
TTableCipher::~TTableCipher() = default;

void TTableCipher::SetPassword(const platform::AnsiString& password) {
  // The same password with a live cipher keeps its key schedule. Otherwise the cipher is dropped,
  // and Cipher() rebuilds it on next use.
  if (password == FPassword && FCipher) return;
  FPassword = password;
  FCipher.reset();
}

TCipher_Rijndael& TTableCipher::Cipher() {
  if (!FCipher) FCipher = std::make_unique<TCipher_Rijndael>(FPassword);
  return *FCipher;
}

void TTableCipher::Encode(void* buffer, int32_t length) {
  TCipher_Rijndael& c = Cipher();
  // Resetting before each buffer makes every record start from the same state, so records decode
  // independently.
  c.Done();
  c.EncodeBuffer(buffer, buffer, length);
}

void TTableCipher::Decode(void* buffer, int32_t length) {
  TCipher_Rijndael& c = Cipher();
  c.Done();
  c.DecodeBuffer(buffer, buffer, length);
}

void ChangeBufferEncryption(TTableCipher& cipher, const TRecordCryptLayout& layout, uint8_t* record,
                            int mode) {
  const char* where = "Error in TVizuDataManager.ChangeBufferEncryption - ";
  if (!record) throw platform::Exception(std::string(where) + "buffer 0 pointer.");
  if (mode == 1) {
    // The check text must describe the plain data, so it is computed before encoding.
    CountBufferCrc(record, layout.DataSize, record + layout.CrcOffset);
    try {
      cipher.Encode(record, layout.DataSize);
    } catch (const std::exception&) {
      throw platform::Exception(std::string(where) + "encoding error.");
    }
    return;
  }
  try {
    cipher.Decode(record, layout.DataSize);
  } catch (const std::exception&) {
    throw platform::Exception(std::string(where) + "decoding error.");
  }
  bool ok;
  try {
    // After a wrong password the decoded bytes are garbage, and this check rejects them.
    ok = CheckBufferCrc(record, layout.DataSize, record + layout.CrcOffset);
  } catch (const std::exception&) {
    throw platform::Exception(std::string(where) + "crc calc error, decoding 2");
  }
  if (!ok) throw platform::Exception(std::string(where) + "crc error, decoding");
}

}  // namespace dbengine
