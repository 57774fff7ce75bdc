// GDI copies screen areas into a 32-bit bitmap; WIC encodes PNG and JPEG into memory, scaling a
// frame with Fant interpolation before the JPEG encoder (the codec WinRT's BitmapEncoder wraps).
#include "platform/screen_capture.h"

#include <windows.h>
// The COM and imaging headers need the types of windows.h first.
#include <objidl.h>
#include <ocidl.h>
#include <wincodec.h>

#include <cstring>

#include "platform/win32/com_guards.h"
#include "platform/win32/error.h"

namespace tav::platform {
namespace {

Error windows_failure(HRESULT result) { return Error(win32::windows_failure_text(result)); }

// GDI objects of one capture, released in the order the capture needs whatever happened.
struct CaptureObjects {
  HDC screen = nullptr;
  HDC memory = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ previous = nullptr;
  ~CaptureObjects() {
    if (previous != nullptr) ::SelectObject(memory, previous);
    if (bitmap != nullptr) ::DeleteObject(bitmap);
    if (memory != nullptr) ::DeleteDC(memory);
    if (screen != nullptr) ::ReleaseDC(nullptr, screen);
  }
};

// The encoders' source: the picture's pixels (alpha ignored), scaled when a size is given, as
// 24-bit BGR.
Result<void> write_frame(IWICImagingFactory* factory, IWICBitmapFrameEncode* frame,
                         const ScreenImage& picture, std::optional<Size> size) {
  win32::ComRef<IWICBitmap> bitmap;
  HRESULT result = factory->CreateBitmapFromMemory(
      picture.width, picture.height, GUID_WICPixelFormat32bppBGR, picture.width * 4,
      static_cast<UINT>(picture.pixels.size()), const_cast<BYTE*>(picture.pixels.data()), bitmap.out());
  if (FAILED(result)) return windows_failure(result);
  IWICBitmapSource* source = bitmap.get();
  win32::ComRef<IWICBitmapScaler> scaler;
  const UINT width = size ? static_cast<UINT>(size->width) : picture.width;
  const UINT height = size ? static_cast<UINT>(size->height) : picture.height;
  if (size) {
    result = factory->CreateBitmapScaler(scaler.out());
    if (SUCCEEDED(result)) result = scaler->Initialize(source, width, height, WICBitmapInterpolationModeFant);
    if (FAILED(result)) return windows_failure(result);
    source = scaler.get();
  }
  win32::ComRef<IWICFormatConverter> converter;
  result = factory->CreateFormatConverter(converter.out());
  if (SUCCEEDED(result)) {
    result = converter->Initialize(source, GUID_WICPixelFormat24bppBGR, WICBitmapDitherTypeNone, nullptr, 0,
                                   WICBitmapPaletteTypeCustom);
  }
  if (SUCCEEDED(result)) result = frame->SetSize(width, height);
  WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
  if (SUCCEEDED(result)) result = frame->SetPixelFormat(&format);
  if (SUCCEEDED(result)) result = frame->WriteSource(converter.get(), nullptr);
  if (SUCCEEDED(result)) result = frame->Commit();
  if (FAILED(result)) return windows_failure(result);
  return ok();
}

Result<std::string> stream_bytes(IStream* stream) {
  STATSTG stat{};
  HRESULT result = stream->Stat(&stat, STATFLAG_NONAME);
  HGLOBAL memory = nullptr;
  if (SUCCEEDED(result)) result = ::GetHGlobalFromStream(stream, &memory);
  if (FAILED(result)) return windows_failure(result);
  const void* bytes = ::GlobalLock(memory);
  if (bytes == nullptr) return Error(win32::windows_failure_text_of_error(::GetLastError()));
  std::string encoded(static_cast<const char*>(bytes), static_cast<std::size_t>(stat.cbSize.QuadPart));
  ::GlobalUnlock(memory);
  return encoded;
}

Result<std::string> encode(const ScreenImage& picture, const GUID& container, std::optional<float> quality,
                           std::optional<Size> size) {
  const win32::ComThreadScope com;
  win32::ComRef<IWICImagingFactory> factory;
  HRESULT result = ::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IWICImagingFactory, reinterpret_cast<void**>(factory.out()));
  if (FAILED(result)) return windows_failure(result);
  win32::ComRef<IStream> stream;
  result = ::CreateStreamOnHGlobal(nullptr, TRUE, stream.out());
  win32::ComRef<IWICBitmapEncoder> encoder;
  if (SUCCEEDED(result)) result = factory->CreateEncoder(container, nullptr, encoder.out());
  if (SUCCEEDED(result)) result = encoder->Initialize(stream.get(), WICBitmapEncoderNoCache);
  win32::ComRef<IWICBitmapFrameEncode> frame;
  win32::ComRef<IPropertyBag2> options;
  if (SUCCEEDED(result)) result = encoder->CreateNewFrame(frame.out(), options.out());
  if (SUCCEEDED(result) && quality) {
    PROPBAG2 option{};
    option.pstrName = const_cast<LPOLESTR>(L"ImageQuality");
    VARIANT value;
    ::VariantInit(&value);
    value.vt = VT_R4;
    value.fltVal = *quality;
    result = options->Write(1, &option, &value);
  } else if (SUCCEEDED(result)) {
    // Screens are flat areas and sharp edges: the Sub filter compresses them about as well as the
    // adaptive choice, in a fraction of the time.
    PROPBAG2 option{};
    option.pstrName = const_cast<LPOLESTR>(L"FilterOption");
    VARIANT value;
    ::VariantInit(&value);
    value.vt = VT_UI1;
    value.bVal = WICPngFilterSub;
    (void)options->Write(1, &option, &value);
  }
  if (SUCCEEDED(result)) result = frame->Initialize(options.get());
  if (FAILED(result)) return windows_failure(result);
  TAV_TRY(write_frame(factory.get(), frame.get(), picture, size));
  result = encoder->Commit();
  if (FAILED(result)) return windows_failure(result);
  return stream_bytes(stream.get());
}

class Win32ScreenCapture final : public ScreenCapture {
 public:
  Rect virtual_screen() override {
    return Rect{::GetSystemMetrics(SM_XVIRTUALSCREEN), ::GetSystemMetrics(SM_YVIRTUALSCREEN),
                ::GetSystemMetrics(SM_CXVIRTUALSCREEN), ::GetSystemMetrics(SM_CYVIRTUALSCREEN)};
  }

