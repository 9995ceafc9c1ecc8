// Draws the service's icon and writes it as a C++ source file that the
// program builds in; optionally also an enlarged PNG to look at.
//   icon_tool --source OUT.cpp [--png OUT.png]
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/icon/art.h"
#include "tools/icon/ico.h"
#include "tools/icon/png.h"
#include "tools/icon/source.h"

namespace {

bool WriteFile(const std::string& path, const void* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::string source_path, png_path;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--source") == 0) {
      source_path = argv[i + 1];
    } else if (std::strcmp(argv[i], "--png") == 0) {
      png_path = argv[i + 1];
    } else {
      source_path.clear();
      break;
    }
  }
  if (source_path.empty() || argc % 2 == 0) {
    std::fprintf(stderr, "usage: %s --source OUT.cpp [--png OUT.png]\n", argv[0]);
    return 2;
  }

  icon::Pixels pixels = icon::DrawMark();
  std::vector<uint8_t> ico = icon::EncodeIco(pixels);
  std::string source = icon::CppSource(ico, "server", "kFaviconIco",
                                       "The service's icon, an ICO file drawn by tools/icon. Generated: do not edit.");
  if (!WriteFile(source_path, source.data(), source.size())) {
    std::fprintf(stderr, "icon_tool: cannot write %s: %s\n", source_path.c_str(), std::strerror(errno));
    return 1;
  }
  if (!png_path.empty()) {
    std::vector<uint8_t> png = icon::EncodePng(pixels, 8);
    if (!WriteFile(png_path, png.data(), png.size())) {
      std::fprintf(stderr, "icon_tool: cannot write %s: %s\n", png_path.c_str(), std::strerror(errno));
      return 1;
    }
  }
  return 0;
}
