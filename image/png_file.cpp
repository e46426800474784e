/*
 * Writes an 8-bit RGB PNG by running libpng over the stream of an OutputFile, so the picture
 * reaches its path only when Commit succeeds. WritePngFile checks the size, creates the temporary,
 * hands its stream to WritePng and commits, and every failure returns a Status with kPngNotWritten
 * before any Commit. libpng reports its errors back into WritePng by a long jump, with the message
 * carried through the error pointer.
 */
#include "png_file.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>

#include "output_file.h"

namespace {

// libpng reports an error by a long jump back into WritePng.
void PngError(png_structp png, png_const_charp message) {
  // The error pointer is the std::string that WritePng passed to png_create_write_struct; the
  // message is stored before the jump.
  std::string* text = static_cast<std::string*>(png_get_error_ptr(png));
  if (text != nullptr) *text = message;
  png_longjmp(png, 1);
}

// Warnings are dropped; only errors end the write.
void PngWarning(png_structp, png_const_charp) {}

// Writes the rows through stream; false with *error set on failure.
bool WritePng(FILE* stream, int width, int height, const std::vector<unsigned char>& rgb,
              std::string* error) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, error, PngError, PngWarning);
  if (png == nullptr) {
    *error = "cannot set the PNG writer up";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    *error = "cannot set the PNG writer up";
    return false;
  }
  // setjmp returns nonzero when PngError jumps back here, with *error already set; both structs
  // are freed on this path.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, stream);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y)
    png_write_row(png, rgb.data() + static_cast<size_t>(y) * width * 3);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

Status WritePngFile(const std::string& path, int width, int height,
                    const std::vector<unsigned char>& rgb) {
  // The size product is taken in size_t, so a 65535 x 65535 picture is compared without int
  // overflow.
  if (width < 1 || height < 1 || width > 65535 || height > 65535 ||
      rgb.size() != static_cast<size_t>(width) * height * 3)
    return FailErr(Failure::kBadArgument, kPngNotWritten, "%s : a picture of %d x %d pixels cannot be written.\n",
                   path.c_str(), width, height);
  OutputFile out(path);
  if (!out.Create())
    return FailErr(Failure::kIo, kPngNotWritten, "%s : cannot create: %s\n", path.c_str(),
                   std::strerror(out.error()));
  FILE* stream = out.Stream();
  if (stream == nullptr)
    return FailErr(Failure::kIo, kPngNotWritten, "%s : cannot write: %s\n", path.c_str(),
                   std::strerror(out.error()));
  std::string error;
  if (!WritePng(stream, width, height, rgb, &error))
    return FailErr(Failure::kIo, kPngNotWritten, "%s : %s\n", path.c_str(), error.c_str());
  // Only a successful Commit puts the file at path.
  if (!out.Commit())
    return FailErr(Failure::kIo, kPngNotWritten, "%s : cannot write: %s\n", path.c_str(),
                   std::strerror(out.error()));
  return Status{};
}