  Result<ScreenImage> copy_screen(const Rect& area) override {
    const std::int32_t left = area.x;
    const std::int32_t top = area.y;
    const auto width = static_cast<std::uint32_t>(area.width);
    const auto height = static_cast<std::uint32_t>(area.height);
    ScreenImage image;
    {
      CaptureObjects objects;
      objects.screen = ::GetDC(nullptr);
      if (objects.screen == nullptr) return Error("screenshot: no screen device context");
      objects.memory = ::CreateCompatibleDC(objects.screen);
      if (objects.memory != nullptr) {
        objects.bitmap =
            ::CreateCompatibleBitmap(objects.screen, static_cast<int>(width), static_cast<int>(height));
      }
      if (objects.bitmap != nullptr) objects.previous = ::SelectObject(objects.memory, objects.bitmap);
      if (objects.previous == nullptr ||
          !::BitBlt(objects.memory, 0, 0, static_cast<int>(width), static_cast<int>(height), objects.screen,
                    left, top, SRCCOPY | CAPTUREBLT)) {
        return Error("screenshot: " + win32::windows_failure_text_of_error(::GetLastError()) +
                     " (is the session locked or disconnected?)");
      }
      BITMAPINFO info{};
      info.bmiHeader.biSize = sizeof info.bmiHeader;
      info.bmiHeader.biWidth = static_cast<LONG>(width);
      info.bmiHeader.biHeight = -static_cast<LONG>(height);  // rows top-down
      info.bmiHeader.biPlanes = 1;
      info.bmiHeader.biBitCount = 32;
      info.bmiHeader.biCompression = BI_RGB;
      image.pixels.assign(std::size_t{width} * height * 4, 0);
      // GetDIBits wants the bitmap out of the memory context.
      ::SelectObject(objects.memory, objects.previous);
      objects.previous = nullptr;
      const int rows =
          ::GetDIBits(objects.memory, objects.bitmap, 0, height, image.pixels.data(), &info, DIB_RGB_COLORS);
      if (rows != static_cast<int>(height)) return Error("screenshot: the screen could not be read");
    }
    for (std::size_t at = 3; at < image.pixels.size(); at += 4) image.pixels[at] = 255;
    image.width = width;
    image.height = height;
    image.left = left;
    image.top = top;
    return image;
  }

  Result<std::string> encode_png(const ScreenImage& picture) override {
    return encode(picture, GUID_ContainerFormatPng, std::nullopt, std::nullopt);
  }

  Result<std::string> encode_jpeg(const ScreenImage& picture, float quality,
                                  std::optional<Size> size) override {
    return encode(picture, GUID_ContainerFormatJpeg, quality, size);
  }
};

}  // namespace

ScreenCapture& system_screen_capture() {
  static Win32ScreenCapture capture;
  return capture;
}

}  // namespace tav::platform
