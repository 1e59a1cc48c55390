/*
 * Reads named resources as bytes, then decodes them as GIF frames or as a picture packed in a zip
 * container. An installed lookup, held atomically, takes precedence; without one, FindResourceData
 * searches with no module given. Both picture readers give an empty result on missing or
 * undecodable data.
 */
#include "utility/dialogs/DravikResources.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QTemporaryFile>
#include <atomic>

#include "foundation/VORUnZip.h"
#include "platform/CodePage.h"

namespace utility {

namespace {
std::atomic<platform::ResourceLookupProc> g_lookup{nullptr};
}

void SetResourceLookup(platform::ResourceLookupProc lookup) {
  g_lookup.store(lookup);
}

QByteArray ResourceBytes(const char* name, const char* type) {
  if (const platform::ResourceLookupProc lookup = g_lookup.load()) {
    const void* data = nullptr;
    std::size_t size = 0;
    // A lookup that fails or yields no data counts as missing; the bytes are copied out of the
    // resource.
    if (!lookup(name, type, &data, &size) || !data) return {};
    return QByteArray(static_cast<const char*>(data), static_cast<qsizetype>(size));
  }
  const platform::ResourceData res = platform::FindResourceData(nullptr, name, type);
  if (!res) return {};
  return QByteArray(reinterpret_cast<const char*>(res.data), static_cast<qsizetype>(res.size));
}

std::vector<QPixmap> ResourceFrames(const char* name) {
  QByteArray bytes = ResourceBytes(name, "RCDATA");
  std::vector<QPixmap> frames;
  if (bytes.isEmpty()) return frames;
  // The buffer reads the local copy, which must outlive the reader; frames are read until one
  // fails to decode, so a damaged frame ends the list.
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "gif");
  for (;;) {
    QImage frame = reader.read();
    if (frame.isNull()) break;
    frames.push_back(QPixmap::fromImage(frame));
  }
  return frames;
}

QPixmap ResourceZippedPicture(const char* name) {
  const QByteArray bytes = ResourceBytes(name, "RCDATA");
  if (bytes.isEmpty()) return {};
  try {
    // The zip reader reads files: the container goes to a private temporary
    // file for the read.
    QTemporaryFile file;
    // A short write or a failed flush would leave the zip reader a partial file.
    if (!file.open() || file.write(bytes) != bytes.size() || !file.flush()) return {};
    VORLIB::TVORUnZip zip;
    zip.SetSignatureMode(0);
    zip.SetZipFileName(platform::Utf8ToAnsi(file.fileName().toStdString()));
    std::string entry;
    // Only entry 0 is read; a container with no entries yields a null picture.
    if (zip.GetFileCount() < 1 || !zip.ExtractFileToStream(entry, 0)) return {};
    QImage image;
    if (!image.loadFromData(reinterpret_cast<const uchar*>(entry.data()),
                            static_cast<int>(entry.size())))
      return {};
    return QPixmap::fromImage(image);
  } catch (...) {
    return {};
  }
}

}  // namespace utility
