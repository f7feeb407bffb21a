// The picture loader of the printing service: an encoded picture read from a
// stream into one bitmap, trying PNG first, then JPEG, then the other formats
// (BMP, GIF, ICO).
#pragma once

#include "lib/tkClasses.h"
#include "platform/picture/Picture.h"

// Bytes that no decoder reads: "load picture failed!".
TULKA_EXCEPTION_CLASS(EInvalidGraphic, Exception);

class TBitmapImage : public TObject {
 public:
  // Reads the bytes from the stream's position to its end and leaves the
  // stream at that position, whatever the outcome. Raises EInvalidGraphic
  // when they are no picture, and an Exception with the size when the picture
  // passes the pixel limit (it is then not decoded at all).
  // `view` (none: all of it) chooses, from the picture's size, what of it
  // will be shown: only that is decoded and kept (Bitmap() is then smaller).
  void LoadFromStream(TStream& stream, const tulka::picture::ChooseView& view = {});

  // The picture's own size, whatever size it was decoded at.
  int Width() const { return bitmap_.fullWidth; }
  int Height() const { return bitmap_.fullHeight; }
  const tulka::picture::Picture& Bitmap() const { return bitmap_; }

 private:
  tulka::picture::Picture bitmap_;
};
