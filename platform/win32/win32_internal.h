/* Between the files of the Windows seam. */
#ifndef PLATFORM_WIN32_INTERNAL_H
#define PLATFORM_WIN32_INTERNAL_H

#include "windows.h"

#ifdef __cplusplus
// UTF-8 as the wide calls take it; null stays null, and a byte that is not
// UTF-8 becomes U+FFFD.
class WideText {
  public:
    explicit WideText(LPCSTR text, int bytes = -1);
    ~WideText() { delete[] text_; }
    WideText(const WideText &) = delete;
    WideText &operator=(const WideText &) = delete;
    operator WCHAR *() const { return text_; }
    int Length() const { return length_; }

  private:
    WCHAR *text_ = nullptr;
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
