#pragma once
/* The animated picture object's binary interface (Zintra.so).
 *
 * A small object model in the manner of COM, in plain C so that the module and
 * its hosts agree on nothing but this header: objects are pointers to a struct
 * whose first member is a table of functions, identities are GUID texts, and
 * every call answers a ZHRESULT. The host loads Zintra.so by absolute path from
 * the program folder, asks DllGetClassObject for the class factory of
 * GifAnimator and creates one object per embedded picture.
 *
 * Threading: objects are apartment-bound. Create, call and release an object
 * on one thread (the host's user-interface thread); only the module's count of
 * live objects and locks is shared between threads.
 *
 * Texts crossing this interface are UTF-8. A text the module hands out (a
 * file path, a status text) is owned by the caller, who frees it with
 * ZintraFreeString.
 */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Identity of the type library, the class and its interface. Stored documents
 * name the class by its ProgID (an RTF \objclass) or by its class id, so these
 * texts never change. GUID texts compare without regard to case. */
#define ZINTRA_LIBID "{710993A2-4F87-41D7-B6FE-F5A20368465F}"
#define ZINTRA_LIBRARY_NAME "ZintraxLib"
#define ZINTRA_LIBRARY_HELP "Zintrax 1.0 Type Library"
#define ZINTRA_CLSID_GIFANIMATOR "{06ADA938-0FB0-4BC0-B19B-0A38AB17F182}"
#define ZINTRA_CLASS_NAME "GifAnimator"
#define ZINTRA_CLASS_HELP "GifAnimator Class"
#define ZINTRA_IID_IGIFANIMATOR "{0C1CF2DF-05A3-4FEF-8CD4-F5CFC4355A16}"
#define ZINTRA_INTERFACE_NAME "IGifAnimator"
#define ZINTRA_INTERFACE_HELP "IGifAnimator Interface"
#define ZINTRA_PROGID "Zintrax.GifAnimator.1"
#define ZINTRA_VERSION_INDEPENDENT_PROGID "Zintrax.GifAnimator"
#define ZINTRA_IID_IUNKNOWN "{00000000-0000-0000-C000-000000000046}"
#define ZINTRA_IID_ICLASSFACTORY "{00000001-0000-0000-C000-000000000046}"
#define ZINTRA_IID_IPERSISTSTORAGE "{0000010A-0000-0000-C000-000000000046}"
/* The module's file name in the program folder. */
#define ZINTRA_MODULE_FILE "Zintra.so"
/* The stream of a storage that holds the picture file's bytes. */
#define ZINTRA_CONTENTS_STREAM "Contents"

typedef int32_t ZHRESULT;

#define ZINTRA_S_OK ((ZHRESULT)0)
#define ZINTRA_S_FALSE ((ZHRESULT)1)
#define ZINTRA_E_NOTIMPL ((ZHRESULT)0x80004001)
#define ZINTRA_E_NOINTERFACE ((ZHRESULT)0x80004002)
#define ZINTRA_E_POINTER ((ZHRESULT)0x80004003)
#define ZINTRA_E_FAIL ((ZHRESULT)0x80004005)
#define ZINTRA_E_OUTOFMEMORY ((ZHRESULT)0x8007000E)
#define ZINTRA_E_INVALIDARG ((ZHRESULT)0x80070057)
#define ZINTRA_CLASS_E_NOAGGREGATION ((ZHRESULT)0x80040110)
#define ZINTRA_CLASS_E_CLASSNOTAVAILABLE ((ZHRESULT)0x80040111)
#define ZINTRA_STG_E_FILENOTFOUND ((ZHRESULT)0x80030002)
/* The picture is loaded but exceeds the largest size that is drawn
 * (3200 x 2400 pixels); GetStatusText says so in words. */
#define ZINTRA_E_TOO_LARGE_TO_DRAW ((ZHRESULT)0x80040201)

#define ZINTRA_SUCCEEDED(hr) ((ZHRESULT)(hr) >= 0)
#define ZINTRA_FAILED(hr) ((ZHRESULT)(hr) < 0)

/* A storage: a set of named byte streams that the host owns (it lives, for
 * instance, in an RTF \objdata). The host embeds this struct as the first
 * member of its own and fills both functions; the object calls them only
 * during Load and Save. */
typedef struct ZintraStorage ZintraStorage;
struct ZintraStorage {
  /* The whole stream called name: ZINTRA_S_OK with its bytes (valid until the
   * next call on this storage), or ZINTRA_STG_E_FILENOTFOUND when missing. */
  ZHRESULT(*OpenStream)
  (ZintraStorage* self, const char* name, const unsigned char** bytes, size_t* size);
  /* Creates the stream called name with these bytes, replacing one of that
   * name, and commits it. */
  ZHRESULT(*CreateStream)
  (ZintraStorage* self, const char* name, const unsigned char* bytes, size_t size);
};

/* The frame to draw: 32-bit premultiplied ARGB pixels in native byte order
 * (a QImage of Format_ARGB32_Premultiplied), top row first. The pixels belong
 * to the object and stay valid until its next call. */
typedef struct ZintraFrame {
  int32_t width;
  int32_t height;
  int32_t bytesPerLine;
  const unsigned char* bits;
} ZintraFrame;

