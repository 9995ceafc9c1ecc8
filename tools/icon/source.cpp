/*
 * Builds the text of the generated source file in a string, sixteen bytes to a line.
 */
#include "tools/icon/source.h"

#include <cstdio>

namespace icon {

std::string CppSource(const std::vector<uint8_t>& bytes, std::string_view ns, std::string_view name,
                      std::string_view comment) {
  std::string n(name);
  std::string out = "// " + std::string(comment) + "\n#include <cstddef>\n\nnamespace " + std::string(ns) + " {\n\n";
  // A const at namespace scope has internal linkage unless already declared extern, so these
  // declarations must precede the definitions for other files to link to them.
  out += "extern const unsigned char " + n + "[];\nextern const std::size_t " + n + "Size;\n\n";
  out += "const unsigned char " + n + "[] = {";
  for (size_t i = 0; i < bytes.size(); i++) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02x,", bytes[i]);
    out += (i % 16 == 0) ? "\n    " : " ";
    out += hex;
  }
  out += "\n};\nconst std::size_t " + n + "Size = sizeof " + n + ";\n\n}  // namespace " + std::string(ns) + "\n";
  return out;
}

}  // namespace icon
