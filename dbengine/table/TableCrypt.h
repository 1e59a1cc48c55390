#pragma once
// Encryption of a table's records: only the field data of a record (its
// first data-size bytes) is enciphered, with Rijndael in the library's
// default chaining under the table password, every record from the same
// starting state; a check text of the plain field data (CRC-32 in Base 64,
// eight characters) sits in the record's 13-byte CRC slot.

#include <cstdint>
#include <memory>

#include "platform/Exception.h"

namespace dbengine {

class TCipher_Rijndael;

// Writes the check text of the buffer into a 13-byte slot: a length byte,
// the text (at most 12 characters), zeros to the end. Raises "Error in
// TVizuDataManager.CountBufferCrc - crc calc error, encoding" on failure.
void CountBufferCrc(const void* buffer, int32_t length, uint8_t* slot);
// True when the slot holds exactly the check text of the buffer: the whole
// text, neither shorter nor longer, character by character. An empty slot
// never passes.
bool CheckBufferCrc(const void* buffer, int32_t length, const uint8_t* slot);

// The cipher of one table password. The key schedule is made once; every
// buffer starts from the same state as a fresh cipher would. Not
// thread-safe: the table's section covers every use.
class TTableCipher {
 public:
  TTableCipher();
  ~TTableCipher();
  TTableCipher(const TTableCipher&) = delete;
  TTableCipher& operator=(const TTableCipher&) = delete;

  // Changing the password drops the key schedule of the old one.
  void SetPassword(const platform::AnsiString& password);
  const platform::AnsiString& Password() const { return FPassword; }
  void Encode(void* buffer, int32_t length);
  void Decode(void* buffer, int32_t length);

 private:
  TCipher_Rijndael& Cipher();
  platform::AnsiString FPassword;
  std::unique_ptr<TCipher_Rijndael> FCipher;
};

// The parts of a record that encryption touches.
struct TRecordCryptLayout {
  int32_t DataSize;
  int32_t CrcOffset;
};

// mode 1 enciphers the record's field data in place after writing its check
// text; any other mode deciphers it and checks the text. Raises with the
// engine's texts ("Error in TVizuDataManager.ChangeBufferEncryption - ...":
// "buffer 0 pointer.", "encoding error.", "decoding error.", "crc error,
// decoding").
void ChangeBufferEncryption(TTableCipher& cipher, const TRecordCryptLayout& layout, uint8_t* record,
                            int mode);

}  // namespace dbengine
