// The file and desktop members of ReportService: local text and binary files,
// the file dialogs, the spreadsheet program, the file manager, the clipboard,
// the version, the message pump and the received-image window.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "base/CaptureScreen.h"
#include "base/ReportServiceImpl.h"
#include "base/trFileAccess.h"
#include "lib/Base64DecodeStream.h"
#include "lib/tkVersionInfo.h"
#include "lib/tkWinUtils.h"
#include "platform/picture/Picture.h"
#include "platform/ui/Desktop.h"
#include "platform/ui/MainLoop.h"

namespace ui = tulka::ui;

namespace {

// The most messages one ProcessMessages lets run.
constexpr int kMessagesAtOnce = 100;

// How long the answer of a load is for a file of `bytes` bytes.
uint64_t TextSize(uint64_t bytes) { return bytes; }
uint64_t Base64Size(uint64_t bytes) { return (bytes + 2) / 3 * 4; }

// The dialog belongs to whatever window is in the foreground. A cancelled dialog gives an empty
// string and registers nothing; a chosen path goes through RememberChosenFile before the caller
// gets it.
std::string chooseFile(const ui::FileDialogSpec& dialog) {
  ui::Desktop& d = ui::desktop();
  std::optional<std::string> chosen = d.fileDialog(d.foregroundWindow(), dialog);
  if (!chosen) return {};
  RememberChosenFile(*chosen);
  return *chosen;
}

}  // namespace

void TReportService::SaveTextFile(const std::string& FileName, const std::string& Content) {
  const TAllowedName name = ResolveFileName(FileName, TPathRule::DataOrAbsolute);
  // Texts are UTF-8 already: written as they are, without a byte-order mark.
  WriteWholeFile(name, Content.data(), Content.size());
}

void TReportService::LoadTextFile(const std::string& FileName, std::string& Value) {
  Value.clear();
  std::string bytes;
  if (ReadWholeFile(ResolveFileName(FileName, TPathRule::DataOrAbsolute), TextSize,
                    [&](std::string_view piece, uint64_t size) {
                      bytes.reserve(static_cast<size_t>(size));
                      bytes.append(piece);
                    }))
    Value = DecodeUtf8File(bytes);
}

void TReportService::DeleteTextFile(const std::string& FileName, bool& R) {
  R = DeleteEntry(ResolveFileName(FileName, TPathRule::DataOnly));
}

void TReportService::MoveTextFile(const std::string& ExistingFileName, const std::string& NewFileName) {
  const TAllowedName from = ResolveFileName(ExistingFileName, TPathRule::DataOnly);
  (void)MoveEntry(from, ResolveFileName(NewFileName, TPathRule::DataOnly));
}

void TReportService::SaveBinaryFile(const std::string& FileName, const std::string& Base64Content) {
  const TAllowedName name = ResolveFileName(FileName, TPathRule::DataOrAbsolute);
  // Decoded before anything is created: bad text leaves no file behind.
  const std::vector<uint8_t> bytes = DecodeBase64Text(Base64Content);
  WriteWholeFile(name, bytes.data(), bytes.size());
}

void TReportService::LoadBinaryFile(const std::string& FileName, std::string& Value) {
  Value.clear();
  // Encoded piece by piece: the answer is all that is held whole.
  (void)ReadWholeFile(ResolveFileName(FileName, TPathRule::ExistingOrData), Base64Size,
                      [&](std::string_view piece, uint64_t size) {
                        Value.reserve(static_cast<size_t>(Base64Size(size)));
                        Value += BytesToBase64(reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
                      });
}

void TReportService::GetOpenFileName(const std::string& Filter, std::string& Value) {
  ui::FileDialogSpec dialog;
  dialog.filters = ui::parseFileFilter(Filter);
  Value = chooseFile(dialog);
}

void TReportService::GetSaveFileName(const std::string& defaultFilename, const std::string& Filter,
                                     const std::string& defaultExt, std::string& Value) {
  ui::FileDialogSpec dialog;
  dialog.save = true;
  // The proposed name comes from the script, so it is put into this platform's path form before
  // the dialog shows it.
  dialog.proposedName = NativePath(defaultFilename);
  dialog.defaultExt = defaultExt;
  dialog.filters = ui::parseFileFilter(Filter);
  Value = chooseFile(dialog);
}

void TReportService::OpenExcelFile(const std::string& FileName) {
  try {
    ::OpenExcelFile(FileName);
  } catch (const std::exception& e) {
    // Whatever the opening throws reaches the script as one message that carries both the cause
    // and the system's last error text.
    RaiseFmt("无法打开Excel文件，可能是没有安装Excel：%s，%s", e.what(), LastErrorText());
  }
  ui::Desktop& d = ui::desktop();
  // Reached only after the open succeeded. A null handle means there is no such window to show,
  // which is not an error.
  if (ui::WindowHandle excel = d.findWindow("XLMAIN", "")) d.showWindow(excel);
}

void TReportService::CopyFile(const std::string& AFromFilename, const std::string& AToFilename, std::string& Value) {
  const TAllowedName from = ResolveFileName(AFromFilename, TPathRule::DataOnly);
  const TAllowedName to = ResolveFileName(AToFilename, TPathRule::DataOnly);
  Value = to.path;
  (void)CopyWholeFile(from, to);
}

void TReportService::OpenDir(const std::string& ADir) {
  const TAllowedName name = ResolveFileName(ADir, TPathRule::DataOnly);
  if (!IsFolder(name)) RaiseFmt("目录“%s”不存在", ADir);
  ShellOpen(name.path);
}

// The bound lets the call return even when handlers keep posting new messages.
void TReportService::ProcessMessages() { ui::runPendingEvents(kMessagesAtOnce); }

void TReportService::GetVersionInfo(std::string& Value) {
  TtkVersionInfo info;
  Value = CommaText({info.Value(2), info.Value(3)});
}

void TReportService::CopyTextToClipboard(const std::string& Text) {
  // The clipboard holds Unicode text here: nothing is lost to the code page.
  ui::desktop().setClipboardText(Text);
}

void TReportService::GetCaptureImage(std::string& Value) { Value = CaptureImageText(); }

void TReportService::TestReceiveImage(const std::string& AData) {
  static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> bytes = DecodeBase64Text(AData);
  if (bytes.size() < 8 || !std::equal(kPngSignature, kPngSignature + 8, bytes.begin()))
    throw Exception("Invalid PNG image: the data has no PNG signature");
  // The window shows the picture at its own size: only the size is needed
  // here, read and checked from the header, no pixel decoded.
  int width = 0, height = 0;
  auto picture = tulka::picture::decodePicture(bytes, tulka::picture::kMaxPicturePixels, [&](int w, int h) {
    width = w;
    height = h;
    return tulka::picture::PictureView{};
  });
  if (!picture) throw Exception("Invalid PNG image: " + picture.status().message());

  ui::Desktop& d = ui::desktop();
  ui::WindowSpec form;
  form.name = "fmTestReceiveImage";
  form.className = "TfmTestReceiveImage";
  form.caption = "接收图片";
  form.centred = true;
  form.color = 0xFFFFFF;
  form.clientWidth = width + 10;
  form.clientHeight = height + 10;
  ui::WindowHandle window = d.createWindow(form);
  ui::ControlSpec image;
  image.kind = ui::ControlKind::Picture;
  image.name = "Image1";
  image.className = "TImage";
  image.bounds = {5, 5, width, height};
  image.picture = std::move(bytes);
  d.addControl(window, image);
  d.runModal(window);
  d.destroyWindow(window);
}
