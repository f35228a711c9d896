/* Between the files of the Windows seam. */
#ifndef PLATFORM_WIN32_INTERNAL_H
#define PLATFORM_WIN32_INTERNAL_H

#include "windows.h"

#ifdef __cplusplus
// UTF-8 as the wide calls take it, in room of its own up to a line's length,
// else on the heap. A null text and a resource number (an atom) stay as they
// are; a byte that is not UTF-8 becomes U+FFFD.
class WideText {
  public:
    explicit WideText(LPCSTR text, int bytes = -1);
    ~WideText();
    WideText(const WideText &) = delete;
    WideText &operator=(const WideText &) = delete;
    operator LPCWSTR() const { return text_; }
    WCHAR *Data() { return const_cast<WCHAR *>(text_); } // for a call that writes it
    int Length() const { return length_; }

  private:
    WCHAR local_[256];
    WCHAR *heap_ = nullptr;
    LPCWSTR text_ = nullptr;
    int length_ = 0;
};

extern "C" {
#endif

/* The screenshot at exit (INSTKIT_SCREENSHOT without INSTKIT_SCREENSHOT_AT)
 * of the window painted last, if any. */
void ScreenshotAtExit(void);

#ifdef __cplusplus
}
#endif

#endif
