// CppSource: a C++ source file that defines a byte array and its size,
// `const unsigned char NAME[]` and `const std::size_t NAME##Size`, in a
// namespace, with external linkage.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace icon {

std::string CppSource(const std::vector<uint8_t>& bytes, std::string_view ns, std::string_view name,
                      std::string_view comment);

}  // namespace icon
