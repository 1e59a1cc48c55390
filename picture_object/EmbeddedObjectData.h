#pragma once
// The data of an embedded object as a stored rich-text body carries it (the
// bytes of an RTF \objdata): the older object-linking header - version, the
// embedded format, the class name, empty topic and item names - followed by
// the object's native data, which for our objects is a compound file holding
// the picture in its "Contents" stream, then an empty presentation block.
//
// Read checks every length against the data; a linked object (or anything
// that is not an embedded object) is refused. Pure functions.

#include <optional>
#include <string>
#include <string_view>

#include "picture_object/ZintraApi.h"

namespace picture_object {

struct EmbeddedObjectData {
  std::string className;  // e.g. "Zintrax.GifAnimator.1"
  std::string nativeData;
};

std::optional<EmbeddedObjectData> ReadEmbeddedObjectData(std::string_view data);
std::string WriteEmbeddedObjectData(const EmbeddedObjectData& object);

// Whether a class name from a stored body names the animated picture object
// (either of its ProgIDs, in any case).
bool IsGifAnimatorClass(std::string_view className);

// Loads a picture object from the data of a stored object. ZINTRA_E_FAIL
// when the data is not an embedded animated picture object with a readable
// compound file; otherwise what the object's Load answers.
ZHRESULT LoadGifAnimatorFromData(IGifAnimator* object, std::string_view data);

// The data that stores the object: a copy of its picture into a new compound
// file. nullopt (and the reason in *hr when given) when the object has no
// picture or its save fails.
std::optional<std::string> SaveGifAnimatorToData(IGifAnimator* object, ZHRESULT* hr = nullptr);

}  // namespace picture_object
