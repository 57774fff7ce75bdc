// GDI copies the window's area from the screen into a 32-bit bitmap; WIC encodes it as a 24-bit
// PNG into memory.
#include "platform/window_capture.h"

#include <windows.h>
// The COM and imaging headers need the types of windows.h first.
#include <objidl.h>
#include <wincodec.h>

#include <vector>

#include "platform/win32/com_guards.h"
#include "platform/win32/error.h"

namespace tav::platform {
namespace {

constexpr LONG kMaxSide = 16384;

struct Pixels {
  LONG width = 0;
  LONG height = 0;
  std::vector<BYTE> bgr;  // rows top to bottom, 3 bytes a pixel, each row padded to 4 bytes
  UINT stride = 0;
};

Result<Pixels> copy_from_screen(const RECT& rect) {
  Pixels pixels;
  pixels.width = rect.right - rect.left;
  pixels.height = rect.bottom - rect.top;
  if (pixels.width <= 0 || pixels.height <= 0 || pixels.width > kMaxSide || pixels.height > kMaxSide) {
    return Error("the window has no area to capture");
  }
  HDC screen = ::GetDC(nullptr);
  if (screen == nullptr) return Error("the screen cannot be read");
  HDC memory = ::CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = pixels.width;
  info.bmiHeader.biHeight = -pixels.height;  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap =
      memory != nullptr ? ::CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
  bool copied = false;
  if (bitmap != nullptr) {
    HGDIOBJ previous = ::SelectObject(memory, bitmap);
    copied = ::BitBlt(memory, 0, 0, pixels.width, pixels.height, screen, rect.left, rect.top,
                      SRCCOPY | CAPTUREBLT) != 0;
    ::GdiFlush();
    if (copied) {
      pixels.stride = static_cast<UINT>((pixels.width * 3 + 3) & ~3);
      pixels.bgr.assign(static_cast<std::size_t>(pixels.stride) * static_cast<std::size_t>(pixels.height), 0);
      const auto* source = static_cast<const BYTE*>(bits);
      for (LONG row = 0; row < pixels.height; ++row) {
        const BYTE* from =
            source + static_cast<std::size_t>(row) * static_cast<std::size_t>(pixels.width) * 4;
        BYTE* to = pixels.bgr.data() + static_cast<std::size_t>(row) * pixels.stride;
        for (LONG column = 0; column < pixels.width; ++column) {
          to[column * 3] = from[column * 4];
          to[column * 3 + 1] = from[column * 4 + 1];
          to[column * 3 + 2] = from[column * 4 + 2];
        }
      }
    }
    ::SelectObject(memory, previous);
    ::DeleteObject(bitmap);
  }
  if (memory != nullptr) ::DeleteDC(memory);
  ::ReleaseDC(nullptr, screen);
  if (!copied) return Error("the screen cannot be read");
  return pixels;
}

Result<std::string> encode_png(Pixels& pixels) {
  const win32::ComThreadScope com;
  win32::ComRef<IWICImagingFactory> factory;
  HRESULT result = ::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IWICImagingFactory, reinterpret_cast<void**>(factory.out()));
  if (FAILED(result)) return win32::com_error(result);
  win32::ComRef<IStream> stream;
  result = ::CreateStreamOnHGlobal(nullptr, TRUE, stream.out());
  if (FAILED(result)) return win32::com_error(result);
  win32::ComRef<IWICBitmapEncoder> encoder;
  result = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.out());
  if (SUCCEEDED(result)) result = encoder->Initialize(stream.get(), WICBitmapEncoderNoCache);
  win32::ComRef<IWICBitmapFrameEncode> frame;
  if (SUCCEEDED(result)) result = encoder->CreateNewFrame(frame.out(), nullptr);
  if (SUCCEEDED(result)) result = frame->Initialize(nullptr);
  if (SUCCEEDED(result))
    result = frame->SetSize(static_cast<UINT>(pixels.width), static_cast<UINT>(pixels.height));
  WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
  if (SUCCEEDED(result)) result = frame->SetPixelFormat(&format);
  if (SUCCEEDED(result) && format != GUID_WICPixelFormat24bppBGR)
    result = WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
  if (SUCCEEDED(result)) {
    result = frame->WritePixels(static_cast<UINT>(pixels.height), pixels.stride,
                                static_cast<UINT>(pixels.bgr.size()), pixels.bgr.data());
  }
  if (SUCCEEDED(result)) result = frame->Commit();
  if (SUCCEEDED(result)) result = encoder->Commit();
  if (FAILED(result)) return win32::com_error(result);

  STATSTG stat{};
  result = stream->Stat(&stat, STATFLAG_NONAME);
  HGLOBAL memory = nullptr;
  if (SUCCEEDED(result)) result = ::GetHGlobalFromStream(stream.get(), &memory);
  if (FAILED(result)) return win32::com_error(result);
  const void* bytes = ::GlobalLock(memory);
  if (bytes == nullptr) return win32::last_error();
  std::string png(static_cast<const char*>(bytes), static_cast<std::size_t>(stat.cbSize.QuadPart));
  ::GlobalUnlock(memory);
  return png;
}

}  // namespace

Result<std::string> capture_window_png(WindowId window) {
  const HWND handle = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window));
  RECT rect{};
  if (!::IsWindow(handle) || !::GetWindowRect(handle, &rect))
    return Error(win32::error_text(ERROR_INVALID_WINDOW_HANDLE));
  TAV_TRY(auto pixels, copy_from_screen(rect));
  return encode_png(pixels);
}

}  // namespace tav::platform
