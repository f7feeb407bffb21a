#include "platform/print/DeviceContext.h"

#include <cairo-pdf.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <utility>

namespace tulka::print {

namespace {

constexpr const char* kSpoolPrefix = ".tulka-job-";

// A new spool file in `folder`, locked for its writer. A file that a cleaner
// removed between its creation and the lock is made again.
int createSpoolFile(const std::string& folder, std::string& path) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    path = folder + kSpoolPrefix + "XXXXXX.pdf";
    int fd = mkstemps(path.data(), 4);
    if (fd < 0) return -1;
    struct stat st;
    if (flock(fd, LOCK_EX) == 0 && fstat(fd, &st) == 0 && st.st_nlink > 0) return fd;
    close(fd);
  }
  errno = EAGAIN;
  return -1;
}

}  // namespace

int removeAbandonedSpoolFiles(const std::string& folder) {
  DIR* d = opendir(folder.c_str());
  if (!d) return 0;
  int removed = 0;
  const std::string prefix = kSpoolPrefix;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0 || name.size() < prefix.size() + 4 ||
        name.compare(name.size() - 4, 4, ".pdf") != 0)
      continue;
    int fd = openat(dirfd(d), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    // The lock is free only when its writer is gone; held, the name is
    // checked to be the same file still, then removed under the lock.
    struct stat opened, named;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &opened) == 0 &&
        fstatat(dirfd(d), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && opened.st_ino == named.st_ino &&
        opened.st_dev == named.st_dev && unlinkat(dirfd(d), name.c_str(), 0) == 0)
      ++removed;
    close(fd);
  }
  closedir(d);
  return removed;
}

