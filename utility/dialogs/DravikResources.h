#pragma once
// The pictures and containers the dialogs take from the utility library's
// own resources.
//
// Inside Dravik.so the module installs the lookup of its own table; a
// program that links the dialogs directly (the tests) installs the lookup of
// a loaded Dravik.so, or uses its own table (the default). Install the
// lookup once, before the dialogs run; reads are then thread-safe.

#include <QByteArray>
#include <QPixmap>
#include <vector>

#include "platform/Resources.h"

namespace utility {

void SetResourceLookup(platform::ResourceLookupProc lookup);

// The resource's bytes; empty when it is missing.
QByteArray ResourceBytes(const char* name, const char* type);

// Every frame of a GIF resource of type RCDATA; empty when it is missing or
// does not decode.
std::vector<QPixmap> ResourceFrames(const char* name);

// The first entry of a zip resource of type RCDATA, decoded as a picture;
// null when the container or the picture is missing or damaged.
QPixmap ResourceZippedPicture(const char* name);

}  // namespace utility
