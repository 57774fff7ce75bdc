// Windows.Media.Ocr through its ABI: mingw-w64 projects no part of that namespace, so the few
// interfaces the recogniser needs are declared here by hand, in the order of their declarations
// in the Windows metadata (a vtable slot out of order would call another method). The pixels go
// through a Windows.Storage.Streams.Buffer into a SoftwareBitmap; the asynchronous recognition is
// waited for by polling its IAsyncInfo on the calling thread.
#include "platform/text_recognizer.h"

#include <windows.h>
// These need the types of windows.h first.
#include <inspectable.h>
#include <roapi.h>
#include <winstring.h>

#include <cstring>
#include <thread>

#include "base/text/utf16_win32.h"
#include "platform/win32/com_guards.h"
#include "platform/win32/error.h"

namespace tav::platform {
namespace {

// {5BFFA85A-3384-3540-9940-699120D428A8}
constexpr GUID kOcrEngineStatics = {
    0x5BFFA85A, 0x3384, 0x3540, {0x99, 0x40, 0x69, 0x91, 0x20, 0xD4, 0x28, 0xA8}};
// {DF0385DB-672F-4A9D-806E-C2442F343E86}
constexpr GUID kSoftwareBitmapStatics = {
    0xDF0385DB, 0x672F, 0x4A9D, {0x80, 0x6E, 0xC2, 0x44, 0x2F, 0x34, 0x3E, 0x86}};
// {71AF914D-C10F-484B-BC50-14BC623B3A27}
constexpr GUID kBufferFactory = {
    0x71AF914D, 0xC10F, 0x484B, {0xBC, 0x50, 0x14, 0xBC, 0x62, 0x3B, 0x3A, 0x27}};
// {905A0FEF-BC53-11DF-8C49-001E4FC686DA}
constexpr GUID kBufferByteAccess = {
    0x905A0FEF, 0xBC53, 0x11DF, {0x8C, 0x49, 0x00, 0x1E, 0x4F, 0xC6, 0x86, 0xDA}};
// {00000036-0000-0000-C000-000000000046}
constexpr GUID kAsyncInfo = {0x00000036, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// Windows.Graphics.Imaging.BitmapPixelFormat.Bgra8.
constexpr int kPixelFormatBgra8 = 87;
constexpr auto kRecognitionPoll = std::chrono::milliseconds(5);

struct OcrRect {
  float x, y, width, height;
};

struct OcrBuffer : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Capacity(UINT32* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Length(UINT32* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Length(UINT32 value) = 0;
};
struct OcrBufferFactory : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE Create(UINT32 capacity, OcrBuffer** value) = 0;
};
struct OcrBufferBytes : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Buffer(BYTE** value) = 0;
};
struct OcrBitmapStatics : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE Copy(IInspectable* source, IInspectable** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE Convert(IInspectable* source, int format, IInspectable** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE ConvertWithAlpha(IInspectable* source, int format, int alpha,
                                                     IInspectable** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateCopyFromBuffer(OcrBuffer* source, int format, INT32 width,
                                                         INT32 height, IInspectable** value) = 0;
};
template <typename T>
struct OcrVectorView : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE GetAt(UINT32 index, T** item) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Size(UINT32* size) = 0;
};
struct OcrWordAbi : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_BoundingRect(OcrRect* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Text(HSTRING* value) = 0;
};
struct OcrLineAbi : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Words(OcrVectorView<OcrWordAbi>** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Text(HSTRING* value) = 0;
};
struct OcrResultAbi : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Lines(OcrVectorView<OcrLineAbi>** value) = 0;
};
struct OcrOperation : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE put_Completed(IUnknown* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Completed(IUnknown** handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResults(OcrResultAbi** results) = 0;
};
struct OcrAsyncInfo : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Id(UINT32* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Status(INT32* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT* code) = 0;
};
struct OcrEngineAbi : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE RecognizeAsync(IInspectable* bitmap, OcrOperation** operation) = 0;
};
struct OcrEngineStaticsAbi : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_MaxImageDimension(UINT32* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AvailableRecognizerLanguages(IInspectable** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsLanguageSupported(IInspectable* language, boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE TryCreateFromLanguage(IInspectable* language, OcrEngineAbi** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE TryCreateFromUserProfileLanguages(OcrEngineAbi** value) = 0;
};

Error ocr_failure(HRESULT result) { return Error(win32::windows_failure_text(result)); }

std::string narrow_hstring(HSTRING text) {
  UINT32 length = 0;
  const wchar_t* raw = ::WindowsGetStringRawBuffer(text, &length);
  std::string narrow = raw != nullptr ? text::narrow(std::wstring_view(raw, length)) : std::string();
  ::WindowsDeleteString(text);
  return narrow;
}

template <typename T>
HRESULT activation_factory(const wchar_t* class_name, const GUID& interface_id, T** factory) {
  HSTRING name = nullptr;
  HRESULT result = ::WindowsCreateString(class_name, static_cast<UINT32>(std::wcslen(class_name)), &name);
  if (FAILED(result)) return result;
  result = ::RoGetActivationFactory(name, interface_id, reinterpret_cast<void**>(factory));
  ::WindowsDeleteString(name);
  return result;
}

Result<std::vector<RecognizedLine>> read_lines(OcrResultAbi* recognized) {
  win32::ComRef<OcrVectorView<OcrLineAbi>> lines;
  UINT32 line_count = 0;
  HRESULT result = recognized->get_Lines(lines.out());
  if (SUCCEEDED(result)) result = lines->get_Size(&line_count);
  if (FAILED(result)) return ocr_failure(result);
  std::vector<RecognizedLine> read;
  for (UINT32 index = 0; index < line_count; ++index) {
    win32::ComRef<OcrLineAbi> line;
    win32::ComRef<OcrVectorView<OcrWordAbi>> words;
    HSTRING line_text = nullptr;
    UINT32 word_count = 0;
    result = lines->GetAt(index, line.out());
    if (SUCCEEDED(result)) result = line->get_Text(&line_text);
    RecognizedLine entry;
    if (SUCCEEDED(result)) entry.text = narrow_hstring(line_text);
    if (SUCCEEDED(result)) result = line->get_Words(words.out());
    if (SUCCEEDED(result)) result = words->get_Size(&word_count);
    if (FAILED(result)) return ocr_failure(result);
    for (UINT32 at = 0; at < word_count; ++at) {
      win32::ComRef<OcrWordAbi> word;
      OcrRect box{};
      HSTRING word_text = nullptr;
      result = words->GetAt(at, word.out());
      if (SUCCEEDED(result)) result = word->get_BoundingRect(&box);
      if (SUCCEEDED(result)) result = word->get_Text(&word_text);
      if (FAILED(result)) return ocr_failure(result);
      entry.words.push_back(RecognizedWord{narrow_hstring(word_text), box.x, box.y, box.width, box.height});
    }
    read.push_back(std::move(entry));
  }
  return read;
}

class Win32RecognitionEngine final : public RecognitionEngine {
 public:
  Result<std::uint32_t> max_image_dimension() override {
    win32::ComRef<OcrEngineStaticsAbi> statics;
    UINT32 dimension = 0;
    HRESULT result = activation_factory(L"Windows.Media.Ocr.OcrEngine", kOcrEngineStatics, statics.out());
    if (SUCCEEDED(result)) result = statics->get_MaxImageDimension(&dimension);
    if (FAILED(result)) return ocr_failure(result);
    return dimension;
  }

  Result<std::vector<RecognizedLine>> recognize(std::span<const std::uint8_t> bgra, std::uint32_t width,
                                                std::uint32_t height) override {
    win32::ComRef<OcrBufferFactory> buffers;
    win32::ComRef<OcrBuffer> buffer;
    win32::ComRef<OcrBufferBytes> bytes;
    BYTE* data = nullptr;
    HRESULT result = activation_factory(L"Windows.Storage.Streams.Buffer", kBufferFactory, buffers.out());
    if (SUCCEEDED(result)) result = buffers->Create(static_cast<UINT32>(bgra.size()), buffer.out());
    if (SUCCEEDED(result))
      result = buffer->QueryInterface(kBufferByteAccess, reinterpret_cast<void**>(bytes.out()));
    if (SUCCEEDED(result)) result = bytes->Buffer(&data);
    if (SUCCEEDED(result)) {
      std::memcpy(data, bgra.data(), bgra.size());
      result = buffer->put_Length(static_cast<UINT32>(bgra.size()));
    }
    win32::ComRef<OcrBitmapStatics> bitmaps;
    win32::ComRef<IInspectable> bitmap;
    if (SUCCEEDED(result))
      result = activation_factory(L"Windows.Graphics.Imaging.SoftwareBitmap", kSoftwareBitmapStatics,
                                  bitmaps.out());
    if (SUCCEEDED(result)) {
      result = bitmaps->CreateCopyFromBuffer(buffer.get(), kPixelFormatBgra8, static_cast<INT32>(width),
                                             static_cast<INT32>(height), bitmap.out());
    }
    if (FAILED(result)) return ocr_failure(result);

    win32::ComRef<OcrOperation> operation;
    win32::ComRef<OcrAsyncInfo> info;
    result = engine_->RecognizeAsync(bitmap.get(), operation.out());
    if (SUCCEEDED(result))
      result = operation->QueryInterface(kAsyncInfo, reinterpret_cast<void**>(info.out()));
    INT32 status = 0;  // started
    while (SUCCEEDED(result) && SUCCEEDED(result = info->get_Status(&status)) && status == 0) {
      std::this_thread::sleep_for(kRecognitionPoll);
    }
    if (SUCCEEDED(result) && status != 1) {
      HRESULT code = E_FAIL;
      (void)info->get_ErrorCode(&code);
      result = FAILED(code) ? code : E_FAIL;
    }
    win32::ComRef<OcrResultAbi> recognized;
    if (SUCCEEDED(result)) result = operation->GetResults(recognized.out());
    if (FAILED(result)) return Error("OCR: " + win32::windows_failure_text(result));
    return read_lines(recognized.get());
  }

  OcrEngineAbi** engine_out() { return engine_.out(); }

 private:
  win32::ComThreadScope com_;
  win32::ComRef<OcrEngineAbi> engine_;
};

class Win32TextRecognizer final : public TextRecognizer {
 public:
  Result<std::unique_ptr<RecognitionEngine>> create_engine() override {
    auto engine = std::make_unique<Win32RecognitionEngine>();
    win32::ComRef<OcrEngineStaticsAbi> statics;
    HRESULT result = activation_factory(L"Windows.Media.Ocr.OcrEngine", kOcrEngineStatics, statics.out());
    if (SUCCEEDED(result)) result = statics->TryCreateFromUserProfileLanguages(engine->engine_out());
    if (FAILED(result)) return ocr_failure(result);
    // No recogniser for any of the account's languages: the call succeeds without an engine.
    if (*engine->engine_out() == nullptr) return ocr_failure(HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED));
    return std::unique_ptr<RecognitionEngine>(std::move(engine));
  }
};

}  // namespace

TextRecognizer& system_text_recognizer() {
  static Win32TextRecognizer recognizer;
  return recognizer;
}

}  // namespace tav::platform
