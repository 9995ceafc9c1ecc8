// FormatFloat: a sample value as the text exposition writes it. The shortest
// text that reads back as exactly the same double; plain decimal notation
// for exponents from -4 to 5, exponent notation otherwise ("1e+06",
// "1.5e-05"); "1" and "0" bare (-0 too), "NaN", "+Inf", "-Inf". Independent
// of the C and C++ locales.
#pragma once

#include <string>

namespace prom {

std::string FormatFloat(double value);
// Appends to `out` instead.
void AppendFloat(std::string& out, double value);

}  // namespace prom
