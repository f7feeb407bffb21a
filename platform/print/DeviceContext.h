// Device and information contexts of a printer. A device context draws pages
// in device pixels at the printer's resolution onto a PDF document that goes to
// the printer when the document ends; an information context has the same
// metrics and measures, but whatever is drawn on it goes nowhere.
//
// Coordinates: one unit is one device pixel (1/dpiX inch across, 1/dpiY inch
// down); the origin is the top-left corner of the printable area, which lies
// PhysicalOffsetX and PhysicalOffsetY pixels right of and below the sheet's
// corner. cairo() is the drawing target with exactly that mapping.
#pragma once

#include <cairo.h>

#include <functional>
#include <memory>
#include <string>
#include <unordered_set>

#include "platform/Status.h"
#include "platform/print/DeviceMode.h"

namespace tulka::print {

// The metrics callers ask a context for (the GetDeviceCaps indexes they use).
enum class DeviceCap {
  LogPixelsX,
  LogPixelsY,
  PhysicalWidth,    // the sheet, in device pixels, as the page is seen
  PhysicalHeight,
  PhysicalOffsetX,  // unprintable margin at the left
  PhysicalOffsetY,  // unprintable margin at the top
  HorzRes,          // printable width
  VertRes,          // printable height
};

// The sheet a page is printed on.
struct PageFormat {
  int width = 2100;  // tenths of a millimetre, the sheet held portrait
  int height = 2970;
  bool landscape = false;
  int dpiX = 600;
  int dpiY = 600;
  // Unprintable margins of the portrait sheet, hundredths of a millimetre.
  int marginLeft = 0, marginTop = 0, marginRight = 0, marginBottom = 0;
  bool operator==(const PageFormat&) const = default;
};

// The metric `cap` of pages of `format`. In landscape the content is turned a
// quarter anticlockwise on the sheet (as IPP's "landscape"): its left margin is
// the sheet's bottom one and its top margin the sheet's left one.
int deviceCapOf(const PageFormat& format, DeviceCap cap);

struct DocInfo {
  std::string name;  // the job's title; may be empty
};

// Where a finished document goes: a spooler's queue, a file.
class JobTarget {
 public:
  virtual ~JobTarget() = default;
  // The folder where the context writes the document while it is drawn (the
  // target may move the file from there, so the same file system helps).
  virtual std::string spoolFolder() = 0;
  // Hands over the finished PDF document `pdfFile` of `pages` pages, printed
  // with `mode`. The caller deletes `pdfFile` afterwards.
  virtual Status submit(const std::string& pdfFile, int pages, const DocInfo& doc, const DeviceMode& mode) = 0;
};

// A document being drawn is written to a spool file ".tulka-job-XXXXXX.pdf"
// in its target's spool folder; its writer holds a lock on the file (flock)
// until the file is handed over or deleted. Removes the spool files of
// `folder` whose writer is gone (a print killed on the way), never one that
// is still locked; returns how many it removed.
int removeAbandonedSpoolFiles(const std::string& folder);

struct DrawingState;  // Gdi.h

class DeviceContext {
 public:
  virtual ~DeviceContext() = default;

  virtual bool isInformation() const = 0;
  virtual int deviceCaps(DeviceCap cap) const = 0;
  virtual const PageFormat& format() const = 0;

  // The document and its pages. A document that is not ended (the context is
  // destroyed, or abortDoc) never reaches the printer. An information context
  // refuses them.
  virtual Status startDoc(const DocInfo& doc) = 0;
  virtual Status startPage() = 0;
  virtual Status endPage() = 0;
  virtual Status endDoc() = 0;
  virtual void abortDoc() = 0;
  virtual bool printing() const = 0;
  virtual int pageCount() const = 0;  // pages ended in the open document

  // New settings (ResetDC): they apply from the next page on.
  virtual Status reset(const DeviceMode& mode) = 0;
  virtual const DeviceMode& deviceMode() const = 0;

  // The drawing target, never null: the current page of a device context, a
  // surface that keeps nothing for an information context. The lines that
  // lineTo holds back (Gdi.h) are drawn on it first.
  cairo_t* cairo();
  // Draws the lines lineTo holds back to stroke together, in one path.
  void drawHeldLines();

  // The pen, brush, font, colours, modes and position selected into this
  // context (Gdi.h), made with the defaults on first use: they live and die
  // with the context.
  DrawingState& drawing();

  // Pictures the open document keeps until it ends (stretchPicture), each
  // counted once by its id: false when `pixels` more would pass the limit.
  bool holdPicture(uint64_t id, uint64_t pixels);

 protected:
  // The target itself. Implementations call drawHeldLines() before it changes
  // (a page starts or ends) and before new settings change its mapping.
  virtual cairo_t* target() = 0;
  void releasePictures();  // the document ended

 private:
  std::shared_ptr<DrawingState> drawing_;
  std::unordered_set<uint64_t> heldPictures_;
  uint64_t heldPicturePixels_ = 0;
};

// What the pictures of one document may hold: 100 million pixels, 400 MB.
constexpr uint64_t kMaxDocumentPicturePixels = 100'000'000;

// How a printer turns settings into the sheet it prints on.
using PageFormatter = std::function<PageFormat(const DeviceMode&)>;

// A context over Cairo: a device context when `target` is given, else an
// information context.
std::unique_ptr<DeviceContext> makeCairoContext(PageFormatter formatter, const DeviceMode& mode,
                                                std::shared_ptr<JobTarget> target);

}  // namespace tulka::print
