#pragma once
// A storage of named streams in memory for the tests, counting the streams
// written and able to refuse them.

#include <map>
#include <string>

#include "picture_object/ZintraApi.h"

namespace picture_object::testing {

struct MemoryStorage {
  struct Face {
    ZintraStorage base;
    MemoryStorage* owner;
  } face{{&MemoryStorage::Open, &MemoryStorage::Create}, this};
  std::map<std::string, std::string> streams;
  int writes = 0;
  ZHRESULT refuseWrites = ZINTRA_S_OK;  // a failure code makes every write fail

  MemoryStorage() = default;
  MemoryStorage(const MemoryStorage&) = delete;
  ZintraStorage* storage() { return &face.base; }

  static MemoryStorage* Self(ZintraStorage* s) { return reinterpret_cast<Face*>(s)->owner; }
  static ZHRESULT Open(ZintraStorage* s, const char* name, const unsigned char** bytes,
                       size_t* size) {
    auto it = Self(s)->streams.find(name);
    if (it == Self(s)->streams.end()) return ZINTRA_STG_E_FILENOTFOUND;
    *bytes = reinterpret_cast<const unsigned char*>(it->second.data());
    *size = it->second.size();
    return ZINTRA_S_OK;
  }
  static ZHRESULT Create(ZintraStorage* s, const char* name, const unsigned char* bytes,
                         size_t size) {
    MemoryStorage* self = Self(s);
    if (ZINTRA_FAILED(self->refuseWrites)) return self->refuseWrites;
    self->streams[name] = std::string(reinterpret_cast<const char*>(bytes), size);
    ++self->writes;
    return ZINTRA_S_OK;
  }
};

}  // namespace picture_object::testing