namespace {

int pixelsOfTenths(int tenthsMm, int dpi) { return static_cast<int>(std::lround(tenthsMm * static_cast<double>(dpi) / 254.0)); }
int pixelsOfHundredths(int hundredthsMm, int dpi) {
  return static_cast<int>(std::lround(hundredthsMm * static_cast<double>(dpi) / 2540.0));
}
double pointsOfTenths(int tenthsMm) { return tenthsMm * 72.0 / 254.0; }

struct Margins {
  int left, top, right, bottom;  // hundredths of a millimetre, as the page is seen
};

Margins pageMargins(const PageFormat& f) {
  if (!f.landscape) return {f.marginLeft, f.marginTop, f.marginRight, f.marginBottom};
  return {f.marginBottom, f.marginLeft, f.marginTop, f.marginRight};
}

// Device pixels with the origin at the printable corner, on a surface in points.
void applyDeviceMatrix(cairo_t* cr, const PageFormat& f) {
  cairo_identity_matrix(cr);
  cairo_scale(cr, 72.0 / f.dpiX, 72.0 / f.dpiY);
  cairo_translate(cr, deviceCapOf(f, DeviceCap::PhysicalOffsetX), deviceCapOf(f, DeviceCap::PhysicalOffsetY));
}

// Text measured on the discarding surface must match what the PDF gets: no hinting.
void useOutlineMetrics(cairo_t* cr) {
  cairo_font_options_t* o = cairo_font_options_create();
  cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
  cairo_set_font_options(cr, o);
  cairo_font_options_destroy(o);
}

cairo_status_t writeToFile(void* closure, const unsigned char* data, unsigned int length) {
  FILE* f = static_cast<FILE*>(closure);
  return std::fwrite(data, 1, length, f) == length ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

// A sheet without a size or a resolution cannot be drawn on: such settings
// print on A4 at 300 dpi rather than failing in the middle of a document.
PageFormat usable(PageFormat f) {
  if (f.width <= 0 || f.height <= 0) {
    f.width = 2100;
    f.height = 2970;
  }
  if (f.dpiX <= 0) f.dpiX = 300;
  if (f.dpiY <= 0) f.dpiY = 300;
  return f;
}

class CairoContext : public DeviceContext {
 public:
  CairoContext(PageFormatter formatter, const DeviceMode& mode, std::shared_ptr<JobTarget> target)
      : formatter_(std::move(formatter)), mode_(mode), format_(usable(formatter_(mode))), target_(std::move(target)) {
    discard_ = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    discardCr_ = cairo_create(discard_);
    useOutlineMetrics(discardCr_);
    applyDeviceMatrix(discardCr_, format_);
  }
  ~CairoContext() override {
    abortDoc();
    cairo_destroy(discardCr_);
    cairo_surface_destroy(discard_);
  }

  bool isInformation() const override { return !target_; }
  int deviceCaps(DeviceCap cap) const override { return deviceCapOf(format_, cap); }
  const PageFormat& format() const override { return format_; }
  bool printing() const override { return pdf_ != nullptr; }
  int pageCount() const override { return pages_; }
  const DeviceMode& deviceMode() const override { return mode_; }

  Status startDoc(const DocInfo& doc) override {
    if (!target_) return Status::error("an information context prints no documents");
    if (pdf_) return Status::error("a document is already open");
    std::string folder = target_->spoolFolder();
    if (!folder.empty() && folder.back() != '/') folder += '/';
    std::string path;
    int fd = createSpoolFile(folder, path);
    if (fd < 0) return Status::fromErrno(errno, "cannot create the spool file in " + folder);
    file_ = fdopen(fd, "wb");
    if (!file_) {
      int err = errno;
      close(fd);
      unlink(path.c_str());
      return Status::fromErrno(err, "cannot open the spool file");
    }
    spoolFile_ = path;
    doc_ = doc;
    pages_ = 0;
    pageOpen_ = false;
    pdf_ = cairo_pdf_surface_create_for_stream(writeToFile, file_, pageWidthPoints(format_), pageHeightPoints(format_));
    cairo_pdf_surface_set_metadata(pdf_, CAIRO_PDF_METADATA_CREATOR, "Tulka");
    if (!doc.name.empty()) cairo_pdf_surface_set_metadata(pdf_, CAIRO_PDF_METADATA_TITLE, doc.name.c_str());
    pdfCr_ = cairo_create(pdf_);
    if (cairo_status(pdfCr_) != CAIRO_STATUS_SUCCESS) {
      Status s = Status::error(std::string("cannot start the PDF document: ") + cairo_status_to_string(cairo_status(pdfCr_)));
      abortDoc();
      return s;
    }
    return {};
  }

  Status startPage() override {
    if (!pdf_) return Status::error("no document is open");
    if (pageOpen_) return Status::error("a page is already open");
    drawHeldLines();
    // A page takes the sheet in force when it starts; settings changed later wait for the next one.
    cairo_pdf_surface_set_size(pdf_, pageWidthPoints(format_), pageHeightPoints(format_));
    applyDeviceMatrix(pdfCr_, format_);
    cairo_reset_clip(pdfCr_);
    pageOpen_ = true;
    return {};
  }

  Status endPage() override {
    if (!pageOpen_) return Status::error("no page is open");
    drawHeldLines();
    cairo_show_page(pdfCr_);
    pageOpen_ = false;
    ++pages_;
    return {};
  }

  Status endDoc() override {
    if (!pdf_) return Status::error("no document is open");
    // A page that cannot be ended fails the document, which is closed all the same.
    Status page = pageOpen_ ? endPage() : Status();
    cairo_destroy(pdfCr_);
    pdfCr_ = nullptr;
    cairo_surface_finish(pdf_);
    cairo_status_t cs = cairo_surface_status(pdf_);
    cairo_surface_destroy(pdf_);
    pdf_ = nullptr;
    int err = 0;
    // The file stays locked until it is handed over and gone.
    int lock = dup(fileno(file_));
    if (std::fflush(file_) != 0) err = errno;
    if (std::fclose(file_) != 0 && err == 0) err = errno;
    file_ = nullptr;
    Status result;
    if (!page)
      result = page;
    else if (cs != CAIRO_STATUS_SUCCESS)
      result = Status::error(std::string("cannot write the PDF document: ") + cairo_status_to_string(cs));
    else if (err != 0)
      result = Status::fromErrno(err, "cannot write the spool file");
    else if (pages_ > 0)  // a document without pages prints nothing
      result = target_->submit(spoolFile_, pages_, doc_, mode_);
    unlink(spoolFile_.c_str());
    if (lock >= 0) close(lock);
    spoolFile_.clear();
    pages_ = 0;
    releasePictures();
    return result;
  }

  void abortDoc() override {
    drawHeldLines();
    if (pdfCr_) cairo_destroy(pdfCr_);
    pdfCr_ = nullptr;
    if (pdf_) {
      cairo_surface_finish(pdf_);
      cairo_surface_destroy(pdf_);
    }
    pdf_ = nullptr;
    if (file_) std::fclose(file_);
    file_ = nullptr;
    if (!spoolFile_.empty()) unlink(spoolFile_.c_str());
    spoolFile_.clear();
    pageOpen_ = false;
    pages_ = 0;
    releasePictures();
  }

  Status reset(const DeviceMode& mode) override {
    drawHeldLines();
    mode_ = mode;
    format_ = usable(formatter_(mode));
    applyDeviceMatrix(discardCr_, format_);
    return {};
  }

  cairo_t* target() override { return pageOpen_ ? pdfCr_ : discardCr_; }

 private:
  static double pageWidthPoints(const PageFormat& f) { return pointsOfTenths(f.landscape ? f.height : f.width); }
  static double pageHeightPoints(const PageFormat& f) { return pointsOfTenths(f.landscape ? f.width : f.height); }

  PageFormatter formatter_;
  DeviceMode mode_;
  PageFormat format_;
  std::shared_ptr<JobTarget> target_;
  cairo_surface_t* discard_ = nullptr;
  cairo_t* discardCr_ = nullptr;
  cairo_surface_t* pdf_ = nullptr;
  cairo_t* pdfCr_ = nullptr;
  FILE* file_ = nullptr;
  std::string spoolFile_;
  DocInfo doc_;
  int pages_ = 0;
  bool pageOpen_ = false;
};

}  // namespace

int deviceCapOf(const PageFormat& f, DeviceCap cap) {
  Margins m = pageMargins(f);
  int sheetW = f.landscape ? f.height : f.width;
  int sheetH = f.landscape ? f.width : f.height;
  switch (cap) {
    case DeviceCap::LogPixelsX: return f.dpiX;
    case DeviceCap::LogPixelsY: return f.dpiY;
    case DeviceCap::PhysicalWidth: return pixelsOfTenths(sheetW, f.dpiX);
    case DeviceCap::PhysicalHeight: return pixelsOfTenths(sheetH, f.dpiY);
    case DeviceCap::PhysicalOffsetX: return pixelsOfHundredths(m.left, f.dpiX);
    case DeviceCap::PhysicalOffsetY: return pixelsOfHundredths(m.top, f.dpiY);
    case DeviceCap::HorzRes:
      return pixelsOfTenths(sheetW, f.dpiX) - pixelsOfHundredths(m.left, f.dpiX) - pixelsOfHundredths(m.right, f.dpiX);
    case DeviceCap::VertRes:
      return pixelsOfTenths(sheetH, f.dpiY) - pixelsOfHundredths(m.top, f.dpiY) - pixelsOfHundredths(m.bottom, f.dpiY);
  }
  return 0;
}

std::unique_ptr<DeviceContext> makeCairoContext(PageFormatter formatter, const DeviceMode& mode,
                                                std::shared_ptr<JobTarget> target) {
  return std::make_unique<CairoContext>(std::move(formatter), mode, std::move(target));
}

}  // namespace tulka::print
