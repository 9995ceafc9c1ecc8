// ScopedCommaLocale: switches the C and C++ locales of the process to a
// German one (decimal comma) for the lifetime of the object. When the system
// has none installed, it compiles one with localedef into a temporary folder
// and points LOCPATH there. ok() is false when neither works.
#pragma once

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <locale>
#include <string>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define PROM_TEST_LSAN_DISABLE() __lsan_disable()
#define PROM_TEST_LSAN_ENABLE() __lsan_enable()
#else
#define PROM_TEST_LSAN_DISABLE() (void)0
#define PROM_TEST_LSAN_ENABLE() (void)0
#endif

namespace prom::testing {

class ScopedCommaLocale {
 public:
  ScopedCommaLocale() {
    ok_ = Switch();
    if (!ok_) {
      char tmpl[] = "/tmp/prom-locale-XXXXXX";
      if (mkdtemp(tmpl) != nullptr) {
        dir_ = tmpl;
        const std::string cmd = "localedef -i de_DE -f UTF-8 " + dir_ + "/de_DE.UTF-8 >/dev/null 2>&1";
        if (std::system(cmd.c_str()) == 0) {
          setenv("LOCPATH", dir_.c_str(), 1);
          ok_ = Switch();
        }
      }
    }
  }
  ~ScopedCommaLocale() {
    std::setlocale(LC_ALL, "C");
    std::locale::global(std::locale::classic());
    if (!dir_.empty()) {
      unsetenv("LOCPATH");
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }
  ScopedCommaLocale(const ScopedCommaLocale&) = delete;
  ScopedCommaLocale& operator=(const ScopedCommaLocale&) = delete;

  bool ok() const { return ok_; }

 private:
  // glibc keeps the LOCPATH search list of a locale it loads for good, which
  // the leak checker would report.
  static bool Switch() {
    PROM_TEST_LSAN_DISABLE();
    const bool ok = TrySwitch();
    PROM_TEST_LSAN_ENABLE();
    return ok;
  }

  static bool TrySwitch() {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"}) {
      if (std::setlocale(LC_ALL, name) == nullptr) continue;
      try {
        std::locale::global(std::locale(name));
      } catch (const std::exception&) {
        continue;
      }
      char buf[16];
      std::snprintf(buf, sizeof buf, "%.1f", 1.5);
      if (std::string(buf) == "1,5") return true;
    }
    std::setlocale(LC_ALL, "C");
    return false;
  }

  bool ok_ = false;
  std::string dir_;
};

}  // namespace prom::testing
