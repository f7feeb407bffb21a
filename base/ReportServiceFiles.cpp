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
#include "platform/print/Picture.h"
#include "platform/ui/Desktop.h"
#include "platform/ui/MainLoop.h"

namespace ui = tulka::ui;

namespace {

// The most messages one ProcessMessages lets run.
constexpr int kMessagesAtOnce = 100;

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
  // Resolved by the same rule as in LoadTextFile, so a text saved under a name is read back under
  // that name.
  const std::string path = ResolveFileName(FileName, TPathRule::DataOrAbsolute);
  // Texts are UTF-8 already: written as they are, without a byte-order mark.
  WriteWholeFile(path, Content.data(), Content.size());
}

void TReportService::LoadTextFile(const std::string& FileName, std::string& Value) {
  // Emptied first, so a file that cannot be read yields an empty text and not what the caller's
  // variable held before.
  Value.clear();
  std::vector<uint8_t> bytes;
  if (ReadWholeFile(ResolveFileName(FileName, TPathRule::DataOrAbsolute), bytes)) Value = DecodeUtf8File(bytes);
}

void TReportService::DeleteTextFile(const std::string& FileName, bool& R) {
  // R tells whether an entry was really removed: a name that does not exist gives false, not an
  // exception. unlink removes a symbolic link itself and leaves its target alone.
  R = ::unlink(ResolveEntryName(FileName).c_str()) == 0;
}

void TReportService::MoveTextFile(const std::string& ExistingFileName, const std::string& NewFileName) {
  const std::string from = ResolveEntryName(ExistingFileName);
  const std::string to = ResolveEntryName(NewFileName);
  // A file that already has the new name is replaced by the rename.
  std::rename(from.c_str(), to.c_str());
}

void TReportService::SaveBinaryFile(const std::string& FileName, const std::string& Base64Content) {
  const std::string path = ResolveFileName(FileName, TPathRule::DataOrAbsolute);
  // Decoded before anything is created: bad text leaves no file behind.
  const std::vector<uint8_t> bytes = DecodeBase64Text(Base64Content);
  WriteWholeFile(path, bytes.data(), bytes.size());
}

void TReportService::LoadBinaryFile(const std::string& FileName, std::string& Value) {
  Value.clear();
  std::vector<uint8_t> bytes;
  if (ReadWholeFile(ResolveFileName(FileName, TPathRule::ExistingOrData), bytes))
    Value = BytesToBase64(bytes.data(), bytes.size());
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
  const std::string from = ResolveFileName(AFromFilename, TPathRule::DataOnly);
  // Value receives the resolved target path, and does so before the copy starts, so it is set even
  // when CopyFileTo throws.
  Value = ResolveFileName(AToFilename, TPathRule::DataOnly);
  CopyFileTo(from, Value);
}

void TReportService::OpenDir(const std::string& ADir) {
  const std::string path = ResolveFileName(ADir, TPathRule::DataOnly);
  struct stat st;
  // stat follows links, so a link to a directory passes, while a missing path or a plain file
  // raises. The message quotes the name as the script gave it, not the resolved path.
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) RaiseFmt("目录“%s”不存在", ADir);
  ShellOpen(path);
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
  // The size is tested first because std::equal reads eight bytes. Data in another picture format
  // stops here and never gets to decodePicture.
  if (bytes.size() < 8 || !std::equal(kPngSignature, kPngSignature + 8, bytes.begin()))
    throw Exception("Invalid PNG image: the data has no PNG signature");
  auto picture = tulka::print::decodePicture(bytes);
  if (!picture) throw Exception("Invalid PNG image: " + picture.status().message());

  ui::Desktop& d = ui::desktop();
  ui::WindowSpec form;
  form.name = "fmTestReceiveImage";
  form.className = "TfmTestReceiveImage";
  form.caption = "接收图片";
  form.centred = true;
  form.color = 0xFFFFFF;
  // Ten more than the picture leaves the five-pixel margin of the control's bounds on each side: a
  // 200 by 100 picture gets a client area of 210 by 110.
  form.clientWidth = picture->width + 10;
  form.clientHeight = picture->height + 10;
  ui::WindowHandle window = d.createWindow(form);
  ui::ControlSpec image;
  image.kind = ui::ControlKind::Picture;
  image.name = "Image1";
  image.className = "TImage";
  image.bounds = {5, 5, picture->width, picture->height};
  // The control takes the encoded bytes, not the decoded picture, which served to check the data
  // and give the size. After the move bytes must not be read again.
  image.picture = std::move(bytes);
  d.addControl(window, image);
  d.runModal(window);
  d.destroyWindow(window);
}
