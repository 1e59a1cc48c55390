#pragma once
// TMAC: a keyed hash of the library's own (the password's digest is XORed
// into the hash's starting state). It is not HMAC; nothing in the engine uses
// it and nothing new should.
//
// Chain a TMAC (through a shared_ptr) behind a hash object; the hash then
// calls Init right after it set its starting state and Done after it
// finished. Holds its own copy of the password and wipes it when destroyed.

#include "dbengine/storage/cipher/Hash.h"

namespace dbengine {

class TMAC : public TProtection {
 public:
  explicit TMAC(const AnsiString& Password, std::shared_ptr<TProtection> AProtection = nullptr);
  ~TMAC() override;
  const char* ClassName() const override { return "TMAC"; }

  virtual void Init(THash& Hash);
  virtual void Done(THash& Hash);

 private:
  AnsiString FPassword;
};

}  // namespace dbengine
