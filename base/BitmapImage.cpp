#include "base/BitmapImage.h"

#include <vector>

void TBitmapImage::LoadFromStream(TStream& stream, const tulka::picture::ChooseView& view) {
  const int64_t start = stream.Position();
  std::vector<uint8_t> bytes;
  if (stream.Size() > start) {
    bytes.resize(static_cast<size_t>(stream.Size() - start));
    bytes.resize(stream.Read(bytes.data(), bytes.size()));
  }
  stream.SetPosition(start);
  auto decoded = tulka::picture::decodePicture(bytes, tulka::picture::kMaxPicturePixels, view);
  if (!decoded) {
    if (decoded.status().code() == tulka::picture::kPictureTooLarge) throw Exception(decoded.status().message());
    throw EInvalidGraphic("load picture failed!");
  }
  bitmap_ = std::move(*decoded);
}