typedef struct IGifAnimator IGifAnimator;
typedef struct IGifAnimatorVtbl {
  /* IUnknown. The object answers for ZINTRA_IID_IUNKNOWN,
   * ZINTRA_IID_IGIFANIMATOR and ZINTRA_IID_IPERSISTSTORAGE, all with this
   * same table. */
  ZHRESULT (*QueryInterface)(IGifAnimator* self, const char* iid, void** object);
  uint32_t (*AddRef)(IGifAnimator* self);
  uint32_t (*Release)(IGifAnimator* self);

  /* IGifAnimator, in the order of its dispatch ids 1 to 4. */
  /* Loads a BMP, JPEG or (animated) GIF file: ZINTRA_S_OK or ZINTRA_E_FAIL
   * (the object is then empty but remembers the name). */
  ZHRESULT (*LoadFromFile)(IGifAnimator* self, const char* fileName);
  /* Advances the animation by the clock; *changed becomes 1 when another
   * frame is now selected, else 0 (nothing is written through a null
   * pointer). Always ZINTRA_S_OK. */
  ZHRESULT (*TriggerFrameChange)(IGifAnimator* self, int32_t* changed);
  /* The name given to LoadFromFile; ZINTRA_E_FAIL in text mode. */
  ZHRESULT (*GetFilePath)(IGifAnimator* self, char** filePath);
  /* Switches the object to text mode: it stops animating and reports no
   * file until the next LoadFromFile. The text itself is not used. */
  ZHRESULT (*ShowText)(IGifAnimator* self, const char* text);

  /* IPersistStorage. */
  ZHRESULT (*GetClassID)(IGifAnimator* self, char clsid[39]);
  /* Reads the picture from the storage's "Contents" stream. */
  ZHRESULT (*Load)(IGifAnimator* self, ZintraStorage* storage);
  /* Writes the picture into the storage's "Contents" stream. Writes nothing
   * and answers ZINTRA_S_OK only when sameAsLoad is set and the storage still
   * holds the picture this object was loaded from; an object without a picture
   * writes nothing and answers ZINTRA_S_FALSE; a failing storage answers its
   * error. */
  ZHRESULT (*Save)(IGifAnimator* self, ZintraStorage* storage, int32_t sameAsLoad);

  /* View. */
  /* The object's size in HIMETRIC (0.01 mm): the picture capped at
   * 3200 x 2400 pixels plus a 1-pixel margin on each side, at the screen's
   * resolution. */
  ZHRESULT (*GetExtent)(IGifAnimator* self, int32_t* cx, int32_t* cy);
  /* The picture's own size in pixels; ZINTRA_E_FAIL without a picture. */
  ZHRESULT (*GetPictureSize)(IGifAnimator* self, int32_t* width, int32_t* height);
  /* The selected frame, to be drawn at (1, 1) inside the object's rectangle:
   * ZINTRA_S_OK, ZINTRA_E_TOO_LARGE_TO_DRAW, or ZINTRA_E_FAIL without a
   * picture or when the picture's pixels cannot be decoded. */
  ZHRESULT (*GetFrame)(IGifAnimator* self, ZintraFrame* frame);
  /* A sentence for the user when there is nothing to draw (no picture, a
   * picture that cannot be decoded, one too large to draw); ZINTRA_S_FALSE
   * and an empty text when the frame draws. */
  ZHRESULT (*GetStatusText)(IGifAnimator* self, char** text);
  /* Frames of the picture (1 for a still one, 0 without a picture); only a
   * picture of two or more frames that can be drawn ever changes frame. */
  ZHRESULT (*GetFrameCount)(IGifAnimator* self, int32_t* count);
} IGifAnimatorVtbl;

struct IGifAnimator {
  const IGifAnimatorVtbl* lpVtbl;
};

typedef struct IZintraClassFactory IZintraClassFactory;
typedef struct IZintraClassFactoryVtbl {
  ZHRESULT (*QueryInterface)(IZintraClassFactory* self, const char* iid, void** object);
  uint32_t (*AddRef)(IZintraClassFactory* self);
  uint32_t (*Release)(IZintraClassFactory* self);
  /* Objects are not aggregatable here: a non-null outer answers
   * ZINTRA_CLASS_E_NOAGGREGATION. */
  ZHRESULT(*CreateInstance)
  (IZintraClassFactory* self, void* outer, const char* iid, void** object);
  ZHRESULT (*LockServer)(IZintraClassFactory* self, int32_t lock);
} IZintraClassFactoryVtbl;

struct IZintraClassFactory {
  const IZintraClassFactoryVtbl* lpVtbl;
};

/* Exports of Zintra.so (look them up by these names). */
typedef ZHRESULT (*ZintraDllGetClassObjectProc)(const char* clsid, const char* iid, void** object);
typedef ZHRESULT (*ZintraDllCanUnloadNowProc)(void);
typedef ZHRESULT (*ZintraDllRegisterServerProc)(void);
typedef ZHRESULT (*ZintraDllUnregisterServerProc)(void);
typedef void (*ZintraFreeStringProc)(char* text);
/* Replaces the millisecond clock that drives the animations (wrapping at
 * 2^32); null restores the system's steady clock. For tests. */
typedef void (*ZintraSetTickSourceProc)(uint32_t (*tickCount)(void));

#ifdef __cplusplus
}
#endif
